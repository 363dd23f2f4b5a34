// A stand-in page, embedded only while ui/ has no package.json yet. It shows
// that the window, the asset table and the command bridge work: it lists the
// games that the `games` command answers.
const root = document.getElementById("root");

function line(tag, text, cls) {
  const el = document.createElement(tag);
  el.textContent = text;
  if (cls) el.className = cls;
  return el;
}

root.append(line("h1", "Placeholder page"));
root.append(line("p", "The launcher's page has not been built; this stand-in checks the window and its bridge.", "note"));

window.__launcher
  .invoke("games", {})
  .then((games) => {
    const list = document.createElement("ul");
    for (const game of games) list.append(line("li", `${game.title} (${game.status})`));
    root.append(list);
  })
  .catch((error) => root.append(line("p", `games failed: ${error}`, "note")));
