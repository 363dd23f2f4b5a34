import { afterEach, describe, expect, it } from "vitest";
import {
  formatDate,
  formatModSize,
  formatSize,
  imagePath,
  thumbPath,
  isNotOn,
  modSizeText,
  needsDownload,
  packageLabel,
  percentText,
  versionOlder,
} from "../src/format";

describe("formatSize", () => {
  it.each([
    [0, "0 MB"],
    [499_999, "0 MB"],
    [500_000, "1 MB"],
    [1_500_000, "2 MB"],
    [2_500_000, "3 MB"],
    [312_400_000, "312 MB"],
    [999_499_999, "999 MB"],
    [999_999_999, "1000 MB"],
    [1_000_000_000, "1.0 GB"],
    [1_049_999_999, "1.0 GB"],
    [1_050_000_000, "1.1 GB"],
    [1_250_000_000, "1.3 GB"],
    [12_345_678_901, "12.3 GB"],
    [19_950_000_000, "20.0 GB"],
  ])("%d bytes is %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe("a mod's size", () => {
  it.each([
    [0, "0 MB", "0 MB"],
    [1, "0 MB", "< 1 MB"],
    [312_400, "0 MB", "< 1 MB"],
    [499_999, "0 MB", "< 1 MB"],
    [500_000, "1 MB", "1 MB"],
    [4_200_000, "4 MB", "4 MB"],
    [1_250_000_000, "1.3 GB", "1.3 GB"],
  ])("%d bytes (the back end says %s) reads %s", (size, sizeText, shown) => {
    expect(formatModSize(size)).toBe(shown);
    expect(modSizeText({ size, sizeText })).toBe(shown);
  });
});

describe("versionOlder", () => {
  it.each([
    ["0.1.1", "0.3.0", true],
    ["0.3.0", "0.3.0", false],
    ["0.3.0", "0.1.1", false],
    ["0.9.2", "0.10.0", true],
    ["0.10.0", "0.9.2", false],
    ["1.0", "1.0.0", false],
    ["1.0", "1.0.1", true],
    ["2.0.0", null, false],
    ["2.0.0", "", false],
    ["nightly", "0.3.0", false],
    ["0.1.0", "0.3.0-beta", false],
  ])("%s before %s: %s", (a, b, older) => {
    expect(versionOlder(a, b)).toBe(older);
  });
});

// Node reads TZ again whenever it is set, so a test can move the machine west.
const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;

describe("formatDate", () => {
  const original = env.TZ;
  afterEach(() => {
    env.TZ = original;
  });

  it.each([
    ["2025-03-05", "5 March 2025"],
    ["2025-12-31", "31 December 2025"],
    ["2024-02-29", "29 February 2024"],
    ["2025-01-01T00:00:00Z", "1 January 2025"],
    ["2025-07-14T23:30:00-07:00", "14 July 2025"],
  ])("%s reads %s", (text, shown) => {
    expect(formatDate(text)).toBe(shown);
  });

  it.each(["America/Los_Angeles", "Pacific/Honolulu", "Europe/London", "Asia/Tokyo", "Pacific/Kiritimati"])(
    "keeps the written day in %s",
    (zone) => {
      env.TZ = zone;
      expect(formatDate("2025-03-05")).toBe("5 March 2025");
      expect(formatDate("2025-01-01")).toBe("1 January 2025");
    },
  );

  it("shows a text that is no date as it is", () => {
    expect(formatDate("soon")).toBe("soon");
    expect(formatDate("2025-02-30")).toBe("2025-02-30");
  });
});

describe("small helpers", () => {
  it.each([
    ["materials", "Full"],
    ["game", "Game"],
    ["Materials", "Game"],
    ["", "Game"],
    [null, "Game"],
    [undefined, "Game"],
  ])("packageLabel(%s) is %s", (kind, label) => {
    expect(packageLabel(kind)).toBe(label);
  });

  it("names pictures under /assets/images", () => {
    expect(imagePath("ostrel-hero")).toBe("/assets/images/ostrel-hero.jpg");
    expect(thumbPath("ostrel")).toBe("/assets/images/ostrel-thumb.png");
  });

  it.each([
    [null, ""],
    [0, "0%"],
    [0.125, "13%"],
    [0.285, "29%"],
    [0.426, "43%"],
    [0.994, "99%"],
    [0.995, "100%"],
    [1, "100%"],
  ])("percentText(%s) is %j", (progress, text) => {
    expect(percentText(progress)).toBe(text);
  });

  it.each([
    [{ version: "1.0.0", installedVersion: "1.0.0", enabled: true }, false, false],
    [{ version: "1.0.0", installedVersion: "1.0.0", enabled: false }, false, true],
    [{ version: "1.1.0", installedVersion: "1.0.0", enabled: true }, true, true],
    [{ version: "1.0.0", installedVersion: null, enabled: false }, true, true],
    [{ version: "1.0.0", enabled: true }, true, true],
  ])("mod %j: needsDownload %s, isNotOn %s", (mod, download, notOn) => {
    expect(needsDownload(mod)).toBe(download);
    expect(isNotOn(mod)).toBe(notOn);
  });
});
