import { createSignal } from "solid-js";
import { render } from "solid-js/web";
import { afterEach, describe, expect, it } from "vitest";
import { ModsPage } from "../src/ModsPage";
import { ModsPanel } from "../src/ModsPanel";
import type { GameView, ModsView, RepositoryView } from "../src/types";
import { installFakeBridge, settle } from "./fakeBridge";
import { availableMod, gameView, installedMod, modsView, recommendedMod, repositoryMod } from "./views";

let dispose: (() => void) | undefined;
let root: HTMLElement;
afterEach(() => {
  dispose?.();
  dispose = undefined;
  root?.remove();
});

function mountPanel(first: GameView) {
  const bridge = installFakeBridge();
  const [game, setGame] = createSignal(first);
  root = document.body.appendChild(document.createElement("div"));
  dispose = render(() => <ModsPanel game={game()} />, root);
  // Answers the newest game_mods request.
  const answer = async (view: ModsView) => {
    bridge.named("game_mods").at(-1)!.resolve(view);
    await settle();
  };
  return { bridge, setGame, answer };
}

const $ = (selector: string) => root.querySelector<HTMLElement>(selector);
const $$ = (selector: string) => [...root.querySelectorAll<HTMLElement>(selector)];
const text = (selector: string) => $(selector)?.textContent ?? null;
const button = (label: string) =>
  $$("button").find((b) => b.textContent?.trim().startsWith(label)) as HTMLButtonElement | undefined;
const showBrowse = async () => {
  button("Browse")!.click();
  await settle();
};

const installed = gameView({ status: "installed", installedVersion: "0.1.1" });

const full = modsView({
  installed: [
    installedMod({ id: "night-palette", name: "Night palette", enabled: true }),
    installedMod({ id: "hd-textures", name: "HD textures" }),
    installedMod({ id: "widescreen-hud", name: "Widescreen HUD", enabled: false, update: "1.2.0", version: "1.1.0" }),
  ],
  available: [availableMod({ id: "widescreen-hud", name: "Widescreen HUD", installedVersion: "1.1.0", version: "1.2.0" })],
  recommended: [recommendedMod({ id: "widescreen-hud", installedVersion: "1.1.0", version: "1.2.0" })],
  hdPack: {
    installed: true,
    enabled: true,
    imported: true,
    linkedTo: null,
    pcsx2: ["/home/p/PCSX2/textures/QXUS-40518/replacements", "/home/p/Documents/PCSX2/textures/QXUS-40518/replacements"],
    url: "https://forums.example.org/t/1",
  },
});

describe("the Mods tab's refresh rules", () => {
  it("asks again on mods-changed for its game or every game, never for another", async () => {
    const { bridge, answer } = mountPanel(installed);
    await settle();
    await answer(full);
    expect(bridge.named("game_mods").map((c) => c.args)).toEqual([{ id: "ostrel" }]);
    bridge.emit("mods-changed", "another-game");
    expect(bridge.named("game_mods")).toHaveLength(1);
    bridge.emit("mods-changed", "ostrel");
    expect(bridge.named("game_mods")).toHaveLength(2);
    await answer(full);
    bridge.emit("mods-changed", null);
    expect(bridge.named("game_mods")).toHaveLength(3);
  });

  it("asks again when the game's status or installed version changes, not on its progress", async () => {
    const { bridge, setGame, answer } = mountPanel(installed);
    await settle();
    setGame({ ...installed, busyLabel: "Verifying", progress: 0.5 });
    expect(bridge.named("game_mods")).toHaveLength(1);
    setGame({ ...installed, status: "busy" });
    expect(bridge.named("game_mods")).toHaveLength(1); // one load at a time: queued
    await answer(full);
    expect(bridge.named("game_mods")).toHaveLength(2);
    await answer(full);
    setGame({ ...installed, status: "busy", installedVersion: "0.1.2" });
    expect(bridge.named("game_mods")).toHaveLength(3);
  });

  it("shows the last answer, and the loading text while Browse is fetched again", async () => {
    const { bridge, answer } = mountPanel(installed);
    await settle();
    await answer(full);
    await showBrowse();
    expect($$(".mod-card")).toHaveLength(1);

    bridge.emit("mods-changed", null);
    bridge.emit("mods-changed", null);
    await settle();
    expect(text(".empty-note")).toBe("Loading the mods repository…");
    // One load at a time: the second trigger waits for the first answer.
    const [, older] = bridge.named("game_mods");
    older.resolve(full);
    await settle();
    expect(text(".empty-note")).toBe("Loading the mods repository…");
    const [, , newer] = bridge.named("game_mods");
    newer.resolve(modsView({ available: [] }));
    await settle();
    expect(text(".empty-note")).toContain("No mods for this game yet.");
    expect($$(".mod-card")).toHaveLength(0);
  });

  it("keeps the Installed list on screen while it is fetched again", async () => {
    const { bridge, answer } = mountPanel(installed);
    await settle();
    await answer(full);
    bridge.emit("mods-changed", "ostrel");
    await settle();
    expect($$(".mod-row").map((r) => r.querySelector("strong")?.firstChild?.textContent)).toEqual([
      "Night palette",
      "Widescreen HUD",
    ]);
  });

  it("stops listening when the tab goes", async () => {
    const { bridge } = mountPanel(installed);
    await settle();
    expect(bridge.listenerCount("mods-changed")).toBe(1);
    dispose?.();
    dispose = undefined;
    expect(bridge.listenerCount("mods-changed")).toBe(0);
  });
});

describe("a refused view", () => {
  it("says why, shows no endless loading, and goes when a view arrives", async () => {
    const { bridge, answer } = mountPanel(installed);
    await settle();
    bridge.named("game_mods")[0].reject("cannot read /games/Ostrel/config/settings.ron: No such file or directory");
    await settle();
    expect(text(".notice.error")).toBe(
      "The mods of this game cannot be read: cannot read /games/Ostrel/config/settings.ron: No such file or directory",
    );
    await showBrowse();
    expect($(".empty-note")).toBeNull();
    bridge.emit("mods-changed", "ostrel");
    await answer(full);
    expect($(".notice.error")).toBeNull();
    expect($$(".mod-card")).toHaveLength(1);
  });
});

describe("a switch", () => {
  it("keeps the player's choice until the next view, then shows the view again", async () => {
    const { bridge, answer } = mountPanel(installed);
    await settle();
    await answer(full);
    const box = $(".mod-row input[type=checkbox]") as HTMLInputElement;
    expect(box.checked).toBe(true);
    box.checked = false;
    box.dispatchEvent(new Event("change", { bubbles: true }));
    expect(bridge.named("set_mod_enabled").map((c) => c.args)).toEqual([
      { id: "ostrel", modId: "night-palette", enabled: false },
    ]);
    bridge.named("set_mod_enabled")[0].reject("Close the game to change its mods");
    await settle();
    expect(box.checked).toBe(false);

    // The same view again (the refusal changed nothing): the switch follows it.
    bridge.emit("mods-changed", "ostrel");
    await answer(full);
    expect(($(".mod-row input[type=checkbox]") as HTMLInputElement).checked).toBe(true);
  });
});

describe("a locked game", () => {
  it("leaves only Open folder and the search usable", async () => {
    const { answer } = mountPanel(gameView({ status: "running", installedVersion: "0.1.1" }));
    await settle();
    await answer({ ...full, locked: "Close the game to change its mods" });
    expect(text(".notice")).toBe("Close the game to change its mods");

    const usable = (el: HTMLElement) => !(el as HTMLButtonElement | HTMLInputElement).disabled;
    const controls = $$(".mods button:not([role=tab]), .mods input");
    const open = controls.filter(usable).map((el) => el.textContent?.trim() || el.getAttribute("placeholder"));
    expect(open).toEqual(["Search mods", "Open folder"]);
    // Every mod control is there, just disabled: the banner's, the texture pack's, the rows'.
    for (const label of ["Choose…", "Replace with a .zip…", "Import a folder…", "Use PCSX2’s pack", "Install from file…", "Update to 1.2.0", "Remove"]) {
      expect(button(label)?.disabled, label).toBe(true);
    }
    expect($$(".toggle.disabled")).toHaveLength(3);

    await showBrowse();
    const card = $(".mod-card button") as HTMLButtonElement;
    expect(card.disabled).toBe(true);
    expect(card.title).toBe("Close the game to change its mods");
  });
});

describe("the texture section", () => {
  it("offers only the first PCSX2 folder, with its path as the tooltip", async () => {
    const { bridge, answer } = mountPanel(installed);
    await settle();
    await answer(full);
    const use = $$("button").filter((b) => b.textContent === "Use PCSX2’s pack");
    expect(use).toHaveLength(1);
    expect(use[0].title).toBe("/home/p/PCSX2/textures/QXUS-40518/replacements");
    use[0].click();
    expect(bridge.named("import_hd_pack").map((c) => c.args)).toEqual([
      { id: "ostrel", path: "/home/p/PCSX2/textures/QXUS-40518/replacements" },
    ]);
  });
});

describe("a remote text", () => {
  it("stays text", async () => {
    const { answer } = mountPanel(installed);
    await settle();
    const markup = '<img src=x onerror="window.hacked=1"><b>bold</b>';
    await answer(modsView({ available: [availableMod({ name: markup, description: markup, author: markup })] }));
    await showBrowse();
    expect($(".mod-card img")).toBeNull();
    expect($(".mod-card b")).toBeNull();
    expect(text(".mod-card h3")).toBe(markup);
  });
});

function mountPage(games: GameView[]) {
  const bridge = installFakeBridge();
  const [list, setList] = createSignal(games);
  const chosen: string[] = [];
  root = document.body.appendChild(document.createElement("div"));
  dispose = render(() => <ModsPage games={list()} onGame={(id) => chosen.push(id)} />, root);
  const answer = async (view: RepositoryView) => {
    bridge.named("repository_mods").at(-1)!.resolve(view);
    await settle();
  };
  return { bridge, setList, chosen, answer };
}

const repository = (mods = [repositoryMod({ id: "a" })]): RepositoryView => ({
  registry: "ready",
  registryError: null,
  mods,
});

describe("the Mods page", () => {
  it("asks again on every mods-changed and on a game's status, never twice at the start", async () => {
    const { bridge, setList } = mountPage([installed]);
    await settle();
    expect(bridge.named("repository_mods")).toHaveLength(1);
    bridge.emit("mods-changed", "anything");
    bridge.emit("mods-changed", null);
    expect(bridge.named("repository_mods")).toHaveLength(3);
    setList([{ ...installed, progress: 0.3 }]);
    expect(bridge.named("repository_mods")).toHaveLength(3);
    setList([{ ...installed, status: "busy" }]);
    expect(bridge.named("repository_mods")).toHaveLength(4);
    setList([{ ...installed, status: "busy" }, gameView({ id: "varrow" })]);
    expect(bridge.named("repository_mods")).toHaveLength(5);
  });

  it("uses only the newest answer and shows the loading text while it waits", async () => {
    const { bridge } = mountPage([installed]);
    await settle();
    bridge.emit("mods-changed", null);
    await settle();
    expect(text(".empty-note")).toBe("Loading the mods repository…");
    const [older, newer] = bridge.named("repository_mods");
    newer.resolve(repository([repositoryMod({ id: "new", name: "Newer" })]));
    await settle();
    older.resolve(repository([repositoryMod({ id: "old", name: "Older" })]));
    await settle();
    expect($$(".mod-card h3").map((h) => h.textContent)).toEqual(["Newer"]);
  });

  it("shows a mod of no game of the launcher with a disabled Install and no game link", async () => {
    const { answer } = mountPage([installed]);
    await settle();
    await answer(
      repository([
        repositoryMod({ id: "a", name: "Ours" }),
        repositoryMod({
          id: "b",
          name: "Theirs",
          gameId: null,
          gameTitle: null,
          locked: "This launcher does not have its game",
        }),
      ]),
    );
    const [ours, theirs] = $$(".mod-card");
    expect(ours.querySelector(".mod-game")?.textContent).toBe("Marrowvane: Ostrel");
    expect(theirs.querySelector(".mod-game")).toBeNull();
    const install = theirs.querySelector("footer button") as HTMLButtonElement;
    expect(install.textContent).toBe("Install");
    expect(install.disabled).toBe(true);
    expect(install.title).toBe("This launcher does not have its game");
  });

  it("has no filter row with one playable game, and a game link opens that game", async () => {
    const { answer, chosen } = mountPage([installed, gameView({ id: "next", comingSoon: true })]);
    await settle();
    await answer(repository());
    expect($(".segmented")).toBeNull();
    ($(".mod-game") as HTMLButtonElement).click();
    expect(chosen).toEqual(["ostrel"]);
  });

  it("filters by game, and hides the game link while filtered", async () => {
    const { answer } = mountPage([installed, gameView({ id: "varrow", shortTitle: "Varrow" })]);
    await settle();
    await answer(
      repository([
        repositoryMod({ id: "a", name: "Ours" }),
        repositoryMod({ id: "b", name: "Theirs", gameId: "varrow", gameTitle: "Marrowvane: Varrow" }),
      ]),
    );
    const tabs = $$(".segmented [role=tab]");
    expect(tabs.map((t) => [t.textContent, t.getAttribute("aria-selected")])).toEqual([
      ["All games", "true"],
      ["Ostrel", "false"],
      ["Varrow", "false"],
    ]);
    tabs[2].click();
    await settle();
    expect($$(".mod-card h3").map((h) => h.textContent)).toEqual(["Theirs"]);
    expect($(".mod-game")).toBeNull();
  });
});
