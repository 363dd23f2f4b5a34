// The modal choice of a game's recommended mods. The chosen set is worked out
// once, when the dialog opens; rows follow a new view while it is open.
import { createSignal, For, onMount, Show } from "solid-js";
import { api } from "./api";
import { holdFocus, keepChoiceOnEnter } from "./focus";
import { choiceLine, chosenIds, initialChoice, takeButton } from "./modRules";
import { reportFailure } from "./toast";
import type { GameView, RecommendedModView } from "./types";

export interface RecommendedDialogProps {
  game: Pick<GameView, "id" | "shortTitle">;
  mods: RecommendedModView[];
  onClose: () => void;
}

export function RecommendedDialog(props: RecommendedDialogProps) {
  const [chosen, setChosen] = createSignal<ReadonlySet<string>>(initialChoice(props.mods));
  let dialog!: HTMLDialogElement;
  // The control that opened the dialog has the focus again once it closes.
  const opener = document.activeElement instanceof HTMLElement ? document.activeElement : undefined;
  onMount(() => dialog.showModal());
  holdFocus(() => dialog, { back: () => opener });

  const tick = (id: string, on: boolean) => {
    const next = new Set(chosen());
    if (on) next.add(id);
    else next.delete(id);
    setChosen(next);
  };

  // Escape, "Not now" and the pad's back close it without sending anything.
  const onDialogClose = () => {
    if (dialog.returnValue === "install") {
      reportFailure(api.takeRecommended(props.game.id, chosenIds(props.mods, chosen())));
    }
    props.onClose();
  };

  const button = () => takeButton(props.mods, chosen());

  return (
    <dialog ref={dialog} class="recommended" onClose={onDialogClose}>
      <form method="dialog" onKeyDown={keepChoiceOnEnter}>
        <h2>Recommended mods</h2>
        <p>
          The mods we suggest for {props.game.shortTitle}. Take the ones you want: the Mods tab turns them off or
          removes them later.
        </p>
        <div class="recommended-list">
          <For each={props.mods}>
            {(mod) => {
              const line = () => choiceLine(mod);
              return (
                <label class="choice" classList={{ disabled: line().on }}>
                  <input
                    type="checkbox"
                    checked={line().on || chosen().has(mod.id)}
                    disabled={line().on}
                    onChange={(e) => tick(mod.id, e.currentTarget.checked)}
                  />
                  <span>
                    <strong>
                      {mod.name}
                      <Show when={line().size}>{(size) => <small>{size()}</small>}</Show>
                      <For each={line().badges}>
                        {(badge) => (
                          <span class="badge" classList={{ cool: badge.cool }}>
                            {badge.text}
                          </span>
                        )}
                      </For>
                    </strong>
                    <span>{line().detail}</span>
                  </span>
                </label>
              );
            }}
          </For>
        </div>
        <div class="dialog-actions">
          <button class="btn" value="cancel">
            Not now
          </button>
          <button class="btn btn-primary" value="install" disabled={button().disabled}>
            {button().label}
          </button>
        </div>
      </form>
    </dialog>
  );
}
