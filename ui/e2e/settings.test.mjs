import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { calls, startBrowser } from "./harness.mjs";
import { installedView } from "./views.mjs";

// The window's smallest and starting inner sizes.
const SIZES = [
  { width: 1040, height: 680 },
  { width: 1280, height: 820 },
];

const current = (page) =>
  page.$$eval(".settings-nav button[aria-current='true']", (b) => b.map((e) => e.textContent.trim()));

// Samples the marked entry on every frame until the body has been still for 300 ms.
const marksUntilStill = (page) =>
  page.evaluate(
    () =>
      new Promise((done) => {
        const body = document.querySelector(".settings-body");
        const seen = [];
        let last = body.scrollTop;
        let stillSince = performance.now();
        const frame = () => {
          const mark = document.querySelector(".settings-nav button[aria-current='true']")?.textContent.trim();
          if (seen[seen.length - 1] !== mark) seen.push(mark);
          if (body.scrollTop !== last) {
            last = body.scrollTop;
            stillSince = performance.now();
          }
          if (performance.now() - stillSince > 300) done({ seen, top: body.scrollTop });
          else requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
      }),
  );

const scrollBody = (page, where) =>
  page.evaluate((w) => {
    const body = document.querySelector(".settings-body");
    body.scrollTop = w === "end" ? body.scrollHeight : 0;
  }, where);

for (const size of SIZES) {
  describe(`the settings panel at ${size.width} by ${size.height}`, () => {
    let browser;
    before(async () => {
      browser = await startBrowser(size);
    });
    after(async () => {
      await browser?.close();
      assert.deepEqual(browser?.errors ?? [], [], "the page logged no errors");
    });

    it("a clicked section stays marked through its smooth scroll, and the end marks the last section", async () => {
      const page = await browser.open({ games: [installedView] }, { motion: true });
      await page.click(".settings-button");
      await page.waitForSelector("#section-about");
      assert.deepEqual(await current(page), ["Library"]);

      await page.click(".settings-nav button:text-is('About')");
      const about = await marksUntilStill(page);
      assert.ok(about.top > 0, "the body scrolled");
      assert.deepEqual(about.seen, ["About"], "only About was marked during the scroll");

      await scrollBody(page, "top");
      await page.waitForFunction(() => document.querySelector(".settings-nav button[aria-current='true']")?.textContent === "Library");
      await scrollBody(page, "end");
      await page.waitForFunction(() => document.querySelector(".settings-nav button[aria-current='true']")?.textContent === "About");

      await page.click(".settings-nav button:text-is('Updates')");
      const updates = await marksUntilStill(page);
      assert.deepEqual(updates.seen, ["Updates"]);
      await page.close();
    });

    it("draws its own radio marks: the checked choice alone carries the accent", async () => {
      const page = await browser.open({ games: [installedView] });
      await page.click(".settings-button");
      await page.waitForSelector("input[name='on-launch']");
      const radios = await page.$$eval("input[name='on-launch']", (inputs) =>
        inputs.map((input) => {
          const style = getComputedStyle(input);
          const box = input.getBoundingClientRect();
          return {
            value: input.value,
            checked: input.checked,
            appearance: style.appearance,
            border: style.borderTopColor,
            background: style.backgroundColor,
            mark: style.backgroundImage,
            size: [box.width, box.height],
          };
        }),
      );
      assert.equal(radios.length, 3);
      for (const radio of radios) {
        assert.equal(radio.appearance, "none", `${radio.value} is drawn by the page`);
        assert.deepEqual(radio.size, [18, 18]);
        assert.equal(radio.background, "rgb(13, 16, 19)", `${radio.value} sits on the ink ground`);
        if (radio.checked) {
          assert.equal(radio.border, "rgb(245, 163, 59)");
          assert.match(radio.mark, /radial-gradient/);
        } else {
          assert.equal(radio.border, "rgb(74, 85, 95)");
          assert.equal(radio.mark, "none");
        }
      }
      assert.deepEqual(radios.filter((r) => r.checked).map((r) => r.value), ["minimize"]);
      await page.close();
    });
  });
}

describe("a refused file dialog", () => {
  let browser;
  before(async () => {
    browser = await startBrowser();
  });
  after(async () => {
    await browser?.close();
    assert.deepEqual(browser?.errors ?? [], [], "the page logged no errors");
  });

  const refusal = "/home/player/Sp\uFFFDla/h.iso is not a UTF-8 path";
  const callers = [
    [
      "the hero's disc-image chooser",
      async (page) => {
        await page.click("[aria-label='Game options']");
        await page.click("text=Choose disc image…");
      },
    ],
    [
      "the game info tab's disc-image chooser",
      async (page) => {
        await page.click("[role='tab']:text-is('Game info')");
        await page.click(".panel button:text-is('Choose…')");
      },
    ],
    [
      "the library folder chooser",
      async (page) => {
        await page.click(".settings-button");
        await page.click("text=Change…");
      },
    ],
  ];
  for (const [name, open] of callers) {
    it(`${name} shows the refusal as an error toast and acts on nothing`, async () => {
      const page = await browser.open({ games: [installedView], refuse: { "plugin:dialog|open": refusal } });
      await open(page);
      await page.waitForSelector(".toast.shown.error");
      assert.equal(await page.locator(".toast").textContent(), refusal);
      assert.equal((await calls(page, "plugin:dialog|open")).length, 1);
      assert.deepEqual(await calls(page, "set_disc_image"), []);
      assert.deepEqual(await calls(page, "set_library_dir"), []);
      await page.close();
    });
  }
});
