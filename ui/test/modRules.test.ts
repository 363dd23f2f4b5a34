import { describe, expect, it } from "vitest";
import { MOD_ARCHIVE_EXTENSIONS, MOD_FILE_DIALOG } from "../src/modActions";
import {
  bannerShown,
  bannerText,
  browseCards,
  cardAction,
  cardMeta,
  choiceLine,
  chosenIds,
  filterGames,
  initialChoice,
  installedEmptyText,
  installedRows,
  noMatchText,
  pageMods,
  panelCounts,
  recommendedCount,
  repositoryListState,
  rowDetail,
  takeButton,
} from "../src/modRules";
import { availableMod, gameView, installedMod, modsView, recommendedMod, repositoryMod } from "./views";

const view = modsView({
  installed: [
    installedMod({ id: "hd-textures", name: "HD textures" }),
    installedMod({ id: "night-palette", name: "Night Palette", description: "search never looks here" }),
    installedMod({ id: "quiet-sirens", name: "Sirens" }),
    installedMod({ id: "ÉCLAIR-mod", name: "Éclair" }),
  ],
  available: [
    availableMod({ id: "a", name: "Widescreen HUD", description: "Moves the map", author: "Tessa" }),
    availableMod({ id: "b", name: "Voices", description: "Restores cut lines", author: "Kei Okada" }),
    availableMod({ id: "c", name: "Sirens", description: "Quieter police", author: "Ana" }),
  ],
});

describe("the panel's search", () => {
  it.each([
    ["", ["night-palette", "quiet-sirens", "ÉCLAIR-mod"], ["a", "b", "c"]],
    ["   ", ["night-palette", "quiet-sirens", "ÉCLAIR-mod"], ["a", "b", "c"]],
    ["  NIGHT ", ["night-palette"], []],
    ["quiet", ["quiet-sirens"], ["c"]],
    ["sirens", ["quiet-sirens"], ["c"]],
    ["never", [], []],
    ["MAP", [], ["a"]],
    ["okada", [], ["b"]],
    ["éclair", ["ÉCLAIR-mod"], []],
    ["hd", [], []],
    ["textures", [], []],
  ])("%j: installed %j, browse %j", (search, rows, cards) => {
    expect(installedRows(view, search).map((m) => m.id)).toEqual(rows);
    expect(browseCards(view, search).map((m) => m.id)).toEqual(cards);
    // Installed counts what the search shows; Browse counts the whole list.
    expect(panelCounts(view, search)).toEqual({ installed: rows.length, browse: 3 });
  });

  it("counts nothing before the first view", () => {
    expect(panelCounts(undefined, "x")).toEqual({ installed: 0, browse: 0 });
    expect(installedRows(undefined, "")).toEqual([]);
  });

  it.each([
    ["", "No mods for this game yet."],
    ["x", "No mod matches your search."],
    ["  ", "No mod matches your search."],
  ])("an empty list with search %j reads %j", (search, text) => {
    expect(noMatchText(search, "No mods for this game yet.")).toBe(text);
  });

  it.each([
    ["/mods", "", false, "No mods installed yet: browse the repository, or install one from a file."],
    [null, "", false, "Install the game to add mods to it."],
    [undefined, "", false, "Install the game to add mods to it."],
    // Mods are installed but the search hides them all.
    ["/mods", "zzz", true, "No mod matches your search."],
    // A search with nothing installed at all still says there is nothing.
    ["/mods", "zzz", false, "No mods installed yet: browse the repository, or install one from a file."],
  ] as const)("the Installed empty text with mods folder %j, search %j, mods installed %j", (dir, search, any, text) => {
    expect(installedEmptyText(dir, search, any)).toBe(text);
  });
});

describe("repository list state", () => {
  it.each([
    [true, "ready", 3, "loading"],
    [true, "failed", 0, "loading"],
    [false, "checking", 3, "loading"],
    [false, "failed", 3, "failed"],
    [false, "ready", 0, "empty"],
    [false, "ready", 2, "list"],
  ] as const)("loading %s, registry %s, %d shown: %s", (loading, registry, shown, kind) => {
    expect(repositoryListState(loading, { registry, registryError: "offline" }, shown).kind).toBe(kind);
  });

  it("shows nothing without a view or a request, and a failure carries its text as the tooltip", () => {
    expect(repositoryListState(true, undefined, 0).kind).toBe("loading");
    expect(repositoryListState(false, undefined, 0).kind).toBe("none");
    expect(repositoryListState(false, { registry: "failed", registryError: null }, 0)).toEqual({
      kind: "failed",
      tooltip: "",
    });
  });
});

describe("installed rows", () => {
  it.each([
    [{ version: "1.2.0", authors: ["Ada", "Ben"] }, " 1.2.0 · Ada, Ben"],
    [{ version: "", authors: ["Ada"] }, " · Ada"],
    [{ version: null, authors: [] }, ""],
    [{ version: "0.1", authors: [] }, " 0.1"],
  ])("%j reads %j", (mod, text) => {
    expect(rowDetail(mod)).toBe(text);
  });
});

describe("cards", () => {
  it.each([
    [null, "1.0.0", "ostrel", null, "Install", true, false, undefined],
    ["", "1.0.0", "ostrel", null, "Install", true, false, undefined],
    ["1.0.0", "1.0.0", "ostrel", null, "Installed", false, true, undefined],
    ["1.0", "1.0.0", "ostrel", null, "Update to 1.0.0", true, false, undefined],
    ["2.0.0", "1.9.0", "ostrel", null, "Update to 1.9.0", true, false, undefined],
    [null, "1.0.0", null, "This launcher does not have its game", "Install", true, true, "This launcher does not have its game"],
    [null, "1.0.0", "ostrel", "Install the game to add mods to it", "Install", true, true, "Install the game to add mods to it"],
    ["0.9.0", "1.0.0", "ostrel", "Wait until the launcher is done with the game", "Update to 1.0.0", true, true, "Wait until the launcher is done with the game"],
  ])(
    "installed %j, offered %j, game %j, locked %j: %s",
    (installedVersion, version, gameId, locked, label, primary, disabled, tooltip) => {
      expect(cardAction({ installedVersion, version }, gameId, locked)).toEqual({ label, primary, disabled, tooltip });
    },
  );

  it.each([
    [{ author: "Ada", version: "1.2.0", size: 4e6, sizeText: "4 MB", date: null }, "by Ada · 1.2.0 · 4 MB"],
    [{ author: "Ada", version: "1.2.0", size: 4e6, sizeText: "4 MB", date: "2025-03-05" }, "by Ada · 1.2.0 · 4 MB · 5 March 2025"],
    // A small archive is never "0 MB".
    [{ author: "Ada", version: "1.2.0", size: 312_000, sizeText: "0 MB", date: null }, "by Ada · 1.2.0 · < 1 MB"],
    [{ author: "Ada", version: "1.2.0", size: 499_999, sizeText: "0 MB", date: null }, "by Ada · 1.2.0 · < 1 MB"],
    [{ author: "Ada", version: "1.2.0", size: 500_000, sizeText: "1 MB", date: null }, "by Ada · 1.2.0 · 1 MB"],
    [{ author: "Ada", version: "1.2.0", size: 0, sizeText: "0 MB", date: null }, "by Ada · 1.2.0 · 0 MB"],
  ])("%j reads %j", (mod, text) => {
    expect(cardMeta(mod)).toBe(text);
  });
});

describe("recommended mods", () => {
  const on = recommendedMod({ id: "on", installedVersion: "1.0.0", version: "1.0.0", enabled: true, size: 1e6 });
  const off = recommendedMod({ id: "off", installedVersion: "1.0.0", version: "1.0.0", enabled: false, size: 2e6 });
  const old = recommendedMod({ id: "old", installedVersion: "0.9.0", version: "1.0.0", enabled: true, size: 3_400_000, sizeText: "3 MB" });
  const fresh = recommendedMod({ id: "new", version: "2.0.0", size: 120_000_000, sizeText: "120 MB", reason: "Because." });
  const tiny = recommendedMod({ id: "tiny", version: "1.0.0", size: 240_000, sizeText: "0 MB" });

  it.each([
    [on, null, [["Installed", true]], true],
    [off, null, [["Installed, off", false]], false],
    [old, "3 MB", [["Update", false]], false],
    [fresh, "120 MB", [], false],
    [tiny, "< 1 MB", [], false],
  ])("%# a row's size, badges and state", (mod, size, badges, isOn) => {
    const line = choiceLine(mod);
    expect(line.size).toBe(size);
    expect(line.badges.map((b) => [b.text, b.cool])).toEqual(badges);
    expect(line.on).toBe(isOn);
  });

  it("shows the reason, else the description", () => {
    expect(choiceLine(fresh).detail).toBe("Because.");
    expect(choiceLine(off).detail).toBe(off.description);
  });

  const list = [on, off, old, fresh];

  it("preselects every mod that is not on", () => {
    expect([...initialChoice(list)].sort()).toEqual(["new", "off", "old"]);
  });

  it.each([
    [["off"], "Turn on 1 mod", false],
    [[], "Turn on 0 mods", true],
    [["old"], "Install 1 mod · 3 MB", false],
    [["off", "old"], "Install 2 mods · 3 MB", false],
    [["off", "old", "new"], "Install 3 mods · 123 MB", false],
    [["gone"], "Turn on 0 mods", true],
  ])("choosing %j: %j, disabled %s", (ids, label, disabled) => {
    expect(takeButton(list, new Set(ids))).toEqual({ label, disabled });
  });

  it.each([
    [[tiny], ["tiny"], "Install 1 mod · < 1 MB"],
    [[tiny, tiny], ["tiny"], "Install 1 mod · < 1 MB"],
    [[tiny, old], ["tiny", "old"], "Install 2 mods · 4 MB"],
  ])("%# a small download's total is never 0 MB", (mods, ids, label) => {
    expect(takeButton(mods, new Set(ids)).label).toBe(label);
  });

  it("sends the chosen ids in the list's order, each once", () => {
    const twice = [fresh, off, fresh];
    expect(chosenIds(twice, new Set(["off", "new"]))).toEqual(["new", "off"]);
    expect(takeButton(twice, new Set(["new"])).label).toBe("Install 1 mod · 120 MB");
    expect(chosenIds(list, new Set(["new", "off"]))).toEqual(["off", "new"]);
  });

  it.each([
    [[on], 0, false],
    [[on, off], 1, true],
    [[old, fresh], 2, true],
  ])("%# the banner counts the mods not on", (recommended, count, shown) => {
    expect(recommendedCount(modsView({ recommended }))).toBe(count);
    expect(bannerShown(modsView({ recommended }))).toBe(shown);
  });

  it("never shows the banner without a mods folder", () => {
    expect(bannerShown(modsView({ recommended: [fresh], modsDir: null }))).toBe(false);
    expect(recommendedCount(undefined)).toBe(0);
  });

  it.each([
    [1, "1 mod we suggest is not on yet."],
    [2, "2 mods we suggest are not on yet."],
  ])("%d: %j", (n, text) => {
    expect(bannerText(n)).toBe(text);
  });
});

describe("the Mods page", () => {
  const mods = [
    repositoryMod({ id: "a", name: "Widescreen HUD", description: "Moves the map", gameId: "ostrel" }),
    repositoryMod({ id: "b", name: "Night", description: "Darker WIDESCREEN nights", gameId: "varrow" }),
    repositoryMod({ id: "c", name: "Sunset", description: "Warm", author: "Wide Lio", gameId: null, gameTitle: null }),
  ];

  it.each([
    [null, "", ["a", "b", "c"]],
    [null, "  wide  ", ["a", "b", "c"]],
    [null, "widescreen", ["a", "b"]],
    ["ostrel", "", ["a"]],
    ["varrow", "WIDE", ["b"]],
    ["ostrel", "night", []],
    [null, "   ", ["a", "b", "c"]],
  ])("filter %s, search %j: %j", (filter, search, ids) => {
    expect(pageMods(mods, filter, search).map((m) => m.id)).toEqual(ids);
  });

  it("offers a filter for every game that is not coming later", () => {
    const games = [gameView({ id: "ostrel" }), gameView({ id: "next", comingSoon: true }), gameView({ id: "varrow" })];
    expect(filterGames(games).map((g) => g.id)).toEqual(["ostrel", "varrow"]);
  });
});

describe("install from file", () => {
  it("offers every archive the back end unpacks, .tgz included", () => {
    expect(MOD_ARCHIVE_EXTENSIONS).toEqual(["zip", "7z", "gz", "xz", "zst", "tgz"]);
    expect(MOD_FILE_DIALOG).toEqual({
      title: "Choose a mod",
      filters: [{ name: "Mod archive", extensions: MOD_ARCHIVE_EXTENSIONS }],
    });
  });
});
