/*
 * Tests the shell pieces between the page and the desktop. parse_bridge_call turns a call message
 * into a command name and normalised argument JSON. The page script and kDeliverEvent define the
 * globals the shell calls, and ListenerTable counts event subscriptions. read_open_options and
 * read_message_options turn dialog arguments into file chooser and message box settings, and
 * default_button picks the answer for Enter. Opening a missing folder, the command-line switches
 * and chosen_path_answer, which puts a chosen file path into a JSON answer, are covered as well.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/temp_dir.h"
#include "shell/command_line.h"
#include "shell/dialog_options.h"
#include "shell/opener.h"

namespace mv {
namespace {

TEST(BridgeCall, ReadsNameAndArguments) {
  auto call = parse_bridge_call(R"({"cmd":"set_mod_enabled","args":{"id":"ostrel","modId":"a","enabled":true}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->name, "set_mod_enabled");
  // The arguments are written out again with keys in sorted order, "id", "modId", "enabled"
  // becoming enabled, id, modId, so args_json is a normalised dump, not the text received.
  EXPECT_EQ(call->args_json, R"({"enabled":true,"id":"ostrel","modId":"a"})");
}

TEST(BridgeCall, MissingOrNullArgumentsAreAnEmptyObject) {
  // A missing "args" and a null one both give "{}", so command handlers always get an object.
  EXPECT_EQ(parse_bridge_call(R"({"cmd":"games"})")->args_json, "{}");
  EXPECT_EQ(parse_bridge_call(R"({"cmd":"games","args":null})")->args_json, "{}");
}

TEST(BridgeCall, RefusesWhatIsNotACall) {
  struct Case {
    const char* message;
    const char* error;
  } cases[] = {
      {"games", "the call is not a JSON object"},
      {"[]", "the call is not a JSON object"},
      {R"({"args":{}})", "the call names no command"},
      {R"({"cmd":7})", "the call names no command"},
      {R"({"cmd":"games","args":[1]})", "the arguments of games are not an object"},
  };
  for (const auto& c : cases) {
    auto call = parse_bridge_call(c.message);
    ASSERT_FALSE(call) << c.message;
    // Each kind of malformed call has its own text. A bare word or an array is not an object,
    // "cmd" must be a string, and "args" must be an object when present.
    EXPECT_EQ(call.error().text(), c.error);
  }
}

TEST(BridgeScript, DefinesTheGlobalsTheShellCalls) {
  auto script = bridge_page_script();
  EXPECT_NE(script.find("\"__launcher\""), std::string_view::npos);
  EXPECT_NE(script.find("\"__launcherDeliver\""), std::string_view::npos);
  // The page script must post to the handler named by kBridgeHandler, and kDeliverEvent must call
  // the deliver global with the event and payload.
  EXPECT_NE(script.find(std::string("messageHandlers.") + kBridgeHandler), std::string_view::npos);
  EXPECT_NE(kDeliverEvent.find("__launcherDeliver(e, p)"), std::string_view::npos);
}

TEST(Listeners, CountsSubscriptionsPerEvent) {
  ListenerTable table;
  EXPECT_FALSE(table.wanted("toast"));
  table.listen("toast");
  table.listen("toast");
  table.listen("game-changed");
  table.unlisten("toast");
  // Two listens need two unlistens: after one unlisten "toast" is still wanted.
  EXPECT_TRUE(table.wanted("toast"));
  table.unlisten("toast");
  EXPECT_FALSE(table.wanted("toast"));
  table.unlisten("toast");  // one too many does not go negative
  table.listen("toast");
  // The extra unlisten stopped at zero, so a single listen makes the event wanted again.
  EXPECT_TRUE(table.wanted("toast"));
  table.clear();
  // clear drops every event at once, whatever its count.
  EXPECT_FALSE(table.wanted("toast"));
  EXPECT_FALSE(table.wanted("game-changed"));
}

TEST(OpenOptions, ReadsFlatOrWrapped) {
  const char* flat = R"({"title":"Choose a mod","filters":[{"name":"Mod archive","extensions":["zip","7z"]}],
                        "directory":false,"defaultPath":"/home/x"})";
  const char* wrapped = R"({"options":{"title":"Choose a mod","filters":[{"name":"Mod archive","extensions":["zip","7z"]}],
                        "directory":false,"defaultPath":"/home/x"}})";
  for (const char* args : {flat, wrapped}) {
    // The fields may sit at the top level or under "options", and both give the same settings.
    auto options = read_open_options(args);
    ASSERT_TRUE(options) << options.error().text();
    EXPECT_EQ(options->title, "Choose a mod");
    ASSERT_EQ(options->filters.size(), 1u);
    EXPECT_EQ(options->filters[0].name, "Mod archive");
    EXPECT_EQ(options->filters[0].extensions, (std::vector<std::string>{"zip", "7z"}));
    EXPECT_FALSE(options->directory);
    EXPECT_EQ(options->default_path, "/home/x");
  }
  auto folder = read_open_options(R"({"directory":true})");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->directory);
  EXPECT_TRUE(folder->filters.empty());
  // With no "defaultPath" the optional stays empty, and with no "filters" the list is empty.
  EXPECT_FALSE(folder->default_path);
  // Arguments that are not an object are refused.
  EXPECT_FALSE(read_open_options("[]"));
}

TEST(OpenOptions, ExtensionPatternsIgnoreLetterCase) {
  // Each letter becomes a bracket holding both cases, with the lower case first even for "ZST";
  // digits stay as they are.
  EXPECT_EQ(extension_pattern("iso"), "*.[iI][sS][oO]");
  EXPECT_EQ(extension_pattern("7z"), "*.7[zZ]");
  EXPECT_EQ(extension_pattern("ZST"), "*.[zZ][sS][tT]");
  // A glob character is bracketed so it matches only a literal "*".
  EXPECT_EQ(extension_pattern("a*"), "*.[aA][*]");  // a glob character matches only itself
}

TEST(MessageOptions, ButtonsFromPresetsAndLabels) {
  struct Case {
    const char* args;
    std::vector<std::pair<std::string, ButtonRole>> buttons;
  } cases[] = {
      {R"({"message":"m"})", {{"Ok", ButtonRole::Ok}}},
      {R"({"message":"m","buttons":"YesNo"})", {{"Yes", ButtonRole::Yes}, {"No", ButtonRole::No}}},
      {R"({"message":"m","buttons":"OkCancel"})", {{"Ok", ButtonRole::Ok}, {"Cancel", ButtonRole::Cancel}}},
      {R"({"message":"m","buttons":{"ok":"Remove","cancel":"No"}})",
       {{"Remove", ButtonRole::Ok}, {"No", ButtonRole::Cancel}}},
      {R"({"message":"m","buttons":{"yes":"Y","no":"N","cancel":"C"}})",
       {{"Y", ButtonRole::Yes}, {"N", ButtonRole::No}, {"C", ButtonRole::Cancel}}},
      {R"({"message":"m","buttons":{"ok":"Add to Steam"}})", {{"Add to Steam", ButtonRole::Ok}}},
  };
  for (const auto& c : cases) {
    auto options = read_message_options(c.args);
    // With no "buttons" there is one Ok button. A preset string gives its fixed labels, and an
    // object gives custom labels with the role of each key.
    ASSERT_TRUE(options) << c.args << ": " << options.error().text();
    ASSERT_EQ(options->buttons.size(), c.buttons.size()) << c.args;
    for (size_t i = 0; i < c.buttons.size(); ++i) {
      EXPECT_EQ(options->buttons[i].label, c.buttons[i].first) << c.args;
      EXPECT_EQ(options->buttons[i].role, c.buttons[i].second) << c.args;
    }
  }
  auto full = read_message_options(R"({"message":"Remove it?","title":"Remove the mod","kind":"warning"})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->message, "Remove it?");
  EXPECT_EQ(full->title, "Remove the mod");
  EXPECT_EQ(full->kind, "warning");
  // An unknown preset is refused rather than read as a label.
  EXPECT_FALSE(read_message_options(R"({"message":"m","buttons":"Maybe"})"));
  // An object with only "cancel" is refused.
  EXPECT_FALSE(read_message_options(R"({"message":"m","buttons":{"cancel":"C"}})"));
}

// Enter answers the safe button: a question whose first button removes
// something must not remove it on Enter.
TEST(MessageOptions, EnterPressesTheSafeAnswer) {
  struct Case {
    const char* args;
    size_t button;
  } cases[] = {
      {R"({"message":"m"})", 0},
      {R"({"message":"m","buttons":"OkCancel"})", 1},
      {R"({"message":"m","buttons":"YesNo"})", 1},
      {R"({"message":"m","buttons":"YesNoCancel"})", 2},
      {R"({"message":"m","buttons":{"ok":"Remove","cancel":"No"}})", 1},
      {R"({"message":"m","buttons":{"yes":"Y","no":"N"}})", 1},
      {R"({"message":"m","buttons":{"ok":"Add to Steam"}})", 0},
  };
  for (const auto& c : cases) {
    auto options = read_message_options(c.args);
    ASSERT_TRUE(options) << c.args;
    // In every case shown Enter picks the Cancel or No button when there is one, else the single
    // Ok at index 0.
    EXPECT_EQ(default_button(options->buttons), c.button) << c.args;
  }
  // An empty button list gives index 0.
  EXPECT_EQ(default_button({}), 0u);
}

TEST(OpenOptions, AChooserWithoutAStartingPlaceOpensInDownloadsElseHome) {
  testing::TempDir home;
  const std::filesystem::path downloads = home / "Downloads";
  EXPECT_EQ(chooser_start_folder(downloads, home.path()), home.path());  // no Downloads folder yet
  std::filesystem::create_directories(downloads);
  // Once the folder exists it is chosen over home.
  EXPECT_EQ(chooser_start_folder(downloads, home.path()), downloads);
  // An empty Downloads path falls back to home.
  EXPECT_EQ(chooser_start_folder({}, home.path()), home.path());
}

TEST(Opener, AFolderThatWillNotOpenIsNamedBeforeTheOpenersText) {
  testing::TempDir home;
  const std::filesystem::path missing = home / "Library" / "Marrowvane Ostrel";
  auto opened = open_folder(missing);
  ASSERT_FALSE(opened);
  const std::string text = opened.error().text();
  const std::string head = "cannot open " + missing.string() + ": ";
  EXPECT_TRUE(text.starts_with(head)) << text;
  // The opener's own text must follow the path, so the error names both the folder and the cause.
  EXPECT_GT(text.size(), head.size()) << "no text from the opener: " << text;
}

TEST(CommandLine, PendingPlayId) {
  using Args = std::vector<std::string>;
  struct Case {
    Args args;
    std::optional<std::string> play;
  } cases[] = {
      {{"--play", "ostrel"}, "ostrel"},
      {{"--verbose", "--play", "ostrel", "--play", "other"}, "ostrel"},
      {{"--play"}, std::nullopt},
      {{"ostrel", "--play"}, std::nullopt},
      {{"--play", "--play"}, "--play"},
      {{"--play=ostrel"}, std::nullopt},
      {{"--PLAY", "ostrel"}, std::nullopt},
      {{"--play", "nosuchgame"}, "nosuchgame"},
      {{}, std::nullopt},
      {{"\xff\xfe", "--play", "\xc3("}, "\xc3("},  // not UTF-8: taken as bytes, nothing stops
  };
  // The first "--play" takes the next argument as it is, even "--play" or an unknown id; a later
  // "--play" is ignored. "--play" as the last argument, "--play=id" and other spellings give
  // nothing.
  for (const auto& c : cases) EXPECT_EQ(pending_play_id(c.args), c.play);
}

TEST(CommandLine, AutomationSwitchIsOneWholeArgument) {
  // Only the exact argument "--automation" counts, anywhere in the list.
  EXPECT_TRUE(wants_automation(std::vector<std::string>{"--play", "x", "--automation"}));
  EXPECT_FALSE(wants_automation(std::vector<std::string>{"--automation=1"}));
  EXPECT_FALSE(wants_automation(std::vector<std::string>{}));
}

}  // namespace
}  // namespace mv

namespace mv {
namespace {

// A chosen path reaches the page as itself, or not at all: a lossy copy would
// name a different file.
TEST(ChosenPath, NonUtf8PathsAreRefusedNotReplaced) {
  // No path gives the JSON literal null.
  EXPECT_EQ(chosen_path_answer(nullptr).value(), "null");
  EXPECT_EQ(chosen_path_answer("/home/p/Disc images/Halvory (EU).iso").value(),
            "\"/home/p/Disc images/Halvory (EU).iso\"");
  // Quotes and backslashes in the path are escaped in the JSON string, and valid UTF-8 passes
  // unchanged.
  EXPECT_EQ(chosen_path_answer("/home/p/Sp\xC3\xA9la/a\"b\\c.iso").value(), "\"/home/p/Sp\xC3\xA9la/a\\\"b\\\\c.iso\"");
  auto latin1 = chosen_path_answer("/home/p/Sp\xE9la/game.iso");
  ASSERT_FALSE(latin1);
  // The error shows the path with the bad byte replaced by the Unicode replacement character,
  // since the raw byte could not be shown as text.
  EXPECT_EQ(latin1.error().text(), "/home/p/Sp\xEF\xBF\xBDla/game.iso is not a UTF-8 path");
  // A multi-byte sequence cut off at the end is refused too.
  auto truncated = chosen_path_answer("/tmp/\xC3");
  ASSERT_FALSE(truncated);
  EXPECT_NE(truncated.error().text().find("is not a UTF-8 path"), std::string::npos);
}

}  // namespace
}  // namespace mv
