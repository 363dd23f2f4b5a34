import { createRoot, createSignal } from "solid-js";
import { afterEach, describe, expect, it } from "vitest";
import { useGameMods } from "../src/mods";
import type { GameView, ModsView } from "../src/types";
import { installFakeBridge, settle } from "./fakeBridge";
import { gameView } from "./views";

// Only the recommended entry's id matters here.
const modsView = (tag: string) => ({ recommended: [{ id: tag, version: "1.0.0", enabled: true }] }) as unknown as ModsView;

describe("useGameMods", () => {
  let dispose: (() => void) | undefined;
  afterEach(() => dispose?.());

  function mount(first: GameView) {
    const bridge = installFakeBridge();
    const [game, setGame] = createSignal<GameView | undefined>(first);
    const mods = createRoot((d) => {
      dispose = d;
      return useGameMods(game);
    });
    return { bridge, setGame, mods };
  }

  it("sends a trigger made during a load once that load answers, and only one", async () => {
    const { bridge, setGame, mods } = mount(gameView({ status: "not-installed" }));
    await settle();
    expect(bridge.named("game_mods")).toHaveLength(1);
    setGame(gameView({ status: "busy" }));
    bridge.emit("mods-changed", "ostrel");
    bridge.emit("mods-changed", null);
    expect(bridge.named("game_mods")).toHaveLength(1);
    expect(mods.loading()).toBe(true);

    bridge.named("game_mods")[0].resolve(modsView("first"));
    await settle();
    expect(mods.view()?.recommended[0].id).toBe("first");
    expect(bridge.named("game_mods")).toHaveLength(2);
    expect(mods.loading()).toBe(true);

    bridge.named("game_mods")[1].resolve(modsView("second"));
    await settle();
    expect(mods.view()?.recommended[0].id).toBe("second");
    expect(mods.loading()).toBe(false);
    expect(bridge.named("game_mods")).toHaveLength(2);
  });

  it("keeps the previous view readable while a new load runs", async () => {
    const { bridge, setGame, mods } = mount(gameView());
    bridge.named("game_mods")[0].resolve(modsView("first"));
    await settle();
    setGame(gameView({ installedVersion: "0.1.1", status: "installed" }));
    expect(mods.loading()).toBe(true);
    expect(mods.view()?.recommended[0].id).toBe("first");
  });

  it("loads again only when the id, status or installed version changes", async () => {
    const { bridge, setGame } = mount(gameView());
    const answerAll = async () => {
      for (const call of bridge.named("game_mods")) call.resolve(modsView("any"));
      await settle();
    };
    await answerAll();
    setGame(gameView({ busyDetail: "12 MB of 300 MB" })); // same id, status and version
    setGame(gameView({ discImage: "/discs/h.iso" }));
    expect(bridge.named("game_mods")).toHaveLength(1);
    setGame(gameView({ installedVersion: "0.1.1" }));
    expect(bridge.named("game_mods")).toHaveLength(2);
    await answerAll();
    // A new game with a new status: one load of the new game.
    setGame(gameView({ id: "other", installedVersion: "0.1.1", status: "busy" }));
    expect(bridge.named("game_mods")).toHaveLength(3);
    expect(bridge.named("game_mods")[2].args).toEqual({ id: "other" });
    await answerAll();
    expect(bridge.named("game_mods")).toHaveLength(3);
  });

  it("follows mods-changed for its game or every game, and stops listening when dropped", async () => {
    const { bridge } = mount(gameView());
    const answerLast = async () => {
      bridge.named("game_mods").at(-1)!.resolve(modsView("any"));
      await settle();
    };
    await settle();
    await answerLast();
    bridge.emit("mods-changed", "another-game");
    expect(bridge.named("game_mods")).toHaveLength(1);
    bridge.emit("mods-changed", "ostrel");
    expect(bridge.named("game_mods")).toHaveLength(2);
    await answerLast();
    bridge.emit("mods-changed", null);
    expect(bridge.named("game_mods")).toHaveLength(3);
    expect(bridge.listenerCount("mods-changed")).toBe(1);
    dispose?.();
    dispose = undefined;
    expect(bridge.listenerCount("mods-changed")).toBe(0);
  });

  it("a failed load keeps the old view and ends the loading flag", async () => {
    const { bridge, setGame, mods } = mount(gameView());
    bridge.named("game_mods")[0].resolve(modsView("kept"));
    await settle();
    setGame(gameView({ status: "busy" }));
    bridge.named("game_mods")[1].reject("Install the game first");
    await settle();
    expect(mods.loading()).toBe(false);
    expect(mods.view()?.recommended[0].id).toBe("kept");
  });
});

describe("useGameMods shared by the hero and the Mods panel", () => {
  const disposers: (() => void)[] = [];
  afterEach(() => {
    while (disposers.length) disposers.pop()!();
  });

  function mountTwo(first: GameView) {
    const bridge = installFakeBridge();
    const [game, setGame] = createSignal<GameView | undefined>(first);
    const use = () =>
      createRoot((d) => {
        disposers.push(d);
        return useGameMods(game);
      });
    const hero = use();
    const panel = use();
    // The calls not answered yet: never more than one.
    const open = () => bridge.named("game_mods").filter((c) => !answered.has(c));
    const answered = new Set<unknown>();
    const answerOpen = async (tag: string) => {
      const pending = open();
      expect(pending.length).toBeLessThanOrEqual(1);
      for (const call of pending) {
        answered.add(call);
        call.resolve(modsView(tag));
      }
      await settle();
    };
    return { bridge, setGame, hero, panel, open, answerOpen };
  }

  it("loads once at mount and shares the answer", async () => {
    const { bridge, hero, panel, answerOpen } = mountTwo(gameView({ status: "installed", installedVersion: "0.1.1" }));
    await settle();
    expect(bridge.named("game_mods")).toHaveLength(1);
    await answerOpen("mounted");
    expect(hero.view()?.recommended[0].id).toBe("mounted");
    expect(panel.view()?.recommended[0].id).toBe("mounted");
    expect(bridge.named("game_mods")).toHaveLength(1);
  });

  it("asks twice, one at a time, when a job ends", async () => {
    const installed = gameView({ status: "installed", installedVersion: "0.1.1" });
    const { bridge, setGame, hero, panel, open, answerOpen } = mountTwo(gameView({ status: "busy", installedVersion: "0.1.1" }));
    await settle();
    await answerOpen("busy");
    // The end of a job: game-changed with the new status, then mods-changed.
    setGame(installed);
    bridge.emit("mods-changed", "ostrel");
    expect(open()).toHaveLength(1);
    // The view of before stays readable meanwhile.
    expect(hero.view()?.recommended[0].id).toBe("busy");
    expect(hero.loading()).toBe(true);
    await answerOpen("between");
    expect(open()).toHaveLength(1);
    expect(panel.loading()).toBe(true);
    await answerOpen("after");
    expect(open()).toHaveLength(0);
    expect(bridge.named("game_mods")).toHaveLength(3);
    expect(hero.view()?.recommended[0].id).toBe("after");
    expect(panel.view()?.recommended[0].id).toBe("after");
    expect(panel.loading()).toBe(false);
  });
});
