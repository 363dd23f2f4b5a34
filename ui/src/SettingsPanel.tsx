import { createSignal, For, onCleanup, onMount, Show } from "solid-js";
import { api } from "./api";
import { errorText } from "./bridge";
import { bugTrackerUrl, siteName, siteUrl } from "./config";
import { askDialog, openDialog } from "./dialogs";
import { holdFocus } from "./focus";
import { ChevronLeftIcon } from "./icons";
import { checkLauncherUpdate, launcherUpdateState } from "./launcherUpdate";
import { notify, reportFailure } from "./toast";
import type { OnLaunch, SettingsView, SteamStatus } from "./types";

type SectionName = "library" | "updates" | "launching" | "steam" | "about";

const SECTIONS: { name: SectionName; label: string }[] = [
  { name: "library", label: "Library" },
  { name: "updates", label: "Updates" },
  { name: "launching", label: "Launching" },
  { name: "steam", label: "Steam" },
  { name: "about", label: "About" },
];

export const LAUNCH_CHOICES: { value: OnLaunch; label: string }[] = [
  { value: "minimize", label: "Minimize the launcher" },
  { value: "keep-open", label: "Keep the launcher open" },
  { value: "close", label: "Close the launcher" },
];

export function platformName(platform: string): string {
  switch (platform) {
    case "linux":
      return "Linux (x86-64)";
    case "windows":
      return "Windows (x86-64)";
    case "macos":
      return "macOS";
    case "":
      return "No builds for this platform";
    default:
      return "";
  }
}

export function steamButtonText(status: SteamStatus, adding: boolean): string {
  if (adding) return "Adding…";
  return status.added ? "Add to Steam again" : "Add to Steam";
}

export function checkUpdatesLabel(checking: boolean): string {
  return checking ? "Checking…" : "Check for updates";
}

// How far below the body's top edge a section's top may lie and still count as current.
const CURRENT_LINE = 120;
// How long the body must be still before a clicked section's mark is let go.
const SCROLL_SETTLE_MS = 150;

export function SettingsPanel(props: { onClose: () => void }) {
  const [settings, setSettings] = createSignal<SettingsView | undefined>(undefined);
  const [steam, setSteam] = createSignal<SteamStatus | null | undefined>(undefined);
  const [adding, setAdding] = createSignal(false);
  const [current, setCurrent] = createSignal<SectionName>("library");
  const [checking, setChecking] = createSignal(false);
  let body!: HTMLDivElement;
  let panel!: HTMLElement;

  // The panel covers the page: the focus goes in when it opens, Tab stays
  // inside, and closing gives the focus back to the Settings button.
  holdFocus(() => panel, {
    initial: () => panel.querySelector<HTMLElement>(".settings-nav button"),
    back: () => document.querySelector<HTMLElement>(".settings-button"),
  });

  const loadSteam = () => api.steamStatus().then(setSteam, () => {});
  api.settings().then(setSettings, () => {});
  loadSteam();

  onMount(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      if (document.querySelector("dialog[open]")) return;
      props.onClose();
    };
    document.addEventListener("keydown", onKey);
    onCleanup(() => document.removeEventListener("keydown", onKey));
  });

  // The answer of a change becomes the settings; the last answer to arrive wins.
  const apply = (call: Promise<SettingsView>) =>
    call.then(setSettings, (err) => notify(errorText(err), true)).finally(syncChoices);

  // A refused choice leaves the radio the player clicked checked; put the
  // checked one back to what the settings say.
  const syncChoices = () => {
    const onLaunch = settings()?.onLaunch;
    for (const input of body.querySelectorAll<HTMLInputElement>('input[name="on-launch"]')) {
      input.checked = input.value === onLaunch;
    }
  };

  const shownSections = () => SECTIONS.filter((s) => s.name !== "steam" || (steam() ?? null) !== null);

  // A clicked section stays marked while the smooth scroll it started runs
  // (the sections passing the line would mark others on the way), and until
  // the body has been still for a moment; a later scroll follows the rule again.
  let clicked: SectionName | undefined;
  let settleTimer: number | undefined;
  const holdClicked = () => {
    window.clearTimeout(settleTimer);
    settleTimer = window.setTimeout(() => (clicked = undefined), SCROLL_SETTLE_MS);
  };
  onCleanup(() => window.clearTimeout(settleTimer));

  const scrollTo = (name: SectionName) => {
    const section = body.querySelector<HTMLElement>(`#section-${name}`);
    if (!section) return;
    const top = section.getBoundingClientRect().top - body.getBoundingClientRect().top + body.scrollTop;
    setCurrent(name);
    clicked = name;
    holdClicked();
    body.scrollTo({ top, behavior: "smooth" });
  };

  const onScroll = () => {
    if (clicked) {
      holdClicked();
      return;
    }
    const sections = body.querySelectorAll<HTMLElement>("section[id]");
    // Scrolled to its end, the body marks its last section, which may be too
    // short ever to reach the line.
    const atEnd = body.scrollTop > 0 && body.scrollTop + body.clientHeight >= body.scrollHeight - 1;
    let found: string | undefined = atEnd ? sections[sections.length - 1]?.id : undefined;
    if (!found) {
      const line = body.getBoundingClientRect().top + CURRENT_LINE;
      for (const section of sections) {
        if (section.getBoundingClientRect().top < line) found = section.id;
      }
    }
    if (found) setCurrent(found.replace(/^section-/, "") as SectionName);
  };

  const changeLibrary = async () => {
    const now = settings();
    try {
      const folder = await openDialog({ title: "Where to install games", directory: true, defaultPath: now?.libraryDir });
      if (folder !== null) await apply(api.setLibraryDir(folder));
    } catch (err) {
      notify(errorText(err), true);
    }
  };

  // The button shows the check running until the launcher's own check has
  // answered (with its toast, or the update box).
  const checkForUpdates = () => {
    reportFailure(api.checkUpdates());
    setChecking(true);
    checkLauncherUpdate(false).finally(() => setChecking(false));
  };

  const addToSteam = async () => {
    const yes = await askDialog("Steam closes while Marrowvane is added to its library, and starts again after.", {
      title: "Add to Steam",
      okLabel: "Add to Steam",
    }).catch(() => false);
    if (!yes) return;
    setAdding(true);
    try {
      notify(await api.addToSteam());
    } catch (err) {
      notify(errorText(err), true);
    }
    setAdding(false);
    loadSteam();
  };

  return (
    <section class="settings" aria-labelledby="settings-title" ref={panel}>
      <nav class="settings-nav">
        <h2 id="settings-title">Settings</h2>
        <For each={shownSections()}>
          {(section) => (
            <button
              type="button"
              aria-current={current() === section.name ? "true" : "false"}
              onClick={() => scrollTo(section.name)}
            >
              {section.label}
            </button>
          )}
        </For>
        <button type="button" class="settings-back" onClick={() => props.onClose()}>
          <ChevronLeftIcon />
          Back to games
        </button>
      </nav>
      <div class="settings-body" ref={body} onScroll={onScroll}>
        <Show when={settings()}>
          {(view) => (
            <>
              <section id="section-library">
                <h3>Library</h3>
                <p class="hint">
                  New games are installed here, each in a folder of its own. Games you already installed stay where they
                  are.
                </p>
                <code class="path">{view().libraryDir}</code>
                <div class="field-actions">
                  <button type="button" class="btn" onClick={changeLibrary}>
                    Change…
                  </button>
                  <button type="button" class="btn" onClick={() => reportFailure(api.openLibrary())}>
                    Open
                  </button>
                  <Show when={view().customLibrary}>
                    <button type="button" class="btn" onClick={() => apply(api.setLibraryDir(null))}>
                      Use the default
                    </button>
                  </Show>
                </div>
                <Show when={view().customLibrary}>
                  <p class="hint">Default: {view().defaultLibraryDir}</p>
                </Show>
              </section>
              <section id="section-updates">
                <h3>Updates</h3>
                <p class="hint">
                  The launcher looks for new versions of itself and the games when it starts. An update downloads the
                  package the game was installed with.
                </p>
                <div class="field-actions">
                  <button type="button" class="btn" disabled={checking()} onClick={checkForUpdates}>
                    {checkUpdatesLabel(checking())}
                  </button>
                </div>
              </section>
              <section id="section-launching">
                <h3>When a game starts</h3>
                <div class="choices">
                  <For each={LAUNCH_CHOICES}>
                    {(choice) => (
                      <label class="choice">
                        <input
                          type="radio"
                          name="on-launch"
                          value={choice.value}
                          checked={view().onLaunch === choice.value}
                          onChange={() => apply(api.setOnLaunch(choice.value))}
                        />
                        <span>
                          <strong>{choice.label}</strong>
                        </span>
                      </label>
                    )}
                  </For>
                </div>
              </section>
              <Show when={steam()}>
                {(status) => (
                  <section id="section-steam">
                    <h3>Steam</h3>
                    <p class="hint">
                      Puts Marrowvane and each game in your Steam library as non-Steam games, with their artwork, so they
                      start from Steam, and from Gaming Mode on a Steam Deck.
                    </p>
                    <div class="field-actions">
                      <button
                        type="button"
                        class="btn"
                        disabled={!status().installed || status().gamingMode || adding()}
                        onClick={addToSteam}
                      >
                        {steamButtonText(status(), adding())}
                      </button>
                    </div>
                    <Show when={!status().installed}>
                      <p class="hint">Steam is not installed. (The Flatpak of Steam cannot start the launcher.)</p>
                    </Show>
                    <Show when={status().gamingMode}>
                      <p class="hint">Steam cannot restart in Gaming Mode: add them from Desktop Mode.</p>
                    </Show>
                    <Show when={status().added && !status().gamingMode}>
                      <p class="hint">They are in your library. Adding them again points them at this copy of the launcher.</p>
                    </Show>
                  </section>
                )}
              </Show>
              <section id="section-about">
                <h3>About</h3>
                <dl class="about-list">
                  <dt>Launcher</dt>
                  <dd>
                    Version {view().version}
                    <Show when={launcherUpdateState().state !== "none"}>
                      <span class="hot"> · an update is ready</span>
                    </Show>
                  </dd>
                  <dt>Platform</dt>
                  <dd>{platformName(view().platform)}</dd>
                </dl>
                <div class="field-actions">
                  <a class="btn" href={siteUrl} data-external>
                    {siteName} ↗
                  </a>
                  <a class="btn" href={bugTrackerUrl} data-external>
                    Report a bug ↗
                  </a>
                </div>
              </section>
            </>
          )}
        </Show>
      </div>
    </section>
  );
}
