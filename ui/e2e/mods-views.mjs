// Mods views as the back end sends them (game_mods and repository_mods), for
// the end-to-end runs and the screenshots.
const repo = (over) => ({
  author: "Tessa Verr",
  date: "2025-04-12",
  description: "",
  file: `${over.id}-${over.version ?? "1.0.0"}.zip`,
  game: "halvory",
  homepage: null,
  installedVersion: null,
  sha256: null,
  size: 4_200_000,
  sizeText: "4 MB",
  url: `https://files.marrowvane.example.org/mods/${over.id}.zip`,
  version: "1.0.0",
  ...over,
});

export const available = [
  repo({
    id: "widescreen-hud",
    name: "Widescreen HUD",
    description: "Moves the map, the health bar and the mission timer to the corners of a 16:9 screen.",
    homepage: "https://example.org/widescreen-hud",
    installedVersion: "1.1.0",
    version: "1.2.0",
  }),
  repo({
    id: "night-palette",
    name: "Night palette",
    author: "Ines Marlow",
    description: "The darker, bluer night of the Japanese release, for every district.",
    installedVersion: "2.0.0",
    version: "2.0.0",
    size: 18_600_000,
    sizeText: "19 MB",
  }),
  repo({
    id: "original-voices",
    name: "Original voices",
    author: "Kei Okada",
    description: "Restores the voice lines cut from the European release. Needs the disc of that release.",
    version: "0.9.1",
    size: 212_000_000,
    sizeText: "212 MB",
    date: null,
  }),
  repo({
    id: "quiet-sirens",
    name: "Quiet sirens",
    author: "Ana Brill",
    description: "Turns the police sirens down by half.",
    version: "1.0.0",
    size: 900_000,
    sizeText: "1 MB",
  }),
];

export const installed = [
  {
    authors: ["Ines Marlow"],
    description: "The darker, bluer night of the Japanese release, for every district.",
    enabled: true,
    error: null,
    id: "night-palette",
    name: "Night palette",
    update: null,
    version: "2.0.0",
  },
  {
    authors: [],
    description: null,
    enabled: false,
    error: "cannot read mod.ron: expected `)` at line 4 column 2",
    id: "broken-thing",
    name: "broken-thing",
    update: null,
    version: null,
  },
  {
    authors: ["Pia", "Rob"],
    description: "A texture pack of the player's own.",
    enabled: true,
    error: null,
    id: "hd-textures",
    name: "HD textures",
    update: null,
    version: "1.0.0",
  },
  {
    authors: ["Tessa Verr", "Jonah Pike"],
    description: "Moves the map, the health bar and the mission timer to the corners of a 16:9 screen.",
    enabled: false,
    error: null,
    id: "widescreen-hud",
    name: "Widescreen HUD",
    update: "1.2.0",
    version: "1.1.0",
  },
];

const rec = (id, reason, enabled) => ({ ...available.find((m) => m.id === id), reason, enabled });

export const recommended = [
  rec("widescreen-hud", "Made for the launcher's default 16:9 window.", false),
  rec("night-palette", null, true),
  rec("original-voices", "The lines the European release lost.", false),
];

export const hdPack = {
  enabled: false,
  imported: false,
  installed: false,
  linkedTo: null,
  pcsx2: ["/home/player/.var/app/net.pcsx2.PCSX2/config/PCSX2/textures/QXUS-40518/replacements"],
  url: "https://forums.example.org/threads/free-pcsx2-texture-upscales",
};

export const modsView = {
  available,
  hdPack,
  installed,
  locked: null,
  modsDir: "/home/player/.local/share/halvory-remaster/mods",
  recommended,
  registry: "ready",
  registryError: null,
};

export const lockedView = { ...modsView, locked: "Close the game to change its mods" };

export const emptyView = {
  ...modsView,
  available: [],
  installed: [],
  recommended: [],
  hdPack: { ...hdPack, pcsx2: [] },
};

export const notInstalledView = {
  ...modsView,
  installed: [],
  modsDir: null,
  hdPack: null,
  locked: "Install the game to add mods to it",
  available: available.map((m) => ({ ...m, installedVersion: null })),
  recommended: [],
};

export const repositoryView = {
  registry: "ready",
  registryError: null,
  mods: [
    ...available.map((m) => ({ ...m, gameId: "ostrel", gameTitle: "Marrowvane: Ostrel", locked: null })),
    {
      ...repo({
        id: "sunset-tint",
        name: "Sunset tint",
        game: "varrow",
        author: "Lio Stam",
        description: "Warmer evenings for a game this launcher does not carry yet.",
      }),
      gameId: null,
      gameTitle: null,
      locked: "This launcher does not have its game",
    },
  ],
};
