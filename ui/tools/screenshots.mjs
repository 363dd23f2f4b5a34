// Screenshots of the page at the smallest and the default window size, for
// every game status, the mods screens and the Settings panel, against the fake bridge.
// Usage: node tools/screenshots.mjs [out-dir]   (after `npm run build`)
import { mkdir } from "node:fs/promises";
import { resolve } from "node:path";
import { startBrowser } from "../e2e/harness.mjs";
import { busy, installedView, states } from "../e2e/views.mjs";
import { shots as modsShots } from "./shots.mjs";

const out = resolve(process.argv[2] ?? "screenshots");
await mkdir(out, { recursive: true });

// The driver the shared steps of shots.mjs use, over a Playwright page.
const driver = (page) => ({
  click: (selector, hasText = "") => page.locator(selector, { hasText }).first().click(),
  scrollPanel: () => page.$eval(".panel", (panel) => panel.scrollTo({ top: panel.scrollHeight })),
  wait: (selector) => page.waitForSelector(selector),
  emit: (event, payload) => page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]),
});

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
  ...modsShots.map(([name, setup, act]) => [name, setup, act && ((page) => act(driver(page)))]),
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
