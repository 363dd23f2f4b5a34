// Game views as the back end sends them for the built-in game, one per state
// the hero and the sidebar show. Texts and releases are the catalogue's.
const releases = [
  {
    version: "0.1.1",
    intro: "",
    sections: [
      {
        title: "New",
        items: [
          {
            lead: "macOS",
            text: "a universal build of the engine for Apple silicon and Intel Macs, macOS 12 or newer. Nobody has tried it on a Mac yet; if it does not start, please report it.",
          },
          {
            lead: "",
            text: "Resting against walls, as in the PS2 game: hurt and standing still beside a wall, the hero leans on it and recovers faster.",
          },
          {
            lead: "",
            text: "A log file, `logs/halvory.log`, keeps the logs of the last five runs; attach it to bug reports.",
          },
        ],
      },
      {
        title: "Fixed",
        items: [
          { lead: "", text: "A crash in a museum mission when an enemy changed its route in mid-fight." },
          {
            lead: "",
            text: 'An occasional "device lost" crash on NVIDIA cards with FSR 3, more likely at higher settings.',
          },
        ],
      },
    ],
  },
  { version: "0.1.0", intro: "The first test release, for Windows and Linux.", sections: [] },
];

const news = [
  {
    tag: "Release",
    title: "0.1.1 is out",
    blurb: "A universal macOS build, resting against walls as on the PS2, and a log file to attach to bug reports.",
    art: "ostrel-news-1",
    url: "https://github.com/Marrowvane/marrowvane-ostrel/releases",
  },
  {
    tag: "Test builds",
    title: "Found a bug?",
    blurb: "Versions before 1.0 are test releases. Report what you find, with logs/halvory.log attached.",
    art: "ostrel-news-2",
    url: "https://bugs.marrowvane.example.org/the-halvory-remaster/",
  },
  {
    tag: "Setup",
    title: "Bring your own disc",
    blurb: "The engine reads the city, the voices and the textures from a disc image of your own copy of Halvory.",
    art: "ostrel-hero",
    url: "https://marrowvane.example.org/the-halvory-remaster/download/",
  },
];

const LIBRARY = "/home/player/.local/share/dev.marrowvane.launcher/games/Marrowvane Ostrel";

export const base = {
  about:
    "A new, free engine for Halvory. It plays the original from a disc image of your own copy, at modern resolutions and frame rates, with mods and multiplayer. No data from the original game is included: the engine reads it from your disc image every time it runs.",
  bugs: "https://bugs.marrowvane.example.org/the-halvory-remaster/",
  busyDetail: "",
  busyLabel: "",
  busyTitle: "",
  canChooseDisc: false,
  cancellable: false,
  comingSoon: false,
  discImage: null,
  downloadSize: "312 MB",
  folder: "Marrowvane Ostrel",
  hasModManager: false,
  id: "ostrel",
  installDir: LIBRARY,
  installedPackage: null,
  installedVersion: null,
  latestVersion: "0.1.1",
  news,
  origin: "Halvory · PlayStation 2 · 2002",
  progress: null,
  releaseDate: "2025-03-05",
  releaseNotes: "https://github.com/Marrowvane/marrowvane-ostrel/releases",
  releases,
  remote: "ready",
  remoteError: null,
  shortTitle: "Ostrel",
  status: "not-installed",
  tagline: "Same Ostrel. New engine.",
  title: "Marrowvane: Ostrel",
  website: "https://marrowvane.example.org/the-halvory-remaster/",
};

const installed = {
  status: "installed",
  installedVersion: "0.1.1",
  installedPackage: "game",
  canChooseDisc: true,
  hasModManager: true,
  discImage: "/home/player/Games/halvory.iso",
};

const OFFLINE = "cannot read https://files.marrowvane.example.org/the-halvory-remaster/latest.json: could not resolve host";

// name → [view, primary label, primary enabled, note, other buttons of the action row]
export const states = {
  "not-installed": [{ ...base }, "Install", true, "Installs to …/games/Marrowvane Ostrel", []],
  installed: [{ ...base, ...installed }, "Play", true, "Up to date", ["Game options"]],
  "installed-no-disc": [
    { ...base, ...installed, discImage: null },
    "Play",
    true,
    "No disc image yet: the game asks for one",
    ["Game options"],
  ],
  "installed-offline": [
    { ...base, ...installed, remote: "failed", remoteError: OFFLINE, latestVersion: null, releaseDate: null, downloadSize: null },
    "Play",
    true,
    "Offline: could not check for updates",
    ["Game options"],
  ],
  "update-available": [
    { ...base, ...installed, status: "update-available", installedVersion: "0.1.0", latestVersion: "0.1.1", downloadSize: "318 MB" },
    "Update",
    true,
    "0.1.1 is ready · 318 MB",
    ["Play", "Game options"],
  ],
  running: [{ ...base, ...installed, status: "running" }, "Playing…", false, "", ["Game options"]],
  "unavailable-checking": [
    { ...base, status: "unavailable", remote: "checking", latestVersion: null, releaseDate: null, downloadSize: null },
    "Checking…",
    false,
    "",
    [],
  ],
  "unavailable-offline": [
    { ...base, status: "unavailable", remote: "failed", remoteError: OFFLINE, latestVersion: null, releaseDate: null, downloadSize: null },
    "Offline",
    false,
    "Offline: marrowvane.example.org cannot be reached",
    [],
  ],
  "unavailable-no-build": [
    { ...base, status: "unavailable", downloadSize: null },
    "Not available",
    false,
    "No build for this platform yet",
    [],
  ],
  "unavailable-none": [
    { ...base, status: "unavailable", remote: "none", latestVersion: null, releaseDate: null, downloadSize: null, releaseNotes: null },
    "Not available",
    false,
    "",
    [],
  ],
  "coming-soon": [
    { ...base, status: "coming-soon", comingSoon: true, remote: "none", latestVersion: null, releaseDate: null, downloadSize: null, releases: [], news: [] },
    "Coming later",
    false,
    "",
    [],
  ],
};

export const busy = {
  ...base,
  status: "busy",
  busyTitle: "Installing",
  busyLabel: "Downloading",
  busyDetail: "133 MB of 312 MB · 24 MB/s",
  progress: 0.426,
  cancellable: true,
};

export const installedView = states.installed[0];
