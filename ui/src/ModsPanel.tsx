// The Mods tab of one game: the lock notice, the recommended banner, the HD
// texture section, and the Installed and Browse lists with their search.
import { createSignal, Index, Match, Show, Switch } from "solid-js";
import { api } from "./api";
import { nonEmpty } from "./format";
import { HdPackSection } from "./HdPackSection";
import { installModFromFile } from "./modActions";
import { ModCard } from "./ModCard";
import { ModRow } from "./ModRow";
import {
  bannerShown,
  bannerText,
  browseCards,
  installedEmptyText,
  installedRows,
  NO_MODS_FOR_GAME,
  noMatchText,
  panelCounts,
  recommendedCount,
  repositoryListState,
  type PanelList,
} from "./modRules";
import { useGameMods } from "./mods";
import { RecommendedDialog } from "./RecommendedDialog";
import { RepositoryList } from "./RepositoryList";
import { reportFailure } from "./toast";
import { SearchField } from "./SearchField";
import type { GameView } from "./types";

export function ModsPanel(props: { game: GameView }) {
  const mods = useGameMods(() => props.game);
  const [list, setList] = createSignal<PanelList>("installed");
  const [search, setSearch] = createSignal("");
  const [dialogOpen, setDialogOpen] = createSignal(false);

  const view = () => mods.view();
  const locked = () => nonEmpty(view()?.locked);
  const modsDir = () => view()?.modsDir ?? null;
  const counts = () => panelCounts(view(), search());
  const rows = () => installedRows(view(), search());
  const cards = () => browseCards(view(), search());
  const browseState = () => repositoryListState(mods.loading(), view(), cards().length);

  return (
    <div class="mods">
      <Show when={mods.failure()}>
        {(failure) => <p class="notice error">{`The mods of this game cannot be read: ${failure()}`}</p>}
      </Show>
      <Show when={view()?.locked}>{(text) => <p class="notice">{text()}</p>}</Show>
      <Show when={bannerShown(view())}>
        <section class="recommended-banner">
          <div>
            <strong>Recommended for {props.game.shortTitle}</strong>
            <span>{bannerText(recommendedCount(view()))}</span>
          </div>
          <button type="button" class="btn btn-primary" disabled={locked()} onClick={() => setDialogOpen(true)}>
            Choose…
          </button>
        </section>
      </Show>
      <Show when={dialogOpen() && view()}>
        {(loaded) => (
          <RecommendedDialog game={props.game} mods={loaded().recommended} onClose={() => setDialogOpen(false)} />
        )}
      </Show>
      <Show when={view()?.hdPack}>
        {(pack) => <HdPackSection game={props.game} pack={pack()} locked={locked()} view={view()} />}
      </Show>
      <div class="mods-bar">
        <div class="segmented" role="tablist">
          <button
            type="button"
            role="tab"
            aria-selected={list() === "installed" ? "true" : "false"}
            onClick={() => setList("installed")}
          >
            Installed<small>{counts().installed}</small>
          </button>
          <button
            type="button"
            role="tab"
            aria-selected={list() === "browse" ? "true" : "false"}
            onClick={() => setList("browse")}
          >
            Browse<small>{counts().browse}</small>
          </button>
        </div>
        <SearchField value={search()} onInput={setSearch} />
        <Show when={modsDir()}>
          {(dir) => (
            <>
              <button
                type="button"
                class="btn btn-small"
                disabled={locked()}
                onClick={() => installModFromFile(props.game.id)}
              >
                Install from file…
              </button>
              <button
                type="button"
                class="btn btn-small"
                title={dir()}
                onClick={() => reportFailure(api.openModsFolder(props.game.id))}
              >
                Open folder
              </button>
            </>
          )}
        </Show>
      </div>
      <Switch>
        <Match when={list() === "installed"}>
          <Show
            when={rows().length > 0}
            fallback={
              <p class="empty-note">
                {installedEmptyText(modsDir(), search(), installedRows(view(), "").length > 0)}
              </p>
            }
          >
            <ul class="mod-list">
              <Index each={rows()}>
                {(mod) => <ModRow game={props.game} mod={mod()} locked={locked()} view={view()} />}
              </Index>
            </ul>
          </Show>
        </Match>
        <Match when={list() === "browse"}>
          <RepositoryList
            state={browseState()}
            registryError={view()?.registryError}
            emptyText={noMatchText(search(), NO_MODS_FOR_GAME)}
          >
            <div class="mod-grid">
              <Index each={cards()}>
                {(mod) => <ModCard mod={mod()} gameId={props.game.id} locked={view()?.locked ?? null} />}
              </Index>
            </div>
          </RepositoryList>
        </Match>
      </Switch>
    </div>
  );
}
