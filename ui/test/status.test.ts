import { describe, expect, it } from "vitest";
import { infoRows } from "../src/GameTabs";
import { lastTwoParts, primaryEnabled, primaryLabel, sidebarStatus, statusNote, versionText } from "../src/status";
import type { GameStatus, RemoteState } from "../src/types";
import { gameView } from "./views";

// The tables give statuses as plain texts, including ones the page does not
// know, as the back end might send them.
const typed = (status: string, remote: string) => ({ status: status as GameStatus, remote: remote as RemoteState });

describe("primaryLabel", () => {
  it.each([
    ["installed", "ready", "Play", true],
    ["update-available", "ready", "Update", true],
    ["not-installed", "ready", "Install", true],
    ["busy", "ready", "Installing…", false],
    ["running", "ready", "Playing…", false],
    ["coming-soon", "none", "Coming later", false],
    ["unavailable", "checking", "Checking…", false],
    ["unavailable", "failed", "Offline", false],
    ["unavailable", "none", "Not available", false],
    ["unavailable", "ready", "Not available", false],
    ["something-new", "ready", "Not available", false],
  ])("%s with remote %s reads %s", (status, remote, label, enabled) => {
    const game = gameView({ ...typed(status, remote), busyTitle: "Installing" });
    expect(primaryLabel(game)).toBe(label);
    expect(primaryEnabled(game)).toBe(enabled);
  });
});

describe("versionText", () => {
  it.each([
    ["1.0.2", "1.1.0", "Version 1.0.2"],
    [null, "1.1.0", "Version 1.1.0"],
    ["", "1.1.0", "Version 1.1.0"],
    [null, null, ""],
    ["", "", ""],
  ])("installed %j, latest %j: %j", (installedVersion, latestVersion, text) => {
    expect(versionText(gameView({ installedVersion, latestVersion }))).toBe(text);
  });
});

describe("statusNote", () => {
  const offlineNot = "Offline: marrowvane.example.org cannot be reached";
  it.each([
    // status, remote, installed, disc, note, hot
    ["not-installed", "ready", null, null, "Installs to …/games/Marrowvane Ostrel", false],
    ["installed", "none", "0.1.1", "/discs/halvory.iso", "Up to date", false],
    ["installed", "checking", "0.1.1", "/discs/halvory.iso", "Up to date", false],
    ["installed", "ready", "0.1.1", "/discs/halvory.iso", "Up to date", false],
    ["installed", "ready", "0.1.1", null, "No disc image yet: the game asks for one", false],
    ["installed", "ready", "0.1.1", "", "No disc image yet: the game asks for one", false],
    ["installed", "failed", "0.1.1", "/discs/halvory.iso", "Offline: could not check for updates", false],
    ["update-available", "ready", "0.1.0", null, "0.1.1 is ready · 312 MB", true],
    ["unavailable", "none", null, null, "", false],
    ["unavailable", "checking", null, null, "", false],
    ["unavailable", "failed", null, null, offlineNot, false],
    ["unavailable", "ready", null, null, "No build for this platform yet", false],
    ["running", "failed", "0.1.1", null, "Offline: could not check for updates", false],
    ["running", "ready", "0.1.1", null, "", false],
    ["running", "none", "0.1.1", null, "", false],
    ["coming-soon", "none", null, null, "", false],
    ["coming-soon", "ready", null, null, "", false],
    ["busy", "ready", "0.1.1", null, "", false],
    ["not-installed", "failed", null, null, offlineNot, false],
  ])("%s / %s / installed %j / disc %j: %j", (status, remote, installedVersion, discImage, text, hot) => {
    expect(statusNote(gameView({ ...typed(status, remote), installedVersion, discImage }))).toEqual({ text, hot });
  });

  it.each([
    ["D:\\Games\\Library\\Target", "Library/Target"],
    ["/home/p/games/Target/", "Target/"],
    ["/home/p/games/Target", "games/Target"],
    ["Target", "Target"],
    ["C:/mixed\\sep/Target", "sep/Target"],
  ])("the last two parts of %s are %s", (dir, tail) => {
    expect(lastTwoParts(dir)).toBe(tail);
    expect(statusNote(gameView({ status: "not-installed", installDir: dir })).text).toBe(`Installs to …/${tail}`);
  });
});

describe("sidebarStatus", () => {
  it.each([
    ["busy", "ready", "Downloading", 0.426, "Downloading 43%", true],
    ["busy", "ready", "Downloading", null, "Downloading", true],
    ["busy", "ready", "Checking the download", 0, "Checking the download 0%", true],
    ["update-available", "ready", "", null, "Update available", true],
    ["running", "ready", "", null, "Playing", true],
    ["installed", "ready", "", null, "Ready to play", false],
    ["not-installed", "ready", "", null, "Not installed", false],
    ["unavailable", "checking", "", null, "Checking…", false],
    ["unavailable", "failed", "", null, "Offline", false],
    ["unavailable", "ready", "", null, "Not available", false],
    ["unavailable", "none", "", null, "Not available", false],
    ["coming-soon", "none", "", null, "Coming later", false],
    ["anything-else", "none", "", null, "Coming later", false],
  ])("%s / %s / %s %s: %j", (status, remote, busyLabel, progress, text, hot) => {
    expect(sidebarStatus(gameView({ ...typed(status, remote), busyLabel, progress }))).toEqual({ text, hot });
  });
});

describe("infoRows", () => {
  const rows = (over: Parameters<typeof gameView>[0]) =>
    infoRows(gameView(over)).map((r) => [r.label, r.value, r.muted, r.action ?? null]);

  it("a game that is not installed", () => {
    expect(rows({ status: "not-installed" })).toEqual([
      ["Install location", "/home/p/games/Marrowvane Ostrel", false, null],
      ["Installed", "Not installed", true, null],
      ["Latest release", "Version 0.1.1, 5 March 2025", false, null],
      ["Download size", "312 MB", false, null],
    ]);
  });

  it("an installed game without a disc image", () => {
    expect(
      rows({ status: "installed", installedVersion: "0.1.1", installedPackage: "game", canChooseDisc: true }),
    ).toEqual([
      ["Install location", "/home/p/games/Marrowvane Ostrel", false, "show-folder"],
      ["Disc image", "None yet: the game asks for one when it starts", true, "choose-disc"],
      ["Installed", "Version 0.1.1 · Game package", false, null],
      ["Latest release", "Version 0.1.1, 5 March 2025", false, null],
    ]);
  });

  it("an update of the full package, with a disc image and no release date", () => {
    expect(
      rows({
        status: "update-available",
        installedVersion: "1.0.1",
        installedPackage: "materials",
        latestVersion: "1.0.2",
        releaseDate: null,
        canChooseDisc: true,
        discImage: "/discs/halvory.iso",
        downloadSize: "1.2 GB",
      }),
    ).toEqual([
      ["Install location", "/home/p/games/Marrowvane Ostrel", false, "show-folder"],
      ["Disc image", "/discs/halvory.iso", false, "choose-disc"],
      ["Installed", "Version 1.0.1 · Full package", false, null],
      ["Latest release", "Version 1.0.2", false, null],
      ["Update size", "1.2 GB", false, null],
    ]);
  });

  it("an installed record without a package reads as the game package; no latest without a version", () => {
    expect(
      rows({ status: "installed", installedVersion: "0.1.1", installedPackage: null, latestVersion: null, remote: "none" }),
    ).toEqual([
      ["Install location", "/home/p/games/Marrowvane Ostrel", false, "show-folder"],
      ["Installed", "Version 0.1.1 · Game package", false, null],
    ]);
  });

  it("no download size row without a size", () => {
    expect(rows({ status: "not-installed", downloadSize: null }).map((r) => r[0])).toEqual([
      "Install location",
      "Installed",
      "Latest release",
    ]);
  });
});
