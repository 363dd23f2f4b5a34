// Gamepad navigation of the page. The back end sends one action per press (and
// the repeats of a held direction); each moves the focus to the nearest control
// in that direction, scrolls the nearest scrolling area, clicks, or steps back.
// Everything is measured again at each action: the page changes under the pad.
import type { Unlisten } from "./bridge";
import { api } from "./api";

export type PadDirection = "up" | "down" | "left" | "right";
export type PadAction = "confirm" | "back" | PadDirection;

const ACTIONS: readonly string[] = ["confirm", "back", "up", "down", "left", "right"];

const CANDIDATES = 'button, a[href], input, select, textarea, [tabindex]:not([tabindex="-1"])';
const EXCLUDED = '[inert], [aria-hidden="true"]';
// Of two candidates, one further than this along the direction counts as lying in it.
const SLACK = 4;
// Share of the visible height a scrolling area moves per step.
const SCROLL_STEP = 0.6;

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
  width: number;
  height: number;
}

const padMode = (doc: Document) => doc.documentElement.classList;

// Listens for pad actions; a pointer press or a real mouse move leaves pad mode
// (the focus stays). Resolves to the end of the pad subscription.
export function watchPad(doc: Document = document): Promise<Unlisten> {
  doc.addEventListener("pointerdown", () => padMode(doc).remove("pad"), { capture: true, passive: true });
  doc.addEventListener(
    "mousemove",
    (event) => {
      // Content scrolling under a resting pointer also reports a move, of zero.
      if (event.movementX || event.movementY) padMode(doc).remove("pad");
    },
    { capture: true, passive: true },
  );
  return api.onPad((action) => padNavigate(action, doc));
}

export function padNavigate(action: string, doc: Document = document): void {
  if (!ACTIONS.includes(action)) return;
  padMode(doc).add("pad");
  if (action === "back") {
    padBack(doc);
    return;
  }
  const candidates = padCandidates(doc);
  const current = candidates.find((el) => el === doc.activeElement);
  if (!current) {
    // Nothing focused here yet: the first action only shows where the pad is.
    const first = candidates.find((el) => el.matches(".btn-primary:not([disabled])")) ?? candidates[0];
    if (first) padFocus(first);
    return;
  }
  if (action === "confirm") {
    current.click();
    return;
  }
  const direction = action as PadDirection;
  const target = padTarget(current, direction, candidates);
  if (direction === "up" || direction === "down") padScroll(current, direction === "down", target);
  else if (target) padFocus(target);
}

// Closes the open dialog as cancelled, else acts as the Escape key.
export function padBack(doc: Document = document): void {
  const dialog = doc.querySelector<HTMLDialogElement>("dialog[open]");
  if (dialog) {
    dialog.close("cancel");
    return;
  }
  doc.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
}

// Where the pad may go: the open dialog, else the open options menu, else the page.
export function padScope(doc: Document = document): ParentNode {
  return doc.querySelector("dialog[open]") ?? doc.querySelector(".menu") ?? doc;
}

export function padCandidates(doc: Document = document): HTMLElement[] {
  const view = doc.defaultView ?? window;
  return Array.from(padScope(doc).querySelectorAll<HTMLElement>(CANDIDATES)).filter((el) => {
    if ((el as HTMLElement & { disabled?: boolean }).disabled === true) return false;
    if (el.closest(EXCLUDED)) return false;
    const box = padBox(el);
    if (box.width === 0 || box.height === 0) return false;
    return view.getComputedStyle(el).visibility !== "hidden";
  });
}

// An input inside a label is seen, and shown, as its label.
export function padBox(el: Element): Box {
  const label = el instanceof HTMLInputElement ? el.closest("label") : null;
  const r = (label ?? el).getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
}

// The nearest candidate in the direction: one in line with the current element
// beats any off the line; then the lower score; then document order. "up" and
// "down" go only to an element in line. `box` measures an element.
export function padTarget<T extends Element>(current: T, direction: PadDirection, candidates: readonly T[]): T | undefined;
export function padTarget<T>(current: T, direction: PadDirection, candidates: readonly T[], box: (el: T) => Box): T | undefined;
export function padTarget<T>(
  current: T,
  direction: PadDirection,
  candidates: readonly T[],
  measure?: (el: T) => Box,
): T | undefined {
  const box = measure ?? (padBox as (el: T) => Box);
  const c = box(current);
  const vertical = direction === "up" || direction === "down";
  let best: { el: T; inLine: boolean; score: number } | undefined;
  for (const el of candidates) {
    if (el === current) continue;
    const b = box(el);
    const gap = directionGap(direction, c, b);
    if (gap === undefined) continue;
    const [c1, c2, b1, b2] = vertical ? [c.left, c.right, b.left, b.right] : [c.top, c.bottom, b.top, b.bottom];
    const cross = Math.max(0, b1 - c2, c1 - b2);
    const offset = Math.abs((b1 + b2) / 2 - (c1 + c2) / 2);
    const inLine = cross === 0;
    const score = Math.max(gap, 0) + 4 * cross + offset / 4;
    if (!best || (inLine && !best.inLine) || (inLine === best.inLine && score < best.score)) {
      best = { el, inLine, score };
    }
  }
  if (!best || (vertical && !best.inLine)) return undefined;
  return best.el;
}

// The gap from the current box to a candidate lying in the direction, or
// undefined when the candidate does not lie there by more than the slack.
function directionGap(direction: PadDirection, c: Box, b: Box): number | undefined {
  switch (direction) {
    case "up":
      return b.top < c.top - SLACK ? c.top - b.bottom : undefined;
    case "down":
      return b.bottom > c.bottom + SLACK ? b.top - c.bottom : undefined;
    case "left":
      return b.left < c.left - SLACK ? c.left - b.right : undefined;
    case "right":
      return b.right > c.right + SLACK ? b.left - c.right : undefined;
  }
}

// Up and down inside a scrolling area: while the target is out of sight (or
// there is none) the area scrolls; once any of the target shows, it takes the focus.
export function padScroll(current: HTMLElement, down: boolean, target: HTMLElement | undefined): void {
  const container = scrollParent(current) ?? (target ? scrollParent(target) : undefined);
  if (container) {
    const area = container.getBoundingClientRect();
    let inView = false;
    if (target && container.contains(target)) {
      const b = padBox(target);
      inView = b.bottom > area.top && b.top < area.bottom;
    }
    if (!inView && canScrollFurther(container, down)) {
      container.scrollBy({ top: (down ? 1 : -1) * SCROLL_STEP * area.height, behavior: "smooth" });
      return;
    }
  }
  if (target) padFocus(target);
}

export function scrollParent(el: Element): HTMLElement | undefined {
  const view = el.ownerDocument.defaultView ?? window;
  for (let node = el.parentElement; node; node = node.parentElement) {
    const overflow = view.getComputedStyle(node).overflowY;
    if ((overflow === "auto" || overflow === "scroll") && node.scrollHeight > node.clientHeight + 1) return node;
  }
  return undefined;
}

export function canScrollFurther(container: Element, down: boolean): boolean {
  return down ? container.scrollTop + container.clientHeight < container.scrollHeight - 1 : container.scrollTop > 0;
}

export function padFocus(el: HTMLElement): void {
  el.focus({ preventScroll: true });
  (el.closest("label") ?? el).scrollIntoView({ block: "nearest", inline: "nearest", behavior: "smooth" });
}
