import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { browserForFile, calls, emit } from "./harness.mjs";
import { lockedView, modsView, repositoryView } from "./mods-views.mjs";
import { installedView } from "./views.mjs";

const browser = browserForFile();

const args = async (page, name) => (await calls(page, name)).map((c) => c.args);

async function openModsTab(setup) {
  const page = await browser.open({ games: [installedView], mods: modsView, ...setup });
  await page.click(".tabs [role=tab]:text-is('Mods')");
  await page.waitForSelector(".mods-bar");
  return page;
}

const row = (page, name) => page.locator(".mod-row", { has: page.locator(`strong:text-is("${name}")`) });

describe("the Mods tab", () => {
  it("lists the installed mods without the texture pack, and switches one off", async () => {
    const page = await openModsTab();
    await page.waitForSelector(".mod-row");
    const names = await page.$$eval(".mod-row .mod-text strong", (els) => els.map((e) => e.firstChild.textContent));
    assert.deepEqual(names, ["Night palette", "broken-thing", "Widescreen HUD"]);
    assert.equal(await page.locator(".segmented [role=tab]").first().textContent(), "Installed3");
    assert.equal(await row(page, "broken-thing").locator(".error").textContent(), modsView.installed[1].error);
    assert.equal(await row(page, "broken-thing").locator("input").isDisabled(), true);
    assert.equal(await row(page, "Widescreen HUD").getAttribute("class"), "mod-row off");

    await row(page, "Night palette").locator(".toggle").click();
    assert.deepEqual(await args(page, "set_mod_enabled"), [{ id: "ostrel", modId: "night-palette", enabled: false }]);
    await row(page, "Widescreen HUD").locator("text=Update to 1.2.0").click();
    assert.deepEqual(await args(page, "install_mods"), [{ id: "ostrel", modIds: ["widescreen-hud"] }]);
    await page.close();
  });

  for (const [answer, sent] of [
    ["No", []],
    ["Remove", [{ id: "ostrel", modId: "night-palette" }]],
  ]) {
    it(`Remove answered "${answer}" ${sent.length ? "removes the mod" : "sends nothing"}`, async () => {
      const page = await openModsTab({ dialogAnswers: [answer] });
      await row(page, "Night palette").locator("text=Remove").click();
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.name === "plugin:dialog|message"));
      await page.waitForTimeout(50);
      assert.deepEqual(await args(page, "plugin:dialog|message"), [
        {
          message: "Remove Night palette from Ostrel? Its folder in the mods folder is deleted.",
          title: "Remove the mod",
          kind: "warning",
          buttons: { ok: "Remove", cancel: "No" },
        },
      ]);
      assert.deepEqual(await args(page, "uninstall_mod"), sent);
      await page.close();
    });
  }

  it("installs from a file through the archive chooser, .tgz included; a cancel sends nothing", async () => {
    const page = await openModsTab({ dialogAnswers: [null, "/home/player/Downloads/Voices.TGZ"] });
    await page.click("text=Install from file…");
    await page.click("text=Install from file…");
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.name === "install_mod_file"));
    const dialogs = await args(page, "plugin:dialog|open");
    assert.deepEqual(dialogs[0].options, {
      title: "Choose a mod",
      filters: [{ name: "Mod archive", extensions: ["zip", "7z", "gz", "xz", "zst", "tgz"] }],
    });
    assert.deepEqual(await args(page, "install_mod_file"), [{ id: "ostrel", path: "/home/player/Downloads/Voices.TGZ" }]);
    await page.click("text=Open folder");
    assert.deepEqual(await args(page, "open_mods_folder"), [{ id: "ostrel" }]);
    assert.equal(await page.locator("text=Open folder").getAttribute("title"), modsView.modsDir);
    await page.close();
  });

  it("imports the texture pack from a .zip and from a folder", async () => {
    const page = await openModsTab({ dialogAnswers: ["/home/player/pack.zip", "/home/player/replacements"] });
    await page.click("text=Import .zip…");
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.name === "import_hd_pack").length === 1);
    await page.click("text=Import a folder…");
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.name === "import_hd_pack").length === 2);
    const dialogs = (await args(page, "plugin:dialog|open")).map((a) => a.options);
    assert.deepEqual(dialogs, [
      { title: "Choose the HD texture pack (.zip)", filters: [{ name: "PCSX2 texture pack", extensions: ["zip"] }] },
      { title: "Choose PCSX2’s textures folder of the pack", directory: true },
    ]);
    assert.deepEqual(await args(page, "import_hd_pack"), [
      { id: "ostrel", path: "/home/player/pack.zip" },
      { id: "ostrel", path: "/home/player/replacements" },
    ]);
    await page.close();
  });

  it("browses the repository: a card installs, its homepage opens in the browser", async () => {
    const page = await openModsTab();
    await page.click(".segmented [role=tab]:has-text('Browse')");
    await page.waitForSelector(".mod-card");
    const labels = await page.$$eval(".mod-card footer button", (els) => els.map((e) => [e.textContent, e.disabled]));
    assert.deepEqual(labels, [
      ["Update to 1.2.0", false],
      ["Installed", true],
      ["Install", false],
      ["Install", false],
    ]);
    await page.click(".mod-card:has-text('Original voices') >> text=Install");
    assert.deepEqual(await args(page, "install_mods"), [{ id: "ostrel", modIds: ["original-voices"] }]);
    await page.click("text=Homepage ↗");
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.name === "plugin:opener|open_url"));
    assert.deepEqual(await args(page, "plugin:opener|open_url"), [{ url: "https://example.org/widescreen-hud" }]);

    await page.fill(".search", "  VOICES ");
    assert.equal(await page.locator(".mod-card").count(), 1);
    assert.equal(await page.locator(".segmented [role=tab]").nth(1).textContent(), "Browse4");
    await page.fill(".search", "nothing like it");
    assert.equal(
      await page.locator(".empty-note").textContent(),
      "No mod matches your search. Share yours on marrowvane.example.org/mods ↗",
    );
    await page.close();
  });

  it("refetches on mods-changed and follows the new view", async () => {
    const page = await openModsTab();
    await page.waitForSelector(".mod-row");
    await page.evaluate((view) => window.__fake.set("mods", view), lockedView);
    await emit(page, "mods-changed", "ostrel");
    await page.waitForSelector(".notice");
    assert.equal(await page.locator(".notice").textContent(), "Close the game to change its mods");
    assert.equal(await page.locator("text=Install from file…").isDisabled(), true);
    assert.equal(await page.locator("text=Open folder").isDisabled(), false);
    await page.close();
  });
});

describe("the recommended mods", () => {
  it("the hero's button opens the dialog with the mods not on chosen; Install sends them in order", async () => {
    const page = await browser.open({ games: [installedView], mods: modsView });
    await page.waitForSelector(".btn-recommended");
    assert.equal(await page.locator(".btn-recommended").textContent(), "Recommended mods 2");
    await page.click(".btn-recommended");
    await page.waitForSelector("dialog.recommended[open]");
    const rows = await page.$$eval("dialog .choice", (els) =>
      els.map((e) => [e.querySelector("strong").textContent, e.querySelector("input").checked, e.querySelector("input").disabled]),
    );
    assert.deepEqual(rows, [
      ["Widescreen HUD4 MBUpdate", true, false],
      ["Night paletteInstalled", true, true],
      ["Original voices212 MB", true, false],
    ]);
    const primary = page.locator("dialog .btn-primary");
    assert.equal(await primary.textContent(), "Install 2 mods · 216 MB");
    await page.click("dialog .choice:has-text('Original voices') input");
    assert.equal(await primary.textContent(), "Install 1 mod · 4 MB");
    await page.click("dialog .choice:has-text('Widescreen HUD') input");
    assert.equal(await primary.textContent(), "Turn on 0 mods");
    assert.equal(await primary.isDisabled(), true);
    await page.click("dialog .choice:has-text('Original voices') input");
    await page.click("dialog .choice:has-text('Widescreen HUD') input");
    await primary.click();
    await page.waitForSelector("dialog", { state: "detached" });
    assert.deepEqual(await args(page, "take_recommended"), [
      { id: "ostrel", modIds: ["widescreen-hud", "original-voices"] },
    ]);
    await page.close();
  });

  for (const how of ["Escape", "Not now"]) {
    it(`the banner's dialog closed with ${how} sends nothing`, async () => {
      const page = await openModsTab();
      assert.equal(
        await page.locator(".recommended-banner").textContent(),
        "Recommended for Ostrel2 mods we suggest are not on yet.Choose…",
      );
      await page.click(".recommended-banner >> text=Choose…");
      await page.waitForSelector("dialog.recommended[open]");
      if (how === "Escape") await page.keyboard.press("Escape");
      else await page.click("dialog >> text=Not now");
      await page.waitForSelector("dialog", { state: "detached" });
      assert.deepEqual(await args(page, "take_recommended"), []);
      await page.close();
    });
  }
});

// Enter answers a page dialog only from a button: on a checkbox it would
// submit the form with its first button (the one that answers no) and lose
// the choice. Space ticks there; Escape closes the dialog with no answer.
describe("the keys in the page's dialogs", () => {
  const pageDialogs = {
    recommended: {
      // It opens with the focus on its first ticked checkbox.
      open: (page) => page.click(".btn-recommended"),
      shown: "dialog.recommended[open]",
      boxes: "dialog .choice input",
      command: "take_recommended",
    },
    uninstall: {
      // It opens with the focus on Cancel; Shift+Tab reaches its checkbox.
      open: async (page) => {
        await page.click("[aria-label='Game options']");
        await page.click("text=Uninstall…");
      },
      shown: "dialog:has(.check)[open]",
      boxes: "dialog .check input",
      command: "uninstall",
    },
  };
  const checkbox = (name) => `dialog .choice:has-text('${name}') input`;
  const sentAll = [{ id: "ostrel", modIds: ["widescreen-hud", "original-voices"] }];
  const uninstalled = (everything) => [{ id: "ostrel", everything }];
  // [dialog, what has the focus, where the test puts it (null: where the
  // dialog put it), keys, closes, commands sent, the boxes' ticks after]
  for (const [name, what, focus, keys, closes, sent, ticked] of [
    ["recommended", "the ticked first checkbox", checkbox("Widescreen HUD"), ["Enter"], false, [], [true, true, true]],
    ["recommended", "a checkbox just unticked", checkbox("Original voices"), ["Space", "Enter"], false, [], [true, true, false]],
    ["recommended", "a checkbox ticked again", checkbox("Original voices"), ["Space", "Space", "Enter"], false, [], [true, true, true]],
    ["recommended", '"Not now"', "dialog button[value=cancel]", ["Enter"], true, [], null],
    ["recommended", "the install button", "dialog button[value=install]", ["Enter"], true, sentAll, null],
    ["uninstall", "the unticked checkbox", null, ["Shift+Tab", "Enter"], false, [], [false]],
    ["uninstall", "the ticked checkbox", null, ["Shift+Tab", "Space", "Enter"], false, [], [true]],
    ["uninstall", "a checkbox ticked and unticked", null, ["Shift+Tab", "Space", "Space", "Enter"], false, [], [false]],
    ["uninstall", "Cancel, box ticked", null, ["Shift+Tab", "Space", "Tab", "Enter"], true, [], null],
    ["uninstall", "Uninstall, box ticked", null, ["Shift+Tab", "Space", "Tab", "Tab", "Enter"], true, uninstalled(true), null],
    ["uninstall", "Uninstall, box unticked", "dialog button[value=uninstall]", ["Enter"], true, uninstalled(false), null],
    ["uninstall", "the checkbox just ticked", null, ["Shift+Tab", "Space", "Escape"], true, [], null],
  ]) {
    it(`${name}: ${keys.join(" then ")} on ${what} ${closes ? "closes the dialog" : "keeps the dialog and the choice"}`, async () => {
      const dialog = pageDialogs[name];
      const page = await browser.open({ games: [installedView], mods: modsView });
      await dialog.open(page);
      await page.waitForSelector(dialog.shown);
      if (focus) await page.focus(focus);
      for (const key of keys) await page.keyboard.press(key);
      // A submission closes the dialog in a task of its own: one frame and a
      // task later it would have closed and sent.
      if (closes) await page.waitForSelector("dialog", { state: "detached" });
      else await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0))));
      assert.equal(await page.locator(dialog.shown).count(), closes ? 0 : 1);
      if (ticked) {
        assert.deepEqual(await page.$$eval(dialog.boxes, (els) => els.map((e) => e.checked)), ticked);
        assert.equal(await page.evaluate(() => document.activeElement?.type), "checkbox");
      }
      assert.deepEqual(await args(page, dialog.command), sent);
      await page.close();
    });
  }
});

describe("the Mods page", () => {
  it("opens from the sidebar and a card's game opens that game's Mods tab", async () => {
    const second = { ...installedView, id: "varrow", title: "Marrowvane: Varrow", shortTitle: "Varrow" };
    // The second game borrows the first one's pictures.
    const page = await browser.open(
      { games: [second, installedView], repository: repositoryView, mods: modsView },
      {
        waitFor: null,
        routes: [
          ["**/varrow-hero.jpg", "/assets/images/ostrel-hero.jpg"],
          ["**/varrow-thumb.png", "/assets/images/ostrel-thumb.png"],
        ],
      },
    );
    await page.waitForSelector(".game-tab");
    await page.click("nav[aria-label=Community] .game-tab");
    await page.waitForSelector(".mod-card");
    assert.equal(await page.locator("nav[aria-label=Community] .game-tab").getAttribute("aria-current"), "true");
    assert.equal(await page.locator(".mods-head h1").textContent(), "Mods");
    const filters = await page.$$eval(".segmented [role=tab]", (els) => els.map((e) => e.textContent));
    assert.deepEqual(filters, ["All games", "Varrow", "Ostrel"]);
    assert.equal(await page.locator(".mod-card").count(), 5);

    const foreign = page.locator(".mod-card:has-text('Sunset tint') footer button");
    assert.equal(await foreign.isDisabled(), true);
    assert.equal(await foreign.getAttribute("title"), "This launcher does not have its game");

    await page.click(".mod-card:has-text('Quiet sirens') .mod-game");
    await page.waitForSelector(".hero");
    assert.equal(await page.locator(".hero h1").textContent(), "Marrowvane: Ostrel");
    assert.equal(await page.locator(".tabs [aria-selected=true]").textContent(), "Mods");
    await page.waitForSelector(".mods-bar");
    await page.close();
  });

  it("asks again on mods-changed and shows the loading text until the answer", async () => {
    const page = await browser.open({ games: [installedView], repository: repositoryView });
    await page.click("nav[aria-label=Community] .game-tab");
    await page.waitForSelector(".mod-card");
    await page.evaluate(() => window.__fake.set("repository", { registry: "checking", registryError: null, mods: [] }));
    await emit(page, "mods-changed", null);
    await page.waitForSelector(".empty-note");
    assert.equal(await page.locator(".empty-note").textContent(), "Loading the mods repository…");
    await page.evaluate(() =>
      window.__fake.set("repository", { registry: "failed", registryError: "cannot download index.json", mods: [] }),
    );
    await emit(page, "mods-changed", "ostrel");
    await page.waitForSelector(".empty-note[title]");
    assert.equal(await page.locator(".empty-note").getAttribute("title"), "cannot download index.json");
    assert.equal((await calls(page, "repository_mods")).length, 3);
    await page.close();
  });
});
