// The mods views, kept current. The page never changes a view itself: it asks
// again when an event says something changed, and an answer overtaken by a
// newer request is dropped.
import { createEffect, createMemo, createSignal, on } from "solid-js";
import { api } from "./api";
import { errorText } from "./bridge";
import { ownSubscription } from "./subscribe";
import type { GameView, ModsView, RepositoryView } from "./types";

export interface Loaded<T> {
  // The last view that arrived; undefined before the first.
  view: () => T | undefined;
  // True from each request until its answer.
  loading: () => boolean;
  // The text of the newest request's failure, until a request succeeds.
  failure: () => string | null;
}

// One view loaded again and again; only the newest request's answer counts.
function latestOf<T>(): Loaded<T> & { load: (request: () => Promise<T>) => void } {
  // Every answer is a new view, even one equal to the last: a switch the
  // player moved goes back to what the view says.
  const [view, setView] = createSignal<T | undefined>(undefined, { equals: false });
  const [loading, setLoading] = createSignal(false);
  const [failure, setFailure] = createSignal<string | null>(null);
  let latest = 0;

  const load = (request: () => Promise<T>) => {
    const ticket = ++latest;
    setLoading(true);
    request().then(
      (answer) => {
        if (ticket !== latest) return;
        setView(() => answer);
        setFailure(null);
        setLoading(false);
      },
      (err) => {
        if (ticket !== latest) return;
        setFailure(errorText(err));
        setLoading(false);
      },
    );
  };
  return { view, loading, failure, load };
}

export type GameMods = Loaded<ModsView>;

// The mods view of one game: loaded again when the game changes, when
// `mods-changed` names it (or every game), and when its status or installed
// version changes.
export function useGameMods(game: () => GameView | undefined): GameMods {
  const loaded = latestOf<ModsView>();
  const load = () => {
    const current = game();
    if (current) loaded.load(() => api.gameMods(current.id));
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

  return { view: loaded.view, loading: loaded.loading, failure: loaded.failure };
}

// The repository over every game, for the Mods page: loaded again on every
// `mods-changed`, and when any game's status or installed version changes or
// the list of games does.
export function useRepositoryMods(games: () => readonly GameView[]): Loaded<RepositoryView> {
  const loaded = latestOf<RepositoryView>();
  const load = () => loaded.load(() => api.repositoryMods());

  // One text over what matters, so other changes of a game (its progress) do not refetch.
  const facts = createMemo(() =>
    JSON.stringify(games().map((g) => [g.id, g.status, g.installedVersion])),
  );
  createEffect(on(facts, load));

  ownSubscription(() => api.onModsChanged(() => load()));

  return { view: loaded.view, loading: loaded.loading, failure: loaded.failure };
}
