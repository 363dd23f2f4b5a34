// The hero's game options: a button with three dots and its menu of less
// frequent actions. The menu closes when an item is chosen, on a click outside
// the options block, and on Escape.
import { createSignal, For, onCleanup, onMount, Show } from "solid-js";
import { api } from "./api";
import { errorText } from "./bridge";
import { chooseDiscImage } from "./discImage";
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

export function OptionsMenu(props: { game: GameView; onUninstall: () => void }) {
  const [open, setOpen] = createSignal(false);

  onMount(() => {
    const onClick = (event: MouseEvent) => {
      if (!(event.target as Element | null)?.closest?.(".options")) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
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
        <div class="menu" role="menu">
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
