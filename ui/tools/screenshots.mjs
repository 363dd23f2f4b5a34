// Screenshots of the page at the smallest and the default window size, for
// every game status and the Settings panel, against the fake bridge.
// Usage: node tools/screenshots.mjs [out-dir]   (after `npm run build`)
import { mkdir } from "node:fs/promises";
import { resolve } from "node:path";
import { startBrowser } from "../e2e/harness.mjs";
import { emptyView, lockedView, modsView, repositoryView } from "../e2e/mods-views.mjs";
import { busy, installedView, states } from "../e2e/views.mjs";

const modsTab = async (page) => {
  await page.click("[role=tab]:text-is('Mods')");
  await page.waitForSelector(".mods-bar");
};
// The Mods tab scrolled so its list is in view.
const modsList = async (page, list) => {
  await modsTab(page);
  if (list) await page.click(`.segmented [role=tab]:has-text('${list}')`);
  await page.$eval(".panel", (panel) => panel.scrollTo({ top: panel.scrollHeight }));
};
const running = { ...installedView, status: "running" };

const out = resolve(process.argv[2] ?? "screenshots");
await mkdir(out, { recursive: true });

const shots = [
  ...Object.entries(states).map(([name, [view]]) => [name, { games: [view] }, null]),
  ["busy", { games: [busy] }, null],
  ["busy-indeterminate", { games: [{ ...busy, busyLabel: "Unpacking", busyDetail: "", progress: null, cancellable: false }] }, null],
  ["menu", { games: [installedView] }, (page) => page.click("[aria-label='Game options']")],
  [
    "uninstall",
    { games: [installedView] },
    async (page) => {
      await page.click("[aria-label='Game options']");
      await page.click("text=Uninstall…");
    },
  ],
  ["tab-news", { games: [installedView] }, (page) => page.click("[role=tab]:text-is('News')")],
  ["tab-info", { games: [installedView] }, (page) => page.click("[role=tab]:text-is('Game info')")],
  ["mods-top", { games: [installedView], mods: modsView }, modsTab],
  ["mods-installed", { games: [installedView], mods: modsView }, (page) => modsList(page)],
  ["mods-browse", { games: [installedView], mods: modsView }, (page) => modsList(page, "Browse")],
  ["mods-locked", { games: [running], mods: lockedView }, modsTab],
  ["mods-locked-list", { games: [running], mods: lockedView }, (page) => modsList(page)],
  ["mods-empty", { games: [installedView], mods: emptyView }, (page) => modsList(page)],
  ["mods-empty-browse", { games: [installedView], mods: emptyView }, (page) => modsList(page, "Browse")],
  ["mods-page", { games: [installedView], repository: repositoryView }, (page) => page.click("nav[aria-label=Community] .game-tab")],
  ["hero-recommended", { games: [installedView], mods: modsView }, null],
  [
    "mods-dialog",
    { games: [installedView], mods: modsView },
    (page) => page.click(".btn-recommended"),
  ],
  [
    "settings",
    {
      games: [installedView],
      settings: {
        libraryDir: "/srv/games",
        defaultLibraryDir: "/home/player/.local/share/dev.marrowvane.launcher/games",
        customLibrary: true,
        onLaunch: "minimize",
        version: "1.0.2",
        platform: "linux",
      },
    },
    (page) => page.click(".settings-button"),
  ],
];

for (const [width, height] of [
  [1040, 680],
  [1280, 820],
]) {
  const browser = await startBrowser({ width, height });
  for (const [name, setup, act] of shots) {
    const page = await browser.open(setup);
    await page.evaluate(() => document.fonts.ready);
    if (act) await act(page);
    await page.waitForTimeout(300);
    const file = `${out}/${width}x${height}-${name}.png`;
    await page.screenshot({ path: file });
    await page.close();
    console.log(file);
  }
  await browser.close();
}
