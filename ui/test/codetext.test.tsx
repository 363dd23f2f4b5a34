import { render } from "solid-js/web";
import { afterEach, describe, expect, it } from "vitest";
import { CodeText, splitCode } from "../src/CodeText";

describe("splitCode", () => {
  it.each([
    ["plain", [{ code: false, text: "plain" }]],
    ["run `halvory --help` now", [
      { code: false, text: "run " },
      { code: true, text: "halvory --help" },
      { code: false, text: " now" },
    ]],
    ["`a` and `b`", [
      { code: true, text: "a" },
      { code: false, text: " and " },
      { code: true, text: "b" },
    ]],
    ["a lone ` stays", [{ code: false, text: "a lone ` stays" }]],
    ["empty `` stays", [{ code: false, text: "empty `` stays" }]],
    ["`x` then a lone `", [
      { code: true, text: "x" },
      { code: false, text: " then a lone `" },
    ]],
    ["", []],
  ])("%j", (text, parts) => {
    expect(splitCode(text)).toEqual(parts);
  });
});

describe("CodeText", () => {
  let dispose: (() => void) | undefined;
  afterEach(() => {
    dispose?.();
    document.body.innerHTML = "";
  });

  const show = (text: string) => {
    const host = document.createElement("p");
    document.body.append(host);
    dispose = render(() => <CodeText text={text} />, host);
    return host;
  };

  it("sets the parts between backticks in code elements, without the backticks", () => {
    const host = show("edit `config/settings.ron` and `mods`");
    expect([...host.querySelectorAll("code")].map((c) => c.textContent)).toEqual(["config/settings.ron", "mods"]);
    expect(host.textContent).toBe("edit config/settings.ron and mods");
  });

  it("shows markup in remote text as text", () => {
    const host = show('<img src=x onerror="alert(1)"> `<b>bold</b>`');
    expect(host.querySelector("img")).toBeNull();
    expect(host.querySelector("b")).toBeNull();
    expect(host.textContent).toBe('<img src=x onerror="alert(1)"> <b>bold</b>');
    expect(host.querySelector("code")?.textContent).toBe("<b>bold</b>");
  });
});
