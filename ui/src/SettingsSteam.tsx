import { createSignal, Show } from "solid-js";
import { api } from "./api";
import { errorText } from "./bridge";
import { askDialog } from "./dialogs";
import { notify } from "./toast";
import type { SteamStatus } from "./types";

export function steamButtonText(status: SteamStatus, adding: boolean): string {
  if (adding) return "Adding…";
  return status.added ? "Add to Steam again" : "Add to Steam";
}

// Adding the launcher and its games to Steam; onAdded asks the panel to read
// Steam's status again, whether the adding worked or not.
export function SettingsSteam(props: { status: SteamStatus; onAdded: () => void }) {
  const [adding, setAdding] = createSignal(false);

  const addToSteam = async () => {
    const yes = await askDialog("Steam closes while Marrowvane is added to its library, and starts again after.", {
      title: "Add to Steam",
      okLabel: "Add to Steam",
    }).catch(() => false);
    if (!yes) return;
    setAdding(true);
    try {
      notify(await api.addToSteam());
    } catch (err) {
      notify(errorText(err), true);
    }
    setAdding(false);
    props.onAdded();
  };

  return (
    <section id="section-steam">
      <h3>Steam</h3>
      <p class="hint">
        Puts Marrowvane and each game in your Steam library as non-Steam games, with their artwork, so they start from
        Steam, and from Gaming Mode on a Steam Deck.
      </p>
      <div class="field-actions">
        <button
          type="button"
          class="btn"
          disabled={!props.status.installed || props.status.gamingMode || adding()}
          onClick={addToSteam}
        >
          {steamButtonText(props.status, adding())}
        </button>
      </div>
      <Show when={!props.status.installed}>
        <p class="hint">Steam is not installed. (The Flatpak of Steam cannot start the launcher.)</p>
      </Show>
      <Show when={props.status.gamingMode}>
        <p class="hint">Steam cannot restart in Gaming Mode: add them from Desktop Mode.</p>
      </Show>
      <Show when={props.status.added && !props.status.gamingMode}>
        <p class="hint">They are in your library. Adding them again points them at this copy of the launcher.</p>
      </Show>
    </section>
  );
}
