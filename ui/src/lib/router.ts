// Routing by path with the History API. The local origin serves every route's document, so a
// reload on "/login" lands on the login page again.
import { writable, type Readable } from 'svelte/store';

/** The route an address path stands for: "/login", "/login/" and "/login.html" are one route. */
export function routeOf(pathname: string): string {
  let path = pathname.length > 1 ? pathname.replace(/\/+$/, '') : pathname;
  path = path.replace(/\.html$/, '');
  return path === '/index' || path === '' ? '/' : path;
}

const current = writable(typeof location === 'undefined' ? '/' : routeOf(location.pathname));

export const route: Readable<string> = { subscribe: current.subscribe };

export function navigate(path: string, options: { replace?: boolean } = {}): void {
  if (options.replace) {
    history.replaceState(null, '', path);
  } else {
    history.pushState(null, '', path);
  }
  current.set(routeOf(path));
}

/** Follows the browser's back and forward; returns the function that stops it. */
export function followHistory(): () => void {
  const onPop = () => current.set(routeOf(location.pathname));
  window.addEventListener('popstate', onPop);
  return () => window.removeEventListener('popstate', onPop);
}
