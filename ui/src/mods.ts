// The mods views, kept current. The page never changes a view itself: it asks
// again when an event says something changed, and an answer overtaken by a
// newer request is dropped.
import { createEffect, createMemo, createSignal, on, onCleanup, untrack } from "solid-js";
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

// The mods view of one game, shared by every component that shows it (the
// hero and the Mods panel): at most one `game_mods` call in flight, and a
// request made while one runs queues exactly one more, sent when it answers,
// so a burst of triggers (a job's end changes the status and sends
// `mods-changed`) costs two calls, not one per trigger and component.
interface SharedView extends Loaded<ModsView> {
  // Asks for a fresh view.
  request: () => void;
  // Asks for a view unless one is already on its way.
  attach: () => void;
  id: string;
  users: number;
}

const sharedViews = new Map<string, SharedView>();

function sharedView(id: string): SharedView {
  const known = sharedViews.get(id);
  if (known) return known;
  // Every answer is a new view, even one equal to the last: a switch the
  // player moved goes back to what the view says.
  const [view, setView] = createSignal<ModsView | undefined>(undefined, { equals: false });
  const [loading, setLoading] = createSignal(false);
  const [failure, setFailure] = createSignal<string | null>(null);
  let inFlight = false;
  let queued = false;

  const send = () => {
    inFlight = true;
    queued = false;
    setLoading(true);
    const next = () => {
      inFlight = false;
      if (queued) send();
      else setLoading(false);
    };
    api.gameMods(id).then(
      (answer) => {
        setView(() => answer);
        setFailure(null);
        next();
      },
      (err) => {
        setFailure(errorText(err));
        next();
      },
    );
  };
  const shared: SharedView = {
    view,
    loading,
    failure,
    request: () => {
      if (inFlight) queued = true;
      else send();
    },
    attach: () => {
      if (!inFlight) send();
    },
    id,
    users: 0,
  };
  sharedViews.set(id, shared);
  return shared;
}

// The mods view of one game: loaded again when the game changes, when
// `mods-changed` names it (or every game), and when its status or installed
// version changes. Components showing the same game share one view and its
// loads; the view of a game nobody shows any more is dropped.
export function useGameMods(game: () => GameView | undefined): GameMods {
  const [current, setCurrent] = createSignal<SharedView | undefined>(undefined);
  const release = (shared: SharedView | undefined) => {
    if (shared && --shared.users === 0) {
      if (sharedViews.get(shared.id) === shared) sharedViews.delete(shared.id);
    }
  };

  const id = createMemo(() => game()?.id);
  const status = createMemo(() => game()?.status);
  const installedVersion = createMemo(() => game()?.installedVersion);
  // A new game: take its shared view, loading it unless a load is on its way.
  createEffect(
    on(id, (now) => {
      const before = untrack(current);
      const next = now === undefined ? undefined : sharedView(now);
      if (next) next.users++;
      release(before);
      setCurrent(next);
      next?.attach();
    }),
  );
  // The same game in a new state: the view may have changed with it. (A new
  // game has just been attached above.)
  createEffect(
    on(
      [id, status, installedVersion],
      (now, before) => {
        if (before && now[0] === before[0]) untrack(current)?.request();
      },
    ),
  );
  onCleanup(() => release(untrack(current)));

  ownSubscription(() =>
    api.onModsChanged((changed) => {
      if (changed === null || changed === game()?.id) untrack(current)?.request();
    }),
  );

  return {
    view: () => current()?.view(),
    loading: () => current()?.loading() ?? false,
    failure: () => current()?.failure() ?? null,
  };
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
