// Formatters and predicates shared by the screens.
import type { GameView, ModEntry } from "./types";

// Sizes in decimal units, halves rounded up (not toFixed's binary rounding).
export function formatSize(bytes: number): string {
  if (bytes >= 1e9) {
    const tenths = Math.floor((bytes + 5e7) / 1e8);
    return `${Math.floor(tenths / 10)}.${tenths % 10} GB`;
  }
  return `${Math.floor((bytes + 5e5) / 1e6)} MB`;
}

// A mod's size: a small archive that would read "0 MB" reads "< 1 MB".
export function formatModSize(bytes: number): string {
  return bytes > 0 && bytes < 5e5 ? "< 1 MB" : formatSize(bytes);
}

// The size text the back end gives with a mod, put right the same way.
export function modSizeText(mod: { size: number; sizeText: string }): string {
  return mod.size > 0 && mod.size < 5e5 ? "< 1 MB" : mod.sizeText;
}

// Whether version `a` comes before `b`, by their numeric parts ("0.10.0"
// after "0.9.2"). A version that is not numbers and dots is never older.
export function versionOlder(a: string, b: string | null | undefined): boolean {
  if (!nonEmpty(b)) return false;
  const parse = (v: string) => (/^\d+(\.\d+)*$/.test(v.trim()) ? v.trim().split(".").map(Number) : undefined);
  const x = parse(a);
  const y = parse(b);
  if (!x || !y) return false;
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d !== 0) return d < 0;
  }
  return false;
}

const MONTHS = [
  "January", "February", "March", "April", "May", "June",
  "July", "August", "September", "October", "November", "December",
];

function daysIn(year: number, month: number): number {
  return new Date(Date.UTC(year, month, 0)).getUTCDate();
}

// A date in the British long form ("5 March 2025"). A text that starts with a
// calendar date is shown as that date: reading "2025-03-05" as UTC midnight and
// showing it in local time would give the day before west of Greenwich.
export function formatDate(text: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(text.trim());
  if (m) {
    const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
    if (month >= 1 && month <= 12 && day >= 1 && day <= daysIn(year, month)) {
      return `${day} ${MONTHS[month - 1]} ${year}`;
    }
    return text; // no such day: never roll over into the next month
  }
  const parsed = new Date(text);
  if (Number.isNaN(parsed.getTime())) return text;
  return `${parsed.getDate()} ${MONTHS[parsed.getMonth()]} ${parsed.getFullYear()}`;
}

export function packageLabel(kind: string | null | undefined): string {
  return kind === "materials" ? "Full" : "Game";
}

export function imagePath(name: string): string {
  return `/assets/images/${name}.jpg`;
}

// A game's small picture for the sidebar, drawn from its hero picture at a
// size the box needs: decoding the whole hero there held up the first paint.
export function thumbPath(id: string): string {
  return `/assets/images/${id}-thumb.png`;
}

export function isInstalled(game: GameView): boolean {
  return game.installedVersion !== null && game.installedVersion !== undefined;
}

export function needsDownload(mod: ModEntry): boolean {
  return (mod.installedVersion ?? null) !== (mod.version ?? null);
}

export function isNotOn(mod: ModEntry): boolean {
  return needsDownload(mod) || mod.enabled === false;
}

// "12%" with halves going up; the empty text while there is no fraction.
export function percentText(progress: number | null): string {
  if (progress === null || !Number.isFinite(progress)) return "";
  // The small lift keeps 0.285 × 100 = 28.499… from rounding down.
  return `${Math.floor(progress * 100 + 0.5 + 1e-9)}%`;
}

// The progress bar's width; none while there is no fraction, so the
// stylesheet's sweep holds the bar.
export function barWidth(progress: number | null): string | undefined {
  if (progress === null || !Number.isFinite(progress)) return undefined;
  return `${progress * 100}%`;
}

export function nonEmpty(text: string | null | undefined): text is string {
  return typeof text === "string" && text.length > 0;
}
