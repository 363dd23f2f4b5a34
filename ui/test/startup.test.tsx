import { render } from "solid-js/web";
import { afterEach, describe, expect, it } from "vitest";
import { App } from "../src/App";
import { installFakeBridge, settle } from "./fakeBridge";
import { gameView } from "./views";

let dispose: (() => void) | undefined;
afterEach(() => {
  dispose?.();
  dispose = undefined;
  document.body.replaceChildren();
});

describe("the page's first questions", () => {
  it("go out as the page mounts, after the subscriptions that keep their answers current", async () => {
    const fake = installFakeBridge();
    const root = document.body.appendChild(document.createElement("div"));
    dispose = render(() => <App />, root);
    // Nothing has been answered yet: the questions do not wait for the subscriptions.
    const order = fake.calls.map((c) => c.name);
    expect(order).toContain("games");
    expect(order).toContain("startup");
    expect(fake.listenerCount("game-changed")).toBe(1);
    expect(fake.listenerCount("toast")).toBe(1);

    // A change sent before the list arrives is older than the list, which wins.
    fake.emit("game-changed", gameView({ status: "busy", busyLabel: "Installing", progress: null }));
    fake.named("games")[0].resolve([gameView({ status: "installed" })]);
    fake.named("startup")[0].resolve({ game: "ostrel", gamingMode: false });
    await settle();
    const tab = () => root.querySelector(".game-tab .game-name")?.textContent;
    expect(tab()).toBe("OstrelReady to play");

    // One sent after the list is applied.
    fake.emit("game-changed", gameView({ status: "busy", busyLabel: "Verifying", progress: null }));
    await settle();
    expect(tab()).toBe("OstrelVerifying");
  });
});
