// The mods view of one game, kept current: it loads again when the game
// changes, when `mods-changed` names it (or every game), and when its status or
// installed version changes. An answer overtaken by a newer request is dropped.
import { createMemo, createSignal, on, createEffect } from "solid-js";
import { api } from "./api";
import { ownSubscription } from "./subscribe";
import type { GameView, ModsView } from "./types";

export interface GameMods {
  view: () => ModsView | undefined;
  loading: () => boolean;
}

export function useGameMods(game: () => GameView | undefined): GameMods {
  const [view, setView] = createSignal<ModsView | undefined>(undefined);
  const [loading, setLoading] = createSignal(false);
  let latest = 0;

  const load = () => {
    const current = game();
    if (!current) return;
    const ticket = ++latest;
    setLoading(true);
    api.gameMods(current.id).then(
      (answer) => {
        if (ticket !== latest) return;
        setView(answer);
        setLoading(false);
      },
      () => {
        if (ticket === latest) setLoading(false);
      },
    );
  };

  const id = createMemo(() => game()?.id);
  const status = createMemo(() => game()?.status);
  const installedVersion = createMemo(() => game()?.installedVersion);
  createEffect(on([id, status, installedVersion], load));

  ownSubscription(() =>
    api.onModsChanged((changed) => {
      if (changed === null || changed === game()?.id) load();
    }),
  );

  return { view, loading };
}
