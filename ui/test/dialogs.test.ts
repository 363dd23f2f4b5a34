import { describe, expect, it } from "vitest";
import { askDialog } from "../src/dialogs";
import { installFakeBridge, settle } from "./fakeBridge";

describe("askDialog", () => {
  it.each([
    ["Add to Steam", { title: "Add to Steam", okLabel: "Add to Steam" }, { ok: "Add to Steam", cancel: "No" }, true],
    ["No", { title: "Add to Steam", okLabel: "Add to Steam" }, { ok: "Add to Steam", cancel: "No" }, false],
    ["Remove", { title: "Remove the mod", kind: "warning" as const, okLabel: "Remove" }, { ok: "Remove", cancel: "No" }, true],
    ["Yes", "A title", "YesNo", true],
    ["No", "A title", "YesNo", false],
    ["Cancel", { title: "t" }, "YesNo", false],
  ])("answer %j with %j", async (answer, options, buttons, yes) => {
    const bridge = installFakeBridge();
    const asked = askDialog("Question?", options);
    await settle();
    const [call] = bridge.named("plugin:dialog|message");
    expect(call.args.message).toBe("Question?");
    expect(call.args.buttons).toEqual(buttons);
    call.resolve(answer);
    expect(await asked).toBe(yes);
  });
});
