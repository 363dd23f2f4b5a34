// What the page knows of a newer launcher: one state that the sidebar's update
// box and the Settings panel both read, the check and the install.
import { createSignal } from "solid-js";
import {
  checkUpdateFeed,
  downloadAndInstallUpdate,
  errorText,
  restartProcess,
  type LauncherUpdateOffer,
} from "./bridge";
import { notify } from "./toast";

export type LauncherUpdateState =
  | { state: "none" }
  | { state: "available"; version: string }
  | { state: "installing"; version: string; progress: number | null };

const [updateState, setUpdateState] = createSignal<LauncherUpdateState>({ state: "none" });
let stored: LauncherUpdateOffer | undefined;

export const launcherUpdateState = updateState;

// The number of the latest check: an older check that answers late is
// ignored, so a slow start-up check cannot undo a newer answer.
let latestCheck = 0;

export async function checkLauncherUpdate(silent: boolean): Promise<void> {
  const check = ++latestCheck;
  try {
    const offer = await checkUpdateFeed();
    if (check !== latestCheck) return;
    if (offer) {
      // An install under way keeps its box until it ends.
      if (updateState().state === "installing") return;
      stored = offer;
      setUpdateState({ state: "available", version: offer.version });
    } else if (!silent) {
      notify("The launcher is up to date");
    }
  } catch (err) {
    if (check !== latestCheck) return;
    if (!silent) notify(`Could not check for a launcher update: ${errorText(err)}`, true);
  }
}

export async function installLauncherUpdate(): Promise<void> {
  const offer = stored;
  if (!offer) return;
  let total = 0;
  let received = 0;
  const { version } = offer;
  setUpdateState({ state: "installing", version, progress: null });
  try {
    await downloadAndInstallUpdate(offer, (report) => {
      if (report.event === "Started") {
        total = report.data.contentLength ?? 0;
      } else {
        received += report.data.chunkLength;
      }
      setUpdateState({ state: "installing", version, progress: total > 0 ? received / total : null });
    });
    await restartProcess();
  } catch (err) {
    setUpdateState({ state: "available", version });
    notify(`Updating the launcher failed: ${errorText(err)}`, true);
  }
}
