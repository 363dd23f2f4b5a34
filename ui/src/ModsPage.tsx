// The community Mods page: every game's mods from the repository, with a game
// filter and a search.
import { createSignal, For, Index, Match, Show, Switch } from "solid-js";
import { CommunityLink } from "./CommunityLink";
import { ModCard } from "./ModCard";
import {
  filterGames,
  LOADING_TEXT,
  NO_MODS_YET,
  noMatchText,
  pageMods,
  repositoryListState,
  UNREACHABLE_TEXT,
  type GameFilter,
} from "./modRules";
import { useRepositoryMods } from "./mods";
import type { GameView } from "./types";

export function ModsPage(props: { games: GameView[]; onGame: (gameId: string) => void }) {
  const repository = useRepositoryMods(() => props.games);
  const [filter, setFilter] = createSignal<GameFilter>("all");
  const [search, setSearch] = createSignal("");

  const choices = () => filterGames(props.games);
  const shown = () => pageMods(repository.view()?.mods ?? [], filter(), search());
  const state = () => repositoryListState(repository.loading(), repository.view(), shown().length);

  return (
    <div class="mods-page">
      <header class="mods-head">
        <p class="eyebrow">Community</p>
        <h1>Mods</h1>
        <p class="tagline">
          Made by players for every Marrowvane game. Each one is checked by hand before it goes up, and none holds
          anything from the games themselves. <CommunityLink short />
        </p>
      </header>
      <div class="mods-bar">
        <Show when={choices().length > 1}>
          <div class="segmented" role="tablist">
            <button
              type="button"
              role="tab"
              aria-selected={filter() === "all" ? "true" : "false"}
              onClick={() => setFilter("all")}
            >
              All games
            </button>
            <For each={choices()}>
              {(game) => (
                <button
                  type="button"
                  role="tab"
                  aria-selected={filter() === game.id ? "true" : "false"}
                  onClick={() => setFilter(game.id)}
                >
                  {game.shortTitle}
                </button>
              )}
            </For>
          </div>
        </Show>
        <input
          class="search"
          type="search"
          placeholder="Search mods"
          value={search()}
          onInput={(e) => setSearch(e.currentTarget.value)}
        />
      </div>
      <Show when={repository.failure()}>
        {(failure) => <p class="notice error">{`The mods repository cannot be read: ${failure()}`}</p>}
      </Show>
      <Switch>
        <Match when={state().kind === "loading"}>
          <p class="empty-note">{LOADING_TEXT}</p>
        </Match>
        <Match when={state().kind === "failed"}>
          <p class="empty-note" title={repository.view()?.registryError ?? ""}>
            {UNREACHABLE_TEXT}
          </p>
        </Match>
        <Match when={state().kind === "empty"}>
          <p class="empty-note">
            {noMatchText(search(), NO_MODS_YET)} <CommunityLink />
          </p>
        </Match>
        <Match when={state().kind === "list"}>
          <div class="mod-grid">
            <Index each={shown()}>
              {(mod) => (
                <ModCard
                  mod={mod()}
                  gameId={mod().gameId}
                  gameTitle={filter() === "all" ? mod().gameTitle : null}
                  locked={mod().locked}
                  onGame={mod().gameId !== null ? () => props.onGame(mod().gameId ?? "") : undefined}
                />
              )}
            </Index>
          </div>
        </Match>
      </Switch>
    </div>
  );
}
