// The one place that knows how the page reaches the window shell. The shell
// injects `window.__launcher` before the page's script runs; every command,
// event, window operation, dialog, link and update goes through here.

export type Unlisten = () => void;

// The shell's global, as docs/bridge.md describes it.
interface LauncherBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(
    event: string,
    callback: (payload: unknown) => void,
  ): Promise<() => unknown> | (() => unknown) | void;
}

declare global {
  interface Window {
    __launcher?: LauncherBridge;
  }
}

function bridge(): LauncherBridge {
  const found = window.__launcher;
  if (!found) throw new Error("The launcher's bridge is missing");
  return found;
}

// Calls a command; rejects with the command's error text.
export function invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return Promise.resolve(bridge().invoke(name, args)) as Promise<T>;
  } catch (err) {
    return Promise.reject(err);
  }
}

// Subscribes to an event from any source; resolves once the subscription is in place.
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const off = await bridge().listen(event, (payload) => handler(payload as T));
  if (typeof off !== "function") return () => {};
  // Ending a subscription is best effort: a page that goes away needs no answer.
  return () => void Promise.resolve(off()).catch(() => {});
}

// The text form of a failure: a command rejects with its plain error text.
export function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

// --- window operations of the frameless window

export const windowOps = {
  isMaximized: () => invoke<boolean>("plugin:window|is_maximized"),
  minimize: () => invoke<null>("plugin:window|minimize"),
  toggleMaximize: () => invoke<null>("plugin:window|toggle_maximize"),
  startDragging: () => invoke<null>("plugin:window|start_dragging"),
  close: () => invoke<null>("plugin:window|close"),
  onResized: (handler: () => void) => listen<unknown>("window-resized", () => handler()),
};

// --- native dialogs

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface OpenOptions {
  title?: string;
  filters?: FileFilter[];
  directory?: boolean;
  defaultPath?: string;
}

export type MessageButtons =
  | string
  | { ok: string; cancel: string }
  | { yes: string; no: string; cancel: string }
  | { ok: string };

export interface MessageOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
  buttons?: MessageButtons;
}

// The one path chosen, or null. Every dialog the page opens picks one file
// or folder, so an answer of several paths is not a choice the page can act
// on: taking the first would act on a path the player may never have meant.
export async function nativeOpenDialog(options: OpenOptions): Promise<string | null> {
  const chosen = await invoke<unknown>("plugin:dialog|open", { options });
  if (Array.isArray(chosen)) return chosen.length === 1 && typeof chosen[0] === "string" ? chosen[0] : null;
  return typeof chosen === "string" ? chosen : null;
}

// Resolves to the label of the button pressed.
export function nativeMessageDialog(message: string, options: MessageOptions): Promise<string> {
  return invoke<string>("plugin:dialog|message", { message, ...options });
}

// --- opener, process and updater

export const openUrl = (url: string) => invoke<null>("plugin:opener|open_url", { url });
export const restartProcess = () => invoke<null>("plugin:process|restart");

// What the page learns of an update: the shell keeps its address and signature.
export interface LauncherUpdateOffer {
  rid: number;
  version: string;
}

export const checkUpdateFeed = () => invoke<LauncherUpdateOffer | null>("plugin:updater|check");

// The install's reports: a start with the length when the server announced it,
// then each received chunk's length.
export type LauncherUpdateProgress =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } };

export async function downloadAndInstallUpdate(
  offer: LauncherUpdateOffer,
  onProgress: (report: LauncherUpdateProgress) => void,
): Promise<void> {
  const off = await listen<LauncherUpdateProgress>("launcher-update-progress", onProgress);
  try {
    await invoke<null>("plugin:updater|download_and_install", { rid: offer.rid });
  } finally {
    off();
  }
}
