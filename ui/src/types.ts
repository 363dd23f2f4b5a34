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

// The mods views (game_mods and repository_mods). Every key is always sent;
// an absent value is null.

export interface InstalledModView {
  id: string;
  name: string;
  version: string | null;
  description: string | null;
  authors: string[];
  enabled: boolean;
  error: string | null;
  update: string | null;
}

export interface AvailableModView {
  id: string;
  game: string;
  name: string;
  description: string;
  author: string;
  version: string;
  date: string | null;
  homepage: string | null;
  file: string;
  size: number;
  sha256: string | null;
  url: string;
  sizeText: string;
  installedVersion: string | null;
}

export interface RecommendedModView extends AvailableModView {
  reason: string | null;
  enabled: boolean;
}

export interface HdPack {
  installed: boolean;
  enabled: boolean;
  imported: boolean;
  linkedTo: string | null;
  pcsx2: string[];
  url: string;
}

export interface ModsView {
  registry: RegistryState;
  registryError: string | null;
  installed: InstalledModView[];
  available: AvailableModView[];
  recommended: RecommendedModView[];
  modsDir: string | null;
  locked: string | null;
  hdPack: HdPack | null;
}

export interface RepositoryModView extends AvailableModView {
  gameId: string | null;
  gameTitle: string | null;
  locked: string | null;
}

export interface RepositoryView {
  registry: RegistryState;
  registryError: string | null;
  mods: RepositoryModView[];
}

// What `needsDownload` and `isNotOn` read of a mod entry.
export interface ModEntry {
  version: string;
  installedVersion?: string | null;
  enabled?: boolean;
}
