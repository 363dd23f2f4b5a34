// The mods screens worth a look, shared by the Chromium and the WebKitGTK
// screenshots. Each step gets a small driver: click(selector, hasText),
// scrollPanel(), wait(selector).
import { emptyView, lockedView, modsView, repositoryView } from "../e2e/mods-views.mjs";
import { installedView } from "../e2e/views.mjs";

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

export const shots = [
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
