// Runs the built page in Debian's Chromium against a fake bridge: a small
// static server for ui/dist on 127.0.0.1, one browser per test file, one page per test.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before } from "node:test";
import { chromium } from "playwright-core";
import { installFakeBridge } from "./fake-bridge.mjs";

const dist = resolve(fileURLToPath(new URL("../dist", import.meta.url)));
const types = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".jpg": "image/jpeg",
  ".woff2": "font/woff2",
  ".webm": "video/webm",
  ".mp4": "video/mp4",
  ".txt": "text/plain",
};

export const FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// The shell's policy, so a page that breaks it fails here too.
const POLICY =
  "default-src 'self'; connect-src 'self'; img-src 'self' data:; media-src 'self' blob:; " +
  "style-src 'self'; font-src 'self'; script-src 'self'";

function serveDist() {
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://127.0.0.1").pathname);
    if (path === "/favicon.ico") return res.writeHead(204).end(); // the browser's own request
    let file = normalize(join(dist, path));
    if (!file.startsWith(dist) || path === "/" || extname(file) === "") file = join(dist, "index.html");
    try {
      const body = await readFile(file);
      const headers = { "content-type": types[extname(file)] ?? "application/octet-stream" };
      if (file.endsWith(".html")) headers["content-security-policy"] = POLICY;
      res.writeHead(200, headers).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok(server)));
}

export async function startBrowser({ width = 1280, height = 820 } = {}) {
  const server = await serveDist();
  const origin = `http://127.0.0.1:${server.address().port}`;
  const profile = await mkdtemp(join(tmpdir(), "page-e2e-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: FLAGS,
    viewport: { width, height },
    reducedMotion: "reduce",
  });
  const errors = [];
  return {
    origin,
    errors,
    // A page on the fake bridge; `setup` is the fake's starting state (see fake-bridge.mjs).
    // `routes`: [pattern, path] pairs; each serves the page's own file at `path` for requests matching `pattern`.
    async open(setup, { waitFor = ".game-tab", motion = false, routes = [] } = {}) {
      const page = await context.newPage();
      for (const [pattern, path] of routes) {
        await page.route(pattern, async (r) => r.fulfill({ response: await page.request.get(`${origin}${path}`) }));
      }
      page.on("pageerror", (err) => errors.push(String(err)));
      page.on("console", (msg) => {
        if (msg.type() === "error") errors.push(msg.text());
      });
      if (motion) await page.emulateMedia({ reducedMotion: "no-preference" });
      await page.addInitScript(installFakeBridge, setup);
      await page.goto(`${origin}/`);
      if (waitFor) await page.waitForSelector(waitFor);
      return page;
    },
    async close() {
      await context.close();
      await new Promise((ok) => server.close(ok));
      await rm(profile, { recursive: true, force: true });
    },
  };
}

// What the page sent through the bridge, in order.
export const calls = (page, name) =>
  page.evaluate((n) => window.__fake.calls.filter((c) => !n || c.name === n), name);

export const emit = (page, event, payload) =>
  page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);

// One browser for the test file: started before its first test, closed after
// its last, which also checks that no page logged an error. The answer stands
// for the browser once the tests run.
export function browserForFile(options) {
  let browser;
  before(async () => {
    browser = await startBrowser(options);
  });
  after(async () => {
    await browser?.close();
    assert.deepEqual(browser?.errors ?? [], [], "the page logged no errors");
  });
  return new Proxy(
    {},
    {
      get(_, key) {
        const value = browser[key];
        return typeof value === "function" ? value.bind(browser) : value;
      },
    },
  );
}
