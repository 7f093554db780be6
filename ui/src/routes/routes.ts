import type { Component } from 'svelte';
import CheckoutPage from './checkout/CheckoutPage.svelte';
import ErrorPage from './ErrorPage.svelte';
import LoginPage from './login/LoginPage.svelte';
import RootPage from './RootPage.svelte';
import ScanPage from './scan/ScanPage.svelte';

export interface Shown {
  page: Component<any>;
  props: Record<string, unknown>;
}

const pages: Record<string, Component> = {
  '/': RootPage,
  '/scan': ScanPage,
  '/login': LoginPage,
  '/checkout': CheckoutPage,
};

export function pageFor(route: string): Shown {
  const page = pages[route];
  return page === undefined ? { page: ErrorPage, props: { status: 404, message: 'Not Found' } } : { page, props: {} };
}
