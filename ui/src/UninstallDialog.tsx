// The modal confirmation before a game is uninstalled.
import { createSignal, onMount } from "solid-js";
import { api } from "./api";
import { holdFocus, keepChoiceOnEnter } from "./focus";
import { reportFailure } from "./toast";
import type { GameView } from "./types";

export function UninstallDialog(props: {
  game: GameView;
  onClose: () => void;
  // Where the focus goes when the dialog has closed.
  returnFocus?: () => HTMLElement | null | undefined;
}) {
  const [everything, setEverything] = createSignal(false);
  let dialog!: HTMLDialogElement;
  let cancel!: HTMLButtonElement;
  onMount(() => {
    dialog.showModal();
    cancel.focus();
  });
  holdFocus(() => dialog, { initial: () => cancel, back: props.returnFocus });
  // Only the Uninstall button closes with "uninstall"; Cancel, Escape and the
  // pad's back send nothing.
  const onDialogClose = () => {
    if (dialog.returnValue === "uninstall") reportFailure(api.uninstall(props.game.id, everything()));
    props.onClose();
  };
  return (
    <dialog ref={dialog} onClose={onDialogClose}>
      <form method="dialog" onKeyDown={keepChoiceOnEnter}>
        <h2>Uninstall {props.game.title}?</h2>
        <p>
          This removes the game from <code>{props.game.installDir}</code>. Your saves and disc images are never
          deleted.
        </p>
        <label class="check">
          <input type="checkbox" checked={everything()} onChange={(e) => setEverything(e.currentTarget.checked)} />
          Also delete the settings, mods, logs and texture cache in its folder
        </label>
        <div class="dialog-actions">
          <button ref={cancel} class="btn" value="cancel" autofocus>
            Cancel
          </button>
          <button class="btn btn-danger" value="uninstall">
            Uninstall
          </button>
        </div>
      </form>
    </dialog>
  );
}
