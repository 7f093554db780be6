import { writable, type Readable } from 'svelte/store';

export interface Notification {
  text: string;
  type: 'error' | 'success' | 'info';
  /** Display time in milliseconds; 5000 when absent. */
  deleteAfter?: number;
}

export interface NotificationStore extends Readable<Notification | null> {
  /** Shows the notification in place of the one shown, for its full time. */
  notify(notification: Notification): void;
  clear(): void;
}

export function createNotifications(): NotificationStore {
  const shown = writable<Notification | null>(null);
  let timer: ReturnType<typeof setTimeout> | undefined;

  function stopTimer() {
    if (timer !== undefined) {
      clearTimeout(timer);
      timer = undefined;
    }
  }

  return {
    subscribe: shown.subscribe,
    notify(notification) {
      stopTimer();
      shown.set(notification);
      timer = setTimeout(() => {
        timer = undefined;
        shown.set(null);
      }, notification.deleteAfter ?? 5000);
    },
    clear() {
      stopTimer();
      shown.set(null);
    },
  };
}
