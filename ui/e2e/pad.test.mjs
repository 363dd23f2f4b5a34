// The gamepad's page side in a real browser with layout: actions arrive as
// `pad` events through the fake bridge, as the back end sends them.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { calls, emit, startBrowser } from "./harness.mjs";
import { installedView } from "./views.mjs";

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  assert.deepEqual(browser?.errors ?? [], [], "the page logged no errors");
});

const pad = (page, ...actions) => actions.reduce((p, a) => p.then(() => emit(page, "pad", a)), Promise.resolve());
const focused = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.textContent.trim());
const padMode = (page) => page.evaluate(() => document.documentElement.classList.contains("pad"));

// Lays out plain elements over the page, which is made inert so only they
// count. Each item: tag, id, rect [left, top, width, height], optional attrs,
// style and parent id. Styles go through the CSS object model (the page's
// policy forbids inline style attributes).
async function fixture(page, items) {
  await page.evaluate((list) => {
    document.getElementById("root").setAttribute("inert", "");
    const host = document.createElement("div");
    host.id = "fixture";
    Object.assign(host.style, { position: "fixed", inset: "0", zIndex: "100", background: "#13171b" });
    document.body.append(host);
    for (const item of list) {
      const el = document.createElement(item.tag ?? "button");
      if (item.id) el.id = item.id;
      el.textContent = item.text ?? item.id ?? "";
      for (const [k, v] of Object.entries(item.attrs ?? {})) el.setAttribute(k, v);
      const [left, top, width, height] = item.rect;
      Object.assign(el.style, {
        position: "absolute",
        left: `${left}px`,
        top: `${top}px`,
        width: `${width}px`,
        height: `${height}px`,
        minWidth: "0",
        minHeight: "0",
        margin: "0",
        padding: "0",
        border: "0",
        boxSizing: "border-box",
        overflow: "hidden",
        ...(item.style ?? {}),
      });
      (item.parent ? document.getElementById(item.parent) : host).append(el);
    }
  }, items);
}

async function openFixture(items, focus = "c") {
  const page = await browser.open({ games: [] }, { waitFor: ".sidebar" });
  await fixture(page, items);
  if (focus) await page.focus(`#${focus}`);
  return page;
}

const button = (id, rect, more = {}) => ({ id, rect, ...more });
const C = button("c", [100, 100, 40, 20]);

describe("pad navigation on a laid-out page", () => {
  it("the first action only places the focus: the enabled primary button, else the first candidate", async () => {
    const page = await browser.open({ games: [installedView] });
    await pad(page, "down");
    assert.equal(await page.evaluate(() => document.activeElement.matches(".btn-primary.btn-big")), true);
    assert.equal(await padMode(page), true);
    assert.deepEqual(await calls(page, "primary_action"), []);
    await pad(page, "confirm");
    assert.deepEqual((await calls(page, "primary_action")).map((c) => c.args), [{ id: "ostrel" }]);
    await page.close();

    // Without an enabled primary button: the first candidate in document order.
    const empty = await openFixture(
      [
        button("disabled-primary", [10, 10, 40, 20], { attrs: { class: "btn-primary", disabled: "" } }),
        button("first", [300, 300, 40, 20]),
        button("second", [10, 300, 40, 20]),
      ],
      null,
    );
    await pad(empty, "confirm");
    assert.equal(await focused(empty), "first");
    await empty.close();
  });

  it("an edge exactly 4 px further does not count; 4.5 px does", async () => {
    const page = await openFixture([
      C,
      button("exact", [100, 104, 40, 20]),
      button("further", [100, 104.5, 40, 20]),
      button("right-exact", [104, 100, 40, 20]),
    ]);
    await pad(page, "down");
    assert.equal(await focused(page), "further");
    await page.focus("#c");
    await pad(page, "right");
    assert.equal(await focused(page), "c", "nothing qualifies to the right");
    await page.close();
  });

  it("in line beats nearer off the line; up and down never leave the line, left and right may", async () => {
    const page = await openFixture([
      C,
      button("off", [160, 130, 40, 20]),
      button("far-below", [100, 600, 40, 20]),
      button("far-right", [700, 110, 40, 20]),
    ]);
    await pad(page, "down");
    assert.equal(await focused(page), "far-below");
    await page.focus("#c");
    await pad(page, "right");
    assert.equal(await focused(page), "far-right");
    await page.close();

    const offOnly = await openFixture([C, button("off", [160, 130, 40, 20])]);
    await pad(offOnly, "down");
    assert.equal(await focused(offOnly), "c");
    await pad(offOnly, "up");
    assert.equal(await focused(offOnly), "c");
    await pad(offOnly, "right");
    assert.equal(await focused(offOnly), "off");
    await offOnly.close();
  });

  it("of two at equal scores the earlier in the document wins", async () => {
    for (const order of [
      ["lower", "upper"],
      ["upper", "lower"],
    ]) {
      const rects = { upper: [200, 90, 40, 20], lower: [200, 110, 40, 20] };
      const page = await openFixture([C, ...order.map((id) => button(id, rects[id]))]);
      await pad(page, "right");
      assert.equal(await focused(page), order[0]);
      await page.close();
    }
  });

  it("disabled, hidden, inert, zero-sized and untabbable elements are never candidates", async () => {
    const page = await openFixture([
      C,
      button("disabled", [100, 140, 40, 20], { attrs: { disabled: "" } }),
      button("aria-hidden", [100, 170, 40, 20], { attrs: { "aria-hidden": "true" } }),
      { tag: "div", id: "hidden-box", rect: [100, 200, 40, 20], attrs: { "aria-hidden": "true" } },
      button("inside-hidden", [0, 0, 40, 20], { parent: "hidden-box" }),
      { tag: "div", id: "inert-box", rect: [100, 230, 40, 20], attrs: { inert: "" } },
      button("inside-inert", [0, 0, 40, 20], { parent: "inert-box" }),
      button("zero", [100, 260, 0, 20]),
      button("invisible", [100, 290, 40, 20], { style: { visibility: "hidden" } }),
      { tag: "span", id: "untabbable", rect: [100, 320, 40, 20], attrs: { tabindex: "-1" } },
      { tag: "a", id: "no-href", rect: [100, 350, 40, 20] },
      button("real", [100, 400, 40, 20]),
      { tag: "span", id: "tabbable", rect: [100, 450, 40, 20], attrs: { tabindex: "0" } },
    ]);
    await pad(page, "down");
    assert.equal(await focused(page), "real");
    await pad(page, "down");
    assert.equal(await focused(page), "tabbable");
    await page.close();
  });

  it("inside a scrolling area, down scrolls by 60% until the next element shows, then focuses it", async () => {
    const page = await openFixture(
      [
        { tag: "div", id: "list", rect: [100, 100, 300, 200], style: { overflowY: "auto" } },
        button("top", [0, 0, 100, 30], { parent: "list" }),
        button("bottom", [0, 600, 100, 30], { parent: "list" }),
      ],
      "top",
    );
    const scrollTop = () => page.$eval("#list", (el) => el.scrollTop);
    const settlesAt = (value) =>
      page.waitForFunction((v) => document.getElementById("list").scrollTop === v, value, { timeout: 5000 });
    // 200 px high: steps of 120 px; the list ends at 430 (630 - 200).
    for (const expected of [120, 240, 360, 430]) {
      await pad(page, "down");
      await settlesAt(expected);
      assert.equal(await focused(page), "top", `still on top at ${expected}`);
    }
    await pad(page, "down");
    assert.equal(await focused(page), "bottom");
    // At the end, with nothing further: nothing happens.
    await pad(page, "down");
    await page.waitForTimeout(100);
    assert.equal(await scrollTop(), 430);
    assert.equal(await focused(page), "bottom");
    // Up again: a step back, the focus stays until the top shows.
    await pad(page, "up");
    await settlesAt(310);
    assert.equal(await focused(page), "bottom");
    await page.close();
  });
});

describe("pad scope and back", () => {
  it("the options menu holds the pad while open; back closes it", async () => {
    const page = await browser.open({ games: [installedView] });
    await page.focus(".options > button");
    await pad(page, "confirm");
    await page.waitForSelector(".menu");
    // The menu takes the focus on its first item as it opens.
    await page.waitForFunction(() => document.activeElement?.getAttribute("role") === "menuitem");
    assert.equal(await focused(page), "Verify and repair");
    await pad(page, "down");
    assert.equal(await focused(page), "Show in folder");
    await pad(page, "left", "right");
    assert.equal(await focused(page), "Show in folder", "nothing beside the items inside the menu");
    await pad(page, "back");
    await page.waitForSelector(".menu", { state: "detached" });
    assert.deepEqual(await calls(page, "open_folder"), []);
    await page.close();
  });

  it("a dialog holds the pad; confirm flips its checkbox; back closes it as cancelled", async () => {
    const page = await browser.open({ games: [installedView] });
    await page.click(".options > button");
    await page.click("text=Uninstall…");
    await page.waitForSelector("dialog[open]");
    assert.equal(await focused(page), "Cancel");
    await pad(page, "right");
    assert.equal(await focused(page), "Uninstall");
    await pad(page, "up");
    assert.equal(await page.evaluate(() => document.activeElement.type), "checkbox", "measured by its label");
    await pad(page, "confirm");
    assert.equal(await page.$eval("dialog input[type=checkbox]", (el) => el.checked), true);
    // Nothing outside the dialog is reachable.
    await pad(page, "up", "up", "left", "left");
    assert.equal(await page.evaluate(() => document.activeElement.closest("dialog") !== null), true);
    await pad(page, "back");
    await page.waitForSelector("dialog[open]", { state: "detached" });
    assert.deepEqual(await calls(page, "uninstall"), []);
    await page.close();
  });

  it("back with no dialog sends Escape: it closes Settings, and changes nothing on a bare page", async () => {
    const page = await browser.open({ games: [installedView] });
    await pad(page, "back");
    assert.equal(await page.locator(".hero").count(), 1);
    await page.click(".settings-button");
    await page.waitForSelector(".settings");
    await pad(page, "back");
    await page.waitForSelector(".settings", { state: "detached" });
    await page.close();
  });

  it("confirm on an external link opens it in the system browser", async () => {
    const page = await browser.open({ games: [installedView] });
    await page.focus(".hero-links a");
    await pad(page, "confirm");
    const opened = await calls(page, "plugin:opener|open_url");
    assert.deepEqual(
      opened.map((c) => c.args.url),
      [installedView.website],
    );
    await page.close();
  });
});

describe("pad mode", () => {
  it("starts with an action and ends with a pointer press or a real mouse move, not a still one", async () => {
    const page = await browser.open({ games: [installedView] });
    await pad(page, "back");
    assert.equal(await padMode(page), true, "back also enters pad mode");
    await page.evaluate(() =>
      document.dispatchEvent(new MouseEvent("mousemove", { bubbles: true, movementX: 0, movementY: 0 })),
    );
    assert.equal(await padMode(page), true);
    await page.mouse.move(400, 300);
    await page.mouse.move(410, 305);
    assert.equal(await padMode(page), false);

    await pad(page, "down");
    assert.equal(await padMode(page), true);
    const before = await focused(page);
    await page.mouse.down();
    await page.mouse.up();
    assert.equal(await padMode(page), false);
    await page.close();
    assert.ok(before);
  });

  it("outlines the focused element in pad mode, even where the browser would not", async () => {
    const page = await browser.open({ games: [installedView] });
    const outline = () => page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
    // Focus from a mouse click shows no outline of the browser's own.
    await page.click(".btn-primary.btn-big");
    assert.equal(await outline(), "none");
    await pad(page, "right");
    assert.equal(await page.evaluate(() => document.activeElement.matches(".options > button")), true);
    assert.equal(await outline(), "solid");
    await page.mouse.move(5, 500);
    await page.mouse.move(9, 505);
    assert.equal(await outline(), "none");
    await page.close();
  });
});
