// Page-wide rules installed once before the page renders: links open in the
// system's browser and never navigate the page; the web view's own context menu
// is kept only where text can be selected.
import { errorText, openUrl } from "./bridge";
import { notify } from "./toast";

export function installPageRules(doc: Document = document): void {
  doc.addEventListener("click", (event) => {
    const target = event.target as Element | null;
    const link = target?.closest?.("a[data-external]") as HTMLAnchorElement | null;
    if (!link) return;
    event.preventDefault();
    openUrl(link.href).catch((err) => notify(`Could not open the link: ${errorText(err)}`, true));
  });
  // Any other link is no way out of the page either.
  doc.addEventListener("click", (event) => {
    const target = event.target as Element | null;
    if (target?.closest?.("a[href]")) event.preventDefault();
  });
  doc.addEventListener("contextmenu", (event) => {
    const target = event.target as Element | null;
    if (target?.closest?.(".panel, input")) return;
    event.preventDefault();
  });
}
