// The page side of a fake shell: serves recorded views and records every call.
// It runs inside the page (passed to addInitScript), so it uses nothing from outside.
export function installFakeBridge(setup) {
  const state = {
    games: setup.games ?? [],
    startup: setup.startup ?? { game: null, gamingMode: false },
    settings: setup.settings ?? {
      libraryDir: "/home/player/.local/share/dev.marrowvane.launcher/games",
      defaultLibraryDir: "/home/player/.local/share/dev.marrowvane.launcher/games",
      customLibrary: false,
      onLaunch: "minimize",
      version: "1.0.2",
      platform: "linux",
    },
    dialogAnswers: setup.dialogAnswers ?? [],
    mods: setup.mods ?? {
      available: [],
      hdPack: null,
      installed: [],
      locked: null,
      modsDir: null,
      recommended: [],
      registry: "ready",
      registryError: null,
    },
    repository: setup.repository ?? { registry: "ready", registryError: null, mods: [] },
    refuse: setup.refuse ?? {},
    // The launcher update the feed offers ({ rid, version }), or none.
    launcherUpdate: setup.launcherUpdate ?? null,
    // Calls that never answer, as a download that is still running.
    hold: setup.hold ?? [],
  };
  const calls = [];
  const listeners = new Map();

  const settingsFor = (path) => {
    const s = state.settings;
    if (path === null || path === s.defaultLibraryDir) {
      return { ...s, libraryDir: s.defaultLibraryDir, customLibrary: false };
    }
    if (!path.startsWith("/")) throw "Choose a full path";
    return { ...s, libraryDir: path, customLibrary: true };
  };

  const answer = (name, args) => {
    if (name in state.refuse) throw state.refuse[name];
    switch (name) {
      case "games":
        return state.games;
      case "startup":
        return state.startup;
      case "settings":
        return state.settings;
      case "set_library_dir":
        return (state.settings = settingsFor(args.path ?? null));
      case "set_on_launch":
        return (state.settings = { ...state.settings, onLaunch: args.onLaunch });
      case "steam_status":
        return null;
      case "game_mods":
        return state.mods;
      case "repository_mods":
        return state.repository;
      case "plugin:dialog|open":
      case "plugin:dialog|message":
        return state.dialogAnswers.length ? state.dialogAnswers.shift() : null;
      case "plugin:window|is_maximized":
        return false;
      case "plugin:updater|check":
        return state.launcherUpdate;
      default:
        return null;
    }
  };

  window.__fake = {
    calls,
    emit(event, payload) {
      for (const cb of listeners.get(event) ?? []) cb(payload);
    },
    listening: (event) => (listeners.get(event) ?? new Set()).size,
    // Changes what a later call answers: "mods", "repository", "games", "dialogAnswers".
    set(key, value) {
      state[key] = value;
    },
  };
  window.__launcher = {
    invoke(name, args) {
      calls.push({ name, args: args ?? {} });
      if (state.hold.includes(name)) return new Promise(() => {});
      return new Promise((resolve, reject) => {
        try {
          resolve(JSON.parse(JSON.stringify(answer(name, args ?? {}))));
        } catch (err) {
          reject(err);
        }
      });
    },
    listen(event, callback) {
      const set = listeners.get(event) ?? new Set();
      set.add(callback);
      listeners.set(event, set);
      return Promise.resolve(() => Promise.resolve(void set.delete(callback)));
    },
  };
}
