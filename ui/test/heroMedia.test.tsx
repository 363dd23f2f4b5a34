import { render } from "solid-js/web";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The clip's fetch is held open by the test, so it can end after the hero is gone.
const fetched: { resolve?: (address: string) => void } = {};
vi.mock("../src/media", () => ({
  playableClip: () => ({ url: "/assets/images/hero-720.h264.mp4", type: "video/mp4" }),
  clipAddress: () => new Promise<string>((resolve) => (fetched.resolve = resolve)),
}));

const { HeroMedia } = await import("../src/GameHero");

describe("HeroMedia", () => {
  let play: ReturnType<typeof vi.fn>;
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "requestAnimationFrame"] });
    play = vi.fn(() => Promise.resolve());
    HTMLMediaElement.prototype.play = play as unknown as () => Promise<void>;
    fetched.resolve = undefined;
  });
  afterEach(() => vi.useRealTimers());

  const mount = () => {
    const host = document.createElement("div");
    document.body.append(host);
    const dispose = render(() => <HeroMedia id="ostrel" comingSoon={false} />, host);
    return { host, dispose };
  };

  it("plays the clip once it is fetched while the hero is shown", async () => {
    const { host, dispose } = mount();
    await vi.runAllTimersAsync();
    expect(fetched.resolve).toBeDefined();
    fetched.resolve!("blob:app://localhost/clip");
    await vi.runAllTimersAsync();
    expect((host.querySelector("video") as HTMLVideoElement).src).toBe("blob:app://localhost/clip");
    expect(play).toHaveBeenCalledTimes(1);
    dispose();
  });

  it("a clip that arrives after the hero is gone is not played", async () => {
    const { host, dispose } = mount();
    const video = host.querySelector("video") as HTMLVideoElement;
    await vi.runAllTimersAsync();
    expect(fetched.resolve).toBeDefined();
    dispose();
    fetched.resolve!("blob:app://localhost/clip");
    await vi.runAllTimersAsync();
    expect(video.src).toBe("");
    expect(play).not.toHaveBeenCalled();
  });

  it("a hero gone before the first paint does not fetch the clip", async () => {
    const { dispose } = mount();
    dispose();
    await vi.runAllTimersAsync();
    expect(fetched.resolve).toBeUndefined();
  });
});
