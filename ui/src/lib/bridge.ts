// The one way the pages reach the program. The desktop shell injects `window.__velmora` before
// any page script runs.

export interface VelmoraBridge {
  /** Runs a command by name; settles with its JSON result or rejects with its rejection text. */
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  /** Opens an address in the system browser; rejects with a text when the address is refused. */
  open(url: string): Promise<unknown>;
}

declare global {
  interface Window {
    __velmora: VelmoraBridge;
  }
}

export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return window.__velmora.invoke(command, args) as Promise<T>;
  } catch (reason) {
    return Promise.reject(reason);
  }
}

export async function openUrl(url: string): Promise<void> {
  await window.__velmora.open(url);
}
