// Status texts worked out from a game's view.
import { siteName } from "./config";
import { nonEmpty, percentText } from "./format";
import type { GameView, RemoteState } from "./types";

export interface Note {
  text: string;
  hot: boolean;
}

// The value a switch gives for a case the page does not know: a text the back
// end has added since. Typed `never`, so a known case left out fails to compile.
export function otherwise<T>(_unknown: never, result: T): T {
  return result;
}

function unavailableLabel(remote: RemoteState): string {
  switch (remote) {
    case "checking":
      return "Checking…";
    case "failed":
      return "Offline";
    case "none":
    case "ready":
      return "Not available";
    default:
      return otherwise(remote, "Not available");
  }
}

// Idle with the game installed: the state in which it may be verified or uninstalled.
export function isIdleInstalled(game: Pick<GameView, "status">): boolean {
  return game.status === "installed" || game.status === "update-available";
}

type StatusFields = Pick<GameView, "status" | "busyTitle" | "remote">;

export function primaryLabel(game: StatusFields): string {
  switch (game.status) {
    case "installed":
      return "Play";
    case "update-available":
      return "Update";
    case "not-installed":
      return "Install";
    case "busy":
      return `${game.busyTitle}…`;
    case "running":
      return "Playing…";
    case "coming-soon":
      return "Coming later";
    case "unavailable":
      return unavailableLabel(game.remote);
    default:
      return otherwise(game.status, unavailableLabel(game.remote));
  }
}

export function primaryEnabled(game: Pick<GameView, "status">): boolean {
  switch (game.status) {
    case "installed":
    case "update-available":
    case "not-installed":
      return true;
    case "busy":
    case "running":
    case "coming-soon":
    case "unavailable":
      return false;
    default:
      return otherwise(game.status, false);
  }
}

export function versionText(game: Pick<GameView, "installedVersion" | "latestVersion">): string {
  if (nonEmpty(game.installedVersion)) return `Version ${game.installedVersion}`;
  if (nonEmpty(game.latestVersion)) return `Version ${game.latestVersion}`;
  return "";
}

// The last two parts of a folder, split at both kinds of separator.
export function lastTwoParts(dir: string): string {
  const parts = dir.split(/[\\/]/);
  return parts.slice(-2).join("/");
}

type NoteFields = Pick<
  GameView,
  "status" | "remote" | "installedVersion" | "latestVersion" | "downloadSize" | "discImage" | "installDir"
>;

export function statusNote(game: NoteFields): Note {
  if (game.status === "update-available") {
    return { text: `${game.latestVersion} is ready · ${game.downloadSize}`, hot: true };
  }
  if (game.remote === "failed") {
    const text = nonEmpty(game.installedVersion)
      ? "Offline: could not check for updates"
      : `Offline: ${siteName} cannot be reached`;
    return { text, hot: false };
  }
  if (game.status === "unavailable" && game.remote === "ready") {
    return { text: "No build for this platform yet", hot: false };
  }
  if (game.status === "installed") {
    const text = nonEmpty(game.discImage) ? "Up to date" : "No disc image yet: the game asks for one";
    return { text, hot: false };
  }
  if (game.status === "not-installed") {
    return { text: `Installs to …/${lastTwoParts(game.installDir)}`, hot: false };
  }
  return { text: "", hot: false };
}

export function sidebarStatus(game: Pick<GameView, "status" | "busyLabel" | "progress" | "remote">): Note {
  switch (game.status) {
    case "busy":
      return {
        text: game.progress === null ? game.busyLabel : `${game.busyLabel} ${percentText(game.progress)}`,
        hot: true,
      };
    case "update-available":
      return { text: "Update available", hot: true };
    case "running":
      return { text: "Playing", hot: true };
    case "installed":
      return { text: "Ready to play", hot: false };
    case "not-installed":
      return { text: "Not installed", hot: false };
    case "unavailable":
      return { text: unavailableLabel(game.remote), hot: false };
    case "coming-soon":
      return { text: "Coming later", hot: false };
    default:
      return otherwise(game.status, { text: "Coming later", hot: false });
  }
}
