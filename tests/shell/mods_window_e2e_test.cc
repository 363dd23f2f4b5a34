// The mods of one game, managed through the page in the real window against
// the real back end: a test build of marrowvane-launcher under Xvfb, driven by
// WebKitWebDriver with the player's own input (clicks and typing), reaching a
// loopback https file host for the mods repository. The per-user folders hold
// what an install leaves: the launcher's settings naming the install folder,
// the install record, and the engine's settings file, whose `mods` list is
// checked on disk after every change.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/archives.h"
#include "common/connect_proxy.h"
#include "common/http_server.h"
#include "common/window_session.h"
#include "formats/engine_settings.h"
#include "formats/install_record.h"
#include "formats/settings_file.h"
#include "shell/window_test.h"
#include "support/sha256.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using testing::Driver;
using testing::read_text;
using testing::write_text;

const std::string kFilesHost = "files.marrowvane.example.org";
const std::string kGameKey = "the-halvory-remaster";

// The engine's settings as an install leaves them, with keys of the engine's
// own that every edit of the `mods` list must keep.
const std::string kEngineSettings =
    "// Halvory's settings. The launcher changes `mods` and `iso_path`.\n"
    "(\n"
    "    iso_path: None,\n"
    "    mods_dir: None,\n"
    "    mods: [],\n"
    "    fps_limit: 60, /* 0: no limit */\n"
    "    language: \"en\",\n"
    ")\n";

// What the page shows, read in the page: cards and rows by the mod's name,
// and every text the toast has shown since the recorder went in.
const std::string kPage = R"JS(
  const text = (e) => (e ? e.textContent.replace(/\s+/g, " ").trim() : null);
  const panel = () => document.querySelector(".mods");
  const all = (selector) => [...document.querySelectorAll(selector)];
  const card = (name) => all(".mods .mod-card").find((c) => text(c.querySelector("h3")) === name);
  const cardButton = (name) => text(card(name)?.querySelector("footer button"));
  const rowName = (r) => r.querySelector(".mod-text strong").firstChild.textContent;
  const rowNames = () => all(".mods .mod-row").map(rowName);
  const row = (name) => all(".mods .mod-row").find((r) => rowName(r) === name);
  const toggleOn = (label) => document.querySelector(`label.toggle[title="${label}"] input`)?.checked;
  const tabCount = (name) =>
    text(all(".mods-bar [role=tab]").find((t) => text(t).startsWith(name))?.querySelector("small"));
)JS";

std::string card_button(const std::string& name) {
  return "//article[contains(@class,'mod-card')][.//h3[normalize-space(.)='" + name + "']]//footer/button";
}
std::string row_toggle(const std::string& name) {
  return "//li[contains(@class,'mod-row')]//label[contains(@class,'toggle')][@title='" + name + " on']";
}
std::string row_remove(const std::string& name) {
  return "//li[contains(@class,'mod-row')][.//label[@title='" + name + " on']]//button[normalize-space(.)='Remove']";
}
std::string list_tab(const std::string& name) {
  return "//div[contains(@class,'mods-bar')]//button[@role='tab'][starts-with(normalize-space(.),'" + name + "')]";
}
std::string bar_button(const std::string& label) {
  return "//div[contains(@class,'mods-bar')]//button[normalize-space(.)='" + label + "']";
}
const std::string kSearch = "//div[contains(@class,'mods-bar')]//input[@type='search']";


// A mod archive as makers ship them: the mod's folder at the top, with its
// manifest and some data.
std::string mod_zip(const fs::path& dir, const std::string& id, const std::string& name, const std::string& version) {
  fs::path out = dir / (id + "-" + version + ".zip");
  fs::create_directories(dir);
  std::string data(4096, '\0');
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>((i * 7919 + id.size()) >> 3);
  testing::write_zip(out, {testing::file_entry(id + "/mod.ron",
                                               fmt::format("(id: \"{}\", name: \"{}\", version: \"{}\", authors: "
                                                           "[\"Ann Vey\"], description: Some(\"About {}.\"))",
                                                           id, name, version, name)),
                           testing::file_entry(id + "/data/pack.bin", data)});
  return read_text(out);
}

class ModsWindowEndToEnd : public WindowTest {
 protected:
  // A failed test must not leave the held download waiting for its timeout.
  void TearDown() override { let_download_go(); }

  void let_download_go() {
    if (download_held) release_download.set_value();
    download_held = false;
  }

  // One mod of the repository, served by the loopback host.
  json serve_mod(const std::string& id, const std::string& name, const std::string& version,
                 const std::string& author, const std::string& description, std::function<void()> before = {}) {
    std::string bytes = mod_zip(work.path() / "zips", id, name, version);
    std::string file = id + "-" + version + ".zip";
    testing::Reply zip = testing::make_reply(bytes, "application/zip");
    zip.before = std::move(before);
    server.set("/mods/files/" + file, std::move(zip));
    return json{{"game", kGameKey},
                {"id", id},
                {"name", name},
                {"description", description},
                {"homepage", "https://example.org/" + id},
                {"author", author},
                {"version", version},
                {"date", "2026-11-02"},
                {"file", file},
                {"size", bytes.size()},
                {"sha256", sha256_hex(bytes)},
                {"url", "https://" + kFilesHost + "/mods/files/" + file}};
  }

  // Polls `check` until it holds, for at most 15 s: the disk follows the
  // page's view, which comes only after the change is written.
  static bool eventually(const std::function<bool()>& check) {
    for (int i = 0; i < 150; ++i) {
      if (check()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return check();
  }

  testing::TempDir work;
  // Holds a download until the test lets it go, so the page can be seen
  // while the game's job runs.
  std::promise<void> release_download;
  std::shared_future<void> download_released = release_download.get_future().share();
  bool download_held = true;
  testing::LoopbackCertificate certificate{{kFilesHost}};
  testing::HttpServer server{&certificate};
  // The player sits behind a corporate proxy: every request goes through
  // this CONNECT proxy (HTTPS_PROXY).
  testing::ConnectProxy proxy;
};

TEST_F(ModsWindowEndToEnd, ThePlayerManagesModsThroughThePage) {
  if (program.empty()) GTEST_SKIP() << "the program's path is not known to this build";
  ASSERT_EQ(access(program.c_str(), X_OK), 0) << program;

  // The repository: three mods of the game, all three recommended (one with
  // no reason), and one of a game this launcher does not have.
  json index = json::object();
  index["mods"] = json::array({
      serve_mod("lanterns", "Lantern Light", "1.0.0", "Ann Vey", "Warmer street lamps at night."),
      serve_mod("quiet-rain", "Quiet Rain", "2.1.0", "Bo Lind", "Softer rain on the rooftops."),
      serve_mod("wide-hud", "Wide HUD", "0.3.0", "Cy Moor", "The HUD at the edges of wide screens.",
                [released = download_released] { released.wait_for(30s); }),
  });
  json elsewhere = serve_mod("far-away", "Far Away", "1.0.0", "Di Ross", "For a game of its own.");
  elsewhere["game"] = "another-game";
  index["mods"].push_back(elsewhere);
  server.set("/mods/index.json", testing::make_reply(index.dump(), "application/json"));
  json recommended = {{"schema", 1},
                      {"mods",
                       {{{"game", kGameKey}, {"id", "lanterns"}, {"reason", "The city at night as it was meant."}},
                        {{"game", kGameKey}, {"id", "quiet-rain"}, {"reason", "Rain you can listen to."}},
                        {{"game", kGameKey}, {"id", "wide-hud"}, {"reason", nullptr}}}}};
  server.set("/mods/recommended.json", testing::make_reply(recommended.dump(), "application/json"));

  const fs::path dialogs = work.path() / "dialogs";
  fs::create_directories(dialogs);
  testing::WindowSession session({
      {"MARROWVANE_TEST_CONNECT_TO", "127.0.0.1:" + std::to_string(server.port())},
      {"MARROWVANE_TEST_CA_FILE", certificate.cert().string()},
      {"HTTPS_PROXY", proxy.url()},
      {"MARROWVANE_TEST_DIALOGS", dialogs.string()},
  });
  ASSERT_FALSE(session.error()) << *session.error();
  const fs::path home = session.home().path();

  // The game installed: the launcher's settings name its folder, which holds
  // the install record and the engine's settings; the mods folder is the
  // engine's default, below the roaming data folder.
  const fs::path install = home / "home" / "Games" / "Marrowvane Ostrel";
  const fs::path mods = home / "data" / "halvory-remaster" / "mods";
  Settings settings;
  settings.installs["ostrel"] = install;
  ASSERT_TRUE(save_settings_file(home / "config" / "dev.marrowvane.launcher" / "settings.json", settings));
  Record record;
  record.version = "0.1.1";
  record.platform = "linux";
  ASSERT_TRUE(write_record(install, record));
  write_text(settings_ron_path(install), kEngineSettings);
  auto enabled = [&] { return read_enabled_mods(install).value_or(std::vector<std::string>{"(unreadable)"}); };
  using Ids = std::vector<std::string>;
  // Every edit keeps the rest of the engine's file.
  auto engine_keys_kept = [&] {
    std::string text = read_text(settings_ron_path(install));
    return text.starts_with("// Halvory's settings.") &&
           text.find("fps_limit: 60, /* 0: no limit */\n") != std::string::npos &&
           text.find("language: \"en\",\n") != std::string::npos;
  };
  // The page's native dialogs answer from this script, in order.
  auto answer_dialogs = [&](const json& answers) { write_text(dialogs / "answers.json", answers.dump()); };
  auto asked = [&] {
    std::vector<json> lines;
    std::ifstream in(dialogs / "asked.jsonl");
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
  };

  Driver& driver = session.driver();
  ASSERT_TRUE(driver.start(program)) << driver.start_error();
  auto wait = [&](const std::string& condition) {
    return driver.wait_for(kPage + "return Boolean(" + condition + ");");
  };
  auto page = [&](const std::string& expression) { return driver.run(kPage + "return " + expression + ";"); };
  // What the player sees, kept beside the build for a look: `show` scrolled
  // into view, after two frames (the driver's picture may lag the page's
  // last changes otherwise).
  auto shot = [&](const std::string& name, const std::string& show) {
    driver.run_async("document.querySelector('" + show + "')?.scrollIntoView({block: 'end'});"
                     "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
    std::string png = driver.screenshot_png();
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8)) << name;
    std::ofstream(output_dir / name, std::ios::binary) << png;
  };

  // Every toast the page shows, in order, with whether it was an error.
  ASSERT_TRUE(wait("document.querySelector('.toast')"));
  driver.run(R"JS(
    window.__toasts = [];
    const el = document.querySelector(".toast");
    const note = () => {
      const last = window.__toasts[window.__toasts.length - 1];
      const now = { text: el.textContent, error: el.classList.contains("error") };
      if (el.classList.contains("shown") && (!last || last.text !== now.text)) window.__toasts.push(now);
    };
    new MutationObserver(note).observe(el, { attributes: true, childList: true, characterData: true, subtree: true });
  )JS");
  auto toasts = [&] { return page("window.__toasts"); };

  // The game's Mods tab, before anything is installed: the repository has
  // answered, so the banner counts every recommended mod.
  ASSERT_TRUE(driver.click("//div[contains(@class,'tabs')]//button[@role='tab'][normalize-space(.)='Mods']"))
      << driver.input_error();
  ASSERT_TRUE(wait("text(panel()?.querySelector('.empty-note')) === "
                   "'No mods installed yet: browse the repository, or install one from a file.'"))
      << page("text(panel())");
  ASSERT_TRUE(wait("text(document.querySelector('.recommended-banner span')) === '3 mods we suggest are not on yet.'"))
      << page("text(document.querySelector('.recommended-banner'))");
  EXPECT_EQ(page("text(document.querySelector('.recommended-banner strong'))"), "Recommended for Ostrel");
  EXPECT_EQ(page("[tabCount('Installed'), tabCount('Browse')]"), json({"0", "3"}));
  EXPECT_EQ(page("document.querySelector('.mods-bar button[title]').title"), mods.string());
  EXPECT_EQ(enabled(), Ids{});

  // Browse, search, install: the search finds the mod by its author in any
  // case; the card reads "Installed" once the job has ended and the view has
  // been fetched again, and the new mod is on.
  ASSERT_TRUE(driver.click(list_tab("Browse"))) << driver.input_error();
  ASSERT_TRUE(wait("card('Lantern Light') && card('Quiet Rain') && card('Wide HUD')")) << page("text(panel())");
  EXPECT_FALSE(page("Boolean(card('Far Away'))").get<bool>());
  shot("mods-window-browse.png", ".mod-grid");
  ASSERT_TRUE(driver.type(kSearch, "  ANN vey ")) << driver.input_error();
  ASSERT_TRUE(wait("document.querySelectorAll('.mods .mod-card').length === 1 && card('Lantern Light')"))
      << page("text(panel())") << page("JSON.stringify(document.querySelector('.mods-bar input').value)");
  EXPECT_EQ(page("tabCount('Browse')"), "3");
  EXPECT_EQ(page("cardButton('Lantern Light')"), "Install");
  ASSERT_TRUE(driver.click(card_button("Lantern Light"))) << driver.input_error();
  ASSERT_TRUE(wait("cardButton('Lantern Light') === 'Installed'")) << page("text(panel())") << toasts().dump();
  EXPECT_TRUE(fs::exists(mods / "lanterns" / "mod.ron"));
  EXPECT_TRUE(fs::exists(mods / "lanterns" / "data" / "pack.bin"));
  EXPECT_TRUE(eventually([&] { return enabled() == Ids{"lanterns"}; })) << read_text(settings_ron_path(install));
  EXPECT_TRUE(engine_keys_kept()) << read_text(settings_ron_path(install));
  ASSERT_TRUE(wait("window.__toasts.some((t) => t.text === 'Lantern Light 1.0.0 is installed' && !t.error)"))
      << toasts().dump();

  // The Installed list: the row's switch turns the mod off and on again, and
  // the engine's file follows each time.
  ASSERT_TRUE(driver.type(kSearch, "")) << driver.input_error();
  ASSERT_TRUE(driver.click(list_tab("Installed"))) << driver.input_error();
  ASSERT_TRUE(wait("JSON.stringify(rowNames()) === '[\"Lantern Light\"]' && toggleOn('Lantern Light on') === true"))
      << page("text(panel())");
  ASSERT_TRUE(driver.click(row_toggle("Lantern Light"))) << driver.input_error();
  ASSERT_TRUE(wait("row('Lantern Light').classList.contains('off') && toggleOn('Lantern Light on') === false"));
  EXPECT_TRUE(eventually([&] { return enabled() == Ids{}; })) << read_text(settings_ron_path(install));
  ASSERT_TRUE(driver.click(row_toggle("Lantern Light"))) << driver.input_error();
  ASSERT_TRUE(wait("!row('Lantern Light').classList.contains('off') && toggleOn('Lantern Light on') === true"));
  EXPECT_TRUE(eventually([&] { return enabled() == Ids{"lanterns"}; })) << read_text(settings_ron_path(install));
  EXPECT_TRUE(engine_keys_kept()) << read_text(settings_ron_path(install));

  // The recommended mods: the one installed and on is ticked and cannot be
  // unticked; the two others are chosen and downloaded; all three end on.
  ASSERT_TRUE(wait("text(document.querySelector('.recommended-banner span')) === '2 mods we suggest are not on yet.'"))
      << page("text(document.querySelector('.recommended-banner'))");
  ASSERT_TRUE(driver.click("//section[contains(@class,'recommended-banner')]//button[normalize-space(.)='Choose…']"))
      << driver.input_error();
  ASSERT_TRUE(wait("document.querySelector('dialog.recommended')?.open"));
  json choices = page(R"JS([...document.querySelectorAll("dialog.recommended label.choice")].map((l) => ({
      line: text(l.querySelector("strong")),
      ticked: l.querySelector("input").checked,
      disabled: l.querySelector("input").disabled,
      detail: text(l.querySelector("strong + span")) })))JS");
  ASSERT_EQ(choices.size(), 3u) << choices.dump();
  EXPECT_EQ(choices[0], json({{"line", "Lantern LightInstalled"}, {"ticked", true}, {"disabled", true},
                              {"detail", "The city at night as it was meant."}}));
  EXPECT_EQ(choices[1]["ticked"], true);
  EXPECT_EQ(choices[1]["detail"], "Rain you can listen to.");
  EXPECT_EQ(choices[2]["ticked"], true);
  EXPECT_EQ(choices[2]["detail"], "The HUD at the edges of wide screens.");  // no reason: the description
  json take = page("text(document.querySelector('dialog.recommended button[value=install]'))");
  EXPECT_TRUE(take.is_string() && take.get<std::string>().starts_with("Install 2 mods · ")) << take.dump();
  shot("mods-window-recommended.png", "dialog.recommended");
  ASSERT_TRUE(driver.click("//dialog[contains(@class,'recommended')]//button[@value='install']"))
      << driver.input_error();
  // While the job runs, the back end's lock reaches the page: every control
  // that would change mods is off, "Open folder" and the search are not.
  ASSERT_TRUE(wait("text(panel().querySelector('.notice')) === 'Wait until the launcher is done with the game'"))
      << page("text(panel())");
  // (The first of the two mods may be in by now: the tabs go by name.)
  EXPECT_EQ(page(R"JS([...panel().querySelectorAll("button, input")].filter((e) => !e.disabled)
                   .map((e) => (e.getAttribute("role") === "tab" ? e.firstChild.textContent : text(e) || e.type)))JS"),
            json({"Installed", "Browse", "search", "Open folder"}));
  let_download_go();
  ASSERT_TRUE(wait("!document.querySelector('dialog.recommended') && !document.querySelector('.recommended-banner') && "
                   "JSON.stringify(rowNames()) === '[\"Lantern Light\",\"Quiet Rain\",\"Wide HUD\"]'"))
      << page("text(panel())");
  EXPECT_TRUE(eventually([&] {
    Ids on = enabled();
    std::sort(on.begin(), on.end());
    return on == Ids{"lanterns", "quiet-rain", "wide-hud"};
  })) << read_text(settings_ron_path(install));
  EXPECT_TRUE(fs::exists(mods / "quiet-rain" / "mod.ron"));
  EXPECT_TRUE(fs::exists(mods / "wide-hud" / "mod.ron"));
  ASSERT_TRUE(wait("window.__toasts.some((t) => t.text === '2 mods are installed' && !t.error)")) << toasts().dump();

  // Remove, asked first: "No" keeps the mod (had it sent anything, the row
  // would be gone before the next question); "Remove" deletes the mod's
  // folder and turns it off.
  answer_dialogs({"No", "Remove"});
  ASSERT_TRUE(driver.click(row_remove("Wide HUD"))) << driver.input_error();
  ASSERT_TRUE(eventually([&] { return asked().size() == 1; }));
  ASSERT_TRUE(driver.click(row_remove("Quiet Rain"))) << driver.input_error();
  ASSERT_TRUE(wait("JSON.stringify(rowNames()) === '[\"Lantern Light\",\"Wide HUD\"]'")) << page("text(panel())");
  EXPECT_FALSE(fs::exists(mods / "quiet-rain"));
  EXPECT_TRUE(fs::exists(mods / "wide-hud" / "mod.ron"));
  EXPECT_TRUE(eventually([&] {
    Ids on = enabled();
    std::sort(on.begin(), on.end());
    return on == Ids{"lanterns", "wide-hud"};
  })) << read_text(settings_ron_path(install));
  ASSERT_EQ(asked().size(), 2u);
  const char* removed[] = {"Wide HUD", "Quiet Rain"};
  for (size_t i = 0; i < 2; ++i) {
    const json question = asked()[i];
    EXPECT_EQ(question["dialog"], "message");
    EXPECT_EQ(question["args"]["message"],
              fmt::format("Remove {} from Ostrel? Its folder in the mods folder is deleted.", removed[i]));
    EXPECT_EQ(question["args"]["title"], "Remove the mod");
    EXPECT_EQ(question["args"]["kind"], "warning");
    EXPECT_EQ(question["args"]["buttons"], json({{"ok", "Remove"}, {"cancel", "No"}}));
  }

  // The HD pack from a folder of PCSX2 replacement textures: copied into the
  // mod's `textures`, and the pack turned on; its switch turns it off.
  const fs::path pack = home / "home" / "Downloads" / "Halvory HD" / "replacements";
  for (const char* name : {"1a2b3c4d-00000001.dds", "5e6f7a8b-0000ffff.png", "deadbeef-0badf00d-01.dds"}) {
    write_text(pack / name, std::string("texture ") + name);
  }
  write_text(pack / "readme.txt", "not a texture");
  EXPECT_TRUE(
      page("text(document.querySelector('.hd-pack p')).startsWith('The community’s PCSX2 upscale')").get<bool>());
  answer_dialogs({pack.string()});
  ASSERT_TRUE(driver.click("//section[contains(@class,'hd-pack')]//button[normalize-space(.)='Import a folder…']"))
      << driver.input_error();
  ASSERT_TRUE(wait("document.querySelector('.hd-pack.imported') && "
                   "text(document.querySelector('.hd-pack .badge')) === 'Imported' && "
                   "toggleOn('HD textures on') === true"))
      << page("text(document.querySelector('.hd-pack'))") << toasts().dump();
  EXPECT_EQ(page("text(document.querySelector('.hd-pack p'))"),
            "The pack’s textures are in the mod. The game converts them into its texture cache on its next start, "
            "which takes a while once.");
  EXPECT_EQ(page("text(document.querySelector('.hd-pack .btn-primary'))"), "Replace with a .zip…");
  EXPECT_EQ(asked().back(), json({{"dialog", "open"},
                                  {"args", {{"options", {{"title", "Choose PCSX2’s textures folder of the pack"},
                                                         {"directory", true}}}}}}));
  for (const char* name : {"1a2b3c4d-00000001.dds", "5e6f7a8b-0000ffff.png", "deadbeef-0badf00d-01.dds"}) {
    EXPECT_EQ(read_text(mods / "hd-textures" / "textures" / name), std::string("texture ") + name);
  }
  EXPECT_TRUE(fs::exists(mods / "hd-textures" / "mod.ron"));
  EXPECT_TRUE(eventually([&] {
    Ids on = enabled();
    return std::find(on.begin(), on.end(), "hd-textures") != on.end();
  })) << read_text(settings_ron_path(install));
  ASSERT_TRUE(wait("window.__toasts.some((t) => t.text.startsWith('Imported 3 HD textures.') && !t.error)"))
      << toasts().dump();
  // The pack has its own section and is never an Installed row.
  EXPECT_EQ(page("JSON.stringify(rowNames())"), R"(["Lantern Light","Wide HUD"])");
  EXPECT_EQ(page("tabCount('Installed')"), "2");
  ASSERT_TRUE(driver.click("//section[contains(@class,'hd-pack')]//label[contains(@class,'toggle')]"))
      << driver.input_error();
  ASSERT_TRUE(wait("toggleOn('HD textures on') === false"));
  EXPECT_TRUE(eventually([&] {
    Ids on = enabled();
    std::sort(on.begin(), on.end());
    return on == Ids{"lanterns", "wide-hud"};
  })) << read_text(settings_ron_path(install));
  EXPECT_TRUE(engine_keys_kept()) << read_text(settings_ron_path(install));

  // Install from file: a chooser that answers several paths sends nothing;
  // one path installs the archive's mod, here an older version of a mod the
  // repository offers, which its row then updates.
  mod_zip(work.path() / "files", "quiet-rain", "Quiet Rain", "2.0.0");
  answer_dialogs({json::array({"/nowhere/a.zip", "/nowhere/b.zip"}),
                  (work.path() / "files" / "quiet-rain-2.0.0.zip").string()});
  ASSERT_TRUE(driver.click(bar_button("Install from file…"))) << driver.input_error();
  ASSERT_TRUE(eventually([&] { return asked().size() == 4; }));
  ASSERT_TRUE(driver.click(bar_button("Install from file…"))) << driver.input_error();
  ASSERT_TRUE(wait("JSON.stringify(rowNames()) === '[\"Lantern Light\",\"Quiet Rain\",\"Wide HUD\"]' && "
                   "text(row('Quiet Rain').querySelector('.btn-primary')) === 'Update to 2.1.0'"))
      << page("text(panel())");
  ASSERT_EQ(asked().size(), 5u);
  json file_dialog = asked()[4]["args"]["options"];
  EXPECT_EQ(file_dialog["title"], "Choose a mod");
  EXPECT_EQ(file_dialog["filters"][0]["extensions"], json({"zip", "7z", "gz", "xz", "zst", "tgz"}));
  EXPECT_EQ(asked()[3]["args"], asked()[4]["args"]);
  EXPECT_NE(read_text(mods / "quiet-rain" / "mod.ron").find("\"2.0.0\""), std::string::npos);
  ASSERT_TRUE(driver.click("//li[contains(@class,'mod-row')][.//label[@title='Quiet Rain on']]"
                           "//button[starts-with(normalize-space(.),'Update to')]"))
      << driver.input_error();
  ASSERT_TRUE(wait("row('Quiet Rain') && !row('Quiet Rain').querySelector('.btn-primary') && "
                   "text(row('Quiet Rain').querySelector('small')).startsWith('2.1.0')"))
      << page("text(panel())");
  EXPECT_NE(read_text(mods / "quiet-rain" / "mod.ron").find("\"2.1.0\""), std::string::npos);
  shot("mods-window-installed.png", ".mod-list");
  // And in the smallest window.
  driver.post(driver.session() + "/window/rect", {{"width", 1040}, {"height", 680}});
  ASSERT_TRUE(driver.wait_for(
      "return Math.abs(window.innerWidth - 1040) <= 12 && Math.abs(window.innerHeight - 680) <= 12"))
      << driver.run("return [window.innerWidth, window.innerHeight]").dump();
  shot("mods-window-installed-1040x680.png", ".mod-list");

  // The community Mods page over every game: a mod of a game this launcher
  // does not have cannot be installed; a card's game link leads back to that
  // game's Mods tab.
  ASSERT_TRUE(driver.click("//nav[@aria-label='Community']//button[contains(@class,'game-tab')]"))
      << driver.input_error();
  const std::string page_card = "all('.mods-page .mod-card').find((c) => text(c.querySelector('h3')) === ";
  ASSERT_TRUE(wait("document.querySelectorAll('.mods-page .mod-card').length === 4"))
      << page("text(document.querySelector('.mods-page'))");
  json far = page("((c) => [text(c.querySelector('footer button')), c.querySelector('footer button').disabled, "
                  "c.querySelector('footer button').title, Boolean(c.querySelector('.mod-game'))])(" +
                  page_card + "'Far Away'))");
  EXPECT_EQ(far, json({"Install", true, "This launcher does not have its game", false}));
  json lanterns = page("((c) => [text(c.querySelector('footer button')), text(c.querySelector('.mod-game'))])(" +
                       page_card + "'Lantern Light'))");
  EXPECT_EQ(lanterns, json({"Installed", "Marrowvane: Ostrel"}));
  shot("mods-window-page.png", ".mods-page .mod-grid");
  ASSERT_TRUE(driver.click("//article[contains(@class,'mod-card')][.//h3[normalize-space(.)='Wide HUD']]"
                           "//button[contains(@class,'mod-game')]"))
      << driver.input_error();
  ASSERT_TRUE(wait("!document.querySelector('.mods-page') && "
                   "JSON.stringify(rowNames()) === '[\"Lantern Light\",\"Quiet Rain\",\"Wide HUD\"]'"))
      << page("document.body.innerText");

  // Nothing went wrong on the way: no error toast, and the one answer of
  // several paths sent nothing (it would have failed with a toast).
  ASSERT_TRUE(wait("window.__toasts.some((t) => t.text === 'Quiet Rain 2.1.0 is installed')")) << toasts().dump();
  json all = toasts();
  for (const json& t : all) EXPECT_FALSE(t["error"].get<bool>()) << all.dump();
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const json& t) { return t["text"] == "Quiet Rain 2.0.0 is installed"; }),
            1)
      << all.dump();

  // The repository was reached at the loopback host under its own name.
  std::vector<std::string> paths;
  for (const auto& r : server.requests()) paths.push_back(r.path);
  for (const char* wanted : {"/mods/index.json", "/mods/recommended.json", "/mods/files/lanterns-1.0.0.zip",
                             "/mods/files/quiet-rain-2.1.0.zip", "/mods/files/wide-hud-0.3.0.zip"}) {
    EXPECT_NE(std::find(paths.begin(), paths.end(), wanted), paths.end()) << wanted;
  }
  // Only through the proxy's tunnels.
  const std::vector<std::string> tunnels = proxy.targets();
  EXPECT_FALSE(tunnels.empty());
  for (const auto& target : tunnels) EXPECT_EQ(target, fmt::format("127.0.0.1:{}", server.port()));
}

}  // namespace
}  // namespace mv
