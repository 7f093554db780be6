// Keyboard ownership: a busy page that takes no input at all, dialogs that keep Tab to
// themselves, focus that is never left on nothing nor leaves the page's controls, and Enter keys
// that outlived their moment.
import type { Action } from 'svelte/action';

const tabbable = 'a[href], button, input, select, textarea, [tabindex]';

// Focus moved for the keyboard shows its ring as the browser's own Tab does (WebKit keeps no
// ring for focus moved by script otherwise); not yet in the DOM typings.
const asByKeyboard = { focusVisible: true } as FocusOptions;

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
 * When the element goes away while it holds the focus, the focus goes back where it came from,
 * or else to the page's first stop, so that the keyboard is never left on nothing.
 */
export const giveFocusBack: Action<HTMLElement> = (node) => {
  let cameFrom: HTMLElement | null = null;
  let holding = false;
  let shown = false;

  function onFocusin(event: FocusEvent) {
    if (!holding) {
      const from = event.relatedTarget;
      cameFrom = from instanceof HTMLElement && !node.contains(from) ? from : null;
    }
    holding = true;
    shown = event.target instanceof Element && event.target.matches(':focus-visible');
  }

  function onFocusout(event: FocusEvent) {
    // Without a next element the focus may only be going with the element itself.
    const to = event.relatedTarget;
    if (to instanceof Node && !node.contains(to)) holding = false;
  }

  node.addEventListener('focusin', onFocusin);
  node.addEventListener('focusout', onFocusout);
  return {
    destroy: () => {
      if (!holding) return;
      const back = cameFrom;
      const ring = shown;
      setTimeout(() => {
        const active = document.activeElement;
        if (active !== null && active !== document.body) return;
        const next = back !== null && focusable(back) ? back : tabStops(document.body)[0];
        next?.focus(ring ? asByKeyboard : undefined);
      }, 0);
    },
  };
};

/** Whether the key is Tab, with or without Shift: WebKitGTK names Shift+Tab only by its code. */
function isTab(event: KeyboardEvent): boolean {
  return event.key === 'Tab' || event.code === 'Tab';
}

/**
 * While the parameter is true (the default), Tab and Shift+Tab move only between the element's
 * own stops, wrapping at either end, wherever the focus happens to be. Focus that gets out all
 * the same (a key the page did not see as Tab, the element itself taking it) is put back on the
 * stop at the end it left by.
 */
export const keepFocusInside: Action<HTMLElement, boolean | undefined> = (node, active) => {
  let on = active ?? true;
  // A dialog that is closing holds nothing, though its closing transition still shows it.
  const holding = () => on && !(node instanceof HTMLDialogElement && !node.open);

  function onKeydown(event: KeyboardEvent) {
    if (!holding() || !isTab(event) || event.altKey || event.ctrlKey || event.metaKey) return;
    event.preventDefault();
    const stops = tabStops(node);
    if (stops.length === 0) return;
    const at = stops.indexOf(document.activeElement as HTMLElement);
    const step = event.shiftKey ? -1 : 1;
    const next = at < 0 ? (event.shiftKey ? stops.length - 1 : 0) : (at + step + stops.length) % stops.length;
    stops[next]!.focus(asByKeyboard);
  }

  function onFocusin(event: FocusEvent) {
    const target = event.target;
    if (!holding() || !(target instanceof Node)) return;
    const stops = tabStops(node);
    if (stops.length === 0 || stops.includes(target as HTMLElement)) return;
    if (target !== node && node.contains(target)) return;
    // Whatever lies before the first stop (the element itself included) was reached backwards.
    const before =
      target === node || (target.compareDocumentPosition(stops[0]!) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
    stops[before ? stops.length - 1 : 0]!.focus(asByKeyboard);
  }

  document.addEventListener('keydown', onKeydown, true);
  document.addEventListener('focusin', onFocusin, true);
  return {
    update: (next: boolean | undefined) => (on = next ?? true),
    destroy: () => {
      document.removeEventListener('keydown', onKeydown, true);
      document.removeEventListener('focusin', onFocusin, true);
    },
  };
};

// A key pressed this soon after an answer was not meant for what the answer brought back: no one
// reads a refusal and presses again that fast, but a hurried double press lasts that long.
const answerSettles = 250;
// Key times come from the display server's clock; one further back than this is not on the
// page's clock at all, and counts as fresh.
const keyTimeTrusted = 2000;

/**
 * Enter does nothing in the element when its key was pressed before the moment given (a
 * `performance.now()` time, such as when an answer came back), or just after it, or when it is
 * the key's own repeat: a key already on its way when the form came back to life does not send
 * it again.
 */
export const enterOnlyAfter: Action<HTMLElement, number> = (node, since) => {
  let from = since;

  function onKeydown(event: KeyboardEvent) {
    if (event.key !== 'Enter') return;
    const pressed = event.timeStamp;
    const early = pressed < from + answerSettles && pressed > from - keyTimeTrusted;
    if (event.repeat || early) event.preventDefault();
  }

  node.addEventListener('keydown', onKeydown, true);
  return {
    update: (next: number) => (from = next),
    destroy: () => node.removeEventListener('keydown', onKeydown, true),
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
