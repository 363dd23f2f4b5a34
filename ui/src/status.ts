// Status texts worked out from a game's view.
import { siteName } from "./config";
import { nonEmpty, percentText } from "./format";
import type { GameView } from "./types";

export interface Note {
  text: string;
  hot: boolean;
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
    default:
      if (game.remote === "checking") return "Checking…";
      if (game.remote === "failed") return "Offline";
      return "Not available";
  }
}

export function primaryEnabled(game: Pick<GameView, "status">): boolean {
  return game.status === "installed" || game.status === "update-available" || game.status === "not-installed";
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
      if (game.remote === "checking") return { text: "Checking…", hot: false };
      if (game.remote === "failed") return { text: "Offline", hot: false };
      return { text: "Not available", hot: false };
    default:
      return { text: "Coming later", hot: false };
  }
}
