// The disc-image chooser, shared by the hero's options menu and the game info tab.
import { api } from "./api";
import { errorText } from "./bridge";
import { openDialog } from "./dialogs";
import { notify } from "./toast";
import type { GameView } from "./types";

// Lets the player pick the disc image; resolves when it is set or the choice
// was cancelled, and fails with the failure's text.
export async function chooseDiscImage(game: Pick<GameView, "id">): Promise<void> {
  let path: string | null;
  try {
    path = await openDialog({
      title: "Choose a disc image of your own copy",
      filters: [{ name: "Disc image", extensions: ["iso"] }],
    });
  } catch (err) {
    throw errorText(err);
  }
  if (path === null) return;
  try {
    await api.setDiscImage(game.id, path);
  } catch (err) {
    throw errorText(err);
  }
  notify("Disc image set");
}
