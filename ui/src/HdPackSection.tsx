// The game's PCSX2 HD texture pack: import it from a .zip, a folder or
// PCSX2's own copy, and turn it on and off.
import { Show } from "solid-js";
import { api } from "./api";
import { HD_PACK_FOLDER_DIALOG, HD_PACK_ZIP_DIALOG, importHdPackFrom } from "./modActions";
import { HD_PACK_ID } from "./modRules";
import { reportFailure } from "./toast";
import { Toggle } from "./Toggle";
import type { GameView, HdPack } from "./types";

const CACHE_NOTE = " The game converts them into its texture cache on its next start, which takes a while once.";

export function HdPackSection(props: { game: Pick<GameView, "id">; pack: HdPack; locked: boolean; view?: unknown }) {
  const firstPcsx2 = () => props.pack.pcsx2[0];
  return (
    <section class="hd-pack" classList={{ imported: props.pack.imported }}>
      <div class="hd-pack-text">
        <h3>
          HD textures
          <Show when={props.pack.imported}>
            <span class="badge cool">Imported</span>
          </Show>
        </h3>
        <p>
          <Show
            when={props.pack.imported}
            fallback={
              <>
                The community’s PCSX2 upscale of the game’s textures. It is not ours to hand out: download the pack,
                then import its <code>.zip</code> or PCSX2’s folder of it here.{" "}
                <a href={props.pack.url} data-external>
                  Where to get it ↗
                </a>
              </>
            }
          >
            <Show when={props.pack.linkedTo} fallback={<>The pack’s textures are in the mod.</>}>
              {(target) => (
                <>
                  Linked to <code>{target()}</code>: nothing was copied.
                </>
              )}
            </Show>
            {CACHE_NOTE}
          </Show>
        </p>
        <div class="field-actions">
          <button
            type="button"
            class="btn btn-primary"
            disabled={props.locked}
            onClick={() => importHdPackFrom(props.game.id, HD_PACK_ZIP_DIALOG)}
          >
            {props.pack.imported ? "Replace with a .zip…" : "Import .zip…"}
          </button>
          <button
            type="button"
            class="btn"
            disabled={props.locked}
            onClick={() => importHdPackFrom(props.game.id, HD_PACK_FOLDER_DIALOG)}
          >
            Import a folder…
          </button>
          <Show when={firstPcsx2()}>
            {(folder) => (
              <button
                type="button"
                class="btn"
                disabled={props.locked}
                title={folder()}
                onClick={() => reportFailure(api.importHdPack(props.game.id, folder()))}
              >
                Use PCSX2’s pack
              </button>
            )}
          </Show>
        </div>
      </div>
      <Show when={props.pack.imported}>
        <Toggle
          on={props.pack.enabled}
          disabled={props.locked}
          label="HD textures on"
          view={props.view}
          onChange={(on) => reportFailure(api.setModEnabled(props.game.id, HD_PACK_ID, on))}
        />
      </Show>
    </section>
  );
}
