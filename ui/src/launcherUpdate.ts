// What the page knows of a newer launcher. The sidebar's update box and the
// install flow come with the self-updater; the check and the state live here
// because the start-up sequence and the Settings panel already use them.
import { createSignal } from "solid-js";
import { checkUpdateFeed, errorText, type LauncherUpdateOffer } from "./bridge";
import { notify } from "./toast";

export type LauncherUpdateState =
  | { state: "none" }
  | { state: "available"; version: string }
  | { state: "installing"; version: string; progress: number | null };

const [updateState, setUpdateState] = createSignal<LauncherUpdateState>({ state: "none" });
let stored: LauncherUpdateOffer | undefined;

export const launcherUpdateState = updateState;

export function storedLauncherUpdate(): LauncherUpdateOffer | undefined {
  return stored;
}

export async function checkLauncherUpdate(silent: boolean): Promise<void> {
  try {
    const offer = await checkUpdateFeed();
    if (offer) {
      stored = offer;
      setUpdateState({ state: "available", version: offer.version });
    } else if (!silent) {
      notify("The launcher is up to date");
    }
  } catch (err) {
    if (!silent) notify(`Could not check for a launcher update: ${errorText(err)}`, true);
  }
}
