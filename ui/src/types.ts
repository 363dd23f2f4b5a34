// The records the back end sends; keys as the commands answer them.

export type GameStatus =
  | "not-installed"
  | "installed"
  | "update-available"
  | "busy"
  | "running"
  | "coming-soon"
  | "unavailable";

export type RemoteState = "none" | "checking" | "failed" | "ready";

export type RegistryState = "checking" | "failed" | "ready";

export interface ReleaseItem {
  lead: string;
  text: string;
}

export interface ReleaseSection {
  title: string;
  items: ReleaseItem[];
}

export interface Release {
  version: string;
  intro: string;
  sections: ReleaseSection[];
}

export interface NewsItem {
  tag: string;
  title: string;
  blurb: string;
  art: string;
  url: string;
}

export interface GameView {
  id: string;
  title: string;
  shortTitle: string;
  origin: string;
  tagline: string;
  about: string;
  website: string;
  bugs: string;
  folder: string;
  comingSoon: boolean;
  releases: Release[];
  news: NewsItem[];
  status: GameStatus;
  busyTitle: string;
  busyLabel: string;
  busyDetail: string;
  progress: number | null;
  cancellable: boolean;
  remote: RemoteState;
  remoteError: string | null;
  installedVersion: string | null;
  installedPackage: string | null;
  latestVersion: string | null;
  releaseDate: string | null;
  releaseNotes: string | null;
  downloadSize: string | null;
  installDir: string;
  discImage: string | null;
  canChooseDisc: boolean;
  hasModManager: boolean;
}

export type OnLaunch = "minimize" | "keep-open" | "close";

export interface SettingsView {
  libraryDir: string;
  defaultLibraryDir: string;
  customLibrary: boolean;
  onLaunch: OnLaunch;
  version: string;
  platform: string;
}

export interface StartupInfo {
  game: string | null;
  gamingMode: boolean;
}

export interface SteamStatus {
  installed: boolean;
  added: boolean;
  gamingMode: boolean;
}

export interface ToastPayload {
  message: string;
  error: boolean;
}

// Of a mods view's entries the frame reads only these; the mods screens own the rest.
export interface ModEntry {
  id?: string;
  version?: string | null;
  installedVersion?: string | null;
  enabled?: boolean;
  [key: string]: unknown;
}

export interface ModsView {
  recommended: ModEntry[];
  [key: string]: unknown;
}

export interface RepositoryView {
  registry: RegistryState;
  registryError: string | null;
  mods: Record<string, unknown>[];
}
