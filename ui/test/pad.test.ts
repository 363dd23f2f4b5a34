import { describe, expect, it } from "vitest";
import { canScrollFurther, padTarget, type Box, type PadDirection } from "../src/pad";

// A box from its left, top, width and height.
const rect = (left: number, top: number, width: number, height: number): Box => ({
  left,
  top,
  right: left + width,
  bottom: top + height,
  width,
  height,
});

// The current element "c" sits at 100,100, 40 by 20.
const C = rect(100, 100, 40, 20);

// Chooses among named boxes; candidates in the order given (document order).
function target(direction: PadDirection, others: Record<string, Box>): string | undefined {
  const boxes: Record<string, Box> = { c: C, ...others };
  return padTarget("c", direction, Object.keys(boxes), (name) => boxes[name]);
}

describe("padTarget", () => {
  it.each([
    // direction, a box exactly 4 px further (never qualifies), one 4.5 px further (qualifies)
    ["down", rect(100, 104, 40, 20), rect(100, 104.5, 40, 20)],
    ["up", rect(100, 96, 40, 20), rect(100, 95.5, 40, 20)],
    ["right", rect(104, 100, 40, 20), rect(104.5, 100, 40, 20)],
    ["left", rect(96, 100, 40, 20), rect(95.5, 100, 40, 20)],
  ] as const)("%s: an edge exactly 4 px further does not count, 4.5 px does", (direction, exact, further) => {
    expect(target(direction, { exact })).toBeUndefined();
    expect(target(direction, { exact, further })).toBe("further");
  });

  it.each([
    // Nearer but off the line (the spans miss by 20 px) loses to in line far away.
    ["down", { off: rect(160, 130, 40, 20), far: rect(100, 600, 40, 20) }, "far"],
    ["up", { off: rect(160, 70, 40, 20), far: rect(120, -600, 40, 20) }, "far"],
    ["right", { off: rect(150, 140, 40, 20), far: rect(700, 110, 40, 20) }, "far"],
    ["left", { off: rect(50, 60, 40, 20), far: rect(-600, 95, 40, 20) }, "far"],
    // Off the line only: up and down go nowhere, left and right take the nearest.
    ["down", { off: rect(160, 130, 40, 20) }, undefined],
    ["up", { off: rect(60, 40, 39, 20) }, undefined],
    ["right", { off: rect(150, 140, 40, 20), offFar: rect(400, 140, 40, 20) }, "off"],
    ["left", { offFar: rect(0, 60, 40, 20), off: rect(50, 60, 40, 20) }, "off"],
    // Spans that just touch are in line.
    ["down", { touching: rect(140, 200, 40, 20) }, "touching"],
  ] as const)("%s among %o gives %s", (direction, others, expected) => {
    expect(target(direction, others)).toBe(expected);
  });

  it("scores by gap, four times the cross gap and a quarter of the centre offset", () => {
    // In line: gap 40, offset 0 (score 40) against gap 10, offset 100 (score 35).
    expect(target("down", { straight: rect(100, 160, 40, 20), wide: rect(0, 130, 440, 20) })).toBe("wide");
    expect(target("down", { straight: rect(100, 160, 40, 20), wide: rect(0, 150, 440, 20) })).toBe("straight");
    // Two off the line, to the right. A: gap 10, cross 10, offset 30 -> 57.5;
    // B: gap 50, cross 1, offset 21 -> 59.25.
    expect(target("right", { a: rect(150, 130, 40, 20), b: rect(190, 121, 40, 20) })).toBe("a");
    // B 10 px nearer: gap 40 -> 49.25 beats A's 57.5.
    expect(target("right", { a: rect(150, 130, 40, 20), b: rect(180, 121, 40, 20) })).toBe("b");
  });

  it("counts an overlap along the direction as no gap", () => {
    // Overlapping by 10 px (gap -10, counted 0) beats one 1 px away.
    expect(target("down", { near: rect(100, 121, 40, 20), overlapping: rect(100, 110, 40, 20) })).toBe("overlapping");
  });

  it("keeps the earlier of two equal scores", () => {
    const above = rect(200, 90, 40, 20);
    const below = rect(200, 110, 40, 20);
    expect(target("right", { below, above })).toBe("below");
    expect(target("right", { above, below })).toBe("above");
  });

  it("never picks the current element and gives nothing without candidates", () => {
    expect(target("down", {})).toBeUndefined();
    expect(padTarget("c", "down", ["c", "c"], () => C)).toBeUndefined();
  });
});

describe("canScrollFurther", () => {
  const area = (scrollTop: number, clientHeight: number, scrollHeight: number) =>
    ({ scrollTop, clientHeight, scrollHeight }) as Element;
  it.each([
    [area(0, 200, 630), true, true],
    [area(428, 200, 630), true, true],
    [area(429, 200, 630), true, false], // within a pixel of the end counts as the end
    [area(0, 200, 630), false, false],
    [area(1, 200, 630), false, true],
  ])("%o down=%s: %s", (container, down, expected) => {
    expect(canScrollFurther(container, down)).toBe(expected);
  });
});
