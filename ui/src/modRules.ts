// What the mods screens show, worked out from the views: searches, counts,
// labels and texts. Pure functions, so every rule is tested without a page.
import { formatDate, formatModSize, isNotOn, modSizeText, needsDownload, nonEmpty } from "./format";
import type {
  AvailableModView,
  GameView,
  InstalledModView,
  ModsView,
  RecommendedModView,
  RepositoryModView,
} from "./types";

// The folder of the imported HD texture pack: it has a section of its own.
export const HD_PACK_ID = "hd-textures";

// The search as it is matched: trimmed, lower-cased by the default Unicode
// mapping (no locale).
export function searchQuery(text: string): string {
  return text.trim().toLowerCase();
}

function matches(query: string, ...texts: (string | null | undefined)[]): boolean {
  return query === "" || texts.some((t) => typeof t === "string" && t.toLowerCase().includes(query));
}

// --- the mods panel of one game

export type PanelList = "installed" | "browse";

// Installed rows: by name and id only, never the texture pack.
export function installedRows(view: ModsView | undefined, search: string): InstalledModView[] {
  const query = searchQuery(search);
  return (view?.installed ?? []).filter((m) => m.id !== HD_PACK_ID && matches(query, m.name, m.id));
}

// Browse cards: by name, description and author.
export function browseCards(view: ModsView | undefined, search: string): AvailableModView[] {
  const query = searchQuery(search);
  return (view?.available ?? []).filter((m) => matches(query, m.name, m.description, m.author));
}

// The two counts of the list switch: Installed follows the search, Browse does not.
export function panelCounts(view: ModsView | undefined, search: string): { installed: number; browse: number } {
  return { installed: installedRows(view, search).length, browse: view?.available.length ?? 0 };
}

// A search that hides every installed mod says so: "No mods installed yet"
// would tell a player with mods that they have none.
export function installedEmptyText(
  modsDir: string | null | undefined,
  search = "",
  anyInstalled = false,
): string {
  if (anyInstalled && search !== "") return "No mod matches your search.";
  return nonEmpty(modsDir)
    ? "No mods installed yet: browse the repository, or install one from a file."
    : "Install the game to add mods to it.";
}

// The empty text of a repository list; the wording looks at the raw search,
// so a search of spaces that finds nothing still says so.
export function noMatchText(search: string, none: string): string {
  return search !== "" ? "No mod matches your search." : none;
}

export const LOADING_TEXT = "Loading the mods repository…";
export const UNREACHABLE_TEXT =
  "The mods repository cannot be reached. Check your connection, then try again from Settings › Updates.";
export const NO_MODS_FOR_GAME = "No mods for this game yet.";
export const NO_MODS_YET = "No mods yet.";

// What a repository list shows, the first case that holds. "none": no request
// under way and no view, because the request was refused; the screen says why
// elsewhere.
export type ListState =
  | { kind: "loading" }
  | { kind: "none" }
  | { kind: "failed"; tooltip: string }
  | { kind: "empty" }
  | { kind: "list" };

export function repositoryListState(
  loading: boolean,
  view: Pick<ModsView, "registry" | "registryError"> | undefined,
  shown: number,
): ListState {
  if (loading) return { kind: "loading" };
  if (!view) return { kind: "none" };
  if (view.registry === "checking") return { kind: "loading" };
  if (view.registry === "failed") return { kind: "failed", tooltip: view.registryError ?? "" };
  return shown === 0 ? { kind: "empty" } : { kind: "list" };
}

// The banner's count: recommended mods not installed at their version and on.
export function recommendedCount(view: ModsView | undefined): number {
  return view?.recommended.filter(isNotOn).length ?? 0;
}

export function bannerShown(view: ModsView | undefined): boolean {
  return nonEmpty(view?.modsDir) && recommendedCount(view) > 0;
}

export function bannerText(count: number): string {
  return `${count === 1 ? "1 mod we suggest is" : `${count} mods we suggest are`} not on yet.`;
}

// "1.2.0 · Ada, Ben": the small part of an installed mod's title line.
export function rowDetail(mod: Pick<InstalledModView, "version" | "authors">): string {
  let text = nonEmpty(mod.version) ? ` ${mod.version}` : "";
  if (mod.authors.length > 0) text += ` · ${mod.authors.join(", ")}`;
  return text;
}

export function removeQuestion(modName: string, gameShortTitle: string): string {
  return `Remove ${modName} from ${gameShortTitle}? Its folder in the mods folder is deleted.`;
}

// --- the card of a repository mod

export type CardLabel = "Install" | "Installed" | `Update to ${string}`;

// Versions compare as exact texts: installed "1.0" against "1.0.0" is an update.
export function cardLabel(mod: Pick<AvailableModView, "installedVersion" | "version">): CardLabel {
  if (!nonEmpty(mod.installedVersion)) return "Install";
  if (mod.installedVersion === mod.version) return "Installed";
  return `Update to ${mod.version}`;
}

export interface CardAction {
  label: CardLabel;
  primary: boolean;
  disabled: boolean;
  tooltip: string | undefined;
}

export function cardAction(
  mod: Pick<AvailableModView, "installedVersion" | "version">,
  gameId: string | null | undefined,
  locked: string | null | undefined,
): CardAction {
  const label = cardLabel(mod);
  return {
    label,
    primary: label !== "Installed",
    disabled: !nonEmpty(gameId) || nonEmpty(locked) || label === "Installed",
    tooltip: nonEmpty(locked) ? locked : undefined,
  };
}

// "by Ada · 1.2.0 · 4 MB · 5 March 2025"
export function cardMeta(mod: Pick<AvailableModView, "author" | "version" | "size" | "sizeText" | "date">): string {
  const text = `by ${mod.author} · ${mod.version} · ${modSizeText(mod)}`;
  return nonEmpty(mod.date) ? `${text} · ${formatDate(mod.date)}` : text;
}

// --- the recommended-mods dialog

export type Badge = { text: "Installed"; cool: true } | { text: "Update" | "Installed, off"; cool: false };

export interface ChoiceLine {
  size: string | null;
  badges: Badge[];
  detail: string;
  on: boolean;
}

export function choiceLine(mod: RecommendedModView): ChoiceLine {
  const download = needsDownload(mod);
  const badges: Badge[] = [];
  if (!isNotOn(mod)) badges.push({ text: "Installed", cool: true });
  if (nonEmpty(mod.installedVersion) && download) badges.push({ text: "Update", cool: false });
  if (!download && !mod.enabled) badges.push({ text: "Installed, off", cool: false });
  return {
    size: download ? modSizeText(mod) : null,
    badges,
    detail: mod.reason ?? mod.description,
    on: !isNotOn(mod),
  };
}

// The ids ticked when the dialog opens: every mod that is not on.
export function initialChoice(mods: RecommendedModView[]): Set<string> {
  return new Set(mods.filter(isNotOn).map((m) => m.id));
}

// The chosen ids in the order of the list, each once (a mod recommended twice
// is installed once).
export function chosenIds(mods: RecommendedModView[], chosen: ReadonlySet<string>): string[] {
  return [...new Set(mods.filter((m) => chosen.has(m.id)).map((m) => m.id))];
}

export function takeButton(mods: RecommendedModView[], chosen: ReadonlySet<string>): { label: string; disabled: boolean } {
  const ids = new Set(chosenIds(mods, chosen));
  const n = ids.size;
  const count = n === 1 ? "1 mod" : `${n} mods`;
  let bytes = 0;
  let download = false;
  for (const mod of mods) {
    if (!ids.has(mod.id) || !needsDownload(mod)) continue;
    ids.delete(mod.id);
    download = true;
    bytes += mod.size;
  }
  return {
    label: download ? `Install ${count} · ${formatModSize(bytes)}` : `Turn on ${count}`,
    disabled: n === 0,
  };
}

// --- the community Mods page

// The game whose mods the page shows, by id; null for every game.
export type GameFilter = string | null;

// The games the page offers as filters: every one that is not coming later.
export function filterGames(games: Pick<GameView, "id" | "shortTitle" | "comingSoon">[]) {
  return games.filter((g) => !g.comingSoon);
}

export function pageMods(mods: RepositoryModView[], filter: GameFilter, search: string): RepositoryModView[] {
  const query = searchQuery(search);
  return mods.filter(
    (m) => (filter === null || m.gameId === filter) && matches(query, m.name, m.description, m.author),
  );
}
