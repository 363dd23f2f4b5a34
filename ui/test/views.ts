// A game view as the back end sends it, for the tests to vary.
import type {
  AvailableModView,
  GameView,
  InstalledModView,
  ModsView,
  RecommendedModView,
  RepositoryModView,
} from "../src/types";

export function gameView(over: Partial<GameView> = {}): GameView {
  return {
    id: "ostrel",
    title: "Marrowvane: Ostrel",
    shortTitle: "Ostrel",
    origin: "Halvory · PlayStation 2 · 2002",
    tagline: "Same Ostrel. New engine.",
    about: "A new, free engine for Halvory.",
    website: "https://marrowvane.example.org/the-halvory-remaster/",
    bugs: "https://bugs.marrowvane.example.org/the-halvory-remaster/",
    folder: "Marrowvane Ostrel",
    comingSoon: false,
    releases: [],
    news: [],
    status: "not-installed",
    busyTitle: "",
    busyLabel: "",
    busyDetail: "",
    progress: null,
    cancellable: false,
    remote: "ready",
    remoteError: null,
    installedVersion: null,
    installedPackage: null,
    latestVersion: "0.1.1",
    releaseDate: "2025-03-05",
    releaseNotes: null,
    downloadSize: "312 MB",
    installDir: "/home/p/games/Marrowvane Ostrel",
    discImage: null,
    canChooseDisc: false,
    hasModManager: false,
    ...over,
  };
}

// Mods views as game_mods and repository_mods send them.
export function availableMod(over: Partial<AvailableModView> = {}): AvailableModView {
  const id = over.id ?? "night-palette";
  return {
    id,
    game: "halvory",
    name: "Night palette",
    description: "The darker night of the Japanese release.",
    author: "Ines Marlow",
    version: "1.0.0",
    date: null,
    homepage: null,
    file: `${id}.zip`,
    size: 4_000_000,
    sha256: null,
    url: `https://files.example.org/mods/${id}.zip`,
    sizeText: "4 MB",
    installedVersion: null,
    ...over,
  };
}

export function recommendedMod(over: Partial<RecommendedModView> = {}): RecommendedModView {
  return { ...availableMod(over), reason: null, enabled: false, ...over };
}

export function installedMod(over: Partial<InstalledModView> = {}): InstalledModView {
  return {
    id: "night-palette",
    name: "Night palette",
    version: "1.0.0",
    description: null,
    authors: [],
    enabled: true,
    error: null,
    update: null,
    ...over,
  };
}

export function modsView(over: Partial<ModsView> = {}): ModsView {
  return {
    registry: "ready",
    registryError: null,
    installed: [],
    available: [],
    recommended: [],
    modsDir: "/home/p/.local/share/halvory-remaster/mods",
    locked: null,
    hdPack: null,
    ...over,
  };
}

export function repositoryMod(over: Partial<RepositoryModView> = {}): RepositoryModView {
  return { ...availableMod(over), gameId: "ostrel", gameTitle: "Marrowvane: Ostrel", locked: null, ...over };
}
