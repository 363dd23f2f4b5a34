import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, settle } from "./fakeBridge";

// The update state is page-wide, so each test loads the modules afresh.
type Modules = {
  update: typeof import("../src/launcherUpdate");
  sidebar: typeof import("../src/Sidebar");
  toast: typeof import("../src/toast");
  web: typeof import("solid-js/web");
};
let mods: Modules;
let dispose: (() => void) | undefined;
let root: HTMLElement;

beforeEach(async () => {
  vi.resetModules();
  mods = {
    update: await import("../src/launcherUpdate"),
    sidebar: await import("../src/Sidebar"),
    toast: await import("../src/toast"),
    // The same Solid instance as the modules, or nothing would react.
    web: await import("solid-js/web"),
  };
});
afterEach(() => {
  dispose?.();
  dispose = undefined;
  root?.remove();
});

function mountBox(busy: () => boolean) {
  root = document.body.appendChild(document.createElement("div"));
  const { LauncherUpdate } = mods.sidebar;
  dispose = mods.web.render(() => <LauncherUpdate busy={busy()} />, root);
}

type Call = { resolve: (v: unknown) => void; reject: (e: unknown) => void };

const box = () => root.querySelector<HTMLElement>(".launcher-update");
const restartButton = () => root.querySelector<HTMLButtonElement>("button");
const bar = () => root.querySelector<HTMLElement>(".progress-bar");
const track = () => root.querySelector<HTMLElement>(".progress-track");

async function offer(bridge: ReturnType<typeof installFakeBridge>, silent = true) {
  const checking = mods.update.checkLauncherUpdate(silent);
  bridge.named("plugin:updater|check").at(-1)!.resolve({ rid: 7, version: "1.3.0" });
  await checking;
  await settle();
}

describe("the sidebar's update box", () => {
  it.each([
    { name: "no update known", found: false, busy: false, text: null, button: null },
    { name: "available, no game busy", found: true, busy: false, text: "Launcher 1.3.0A new version is ready", button: false },
    { name: "available while a game is busy", found: true, busy: true, text: "Launcher 1.3.0Installs when the game is done", button: true },
  ])("$name", async ({ found, busy, text, button }) => {
    const bridge = installFakeBridge();
    mountBox(() => busy);
    if (found) await offer(bridge);
    else {
      const checking = mods.update.checkLauncherUpdate(true);
      bridge.named("plugin:updater|check")[0].resolve(null);
      await checking;
    }
    expect(box()?.textContent?.replace("Restart to update", "") ?? null).toBe(text);
    expect(restartButton() ? restartButton()!.disabled : null).toBe(button);
  });

  it.each([
    { name: "a known total", total: 1000, chunks: [250, 250], bars: ["0%", "25%", "50%"], indeterminate: false },
    // No width of its own: the stylesheet's sweeping bar shows (an inline 0% would hide it).
    { name: "no total announced", total: null, chunks: [250, 250], bars: ["", "", ""], indeterminate: true },
  ])("installing with $name", async ({ total, chunks, bars, indeterminate }) => {
    const bridge = installFakeBridge();
    mountBox(() => false);
    await offer(bridge);
    restartButton()!.click();
    await settle();
    expect(box()!.textContent).toContain("Updating…");
    expect(restartButton()).toBeNull();
    const install = bridge.named("plugin:updater|download_and_install");
    expect(install).toHaveLength(1);
    // Only the offer's id travels back: the shell keeps the address.
    expect(install[0].args).toEqual({ rid: 7 });
    bridge.emit("launcher-update-progress", { event: "Started", data: { contentLength: total } });
    await settle();
    const seen = [bar()!.style.width];
    for (const chunk of chunks) {
      bridge.emit("launcher-update-progress", { event: "Progress", data: { chunkLength: chunk } });
      await settle();
      seen.push(bar()!.style.width);
    }
    expect(seen).toEqual(bars);
    expect(track()!.classList.contains("indeterminate")).toBe(indeterminate);
    install[0].resolve(null);
    await settle();
    expect(bridge.named("plugin:process|restart")).toHaveLength(1);
  });

  it.each([
    { name: "the install", fails: "install" },
    { name: "the restart", fails: "restart" },
  ])("a failure of $name offers the update again with a toast", async ({ fails }) => {
    const bridge = installFakeBridge();
    const shown: string[] = [];
    const spy = vi.spyOn(mods.toast, "notify").mockImplementation((text: string) => void shown.push(text));
    mountBox(() => false);
    await offer(bridge);
    const installing = mods.update.installLauncherUpdate();
    await settle();
    const install = bridge.named("plugin:updater|download_and_install")[0];
    if (fails === "install") {
      install.reject("/opt/marrowvane is not writable");
    } else {
      install.resolve(null);
      await settle();
      bridge.named("plugin:process|restart")[0].reject("cannot restart the launcher: No such file or directory");
    }
    await installing;
    await settle();
    expect(mods.update.launcherUpdateState()).toEqual({ state: "available", version: "1.3.0" });
    expect(box()!.textContent).toContain("A new version is ready");
    expect(shown.at(-1)).toMatch(/^Updating the launcher failed: /);
    spy.mockRestore();
  });

  it("a check while the update installs keeps the box installing until the install ends", async () => {
    const bridge = installFakeBridge();
    mountBox(() => false);
    await offer(bridge);
    const installing = mods.update.installLauncherUpdate();
    await settle();
    // The feed still offers an update (the same or a newer one) while it installs.
    const checking = mods.update.checkLauncherUpdate(false);
    bridge.named("plugin:updater|check").at(-1)!.resolve({ rid: 8, version: "1.3.1" });
    await checking;
    await settle();
    expect(mods.update.launcherUpdateState()).toEqual({ state: "installing", version: "1.3.0", progress: null });
    expect(box()!.textContent).toContain("Updating…");
    expect(restartButton()).toBeNull();
    // A failed install offers its own update again.
    bridge.named("plugin:updater|download_and_install")[0].reject("the download is too slow");
    await installing;
    await settle();
    expect(mods.update.launcherUpdateState()).toEqual({ state: "available", version: "1.3.0" });
  });

  it.each([
    {
      name: "an older offer after a newer 'nothing'",
      older: (c: Call) => c.resolve({ rid: 5, version: "1.2.0" }),
      newer: (c: Call) => c.resolve(null),
      state: { state: "none" },
      toasts: ["The launcher is up to date"],
    },
    {
      name: "an older failure after a newer offer",
      older: (c: Call) => c.reject("Could not fetch a valid release JSON from the remote"),
      newer: (c: Call) => c.resolve({ rid: 6, version: "1.3.0" }),
      state: { state: "available", version: "1.3.0" },
      toasts: [],
    },
    {
      name: "an older offer after a newer offer",
      older: (c: Call) => c.resolve({ rid: 5, version: "1.2.0" }),
      newer: (c: Call) => c.resolve({ rid: 6, version: "1.3.0" }),
      state: { state: "available", version: "1.3.0" },
      toasts: [],
    },
  ])("of two checks only the newest answer counts: $name", async ({ older, newer, state, toasts }) => {
    const bridge = installFakeBridge();
    const shown: string[] = [];
    const spy = vi.spyOn(mods.toast, "notify").mockImplementation((text: string) => void shown.push(text));
    mountBox(() => false);
    const first = mods.update.checkLauncherUpdate(false);
    const second = mods.update.checkLauncherUpdate(false);
    const [a, b] = bridge.named("plugin:updater|check");
    newer(b as Call);
    await second;
    older(a as Call);
    await first;
    await settle();
    expect(mods.update.launcherUpdateState()).toEqual(state);
    expect(shown).toEqual(toasts);
    // The install works on the newest offer.
    if (state.state === "available") {
      void mods.update.installLauncherUpdate();
      await settle();
      expect(bridge.named("plugin:updater|download_and_install")[0].args).toEqual({ rid: 6 });
    }
    spy.mockRestore();
  });

  it("does nothing without a stored update", async () => {
    const bridge = installFakeBridge();
    await mods.update.installLauncherUpdate();
    expect(bridge.calls).toHaveLength(0);
    expect(mods.update.launcherUpdateState()).toEqual({ state: "none" });
  });
});
