// The community Mods page: every game's mods from the repository, with a game
// filter and a search.
import { createSignal, For, Index, Show } from "solid-js";
import { CommunityLink } from "./CommunityLink";
import { ModCard } from "./ModCard";
import {
  filterGames,
  NO_MODS_YET,
  noMatchText,
  pageMods,
  repositoryListState,
  type GameFilter,
} from "./modRules";
import { useRepositoryMods } from "./mods";
import { RepositoryList } from "./RepositoryList";
import { SearchField } from "./SearchField";
import type { GameView } from "./types";

export function ModsPage(props: { games: GameView[]; onGame: (gameId: string) => void }) {
  const repository = useRepositoryMods(() => props.games);
  const [filter, setFilter] = createSignal<GameFilter>(null);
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
              aria-selected={filter() === null ? "true" : "false"}
              onClick={() => setFilter(null)}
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
        <SearchField value={search()} onInput={setSearch} />
      </div>
      <Show when={repository.failure()}>
        {(failure) => <p class="notice error">{`The mods repository cannot be read: ${failure()}`}</p>}
      </Show>
      <RepositoryList
        state={state()}
        registryError={repository.view()?.registryError}
        emptyText={noMatchText(search(), NO_MODS_YET)}
      >
        <div class="mod-grid">
          <Index each={shown()}>
            {(mod) => (
              <ModCard
                mod={mod()}
                gameId={mod().gameId}
                gameTitle={filter() === null ? mod().gameTitle : null}
                locked={mod().locked}
                onGame={mod().gameId !== null ? () => props.onGame(mod().gameId ?? "") : undefined}
              />
            )}
          </Index>
        </div>
      </RepositoryList>
    </div>
  );
}
