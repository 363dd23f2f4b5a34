import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { notify, reportFailure, toast } from "../src/toast";

describe("toast timing", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.runAllTimers();
    vi.useRealTimers();
  });

  it("shows a normal message for 3 s, then hides it and keeps its text", () => {
    notify("Disc image set");
    expect([toast.message(), toast.error(), toast.shown()]).toEqual(["Disc image set", false, true]);
    vi.advanceTimersByTime(2999);
    expect(toast.shown()).toBe(true);
    vi.advanceTimersByTime(1);
    expect(toast.shown()).toBe(false);
    expect(toast.message()).toBe("Disc image set");
  });

  it("shows an error for 7 s and keeps the error look while it fades", () => {
    notify("Installing failed: the download broke off", true);
    vi.advanceTimersByTime(6999);
    expect(toast.shown()).toBe(true);
    vi.advanceTimersByTime(1);
    expect(toast.shown()).toBe(false);
    expect(toast.error()).toBe(true);
  });

  it("a message 2 s after another replaces it at once and gets its own full time", () => {
    notify("first");
    vi.advanceTimersByTime(2000);
    notify("second");
    expect(toast.message()).toBe("second");
    vi.advanceTimersByTime(1500); // past the first one's end
    expect(toast.shown()).toBe(true);
    vi.advanceTimersByTime(1499);
    expect(toast.shown()).toBe(true);
    vi.advanceTimersByTime(1);
    expect(toast.shown()).toBe(false);
  });

  it("a normal message after an error clears the error look and shortens the time", () => {
    notify("bad", true);
    notify("good");
    expect(toast.error()).toBe(false);
    vi.advanceTimersByTime(3000);
    expect(toast.shown()).toBe(false);
  });
});

describe("reportFailure", () => {
  it("shows the rejection's text unchanged as an error toast", async () => {
    await reportFailure(Promise.reject("Cannot write to /games; choose another folder in Settings"));
    expect(toast.message()).toBe("Cannot write to /games; choose another folder in Settings");
    expect(toast.error()).toBe(true);
    await reportFailure(Promise.reject(new Error("no game called x")));
    expect(toast.message()).toBe("no game called x");
  });

  it("shows nothing on success", async () => {
    notify("before");
    await reportFailure(Promise.resolve(null));
    expect(toast.message()).toBe("before");
    expect(toast.error()).toBe(false);
  });
});
