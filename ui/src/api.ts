// One wrapper per back-end command, and the event subscriptions. Wrappers add
// nothing: no retry, time-out, queue or cache.
import { invoke, listen, type Unlisten } from "./bridge";
import type { GameView, ModsView, OnLaunch, RepositoryView, SettingsView, StartupInfo, SteamStatus, ToastPayload } from "./types";

export const api = {
  games: () => invoke<GameView[]>("games"),
  primaryAction: (id: string) => invoke<null>("primary_action", { id }),
  launch: (id: string) => invoke<null>("launch", { id }),
  cancel: (id: string) => invoke<null>("cancel", { id }),
  verify: (id: string) => invoke<null>("verify", { id }),
  uninstall: (id: string, everything: boolean) => invoke<null>("uninstall", { id, everything }),
  setDiscImage: (id: string, path: string) => invoke<null>("set_disc_image", { id, path }),
  openFolder: (id: string) => invoke<null>("open_folder", { id }),
  openModManager: (id: string) => invoke<null>("open_mod_manager", { id }),
  checkUpdates: () => invoke<null>("check_updates"),
  settings: () => invoke<SettingsView>("settings"),
  setLibraryDir: (path: string | null) => invoke<SettingsView>("set_library_dir", { path }),
  setOnLaunch: (onLaunch: OnLaunch) => invoke<SettingsView>("set_on_launch", { onLaunch }),
  openLibrary: () => invoke<null>("open_library"),
  startup: () => invoke<StartupInfo>("startup"),
  steamStatus: () => invoke<SteamStatus | null>("steam_status"),
  addToSteam: () => invoke<string>("add_to_steam"),
  gameMods: (id: string) => invoke<ModsView>("game_mods", { id }),
  repositoryMods: () => invoke<RepositoryView>("repository_mods"),
  installMods: (id: string, modIds: string[]) => invoke<null>("install_mods", { id, modIds }),
  takeRecommended: (id: string, modIds: string[]) => invoke<null>("take_recommended", { id, modIds }),
  installModFile: (id: string, path: string) => invoke<null>("install_mod_file", { id, path }),
  uninstallMod: (id: string, modId: string) => invoke<null>("uninstall_mod", { id, modId }),
  setModEnabled: (id: string, modId: string, enabled: boolean) =>
    invoke<null>("set_mod_enabled", { id, modId, enabled }),
  importHdPack: (id: string, path: string) => invoke<null>("import_hd_pack", { id, path }),
  openModsFolder: (id: string) => invoke<null>("open_mods_folder", { id }),

  onGameChanged: (handler: (view: GameView) => void): Promise<Unlisten> => listen("game-changed", handler),
  onModsChanged: (handler: (id: string | null) => void): Promise<Unlisten> => listen("mods-changed", handler),
  onToast: (handler: (toast: ToastPayload) => void): Promise<Unlisten> => listen("toast", handler),
  // One gamepad action name; ui/src/pad.ts acts on it.
  onPad: (handler: (action: string) => void): Promise<Unlisten> => listen("pad", handler),
};

export type Api = typeof api;
