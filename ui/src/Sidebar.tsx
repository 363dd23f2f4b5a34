import { For, Show } from "solid-js";
import { bugTrackerUrl, siteName, siteUrl } from "./config";
import { barWidth, thumbPath } from "./format";
import { installLauncherUpdate, launcherUpdateState } from "./launcherUpdate";
import { GearIcon, ModsIcon } from "./icons";
import { sidebarStatus } from "./status";
import type { GameView } from "./types";

export interface SidebarProps {
  games: GameView[];
  selected: number;
  page: "game" | "mods";
  settingsOpen: boolean;
  onSelect: (index: number) => void;
  onMods: () => void;
  onSettings: () => void;
}

// The box of a pending launcher update; nothing while none is known.
export function LauncherUpdate(props: { busy: boolean }) {
  const state = launcherUpdateState;
  const version = () => {
    const s = state();
    return s.state === "none" ? undefined : s.version;
  };
  const installing = () => {
    const s = state();
    return s.state === "installing" ? s : undefined;
  };
  return (
    <Show when={version()}>
      {(shown) => (
        <div class="launcher-update">
          <div>
            Launcher <strong>{shown()}</strong>
          </div>
          <Show
            when={installing()}
            fallback={
              <>
                <span>{props.busy ? "Installs when the game is done" : "A new version is ready"}</span>
                <button
                  type="button"
                  class="btn btn-primary btn-small"
                  disabled={props.busy}
                  onClick={() => void installLauncherUpdate()}
                >
                  Restart to update
                </button>
              </>
            }
          >
            {(now) => (
              <>
                <span>Updating…</span>
                <div class="progress-track" classList={{ indeterminate: now().progress === null }}>
                  <div class="progress-bar" style={{ width: barWidth(now().progress) }} />
                </div>
              </>
            )}
          </Show>
        </div>
      )}
    </Show>
  );
}

export function Sidebar(props: SidebarProps) {
  return (
    // Behind the open Settings panel the sidebar takes neither focus nor clicks.
    <aside class="sidebar" inert={props.settingsOpen || undefined}>
      <div class="brand">
        <img src="/assets/logo.svg" alt="" width="30" height="30" />
        <span>
          Marrow<span class="vane">vane</span>
        </span>
      </div>
      <div class="sidebar-label">Games</div>
      <nav class="games" aria-label="Games">
        <For each={props.games}>
          {(game, index) => {
            const status = () => sidebarStatus(game);
            return (
              <button
                type="button"
                class="game-tab"
                classList={{ soon: game.comingSoon }}
                aria-current={index() === props.selected && props.page === "game" && !props.settingsOpen ? "true" : "false"}
                onClick={() => props.onSelect(index())}
              >
                <span class="game-thumb">
                  <Show when={!game.comingSoon} fallback="?">
                    {/* WebKit decodes a picture off the paint and can leave a box this small blank
                        until something else repaints it; the thumbnail is small enough to decode with it. */}
                    <img src={thumbPath(game.id)} alt="" decoding="sync" />
                  </Show>
                </span>
                <span class="game-name">
                  <strong>{game.shortTitle}</strong>
                  <span classList={{ hot: status().hot }}>{status().text}</span>
                </span>
              </button>
            );
          }}
        </For>
      </nav>
      <div class="sidebar-label">Community</div>
      <nav class="games" aria-label="Community">
        <button
          type="button"
          class="game-tab"
          aria-current={props.page === "mods" && !props.settingsOpen ? "true" : "false"}
          onClick={() => props.onMods()}
        >
          <span class="game-thumb icon">
            <ModsIcon />
          </span>
          <span class="game-name">
            <strong>Mods</strong>
            <span>Browse and install</span>
          </span>
        </button>
      </nav>
      <div class="sidebar-footer">
        <LauncherUpdate busy={props.games.some((game) => game.status === "busy")} />
        <div class="sidebar-links">
          <a href={siteUrl} data-external>
            {siteName}
          </a>
          <a href={bugTrackerUrl} data-external>
            Report a bug
          </a>
        </div>
        <button
          type="button"
          class="settings-button"
          classList={{ active: props.settingsOpen }}
          onClick={() => props.onSettings()}
        >
          <GearIcon />
          Settings
        </button>
      </div>
    </aside>
  );
}
