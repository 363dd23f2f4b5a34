// The mods and launcher-update screens worth a look, shared by the Chromium
// and the WebKitGTK screenshots. Each step gets a small driver:
// click(selector, hasText), scrollPanel(), wait(selector), emit(event, payload).
import { emptyView, lockedView, modsView, repositoryView } from "../e2e/mods-views.mjs";
import { busy, installedView } from "../e2e/views.mjs";

const running = { ...installedView, status: "running" };
const twoGames = [installedView, { ...installedView, id: "varrow", title: "Marrowvane: Varrow", shortTitle: "Varrow" }];

const modsTab = async (page) => {
  await page.click(".tabs [role=tab]", "Mods");
  await page.wait(".mods-bar");
};
// The Mods tab scrolled so its list is in view.
const modsList = (list) => async (page) => {
  await modsTab(page);
  if (list) await page.click(".segmented [role=tab]", list);
  await page.scrollPanel();
};
const modsPage = async (page) => {
  await page.click("nav[aria-label=Community] .game-tab");
  await page.wait(".mod-card");
};

const offer = { rid: 1, version: "1.1.0" };
const restartToUpdate = (page) => page.click(".launcher-update button");
// The download runs (its answer never comes) and reports what it got.
const installing = (reports) => async (page) => {
  await restartToUpdate(page);
  for (const data of reports) {
    await page.emit("launcher-update-progress", "contentLength" in data ? { event: "Started", data } : { event: "Progress", data });
  }
};
// The Settings panel scrolled to its About section, where the launcher's line is.
const aboutLine = async (page) => {
  await page.click(".settings-button");
  await page.wait("#section-about");
  await page.click(".settings-nav button", "About");
};

export const shots = [
  ["update-available", { games: [installedView], launcherUpdate: offer }, (page) => page.wait(".launcher-update")],
  ["update-game-busy", { games: [busy], launcherUpdate: offer }, (page) => page.wait(".launcher-update")],
  [
    "update-installing",
    { games: [installedView], launcherUpdate: offer, hold: ["plugin:updater|download_and_install"] },
    installing([{ contentLength: 1000 }, { chunkLength: 426 }]),
  ],
  [
    "update-installing-no-total",
    { games: [installedView], launcherUpdate: offer, hold: ["plugin:updater|download_and_install"] },
    installing([{ contentLength: null }, { chunkLength: 426 }]),
  ],
  [
    "update-failed",
    {
      games: [installedView],
      launcherUpdate: offer,
      refuse: { "plugin:updater|download_and_install": "the signature does not match the file" },
    },
    restartToUpdate,
  ],
  ["update-settings-none", { games: [installedView] }, aboutLine],
  ["update-settings-available", { games: [installedView], launcherUpdate: offer }, aboutLine],
  [
    "update-settings-installing",
    { games: [installedView], launcherUpdate: offer, hold: ["plugin:updater|download_and_install"] },
    async (page) => {
      await installing([{ contentLength: 1000 }, { chunkLength: 426 }])(page);
      await aboutLine(page);
    },
  ],
  ["mods-top", { games: [installedView], mods: modsView }, modsTab],
  ["mods-installed", { games: [installedView], mods: modsView }, modsList()],
  ["mods-browse", { games: [installedView], mods: modsView }, modsList("Browse")],
  ["mods-locked", { games: [running], mods: lockedView }, modsTab],
  ["mods-locked-list", { games: [running], mods: lockedView }, modsList()],
  ["mods-empty", { games: [installedView], mods: emptyView }, modsList()],
  ["mods-empty-browse", { games: [installedView], mods: emptyView }, modsList("Browse")],
  ["mods-page", { games: [installedView], repository: repositoryView }, modsPage],
  ["mods-page-games", { games: twoGames, repository: repositoryView }, modsPage],
  ["hero-recommended", { games: [installedView], mods: modsView }, null],
  ["mods-dialog", { games: [installedView], mods: modsView }, (page) => page.click(".btn-recommended")],
];
