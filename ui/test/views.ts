// A game view as the back end sends it, for the tests to vary.
import type { GameView } from "../src/types";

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
