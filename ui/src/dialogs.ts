// Native dialogs: modal windows outside the page.
import { nativeMessageDialog, nativeOpenDialog, type MessageButtons, type MessageOptions, type OpenOptions } from "./bridge";

export type { OpenOptions } from "./bridge";

// The chosen path, or null when the player cancels.
export function openDialog(options: OpenOptions): Promise<string | null> {
  return nativeOpenDialog(options);
}

export function messageDialog(message: string, options: MessageOptions): Promise<string> {
  return nativeMessageDialog(message, options);
}

export interface AskOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
  okLabel?: string;
  cancelLabel?: string;
}

// True exactly when the answer is the ok label ("Yes" when none is given).
export async function askDialog(message: string, options: string | AskOptions): Promise<boolean> {
  const opts: AskOptions = typeof options === "string" ? { title: options } : options;
  const custom = opts.okLabel !== undefined || opts.cancelLabel !== undefined;
  const ok = opts.okLabel ?? "Yes";
  const buttons: MessageButtons = custom ? { ok, cancel: opts.cancelLabel ?? "No" } : "YesNo";
  const answer = await messageDialog(message, { title: opts.title, kind: opts.kind, buttons });
  return answer === ok;
}
