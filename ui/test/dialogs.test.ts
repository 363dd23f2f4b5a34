import { describe, expect, it } from "vitest";
import { askDialog, openDialog } from "../src/dialogs";
import { notify, toast } from "../src/toast";
import { HD_PACK_FOLDER_DIALOG, importHdPackFrom, installModFromFile } from "../src/modActions";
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

describe("openDialog", () => {
  // Every dialog the page opens chooses one path; anything else is no choice.
  it.each([
    ["/games/mod.zip", "/games/mod.zip"],
    [["/games/mod.zip"], "/games/mod.zip"],
    [["/games/a.zip", "/games/b.zip"], null],
    [[], null],
    [[7], null],
    [null, null],
    [7, null],
  ])("answer %j gives %j", async (answer, path) => {
    const bridge = installFakeBridge();
    const chosen = openDialog({ title: "Choose a mod" });
    await settle();
    const [call] = bridge.named("plugin:dialog|open");
    expect(call.args).toEqual({ options: { title: "Choose a mod" } });
    call.resolve(answer);
    expect(await chosen).toBe(path);
  });

  it.each([
    ["install from file", (id: string) => installModFromFile(id), "install_mod_file"],
    ["import the HD pack", (id: string) => importHdPackFrom(id, HD_PACK_FOLDER_DIALOG), "import_hd_pack"],
  ])("%s sends nothing when the dialog answers several paths, and the path when it answers one", async (_, start, command) => {
    for (const [answer, sent] of [
      [["/p/a", "/p/b"], []],
      [["/p/a"], [{ id: "ostrel", path: "/p/a" }]],
    ] as const) {
      notify("", false);
      const bridge = installFakeBridge();
      const done = start("ostrel");
      await settle();
      bridge.named("plugin:dialog|open")[0].resolve(answer);
      await settle();
      for (const call of bridge.named(command)) call.resolve(null);
      await done;
      expect(bridge.named(command).map((c) => c.args)).toEqual(sent);
      expect(toast.message()).toBe("");
    }
  });
});
