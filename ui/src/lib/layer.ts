// The top layer, where modal dialogs are drawn: in front of everything else, in the order in which
// things entered it.
import type { Action } from 'svelte/action';

/**
 * Shows the popover element in the top layer and keeps it in front of modal dialogs opened after
 * it, which would otherwise cover and dim it. A raised element carries `data-raised`.
 */
export const inTopLayer: Action<HTMLElement> = (node) => {
  node.showPopover();
  const dialogs = new MutationObserver((changes) => {
    const opened = changes.some(
      ({ target }) => target instanceof HTMLDialogElement && target.open && target.matches(':modal'),
    );
    if (!opened || !node.matches(':popover-open')) return;
    node.dataset.raised = '';
    node.hidePopover();
    node.showPopover();
  });
  dialogs.observe(document.body, { subtree: true, attributes: true, attributeFilter: ['open'] });
  return { destroy: () => dialogs.disconnect() };
};
