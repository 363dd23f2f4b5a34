// Keyboard focus for the page's overlays: what Tab can reach, keeping Tab
// inside an overlay while it is open, giving the focus back when it closes,
// and what Enter answers in a page dialog.
import { onCleanup, onMount } from "solid-js";

// The Tab key, with or without Shift: some web views name Shift+Tab's key
// after the keyboard's own "left tab" and give only its code.
export function isTabKey(event: KeyboardEvent): boolean {
  return event.key === "Tab" || event.code === "Tab" || event.keyCode === 9;
}

const FOCUSABLE = "button, a[href], input, select, textarea, [tabindex]";

// The elements Tab stops at inside `root`, in document order: enabled, shown,
// not inert, and not taken out of the order with a negative tabindex.
export function tabStops(root: ParentNode): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => {
    if ((el as HTMLButtonElement).disabled) return false;
    if (el.tabIndex < 0) return false;
    if (el.closest("[inert], [hidden]")) return false;
    // Only the checked radio of a group is a stop; the arrows move within it.
    if (el instanceof HTMLInputElement && el.type === "radio" && el.name && !el.checked) {
      const group = root.querySelectorAll<HTMLInputElement>(`input[type="radio"][name="${el.name}"]`);
      if ([...group].some((r) => r.checked)) return false;
    }
    return el.getClientRects().length > 0 || !isRendered();
  });
}

// jsdom lays nothing out: there every element counts as shown.
function isRendered(): boolean {
  return document.body.getClientRects().length > 0;
}

// Tab and Shift+Tab wrap around inside `root` instead of leaving it: past the
// last stop comes the first again, before the first the last.
export function wrapTab(root: HTMLElement, event: KeyboardEvent): void {
  if (!isTabKey(event) || event.defaultPrevented) return;
  const stops = tabStops(root);
  if (stops.length === 0) {
    event.preventDefault();
    return;
  }
  const first = stops[0];
  const last = stops[stops.length - 1];
  const active = document.activeElement;
  const inside = active instanceof Node && root.contains(active);
  if (!inside) {
    event.preventDefault();
    (event.shiftKey ? last : first).focus();
  } else if (event.shiftKey && active === first) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && active === last) {
    event.preventDefault();
    first.focus();
  }
}

// For a component shown over the page: while it lives, Tab stays inside
// `root()`; when it opens, `initial()` (or its first stop) takes the focus,
// and when it goes, `back()` gets it again, if it is still in the page.
export function holdFocus(
  root: () => HTMLElement | undefined,
  options: { initial?: () => HTMLElement | undefined | null; back?: () => HTMLElement | undefined | null } = {},
): void {
  onMount(() => {
    // Where Tab was heading: the web view may also let the focus out past a
    // stop it does not count as one (a link, say), into the page behind or
    // round to the title bar; such a focus comes straight back in.
    let backward = false;
    let tabbing = false;
    const onKey = (event: KeyboardEvent) => {
      const el = root();
      if (!el || !isTabKey(event)) return;
      backward = event.shiftKey;
      tabbing = true;
      setTimeout(() => (tabbing = false), 0);
      wrapTab(el, event);
    };
    const onFocus = (event: FocusEvent) => {
      const el = root();
      if (!el || !tabbing || !(event.target instanceof Node) || el.contains(event.target)) return;
      const stops = tabStops(el);
      (backward ? stops[stops.length - 1] : stops[0])?.focus();
    };
    document.addEventListener("keydown", onKey);
    document.addEventListener("focusin", onFocus);
    const el = root();
    const target = options.initial?.() ?? (el ? tabStops(el)[0] : undefined);
    target?.focus();
    onCleanup(() => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("focusin", onFocus);
      // After the update that removes the overlay, so the page behind is no
      // longer inert when the focus goes back.
      const back = options.back?.();
      queueMicrotask(() => {
        if (back && back.isConnected) back.focus();
      });
    });
  });
}

// Enter on a checkbox of a page dialog's form would submit the form with its
// first button, the one that answers no, and throw the choice away. There
// Enter does nothing (Space ticks); Enter on a button still answers with that
// button. Handles the keys of the whole form.
export function keepChoiceOnEnter(event: KeyboardEvent): void {
  const target = event.target;
  if (event.key !== "Enter" || !(target instanceof HTMLInputElement)) return;
  if (target.type === "checkbox") event.preventDefault();
}
