// The mod commands that start with a native dialog. A cancelled dialog sends
// nothing; a failed dialog or a refused command becomes an error toast.
import { api } from "./api";
import { errorText } from "./bridge";
import { askDialog, openDialog, type OpenOptions } from "./dialogs";
import { removeQuestion } from "./modRules";
import { notify, reportFailure } from "./toast";

// The archives the back end unpacks as mods; the shell matches extensions in
// any letter case, so "MOD.ZIP" and "pack.TGZ" are offered too.
export const MOD_ARCHIVE_EXTENSIONS = ["zip", "7z", "gz", "xz", "zst", "tgz"];

export const MOD_FILE_DIALOG: OpenOptions = {
  title: "Choose a mod",
  filters: [{ name: "Mod archive", extensions: MOD_ARCHIVE_EXTENSIONS }],
};

export const HD_PACK_ZIP_DIALOG: OpenOptions = {
  title: "Choose the HD texture pack (.zip)",
  filters: [{ name: "PCSX2 texture pack", extensions: ["zip"] }],
};

export const HD_PACK_FOLDER_DIALOG: OpenOptions = {
  title: "Choose PCSX2’s textures folder of the pack",
  directory: true,
};

async function withChosenPath(options: OpenOptions, send: (path: string) => Promise<unknown>): Promise<void> {
  let path: string | null;
  try {
    path = await openDialog(options);
  } catch (err) {
    notify(errorText(err), true);
    return;
  }
  if (path !== null) await reportFailure(send(path));
}

export const installModFromFile = (gameId: string) =>
  withChosenPath(MOD_FILE_DIALOG, (path) => api.installModFile(gameId, path));

export const importHdPackFrom = (gameId: string, options: OpenOptions) =>
  withChosenPath(options, (path) => api.importHdPack(gameId, path));

// Asks first; only the answer "Remove" deletes the mod.
export async function removeMod(gameId: string, gameShortTitle: string, modId: string, modName: string): Promise<void> {
  let yes: boolean;
  try {
    yes = await askDialog(removeQuestion(modName, gameShortTitle), {
      title: "Remove the mod",
      kind: "warning",
      okLabel: "Remove",
      cancelLabel: "No",
    });
  } catch (err) {
    notify(errorText(err), true);
    return;
  }
  if (yes) await reportFailure(api.uninstallMod(gameId, modId));
}
