import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, settle } from "./fakeBridge";

// The Settings panel's About line follows the page-wide launcher update
// state, and its "Check for updates" checks for the launcher aloud. The state
// is page-wide, so each test loads the modules afresh.
type Modules = {
  update: typeof import("../src/launcherUpdate");
  panel: typeof import("../src/SettingsPanel");
  toast: typeof import("../src/toast");
  web: typeof import("solid-js/web");
};
let mods: Modules;
let dispose: (() => void) | undefined;
let root: HTMLElement;
let bridge: ReturnType<typeof installFakeBridge>;
let toasts: { text: string; error: boolean }[];

const SETTINGS = {
  libraryDir: "/home/player/.local/share/dev.marrowvane.launcher/games",
  defaultLibraryDir: "/home/player/.local/share/dev.marrowvane.launcher/games",
  customLibrary: false,
  onLaunch: "minimize",
  version: "1.0.2",
  platform: "linux",
};

beforeEach(async () => {
  vi.resetModules();
  mods = {
    update: await import("../src/launcherUpdate"),
    panel: await import("../src/SettingsPanel"),
    toast: await import("../src/toast"),
    web: await import("solid-js/web"),
  };
  toasts = [];
  vi.spyOn(mods.toast, "notify").mockImplementation((text: string, error = false) => void toasts.push({ text, error }));
  bridge = installFakeBridge();
  root = document.body.appendChild(document.createElement("div"));
  const { SettingsPanel } = mods.panel;
  dispose = mods.web.render(() => <SettingsPanel onClose={() => {}} />, root);
  bridge.named("settings")[0].resolve(SETTINGS);
  bridge.named("steam_status")[0].resolve(null);
  await settle();
});
afterEach(() => {
  dispose?.();
  dispose = undefined;
  root.remove();
  vi.restoreAllMocks();
});

const line = () => root.querySelector<HTMLElement>("#section-about dd")!;
const hot = () => line().querySelector(".hot");

// The ways the page reaches each state, through the updater's real calls.
const steps = {
  async offer() {
    const checking = mods.update.checkLauncherUpdate(true);
    bridge.named("plugin:updater|check").at(-1)!.resolve({ rid: 3, version: "1.1.0" });
    await checking;
  },
  async install() {
    void mods.update.installLauncherUpdate();
    await settle();
  },
  async progress() {
    bridge.emit("launcher-update-progress", { event: "Started", data: { contentLength: 1000 } });
    bridge.emit("launcher-update-progress", { event: "Progress", data: { chunkLength: 400 } });
  },
  async fail() {
    bridge.named("plugin:updater|download_and_install").at(-1)!.reject("the signature does not match the file");
    await settle();
  },
};

describe("the Settings panel's launcher line", () => {
  it.each([
    { name: "no update known", path: [], state: "none", text: "Version 1.0.2" },
    { name: "an update available", path: ["offer"], state: "available", text: "Version 1.0.2 · an update is ready" },
    { name: "installing, no total yet", path: ["offer", "install"], state: "installing", text: "Version 1.0.2 · an update is ready" },
    { name: "installing at 40%", path: ["offer", "install", "progress"], state: "installing", text: "Version 1.0.2 · an update is ready" },
    { name: "offered again after a failed install", path: ["offer", "install", "fail"], state: "available", text: "Version 1.0.2 · an update is ready" },
  ] as const)("$name", async ({ path, state, text }) => {
    for (const step of path) await steps[step]();
    await settle();
    expect(mods.update.launcherUpdateState().state).toBe(state);
    expect(line().textContent).toBe(text);
    // Only the note is in the accent colour, never the version itself.
    expect(hot()?.textContent ?? null).toBe(state === "none" ? null : " · an update is ready");
  });
});

describe("Check for updates, for the launcher", () => {
  it.each([
    {
      name: "finds nothing",
      answer: (c: { resolve: (v: unknown) => void }) => c.resolve(null),
      toast: { text: "The launcher is up to date", error: false },
      text: "Version 1.0.2",
    },
    {
      name: "finds a newer launcher",
      answer: (c: { resolve: (v: unknown) => void }) => c.resolve({ rid: 9, version: "1.1.0" }),
      toast: undefined,
      text: "Version 1.0.2 · an update is ready",
    },
    {
      name: "cannot reach the feed",
      answer: (c: { reject: (e: unknown) => void }) => c.reject("Could not fetch a valid release JSON from the remote"),
      toast: {
        text: "Could not check for a launcher update: Could not fetch a valid release JSON from the remote",
        error: true,
      },
      text: "Version 1.0.2",
    },
  ])("$name", async ({ answer, toast, text }) => {
    const button = [...root.querySelectorAll("button")].find((b) => b.textContent === "Check for updates")!;
    button.click();
    // The games' and the mods' checks start too, beside the launcher's.
    expect(bridge.named("check_updates")).toHaveLength(1);
    const checks = bridge.named("plugin:updater|check");
    expect(checks).toHaveLength(1);
    // Until the launcher's check answers, the button says so and holds.
    await settle();
    expect([button.textContent, button.disabled]).toEqual(["Checking…", true]);
    button.click();
    expect(bridge.named("plugin:updater|check")).toHaveLength(1);
    answer(checks[0] as never);
    bridge.named("check_updates")[0].resolve(null);
    await settle();
    await settle();
    expect(toasts.at(-1)).toEqual(toast);
    expect(toasts.filter((t) => t.text.includes("launcher"))).toHaveLength(toast ? 1 : 0);
    expect(line().textContent).toBe(text);
    expect([button.textContent, button.disabled]).toEqual(["Check for updates", false]);
  });

  it("keeps the update installing when pressed during the install", async () => {
    await steps.offer();
    await steps.install();
    await steps.progress();
    const button = [...root.querySelectorAll("button")].find((b) => b.textContent === "Check for updates")!;
    button.click();
    bridge.named("plugin:updater|check").at(-1)!.resolve({ rid: 4, version: "1.1.0" });
    await settle();
    await settle();
    expect(mods.update.launcherUpdateState()).toEqual({ state: "installing", version: "1.1.0", progress: 0.4 });
    expect(line().textContent).toBe("Version 1.0.2 · an update is ready");
    await steps.fail();
    expect(mods.update.launcherUpdateState()).toEqual({ state: "available", version: "1.1.0" });
  });

  it("keeps an offered update when a later check fails", async () => {
    await steps.offer();
    const button = [...root.querySelectorAll("button")].find((b) => b.textContent === "Check for updates")!;
    button.click();
    bridge.named("plugin:updater|check").at(-1)!.reject("Could not fetch a valid release JSON from the remote");
    await settle();
    expect(mods.update.launcherUpdateState()).toEqual({ state: "available", version: "1.1.0" });
    expect(line().textContent).toBe("Version 1.0.2 · an update is ready");
  });
});
