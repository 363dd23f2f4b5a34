// One mod that the repository offers, with its install or update button.
import { Show } from "solid-js";
import { api } from "./api";
import { nonEmpty } from "./format";
import { cardAction, cardMeta } from "./modRules";
import { reportFailure } from "./toast";
import type { AvailableModView } from "./types";

export interface ModCardProps {
  mod: AvailableModView;
  gameId: string | null;
  gameTitle?: string | null;
  locked: string | null;
  onGame?: () => void;
}

export function ModCard(props: ModCardProps) {
  const action = () => cardAction(props.mod, props.gameId, props.locked);
  const install = () => {
    const gameId = props.gameId;
    if (gameId !== null) reportFailure(api.installMods(gameId, [props.mod.id]));
  };
  return (
    <article class="mod-card">
      <header>
        <Show when={props.onGame && nonEmpty(props.gameTitle)}>
          <button type="button" class="mod-game" onClick={() => props.onGame?.()}>
            {props.gameTitle}
          </button>
        </Show>
        <h3>{props.mod.name}</h3>
        <small>{cardMeta(props.mod)}</small>
      </header>
      <p>{props.mod.description}</p>
      <footer>
        <button
          type="button"
          class="btn btn-small"
          classList={{ "btn-primary": action().primary }}
          disabled={action().disabled}
          title={action().tooltip}
          onClick={install}
        >
          {action().label}
        </button>
        <Show when={nonEmpty(props.mod.homepage)}>
          <a href={props.mod.homepage ?? ""} data-external>
            Homepage ↗
          </a>
        </Show>
      </footer>
    </article>
  );
}
