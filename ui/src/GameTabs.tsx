import { createEffect, createSignal, For, Match, on, Show, Switch } from "solid-js";
import { CodeText } from "./CodeText";
import { siteName } from "./config";
import { formatDate, imagePath, nonEmpty, packageLabel, versionOlder } from "./format";
import { chooseDiscImage } from "./discImage";
import { api } from "./api";
import { ModsPanel } from "./ModsPanel";
import { errorText } from "./bridge";
import { notify, reportFailure } from "./toast";
import type { GameView } from "./types";
import type { JSX } from "solid-js";

export type TabKey = "notes" | "mods" | "news" | "info";

export const TABS: { key: TabKey; label: string }[] = [
  { key: "notes", label: "Patch notes" },
  { key: "mods", label: "Mods" },
  { key: "news", label: "News" },
  { key: "info", label: "Game info" },
];

// The selected tab; it goes back to the patch notes whenever another game is selected.
export function useGameTab(game: () => GameView | undefined): [() => TabKey, (key: TabKey) => void] {
  const [tab, setTab] = createSignal<TabKey>("notes");
  createEffect(
    on(
      () => game()?.id,
      () => setTab("notes"),
      { defer: true },
    ),
  );
  return [tab, setTab];
}

// The first release is the latest, unless the installed version is newer
// (the built-in notes of an offline launcher can be older than the game).
export function latestBadgeShown(index: number, version: string, installedVersion: string | null): boolean {
  return index === 0 && !versionOlder(version, installedVersion);
}

export function PatchNotes(props: { game: GameView }) {
  return (
    <>
      <For each={props.game.releases}>
        {(release, index) => (
          <article class="release">
            <header>
              <h2>Version {release.version}</h2>
              <Show when={latestBadgeShown(index(), release.version, props.game.installedVersion)}>
                <span class="badge">Latest</span>
              </Show>
              <Show when={release.version === props.game.installedVersion}>
                <span class="badge cool">Installed</span>
              </Show>
            </header>
            <Show when={nonEmpty(release.intro)}>
              <p>
                <CodeText text={release.intro} />
              </p>
            </Show>
            <For each={release.sections}>
              {(section) => (
                <section>
                  <h3>
                    <span class="badge" classList={{ cool: section.title === "Fixed" }}>
                      {section.title}
                    </span>
                  </h3>
                  <ul>
                    <For each={section.items}>
                      {(item) => (
                        <li>
                          <Show when={nonEmpty(item.lead)} fallback={<CodeText text={item.text} />}>
                            <strong>
                              <CodeText text={item.lead} />
                            </strong>
                            {": "}
                            <CodeText text={item.text} />
                          </Show>
                        </li>
                      )}
                    </For>
                  </ul>
                </section>
              )}
            </For>
          </article>
        )}
      </For>
      <Show when={nonEmpty(props.game.releaseNotes)}>
        <p class="more">
          <a href={props.game.releaseNotes ?? ""} data-external>
            All releases on GitHub ↗
          </a>
        </p>
      </Show>
    </>
  );
}

export function NewsGrid(props: { game: GameView }) {
  return (
    <div class="news">
      <For each={props.game.news}>
        {(item) => (
          <a class="news-card" href={item.url} data-external>
            <img src={imagePath(item.art)} alt="" />
            <div>
              <small>{item.tag}</small>
              <h3>{item.title}</h3>
              <p>{item.blurb}</p>
            </div>
          </a>
        )}
      </For>
    </div>
  );
}

export function InfoRow(props: { label: string; value: string; muted: boolean; action?: JSX.Element }) {
  return (
    <>
      <dt>{props.label}</dt>
      <dd classList={{ muted: props.muted }} title={props.value}>
        {props.value}
      </dd>
      <span>{props.action}</span>
    </>
  );
}

export interface InfoRowData {
  label: string;
  value: string;
  muted: boolean;
  action?: "show-folder" | "choose-disc";
}

// The facts of the game's installation, in the order the list shows them.
export function infoRows(game: GameView): InfoRowData[] {
  const rows: InfoRowData[] = [];
  const installed = nonEmpty(game.installedVersion);
  rows.push({
    label: "Install location",
    value: game.installDir,
    muted: false,
    action: installed ? "show-folder" : undefined,
  });
  if (game.canChooseDisc) {
    rows.push({
      label: "Disc image",
      value: game.discImage ?? "None yet: the game asks for one when it starts",
      muted: !nonEmpty(game.discImage),
      action: "choose-disc",
    });
  }
  rows.push({
    label: "Installed",
    value: installed ? `Version ${game.installedVersion} · ${packageLabel(game.installedPackage ?? "game")} package` : "Not installed",
    muted: !installed,
  });
  if (nonEmpty(game.latestVersion)) {
    const date = nonEmpty(game.releaseDate) ? `, ${formatDate(game.releaseDate)}` : "";
    rows.push({ label: "Latest release", value: `Version ${game.latestVersion}${date}`, muted: false });
  }
  if (game.status === "update-available" && nonEmpty(game.downloadSize)) {
    rows.push({ label: "Update size", value: game.downloadSize, muted: false });
  }
  if (game.status === "not-installed" && nonEmpty(game.downloadSize)) {
    rows.push({ label: "Download size", value: game.downloadSize, muted: false });
  }
  return rows;
}

export function GameInfo(props: { game: GameView }) {
  const action = (kind: InfoRowData["action"]) => {
    if (kind === "show-folder") {
      return (
        <button type="button" class="btn" onClick={() => reportFailure(api.openFolder(props.game.id))}>
          Show in folder
        </button>
      );
    }
    if (kind === "choose-disc") {
      return (
        <button
          type="button"
          class="btn"
          onClick={() => chooseDiscImage(props.game).catch((err) => notify(errorText(err), true))}
        >
          Choose…
        </button>
      );
    }
    return undefined;
  };
  return (
    <>
      <dl class="info">
        <For each={infoRows(props.game)}>
          {(row) => <InfoRow label={row.label} value={row.value} muted={row.muted} action={action(row.action)} />}
        </For>
      </dl>
      <p class="about">{props.game.about}</p>
    </>
  );
}

export function GameTabs(props: { game: GameView; tab: TabKey; onTab: (key: TabKey) => void }) {
  let panel!: HTMLDivElement;
  createEffect(
    on(
      () => props.game.id,
      () => panel.scrollTo?.({ top: 0 }),
      { defer: true },
    ),
  );
  return (
    <>
      <Show when={!props.game.comingSoon}>
        <div class="tabs" role="tablist">
          <For each={TABS}>
            {(tab) => (
              <button
                type="button"
                role="tab"
                aria-selected={props.tab === tab.key ? "true" : "false"}
                onClick={() => props.onTab(tab.key)}
              >
                {tab.label}
              </button>
            )}
          </For>
        </div>
      </Show>
      <div class="panel" ref={panel}>
        <Switch>
          <Match when={props.game.comingSoon}>
            <p class="empty">Nothing to install yet. News about the next remaster goes up on {siteName} first.</p>
          </Match>
          <Match when={props.tab === "notes"}>
            <PatchNotes game={props.game} />
          </Match>
          <Match when={props.tab === "mods"}>
            <ModsPanel game={props.game} />
          </Match>
          <Match when={props.tab === "news"}>
            <NewsGrid game={props.game} />
          </Match>
          <Match when={props.tab === "info"}>
            <GameInfo game={props.game} />
          </Match>
        </Switch>
      </div>
    </>
  );
}
