import { Show } from "solid-js";
import { api } from "./api";
import { errorText } from "./bridge";
import { openDialog } from "./dialogs";
import { notify, reportFailure } from "./toast";
import type { SettingsView } from "./types";

// Where new games go: the folder, a way to change it, open it, or go back to the default.
export function SettingsLibrary(props: { view: SettingsView; apply: (call: Promise<SettingsView>) => Promise<unknown> }) {
  const changeLibrary = async () => {
    try {
      const folder = await openDialog({
        title: "Where to install games",
        directory: true,
        defaultPath: props.view.libraryDir,
      });
      if (folder !== null) await props.apply(api.setLibraryDir(folder));
    } catch (err) {
      notify(errorText(err), true);
    }
  };

  return (
    <section id="section-library">
      <h3>Library</h3>
      <p class="hint">
        New games are installed here, each in a folder of its own. Games you already installed stay where they are.
      </p>
      <code class="path">{props.view.libraryDir}</code>
      <div class="field-actions">
        <button type="button" class="btn" onClick={changeLibrary}>
          Change…
        </button>
        <button type="button" class="btn" onClick={() => reportFailure(api.openLibrary())}>
          Open
        </button>
        <Show when={props.view.customLibrary}>
          <button type="button" class="btn" onClick={() => props.apply(api.setLibraryDir(null))}>
            Use the default
          </button>
        </Show>
      </div>
      <Show when={props.view.customLibrary}>
        <p class="hint">Default: {props.view.defaultLibraryDir}</p>
      </Show>
    </section>
  );
}
