import { createSignal, Match, onMount, Show, Switch } from "solid-js";
import { createStore, reconcile } from "solid-js/store";
import { api } from "./api";
import { GameHero } from "./GameHero";
import { GameTabs, useGameTab } from "./GameTabs";
import { checkLauncherUpdate } from "./launcherUpdate";
import { ModsPage } from "./ModsPage";
import { SettingsPanel } from "./SettingsPanel";
import { Sidebar } from "./Sidebar";
import { TitleBar } from "./TitleBar";
import { Toast } from "./Toast";
import { notify } from "./toast";
import { watchPad } from "./pad";
import type { GameView } from "./types";
import { nonEmpty } from "./format";

export function App() {
  const [games, setGames] = createStore<GameView[]>([]);
  const [selected, setSelected] = createSignal(0);
  const [page, setPage] = createSignal<"game" | "mods">("game");
  const [settingsOpen, setSettingsOpen] = createSignal(false);
  const game = () => games[selected()] as GameView | undefined;
  const [tab, setTab] = useGameTab(game);

  // An event for a game the list does not have (or not yet) is dropped.
  const onGameChanged = (view: GameView) => {
    const index = games.findIndex((g) => g.id === view.id);
    if (index >= 0) setGames(index, reconcile(view));
  };

  onMount(async () => {
    try {
      await Promise.all([
        api.onGameChanged(onGameChanged),
        api.onToast((t) => notify(t.message, t.error)),
        watchPad(),
      ]);
      const [list, startup] = await Promise.all([api.games(), api.startup()]);
      setGames(reconcile(list));
      const wanted = list.findIndex((g) => g.id === startup.game);
      if (wanted >= 0) setSelected(wanted);
      document.documentElement.classList.toggle("gaming", startup.gamingMode === true);
      checkLauncherUpdate(true);
    } catch {
      // Without games or start-up facts the page stays empty; there is nothing to show.
    }
  });

  const onSelect = (index: number) => {
    setSelected(index);
    setPage("game");
    setSettingsOpen(false);
  };

  // A game chosen on the Mods page: its page opens on its Mods tab. The
  // selection comes first, so the tab reset it causes happens before the tab is set.
  const onGame = (id: string) => {
    const index = games.findIndex((g) => g.id === id);
    if (index < 0) return;
    setSelected(index);
    setPage("game");
    setSettingsOpen(false);
    setTab("mods");
  };

  const heroLinks = () => {
    const current = game();
    if (!current || settingsOpen() || page() !== "game") return [];
    return [
      { label: "Website", url: current.website },
      { label: "Report a bug", url: current.bugs },
    ].filter((link) => nonEmpty(link.url));
  };

  return (
    <>
      <TitleBar>
        <nav class="hero-links">
          {heroLinks().map((link) => (
            <a href={link.url} data-external>
              {link.label} ↗
            </a>
          ))}
        </nav>
      </TitleBar>
      <Sidebar
        games={games}
        selected={selected()}
        page={page()}
        settingsOpen={settingsOpen()}
        onSelect={onSelect}
        onMods={() => {
          setPage("mods");
          setSettingsOpen(false);
        }}
        onSettings={() => setSettingsOpen(true)}
      />
      <main inert={settingsOpen() || undefined}>
        <Switch>
          <Match when={page() === "game" && game()}>
            {(current) => (
              <>
                <GameHero game={current()} />
                <GameTabs game={current()} tab={tab()} onTab={setTab} />
              </>
            )}
          </Match>
          <Match when={page() === "mods"}>
            <ModsPage games={games} onGame={onGame} />
          </Match>
        </Switch>
      </main>
      <Show when={settingsOpen()}>
        <SettingsPanel onClose={() => setSettingsOpen(false)} />
      </Show>
      <Toast />
    </>
  );
}
