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

  it("drops an answer that a newer request overtook", async () => {
    const { bridge, setGame, mods } = mount(gameView({ status: "not-installed" }));
    await settle();
    expect(bridge.named("game_mods")).toHaveLength(1);
    setGame(gameView({ status: "busy" }));
    expect(bridge.named("game_mods")).toHaveLength(2);
    expect(mods.loading()).toBe(true);

    const [older, newer] = bridge.named("game_mods");
    newer.resolve(modsView("newer"));
    await settle();
    expect(mods.view()?.recommended[0].id).toBe("newer");
    expect(mods.loading()).toBe(false);

    older.resolve(modsView("older"));
    await settle();
    expect(mods.view()?.recommended[0].id).toBe("newer");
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
    setGame(gameView({ busyDetail: "12 MB of 300 MB" })); // same id, status and version
    setGame(gameView({ discImage: "/discs/h.iso" }));
    expect(bridge.named("game_mods")).toHaveLength(1);
    setGame(gameView({ installedVersion: "0.1.1" }));
    expect(bridge.named("game_mods")).toHaveLength(2);
    setGame(gameView({ id: "other", installedVersion: "0.1.1" }));
    expect(bridge.named("game_mods")).toHaveLength(3);
    expect(bridge.named("game_mods")[2].args).toEqual({ id: "other" });
  });

  it("follows mods-changed for its game or every game, and stops listening when dropped", async () => {
    const { bridge } = mount(gameView());
    await settle();
    bridge.emit("mods-changed", "another-game");
    expect(bridge.named("game_mods")).toHaveLength(1);
    bridge.emit("mods-changed", "ostrel");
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
