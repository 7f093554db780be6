import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { cart, products, scannedBarcodes, scannerInfo, sessionId, twoFactorUserId } from '../../src/stores';
import { createNotifications, type Notification } from '../../src/stores/notifications';

test('the stores start empty', () => {
  expect({
    scannerInfo: get(scannerInfo),
    scannedBarcodes: get(scannedBarcodes),
    sessionId: get(sessionId),
    products: get(products),
    cart: get(cart),
    twoFactorUserId: get(twoFactorUserId),
  }).toEqual({ scannerInfo: null, scannedBarcodes: [], sessionId: null, products: [], cart: [], twoFactorUserId: null });
});

describe('notifications', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const error: Notification = { text: 'first', type: 'error' };
  const info: Notification = { text: 'second', type: 'info', deleteAfter: 2000 };

  test.each([
    { notification: error, shownFor: 5000 },
    { notification: info, shownFor: 2000 },
  ])('$notification.text is shown for $shownFor ms', ({ notification, shownFor }) => {
    const store = createNotifications();
    expect(get(store)).toBe(null);
    store.notify(notification);
    expect(get(store)).toBe(notification);
    vi.advanceTimersByTime(shownFor - 1);
    expect(get(store)).toBe(notification);
    vi.advanceTimersByTime(1);
    expect(get(store)).toBe(null);
  });

  test('a second notification replaces the first and stays its own full time', () => {
    const store = createNotifications();
    store.notify(error);
    vi.advanceTimersByTime(4900);
    store.notify({ text: 'third', type: 'success' });
    expect(get(store)).toEqual({ text: 'third', type: 'success' });
    vi.advanceTimersByTime(4999);
    expect(get(store)?.text).toBe('third');
    vi.advanceTimersByTime(1);
    expect(get(store)).toBe(null);
  });

  test('clear removes the notification at once and stops its timer', () => {
    const store = createNotifications();
    store.notify(error);
    store.clear();
    expect(get(store)).toBe(null);
    vi.advanceTimersByTime(1000);
    store.notify(info);
    // The first notification's timer, had it run on, would have ended this one at 5000 ms.
    vi.advanceTimersByTime(1999);
    expect(get(store)).toBe(info);
    vi.advanceTimersByTime(1);
    expect(get(store)).toBe(null);
    expect(vi.getTimerCount()).toBe(0);
  });
});
