import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { browserForFile, calls, emit } from "./harness.mjs";
import { busy, installedView, states } from "./views.mjs";

const browser = browserForFile();

const actionButtons = (page) =>
  page.$$eval(".actions > button, .actions .options > button", (buttons) =>
    buttons.map((b) => b.getAttribute("aria-label") ?? b.textContent.trim()),
  );

describe("each game status", () => {
  for (const [name, [view, label, enabled, note, others]] of Object.entries(states)) {
    it(`${name}: "${label}", note "${note}"`, async () => {
      const page = await browser.open({ games: [view] });
      const primary = page.locator(".btn-primary.btn-big");
      assert.equal((await primary.textContent()).trim(), label);
      assert.equal(await primary.isEnabled(), enabled);
      assert.equal(await page.locator(".version-note").textContent(), note);
      assert.deepEqual(await actionButtons(page), [label, ...others]);
      const title = await page.locator(".version-note").getAttribute("title");
      assert.equal(title, view.remoteError);
      await page.close();
    });
  }

  it("the primary button sends primary_action and a refusal becomes an error toast", async () => {
    const page = await browser.open({
      games: [states["not-installed"][0]],
      refuse: { primary_action: "Cannot write to /games; choose another folder in Settings" },
    });
    await page.click(".btn-primary.btn-big");
    await page.waitForSelector(".toast.shown.error");
    assert.equal(await page.locator(".toast").textContent(), "Cannot write to /games; choose another folder in Settings");
    assert.deepEqual((await calls(page, "primary_action")).map((c) => c.args), [{ id: "ostrel" }]);
    await page.close();
  });

  it("Play beside Update sends launch", async () => {
    const page = await browser.open({ games: [states["update-available"][0]] });
    await page.click(".btn-play");
    assert.deepEqual((await calls(page, "launch")).map((c) => c.args), [{ id: "ostrel" }]);
    await page.close();
  });
});

describe("a busy game", () => {
  it("shows its progress and Cancel, and follows game-changed", async () => {
    const page = await browser.open({ games: [busy] });
    assert.equal((await page.locator(".btn-primary.btn-big").textContent()).trim(), "Installing…");
    assert.equal(await page.locator(".progress-label span").first().textContent(), "Downloading");
    assert.equal(await page.locator(".progress-detail").textContent(), "133 MB of 312 MB · 24 MB/s");
    assert.equal(await page.locator(".progress-value").textContent(), "43%");
    assert.equal(await page.locator(".game-name span").first().textContent(), "Downloading 43%");
    const width = await page.$eval(".progress-bar", (bar) => bar.style.width);
    assert.equal(width, "42.6%");
    await page.click("text=Cancel");
    assert.deepEqual((await calls(page, "cancel")).map((c) => c.args), [{ id: "ostrel" }]);

    await emit(page, "game-changed", { ...busy, busyLabel: "Checking the download", progress: null, cancellable: false });
    await page.waitForSelector(".progress-track.indeterminate");
    assert.equal(await page.locator(".progress-value").textContent(), "");
    assert.equal(await page.locator(".progress-row button").count(), 0);

    await emit(page, "game-changed", { ...installedView, id: "another-game" });
    await emit(page, "game-changed", installedView);
    await page.waitForSelector(".version-note");
    assert.equal((await page.locator(".btn-primary.btn-big").textContent()).trim(), "Play");
    await page.close();
  });
});

describe("the options menu and the uninstall dialog", () => {
  it("lists the items and closes on Escape and outside clicks", async () => {
    const page = await browser.open({ games: [states.running[0]] });
    await page.click("[aria-label='Game options']");
    const items = await page.$$eval("[role=menuitem]", (els) => els.map((e) => [e.textContent, e.disabled]));
    assert.deepEqual(items, [
      ["Verify and repair", true],
      ["Show in folder", false],
      ["Open the mod manager", false],
      ["Choose disc image…", false],
      ["Uninstall…", true],
    ]);
    await page.keyboard.press("Escape");
    assert.equal(await page.locator(".menu").count(), 0);
    await page.click("[aria-label='Game options']");
    await page.click("h1");
    assert.equal(await page.locator(".menu").count(), 0);
    await page.click("[aria-label='Game options']");
    await page.click("text=Show in folder");
    assert.equal(await page.locator(".menu").count(), 0);
    assert.equal((await calls(page, "open_folder")).length, 1);
    await page.close();
  });

  for (const [how, ticked, expected] of [
    ["Escape", false, []],
    ["Cancel", true, []],
    ["Uninstall", false, [{ id: "ostrel", everything: false }]],
    ["Uninstall", true, [{ id: "ostrel", everything: true }]],
  ]) {
    it(`closing it with ${how}${ticked ? ", box ticked," : ""} sends ${expected.length ? "uninstall" : "nothing"}`, async () => {
      const page = await browser.open({ games: [installedView] });
      await page.click("[aria-label='Game options']");
      await page.click("text=Uninstall…");
      await page.waitForSelector("dialog[open]");
      assert.equal(await page.locator("dialog h2").textContent(), "Uninstall Marrowvane: Ostrel?");
      assert.equal(await page.locator("dialog code").textContent(), installedView.installDir);
      assert.equal(await page.evaluate(() => document.activeElement?.textContent?.trim()), "Cancel");
      if (ticked) await page.click("dialog .check input");
      if (how === "Escape") await page.keyboard.press("Escape");
      else await page.click(`dialog button:text-is("${how}")`);
      await page.waitForSelector("dialog", { state: "detached" });
      assert.deepEqual((await calls(page, "uninstall")).map((c) => c.args), expected);
      await page.close();
    });
  }

  it("the disc-image chooser sets the image, and a cancelled dialog does nothing", async () => {
    const page = await browser.open({ games: [installedView], dialogAnswers: [null, "/home/player/h.iso"] });
    await page.click("[aria-label='Game options']");
    await page.click("text=Choose disc image…");
    await page.click("[aria-label='Game options']");
    await page.click("text=Choose disc image…");
    await page.waitForSelector(".toast.shown");
    assert.equal(await page.locator(".toast").textContent(), "Disc image set");
    const opened = await calls(page, "plugin:dialog|open");
    assert.equal(opened.length, 2);
    assert.deepEqual(opened[0].args.options, {
      title: "Choose a disc image of your own copy",
      filters: [{ name: "Disc image", extensions: ["iso"] }],
    });
    assert.deepEqual((await calls(page, "set_disc_image")).map((c) => c.args), [
      { id: "ostrel", path: "/home/player/h.iso" },
    ]);
    await page.close();
  });
});

describe("the settings panel", () => {
  it("shows the library choices and follows the answers", async () => {
    const page = await browser.open({ games: [installedView], dialogAnswers: [null, "/srv/games", null] });
    await page.click(".settings-button");
    await page.waitForSelector("#section-library");
    const nav = await page.$$eval(".settings-nav button", (b) => b.map((e) => e.textContent.trim()));
    assert.deepEqual(nav, ["Library", "Updates", "Launching", "About", "Back to games"]);
    const library = () => page.$$eval("#section-library button", (b) => b.map((e) => e.textContent));
    assert.deepEqual(await library(), ["Change…", "Open"]);
    assert.equal(await page.locator("#section-library .hint").count(), 1);

    await page.click("text=Change…"); // cancelled
    await page.click("text=Change…");
    await page.waitForSelector("text=Use the default");
    assert.equal(await page.locator(".path").textContent(), "/srv/games");
    assert.deepEqual(await library(), ["Change…", "Open", "Use the default"]);
    assert.equal(
      await page.locator("#section-library .hint").nth(1).textContent(),
      "Default: /home/player/.local/share/dev.marrowvane.launcher/games",
    );
    const folder = (await calls(page, "plugin:dialog|open"))[1].args.options;
    assert.deepEqual(folder, {
      title: "Where to install games",
      directory: true,
      defaultPath: "/home/player/.local/share/dev.marrowvane.launcher/games",
    });

    await page.click("text=Use the default");
    await page.waitForSelector("text=Use the default", { state: "detached" });
    assert.deepEqual((await calls(page, "set_library_dir")).map((c) => c.args), [{ path: "/srv/games" }, { path: null }]);

    await page.click("text=Keep the launcher open");
    await page.waitForFunction(() => document.querySelector("input[value='keep-open']")?.checked);
    assert.deepEqual((await calls(page, "set_on_launch")).map((c) => c.args), [{ onLaunch: "keep-open" }]);
    assert.equal(await page.locator(".about-list dd").nth(1).textContent(), "Linux (x86-64)");
    await page.close();
  });

  it("a refused change shows the back end's text and keeps the settings", async () => {
    const page = await browser.open({ games: [installedView], refuse: { set_on_launch: "cannot write settings.json" } });
    await page.click(".settings-button");
    await page.click("text=Close the launcher");
    await page.waitForSelector(".toast.shown.error");
    assert.equal(await page.locator(".toast").textContent(), "cannot write settings.json");
    await page.waitForFunction(() => document.querySelector("input[value='minimize']")?.checked);
    assert.equal(await page.locator("input[value='close']").isChecked(), false);
    await page.close();
  });

  it("Escape closes it unless a page dialog is open, and hides the hero links meanwhile", async () => {
    const page = await browser.open({ games: [installedView] });
    assert.deepEqual(await page.$$eval(".hero-links a", (a) => a.map((e) => e.textContent)), ["Website ↗", "Report a bug ↗"]);
    await page.click(".settings-button");
    await page.waitForSelector(".settings");
    assert.equal(await page.locator(".hero-links a").count(), 0);
    assert.equal(await page.getAttribute(".settings-button", "class"), "settings-button active");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".settings", { state: "detached" });
    assert.equal(await page.locator(".hero-links a").count(), 2);

    // With the uninstall dialog open, Escape closes only the dialog.
    await page.click("[aria-label='Game options']");
    await page.click("text=Uninstall…");
    await page.waitForSelector("dialog[open]");
    await page.evaluate(() => document.querySelector(".settings-button").click());
    await page.waitForSelector(".settings");
    await page.keyboard.press("Escape");
    await page.waitForSelector("dialog", { state: "detached" });
    assert.equal(await page.locator(".settings").count(), 1);
    await page.keyboard.press("Escape");
    await page.waitForSelector(".settings", { state: "detached" });
    await page.close();
  });
});

describe("the frame", () => {
  it("selects the start-up game, sets gaming mode, and game tabs reset on a new selection", async () => {
    const other = { ...states["coming-soon"][0], id: "next", shortTitle: "Next", title: "Marrowvane: Next" };
    const page = await browser.open({ games: [installedView, other], startup: { game: "next", gamingMode: true } });
    await page.waitForSelector(".empty");
    assert.equal(
      await page.locator(".empty").textContent(),
      "Nothing to install yet. News about the next remaster goes up on marrowvane.example.org first.",
    );
    assert.equal(await page.locator(".tabs").count(), 0);
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("gaming")), true);
    assert.deepEqual(await page.$$eval(".window-controls button", (b) => b.map((e) => e.checkVisibility())), [
      false,
      false,
      true,
    ]);
    await page.click(".game-tab >> nth=0");
    await page.click("[role=tab]:text-is('Game info')");
    assert.equal(await page.locator("dl.info dt").first().textContent(), "Install location");
    await page.click(".game-tab >> nth=0"); // the same game keeps the tab
    assert.equal(await page.getAttribute("[role=tab]:text-is('Game info')", "aria-selected"), "true");
    await page.click(".game-tab >> nth=1");
    await page.click(".game-tab >> nth=0");
    assert.equal(await page.getAttribute("[role=tab]:text-is('Patch notes')", "aria-selected"), "true");
    await page.close();
  });

  it("shows patch notes and news as text, and links open through the opener", async () => {
    const evil = {
      ...installedView,
      releases: [{ version: "9.9.9", intro: "<img src=x onerror=alert(1)> `code`", sections: [] }],
    };
    const page = await browser.open({ games: [evil] });
    assert.equal(await page.locator(".release img").count(), 0);
    assert.equal(await page.locator(".release p").textContent(), "<img src=x onerror=alert(1)> code");
    await page.click("[role=tab]:text-is('News')");
    assert.equal(await page.locator(".news-card").count(), 3);
    await page.click(".news-card >> nth=0");
    assert.equal(page.url(), `${browser.origin}/`);
    assert.deepEqual((await calls(page, "plugin:opener|open_url")).map((c) => c.args), [
      { url: "https://github.com/Marrowvane/marrowvane-ostrel/releases" },
    ]);
    await page.close();
  });

  it("plays the hero clip from a blob: address under the page's policy", async () => {
    const page = await browser.open({ games: [installedView] }, { motion: true });
    await page.waitForSelector(".hero-media video.loop.playing", { timeout: 15000 });
    assert.match(await page.$eval("video.loop", (v) => v.src), /^blob:/);
    assert.equal(await page.locator(".hero-media img").getAttribute("src"), "/assets/images/ostrel-hero.jpg");
    await page.close();
  });

  it("shows each game's sidebar picture from a file the page carries", async () => {
    const page = await browser.open({ games: [installedView] });
    const thumb = page.locator(".game-thumb img").first();
    await thumb.waitFor();
    assert.equal(await thumb.getAttribute("src"), "/assets/images/ostrel-thumb.png");
    await page.waitForFunction(() => {
      const img = document.querySelector(".game-thumb img");
      return img instanceof HTMLImageElement && img.complete;
    });
    // A picture that failed to load is complete too, with no width.
    assert.ok((await thumb.evaluate((img) => img.naturalWidth)) > 0);
    await page.close();
  });

  it("with reduced motion there is no video at all", async () => {
    const page = await browser.open({ games: [installedView] });
    await page.waitForSelector(".hero-media img");
    assert.equal(await page.locator("video").count(), 0);
    await page.close();
  });

  it("keeps the context menu only inside the tabs' panel and text fields", async () => {
    const page = await browser.open({ games: [installedView] });
    const suppressed = (selector) =>
      page.$eval(selector, (el) => {
        const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
        el.dispatchEvent(event);
        return event.defaultPrevented;
      });
    assert.equal(await suppressed(".btn-primary"), true);
    assert.equal(await suppressed("h1"), true);
    assert.equal(await suppressed(".panel .release li"), false);
    await page.close();
  });

  it("a toast event shows its message", async () => {
    const page = await browser.open({ games: [installedView] });
    await emit(page, "toast", { message: "Marrowvane: Ostrel is installed", error: false });
    await page.waitForSelector(".toast.shown");
    assert.equal(await page.locator(".toast").textContent(), "Marrowvane: Ostrel is installed");
    assert.equal(await page.locator(".toast.error").count(), 0);
    await page.close();
  });
});
