// Keyboard ownership: a busy page that takes no input at all, dialogs that keep Tab to
// themselves, and a focus that never leaves the page's controls.
import type { Action } from 'svelte/action';

const tabbable = 'a[href], button, input, select, textarea, [tabindex]';

function focusable(element: HTMLElement): boolean {
  return (
    element.isConnected &&
    !(element as HTMLButtonElement).disabled &&
    element.closest('[inert]') === null &&
    element.getClientRects().length > 0 &&
    // A closed dialog keeps its layout, hidden.
    getComputedStyle(element).visibility === 'visible'
  );
}

/** The elements inside `root` that Tab stops at, in document order. */
export function tabStops(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(tabbable)).filter(
    (element) => element.tabIndex >= 0 && focusable(element),
  );
}

/**
 * While the parameter is true the element and all it holds take neither pointer nor keyboard
 * (the inert attribute), and the focus it held is let go, so a key held down or pressed again
 * reaches nothing. When it turns false, the focus goes back where it was, or to the element's
 * first stop, unless something else (a dialog, say) has taken it meanwhile. A page starts the
 * same way: with the focus on its first stop once it takes input.
 */
export const inertWhile: Action<HTMLElement, boolean> = (node, inert) => {
  let held: HTMLElement | null = null;

  function settleFocus(back: HTMLElement | null) {
    // In a task of its own: the element may only be enabled by the rest of this update, and
    // what the update shows (a toast, say) comes first.
    setTimeout(() => {
      const active = document.activeElement;
      const free = active === null || active === document.body;
      if (!free || node.inert) return;
      (back !== null && focusable(back) ? back : tabStops(node)[0])?.focus();
    }, 0);
  }

  function apply(next: boolean) {
    if (next === node.inert) return;
    if (next) {
      const active = document.activeElement;
      held = active instanceof HTMLElement && node.contains(active) ? active : null;
      node.inert = true;
      held?.blur();
      return;
    }
    node.inert = false;
    const back = held;
    held = null;
    settleFocus(back);
  }

  apply(inert ?? false);
  if (!node.inert) settleFocus(null);
  return { update: (next: boolean) => apply(next ?? false) };
};

/**
 * While the parameter is true (the default), Tab and Shift+Tab move only between the element's
 * own stops, wrapping at either end, wherever the focus happens to be.
 */
export const keepFocusInside: Action<HTMLElement, boolean | undefined> = (node, active) => {
  let on = active ?? true;

  function onKeydown(event: KeyboardEvent) {
    if (!on || event.key !== 'Tab' || event.altKey || event.ctrlKey || event.metaKey) return;
    event.preventDefault();
    const stops = tabStops(node);
    if (stops.length === 0) return;
    const at = stops.indexOf(document.activeElement as HTMLElement);
    const step = event.shiftKey ? -1 : 1;
    const next = at < 0 ? (event.shiftKey ? stops.length - 1 : 0) : (at + step + stops.length) % stops.length;
    stops[next]!.focus();
  }

  document.addEventListener('keydown', onKeydown, true);
  return {
    update: (next: boolean | undefined) => (on = next ?? true),
    destroy: () => document.removeEventListener('keydown', onKeydown, true),
  };
};

/**
 * Tab from the last stop goes on to the first and Shift+Tab from the first to the last, instead
 * of out of the page to the window (where no ring shows). Two empty stops at either end of the
 * element pass the focus on; with nothing to take it (a busy page), they let it go.
 */
export const cycleFocus: Action<HTMLElement> = (node) => {
  function sentinel(atStart: boolean): HTMLElement {
    const element = document.createElement('span');
    element.tabIndex = 0;
    element.className = 'sr-only';
    element.addEventListener('focus', (event) => {
      const stops = tabStops(node).filter((stop) => stop !== start && stop !== end);
      // Reached from a stop of the page, the focus wraps round; from nowhere, it enters at this end.
      const fromPage = event.relatedTarget instanceof Node && node.contains(event.relatedTarget);
      const first = atStart !== fromPage;
      const next = first ? stops[0] : stops[stops.length - 1];
      if (next === undefined) {
        element.blur();
      } else {
        next.focus();
      }
    });
    return element;
  }

  const start = sentinel(true);
  const end = sentinel(false);
  node.prepend(start);
  node.append(end);
  return {
    destroy: () => {
      start.remove();
      end.remove();
    },
  };
};
