// What outlasts a page visit lives here, in memory only, for the whole run.
import { writable } from 'svelte/store';
import type { CartProduct, ScannedBarcode, ScannerInfo } from '../lib/commands';
import { createNotifications, type Notification } from './notifications';

export type { Notification } from './notifications';

export const notifications = createNotifications();

export function notify(notification: Notification): void {
  notifications.notify(notification);
}

/** Null while no scanner is connected. */
export const scannerInfo = writable<ScannerInfo | null>(null);
export const scannedBarcodes = writable<ScannedBarcode[]>([]);
/** The shop session of the last successful login; never cleared. */
export const sessionId = writable<string | null>(null);
export const products = writable<CartProduct[]>([]);
export const cart = writable<CartProduct[]>([]);
export const twoFactorUserId = writable<string | null>(null);
