// The page's one toast. `notify` shows a message at once and restarts the hide
// timer; when the timer fires only `shown` drops, so the text stays while it fades.
import { createSignal } from "solid-js";
import { errorText } from "./bridge";

export const NORMAL_MS = 3000;
export const ERROR_MS = 7000;

const [message, setMessage] = createSignal("");
const [error, setError] = createSignal(false);
const [shown, setShown] = createSignal(false);
let hideTimer: ReturnType<typeof setTimeout> | undefined;

export const toast = { message, error, shown };

export function notify(text: string, isError = false): void {
  setMessage(text);
  setError(isError);
  setShown(true);
  if (hideTimer !== undefined) clearTimeout(hideTimer);
  hideTimer = setTimeout(() => {
    hideTimer = undefined;
    setShown(false);
  }, isError ? ERROR_MS : NORMAL_MS);
}

// Shows a failed call as an error toast with its text unchanged; a success shows
// nothing, since the back end reports the outcome of jobs itself.
export function reportFailure(call: Promise<unknown>): Promise<void> {
  return call.then(
    () => undefined,
    (err) => notify(errorText(err), true),
  );
}
