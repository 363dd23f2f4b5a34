import { createSignal, For, onCleanup, onMount, Show } from "solid-js";
import { api } from "./api";
import { errorText } from "./bridge";
import { holdFocus } from "./focus";
import { ChevronLeftIcon } from "./icons";
import { SettingsAbout } from "./SettingsAbout";
import { SettingsLaunching } from "./SettingsLaunching";
import { SettingsLibrary } from "./SettingsLibrary";
import { SettingsSteam } from "./SettingsSteam";
import { SettingsUpdates } from "./SettingsUpdates";
import { notify } from "./toast";
import type { SettingsView, SteamStatus } from "./types";

type SectionName = "library" | "updates" | "launching" | "steam" | "about";

const SECTIONS: { name: SectionName; label: string }[] = [
  { name: "library", label: "Library" },
  { name: "updates", label: "Updates" },
  { name: "launching", label: "Launching" },
  { name: "steam", label: "Steam" },
  { name: "about", label: "About" },
];

// How far below the body's top edge a section's top may lie and still count as current.
const CURRENT_LINE = 120;
// How long the body must be still before a clicked section's mark is let go.
const SCROLL_SETTLE_MS = 150;

export function SettingsPanel(props: { onClose: () => void }) {
  const [settings, setSettings] = createSignal<SettingsView | undefined>(undefined);
  const [steam, setSteam] = createSignal<SteamStatus | null | undefined>(undefined);
  const [current, setCurrent] = createSignal<SectionName>("library");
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
              <SettingsLibrary view={view()} apply={apply} />
              <SettingsUpdates />
              <SettingsLaunching view={view()} apply={apply} />
              <Show when={steam()}>{(status) => <SettingsSteam status={status()} onAdded={loadSteam} />}</Show>
              <SettingsAbout view={view()} />
            </>
          )}
        </Show>
      </div>
    </section>
  );
}
