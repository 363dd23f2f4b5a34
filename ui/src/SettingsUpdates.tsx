import { createSignal } from "solid-js";
import { api } from "./api";
import { checkLauncherUpdate } from "./launcherUpdate";
import { reportFailure } from "./toast";

export function checkUpdatesLabel(checking: boolean): string {
  return checking ? "Checking…" : "Check for updates";
}

export function SettingsUpdates() {
  const [checking, setChecking] = createSignal(false);

  // The button shows the check running until the launcher's own check has
  // answered (with its toast, or the update box).
  const checkForUpdates = () => {
    reportFailure(api.checkUpdates());
    setChecking(true);
    checkLauncherUpdate(false).finally(() => setChecking(false));
  };

  return (
    <section id="section-updates">
      <h3>Updates</h3>
      <p class="hint">
        The launcher looks for new versions of itself and the games when it starts. An update downloads the package the
        game was installed with.
      </p>
      <div class="field-actions">
        <button type="button" class="btn" disabled={checking()} onClick={checkForUpdates}>
          {checkUpdatesLabel(checking())}
        </button>
      </div>
    </section>
  );
}
