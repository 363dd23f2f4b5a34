// One installed mod: its switch, its name and details, its update and remove buttons.
import { Show } from "solid-js";
import { api } from "./api";
import { removeMod } from "./modActions";
import { rowDetail } from "./modRules";
import { reportFailure } from "./toast";
import { Toggle } from "./Toggle";
import type { GameView, InstalledModView } from "./types";

export interface ModRowProps {
  game: Pick<GameView, "id" | "shortTitle">;
  mod: InstalledModView;
  locked: boolean;
  // The view the row comes from; a new one puts a moved switch back.
  view?: unknown;
}

export function ModRow(props: ModRowProps) {
  return (
    <li class="mod-row" classList={{ off: !props.mod.enabled, broken: props.mod.error !== null }}>
      <Toggle
        on={props.mod.enabled}
        disabled={props.locked || props.mod.error !== null}
        label={`${props.mod.name} on`}
        view={props.view}
        onChange={(on) => reportFailure(api.setModEnabled(props.game.id, props.mod.id, on))}
      />
      <div class="mod-text">
        <strong>
          {props.mod.name}
          <small>{rowDetail(props.mod)}</small>
        </strong>
        <Show when={props.mod.error} fallback={<span>{props.mod.description ?? ""}</span>}>
          {(error) => <span class="error">{error()}</span>}
        </Show>
      </div>
      <div class="mod-actions">
        <Show when={props.mod.update}>
          {(update) => (
            <button
              type="button"
              class="btn btn-primary btn-small"
              disabled={props.locked}
              onClick={() => reportFailure(api.installMods(props.game.id, [props.mod.id]))}
            >
              Update to {update()}
            </button>
          )}
        </Show>
        <button
          type="button"
          class="btn btn-small"
          disabled={props.locked}
          onClick={() => removeMod(props.game.id, props.game.shortTitle, props.mod.id, props.mod.name)}
        >
          Remove
        </button>
      </div>
    </li>
  );
}
