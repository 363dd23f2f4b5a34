// Screenshots of the page in WebKitGTK (the engine of the launcher's window),
// against the fake bridge: Xvfb, WebKitWebDriver and WebKitGTK's MiniBrowser.
// Usage: node tools/webkit-shots.mjs [out-dir] [name-filter]   (after `npm run build`)
import { spawn } from "node:child_process";
import { createServer } from "node:http";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { createServer as netServer } from "node:net";
import { extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { installFakeBridge } from "../e2e/fake-bridge.mjs";
import { shots } from "./shots.mjs";

const out = resolve(process.argv[2] ?? "screenshots-webkit");
const only = process.argv[3] ?? "";
const dist = resolve(fileURLToPath(new URL("../dist", import.meta.url)));
const miniBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml",
  ".jpg": "image/jpeg", ".woff2": "font/woff2", ".webm": "video/webm", ".mp4": "video/mp4" };

let setup = {};
// dist, with the fake bridge's script put before the page's own.
const server = createServer(async (req, res) => {
  const path = decodeURIComponent(new URL(req.url ?? "/", "http://127.0.0.1").pathname);
  if (path === "/__fake.js") {
    return res
      .writeHead(200, { "content-type": "text/javascript" })
      .end(`(${installFakeBridge.toString()})(${JSON.stringify(setup)});`);
  }
  let file = normalize(join(dist, path));
  if (!file.startsWith(dist) || path === "/" || extname(file) === "") file = join(dist, "index.html");
  try {
    let body = await readFile(file);
    if (file.endsWith("index.html")) {
      body = body.toString().replace("<head>", '<head><script src="/__fake.js"></script>');
    }
    res.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" }).end(body);
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
const origin = `http://127.0.0.1:${server.address().port}`;

const freePort = () =>
  new Promise((ok) => {
    const s = netServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });

const children = [];
const start = (cmd, args, env = process.env) => {
  const child = spawn(cmd, args, { env, stdio: ["ignore", "ignore", "ignore"] });
  children.push(child);
  return child;
};
const stopAll = () => children.forEach((c) => c.kill("SIGTERM"));
process.on("exit", stopAll);

const display = `:${90 + Math.floor(Math.random() * 100)}`;
start("Xvfb", [display, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"]);
await new Promise((ok) => setTimeout(ok, 800));
const env = { ...process.env, DISPLAY: display };
const port = await freePort();
start("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], env);
const driver = `http://127.0.0.1:${port}`;

async function call(method, path, body) {
  const r = await fetch(`${driver}${path}`, {
    method,
    headers: { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return (await r.json()).value;
}
for (let i = 0; i < 50; i++) {
  try {
    if ((await fetch(`${driver}/status`)).ok) break;
  } catch {}
  await new Promise((ok) => setTimeout(ok, 100));
}

const session = await call("POST", "/session", {
  capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: miniBrowser, args: ["--automation"] } } },
});
const s = `/session/${session.sessionId}`;
const run = (script) => call("POST", `${s}/execute/sync`, { script, args: [] });
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
// What a shot's step may do: click the first element that matches, optionally
// holding a text, and scroll the tabs' panel to its end.
const page = {
  click: (selector, hasText = "") =>
    run(`const t=${JSON.stringify(hasText)};const el=[...document.querySelectorAll(${JSON.stringify(selector)})]
      .find(e=>!t||e.textContent.includes(t)); if(!el) throw new Error("no "+${JSON.stringify(selector)}); el.click();`),
  scrollPanel: () => run(`const p=document.querySelector(".panel"); p.scrollTop=p.scrollHeight;`),
  emit: (event, payload) => run(`window.__fake.emit(${JSON.stringify(event)}, ${JSON.stringify(payload)});`),
  wait: (selector) =>
    (async () => {
      for (let i = 0; i < 50; i++) {
        if (await run(`return !!document.querySelector(${JSON.stringify(selector)})`)) return;
        await sleep(100);
      }
      throw new Error(`${selector} never showed`);
    })(),
};

await mkdir(out, { recursive: true });
for (const [width, height] of [
  [1040, 680],
  [1280, 820],
]) {
  // The window's rectangle holds MiniBrowser's own bars; size it so the page gets the viewport.
  await call("POST", `${s}/window/rect`, { width, height });
  setup = { games: [] };
  await call("POST", `${s}/url`, { url: `${origin}/` });
  const inner = await run("return [window.innerWidth, window.innerHeight]");
  await call("POST", `${s}/window/rect`, { width: width * 2 - inner[0], height: height * 2 - inner[1] });
  for (const [name, shotSetup, act] of shots) {
    if (!name.includes(only)) continue;
    setup = shotSetup;
    await call("POST", `${s}/url`, { url: `${origin}/?${name}` });
    await page.wait(".game-tab");
    await run("return document.fonts.ready.then(() => true)");
    if (act) await act(page);
    // Panels fade in; a busy machine can paint them late. Wait for every
    // animation that ends, then for the paint.
    await run(`return Promise.all(document.getAnimations()
      .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
      .map((a) => a.finished.catch(() => null))).then(() => true)`);
    await sleep(500);
    const png = await call("GET", `${s}/screenshot`);
    const file = `${out}/webkit-${width}x${height}-${name}.png`;
    await writeFile(file, Buffer.from(png, "base64"));
    const size = await run("return [window.innerWidth, window.innerHeight]");
    console.log(file, size.join("x"));
  }
}
await call("DELETE", s);
server.close();
stopAll();
process.exit(0);
