// The hero's game options: a button with three dots and its menu of less
// frequent actions. The menu closes when an item is chosen, on a click outside
// the options block, and on Escape. It takes the focus when it opens (its first
// item), the arrow keys move between its items, and Escape gives the focus
// back to the button.
import { createSignal, For, onCleanup, onMount, Show } from "solid-js";
import { api } from "./api";
import { errorText } from "./bridge";
import { chooseDiscImage } from "./discImage";
import { isTabKey } from "./focus";
import { DotsIcon } from "./icons";
import { isIdleInstalled } from "./status";
import { notify } from "./toast";
import type { GameView } from "./types";

interface MenuItem {
  label: string;
  shown: boolean;
  enabled: boolean;
  act: () => Promise<unknown> | void;
}

// The items the keyboard moves between: the enabled ones, in order.
function menuItems(menu: Element): HTMLElement[] {
  return [...menu.querySelectorAll<HTMLElement>('[role="menuitem"]:not(:disabled)')];
}

// Up and Down move to the previous and next item, round the ends; Home and
// End to the first and last. Tab leaves the menu from its button, onward.
export function onMenuKey(event: KeyboardEvent, leave: () => void): void {
  const menu = event.currentTarget as Element;
  const items = menuItems(menu);
  if (items.length === 0) return;
  const at = items.indexOf(document.activeElement as HTMLElement);
  let next: number;
  switch (isTabKey(event) ? "Tab" : event.key) {
    case "ArrowDown":
      next = at < 0 ? 0 : (at + 1) % items.length;
      break;
    case "ArrowUp":
      next = at < 0 ? items.length - 1 : (at - 1 + items.length) % items.length;
      break;
    case "Home":
      next = 0;
      break;
    case "End":
      next = items.length - 1;
      break;
    case "Tab":
      leave();
      return;
    default:
      return;
  }
  event.preventDefault();
  items[next].focus();
}

export function OptionsMenu(props: { game: GameView; onUninstall: () => void }) {
  const [open, setOpen] = createSignal(false);
  let button!: HTMLButtonElement;

  onMount(() => {
    const onClick = (event: MouseEvent) => {
      if (!(event.target as Element | null)?.closest?.(".options")) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || !open()) return;
      const inMenu = button.parentElement?.contains(document.activeElement) ?? false;
      setOpen(false);
      if (inMenu) button.focus();
    };
    document.addEventListener("click", onClick);
    document.addEventListener("keydown", onKey);
    onCleanup(() => {
      document.removeEventListener("click", onClick);
      document.removeEventListener("keydown", onKey);
    });
  });

  const choose = (action: MenuItem["act"]) => () => {
    setOpen(false);
    const result = action();
    if (result instanceof Promise) result.catch((err) => notify(errorText(err), true));
  };

  const items = (): MenuItem[] => [
    {
      label: "Verify and repair",
      shown: true,
      enabled: isIdleInstalled(props.game),
      act: () => api.verify(props.game.id),
    },
    { label: "Show in folder", shown: true, enabled: true, act: () => api.openFolder(props.game.id) },
    {
      label: "Open the mod manager",
      shown: props.game.hasModManager,
      enabled: true,
      act: () => api.openModManager(props.game.id),
    },
    { label: "Choose disc image…", shown: props.game.canChooseDisc, enabled: true, act: () => chooseDiscImage(props.game) },
  ];

  return (
    <div class="options">
      <button
        ref={button}
        type="button"
        class="btn btn-icon"
        aria-label="Game options"
        aria-haspopup="menu"
        aria-expanded={open() ? "true" : "false"}
        onClick={() => setOpen(!open())}
      >
        <DotsIcon />
      </button>
      <Show when={open()}>
        <div
          class="menu"
          role="menu"
          ref={(menu) => queueMicrotask(() => menuItems(menu)[0]?.focus())}
          onKeyDown={(event) => onMenuKey(event, () => {
            setOpen(false);
            button.focus();
          })}
        >
          <For each={items()}>
            {(item) => (
              <Show when={item.shown}>
                <button type="button" role="menuitem" disabled={!item.enabled} onClick={choose(item.act)}>
                  {item.label}
                </button>
              </Show>
            )}
          </For>
          <hr />
          <button
            type="button"
            role="menuitem"
            class="danger"
            disabled={!isIdleInstalled(props.game)}
            onClick={choose(() => void props.onUninstall())}
          >
            Uninstall…
          </button>
        </div>
      </Show>
    </div>
  );
}
