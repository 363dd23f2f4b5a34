import { render } from "solid-js/web";
import { afterEach, describe, expect, it } from "vitest";
import { PatchNotes } from "../src/GameTabs";
import { OptionsMenu } from "../src/OptionsMenu";
import { SettingsPanel } from "../src/SettingsPanel";
import type { Release } from "../src/types";
import { installFakeBridge, settle } from "./fakeBridge";
import { gameView } from "./views";

let dispose: (() => void) | undefined;
let root: HTMLElement;
afterEach(() => {
  dispose?.();
  dispose = undefined;
  root?.remove();
  document.body.replaceChildren();
});

const release = (version: string): Release => ({ version, intro: "", sections: [] });
const key = (target: EventTarget, name: string, shift = false) =>
  target.dispatchEvent(new KeyboardEvent("keydown", { key: name, shiftKey: shift, bubbles: true, cancelable: true }));
const active = () => document.activeElement as HTMLElement | null;

describe("the patch notes' badges", () => {
  it.each([
    // The built-in notes of an offline launcher can be older than the game.
    { releases: ["0.1.1", "0.1.0"], installed: "0.3.0", badges: [[], []] },
    { releases: ["0.3.0", "0.1.1"], installed: "0.3.0", badges: [["Latest", "Installed"], []] },
    { releases: ["0.3.0", "0.1.1"], installed: "0.1.1", badges: [["Latest"], ["Installed"]] },
    { releases: ["0.10.0", "0.9.2"], installed: "0.9.2", badges: [["Latest"], ["Installed"]] },
    { releases: ["0.3.0", "0.1.1"], installed: null, badges: [["Latest"], []] },
  ])("releases $releases, installed $installed", ({ releases, installed, badges }) => {
    root = document.body.appendChild(document.createElement("div"));
    const game = gameView({ releases: releases.map(release), installedVersion: installed });
    dispose = render(() => <PatchNotes game={game} />, root);
    const shown = [...root.querySelectorAll("article.release")].map((a) =>
      [...a.querySelectorAll("header .badge")].map((b) => b.textContent),
    );
    expect(shown).toEqual(badges);
  });
});

describe("the Settings panel holds the focus", () => {
  async function open() {
    const bridge = installFakeBridge();
    const opener = document.body.appendChild(document.createElement("button"));
    opener.className = "settings-button";
    opener.focus();
    root = document.body.appendChild(document.createElement("div"));
    let closed = 0;
    let close!: () => void;
    const closing = new Promise<void>((ok) => (close = ok));
    dispose = render(() => <SettingsPanel onClose={() => (closed++, close())} />, root);
    bridge.named("settings")[0].resolve({
      libraryDir: "/games",
      defaultLibraryDir: "/games",
      customLibrary: false,
      onLaunch: "minimize",
      version: "1.0.2",
      platform: "linux",
    });
    bridge.named("steam_status")[0].resolve(null);
    await settle();
    return { opener, closing, closed: () => closed };
  }

  it("takes the focus when it opens", async () => {
    await open();
    expect(active()?.textContent).toBe("Library");
    expect(active()?.closest(".settings")).not.toBeNull();
  });

  it("wraps Tab and Shift+Tab round its own controls", async () => {
    await open();
    const stops = [...root.querySelectorAll<HTMLElement>(".settings button:not(:disabled), .settings a[href], .settings input:checked")];
    const last = stops.at(-1)!;
    expect(last.textContent).toBe("Report a bug ↗");
    last.focus();
    expect(key(last, "Tab")).toBe(false); // the page moved the focus itself
    expect(active()?.textContent).toBe("Library");
    expect(key(active()!, "Tab", true)).toBe(false);
    expect(active()).toBe(last);
    // Between the ends, Tab is the web view's own.
    stops[1].focus();
    expect(key(stops[1], "Tab")).toBe(true);
  });

  it("takes back a focus that Tab let out", async () => {
    const { opener } = await open();
    const stops = [...root.querySelectorAll<HTMLElement>(".settings button")];
    key(stops.at(-2)!, "Tab");
    opener.focus(); // where the web view's own Tab went
    expect(active()?.textContent).toBe("Library");
    key(stops[0], "Tab", true);
    opener.focus();
    expect(active()?.textContent).toBe("Report a bug ↗");
  });

  it("brings the focus back in from outside", async () => {
    const { opener } = await open();
    opener.focus();
    key(opener, "Tab");
    expect(active()?.textContent).toBe("Library");
  });

  it("gives the focus back to the Settings button when it closes", async () => {
    const { opener, closing } = await open();
    const back = [...root.querySelectorAll("button")].find((b) => b.textContent?.includes("Back to games"))!;
    back.click();
    await closing;
    dispose?.();
    dispose = undefined;
    await settle();
    expect(active()).toBe(opener);
  });
});

describe("the game options menu", () => {
  function mount(over = {}) {
    installFakeBridge();
    root = document.body.appendChild(document.createElement("div"));
    const game = gameView({ installedVersion: "0.3.0", status: "installed", hasModManager: true, canChooseDisc: true, ...over });
    dispose = render(() => <OptionsMenu game={game} onUninstall={() => {}} />, root);
    const button = root.querySelector<HTMLButtonElement>(".options > button")!;
    return { button, menu: () => root.querySelector<HTMLElement>('[role="menu"]') };
  }
  const items = () => [...root.querySelectorAll<HTMLElement>('[role="menuitem"]')].map((b) => b.textContent);

  it("focuses its first item on open, and the arrows move round the enabled items", async () => {
    const { button, menu } = mount();
    button.focus();
    button.click();
    await settle();
    expect(items()).toEqual(["Verify and repair", "Show in folder", "Open the mod manager", "Choose disc image…", "Uninstall…"]);
    expect(active()?.textContent).toBe("Verify and repair");
    const moves: [string, string][] = [
      ["ArrowDown", "Show in folder"],
      ["ArrowDown", "Open the mod manager"],
      ["End", "Uninstall…"],
      ["ArrowDown", "Verify and repair"],
      ["ArrowUp", "Uninstall…"],
      ["Home", "Verify and repair"],
    ];
    for (const [name, then] of moves) {
      expect(key(active()!, name)).toBe(false);
      expect(active()?.textContent).toBe(then);
      expect(menu()).not.toBeNull();
    }
  });

  it("skips disabled items", async () => {
    const { button } = mount({ status: "running" });
    button.click();
    await settle();
    expect(active()?.textContent).toBe("Show in folder");
    key(active()!, "ArrowUp");
    expect(active()?.textContent).toBe("Choose disc image…");
  });

  it("closes on Escape and gives the focus back to its button", async () => {
    const { button, menu } = mount();
    button.click();
    await settle();
    key(active()!, "ArrowDown");
    key(active()!, "Escape");
    expect(menu()).toBeNull();
    expect(active()).toBe(button);
    expect(button.getAttribute("aria-expanded")).toBe("false");
  });

  it("closes when Tab leaves it, from its button", async () => {
    const { button, menu } = mount();
    button.click();
    await settle();
    expect(key(active()!, "Tab")).toBe(true);
    expect(menu()).toBeNull();
    expect(active()).toBe(button);
  });
});
