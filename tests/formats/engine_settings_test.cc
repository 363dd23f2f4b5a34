#include "formats/engine_settings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_dir.h"
#include "formats/ron.h"
#include "support/file_lock.h"
#include "support/text.h"

namespace mv {
namespace {
namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;
using Ids = std::vector<std::string>;

class EngineSettings : public ::testing::Test {
 protected:
  fs::path install() const { return temp_.path(); }
  fs::path file() const { return settings_ron_path(install()); }
  std::string name() const { return path_text(file()); }
  void write(std::string_view text) const { write_text(file(), text); }
  std::string contents() const { return read_text(file()); }

  TempDir temp_;
};

TEST_F(EngineSettings, FormatsTheModsList) {
  EXPECT_EQ(format_mods_list({}, "\t"), "[]");
  Ids ids = {"a", "b"};
  EXPECT_EQ(format_mods_list(ids, "\t"), "[\n\t    \"a\",\n\t    \"b\",\n\t]");
}

TEST_F(EngineSettings, StoresIntoTheDefaultTextWithoutAnyFile) {
  ASSERT_TRUE(store_mods_list(install(), Ids{"hd-textures"}));
  EXPECT_EQ(contents(), "(\n    mods: [\n        \"hd-textures\",\n    ],\n)\n");
  ASSERT_TRUE(store_mods_list(install(), Ids{}));
  EXPECT_EQ(contents(), "(\n    mods: [],\n)\n");
}

TEST_F(EngineSettings, TheSampleIsEditedIntoANewSettingsFileAndNeverWritten) {
  const std::string sample = "// sample\n(\n    mods: [],\n    iso_path: None,\n)\n";
  write_text(settings_example_path(install()), sample);
  auto mods = read_enabled_mods(install());
  ASSERT_TRUE(mods);
  EXPECT_TRUE(mods->empty());
  ASSERT_TRUE(store_mods_list(install(), Ids{"a"}));
  EXPECT_EQ(contents(), "// sample\n(\n    mods: [\n        \"a\",\n    ],\n    iso_path: None,\n)\n");
  EXPECT_EQ(read_text(settings_example_path(install())), sample);
  // From now on the settings file is read, not the sample.
  EXPECT_EQ(*read_enabled_mods(install()), Ids{"a"});
}

TEST_F(EngineSettings, TheModsEditKeepsEveryOtherByte) {
  struct Case {
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      // CRLF line ends and comments stay; the new list lines end in LF.
      {"// engine settings\r\n(\r\n    /* the mods */ mods: [\"old\"], // keep\r\n    fps: 60,\r\n)\r\n",
       "// engine settings\r\n(\r\n    /* the mods */ mods: [\n        \"a\",\n        \"b\",\n    ], // keep\r\n"
       "    fps: 60,\r\n)\r\n"},
      // A tab-indented key keeps its tab.
      {"(\n\tmods: [\n\t\t\"old\",\n\t],\n)", "(\n\tmods: [\n\t    \"a\",\n\t    \"b\",\n\t],\n)"},
      // Two fields on one line: four spaces of indent; the comment after `]` stays.
      {"ModSettings(fps: 60, mods   :\n  [ ( ) ] /* after */ ,iso_path: None)",
       "ModSettings(fps: 60, mods   :\n  [\n        \"a\",\n        \"b\",\n    ] /* after */ ,iso_path: None)"},
      // Brackets, strings and comments inside the old list are skipped over.
      {"(mods: [\"]\", /* ] */ // ]\n \"x\\\"]\"])", "(mods: [\n        \"a\",\n        \"b\",\n    ])"},
  };
  for (const auto& c : cases) {
    write(c.before);
    ASSERT_TRUE(store_mods_list(install(), Ids{"a", "b"})) << c.before;
    EXPECT_EQ(contents(), c.after) << c.before;
  }
}

TEST_F(EngineSettings, DecoysAreNotTheKey) {
  const std::string decoys[] = {
      "(\n    name: \"mods: [1]\",\n)",                 // inside a string
      "(\n    // mods: [\"x\"]\n)",                       // a line comment
      "(\n    /* mods: [\"x\"] */\n)",                    // a block comment
      "(\n    graphics: (mods: [\"x\"]),\n)",            // depth 2
      "(\n    mods_dir: Some(\"mods\"),\n)",              // a longer name
      "(\n    xmods: [\"x\"],\n    my_mods: [],\n)",     // a name ending in mods
      "(\n    mods\n)",                                   // no colon: not a key
  };
  for (const auto& text : decoys) {
    write(text);
    auto st = store_mods_list(install(), Ids{"a"});
    if (text.ends_with("mods\n)")) {
      // Inserting before a bare `mods` makes the file unreadable: refused.
      ASSERT_FALSE(st);
      EXPECT_EQ(contents(), text);
      continue;
    }
    ASSERT_TRUE(st) << text << ": " << st.error().text();
    EXPECT_EQ(contents(), "(\n    mods: [\n        \"a\",\n    ]," + text.substr(1)) << text;
  }
}

TEST_F(EngineSettings, FailedEditsLeaveTheFileAsItWas) {
  struct Case {
    const char* text;
    std::string error;
  };
  const Case cases[] = {
      {"(\n    mods: None,\n)", "cannot edit " + name() + ": `mods` is not a list"},
      {"(\n    mods: [\"a\", (\n)", "cannot edit " + name() + ": the `mods` list is not closed"},
      {"(\n    mods:", "cannot edit " + name() + ": `mods` is not a list"},
      {"[\"a\"]", "cannot edit " + name() + ": no settings struct (`(…)`) in the file"},
      {"(\n    mods: [],\n    mods: [],\n)", "cannot read back " + name() + ": duplicate field `mods` at line 5 column 5"},
      {"Other(\n    mods: [],\n)", "cannot read back " + name() + ": expected the struct `ModSettings`, found one named `Other` at line 1 column 1"},
  };
  for (const auto& c : cases) {
    write(c.text);
    auto st = store_mods_list(install(), Ids{"a"});
    ASSERT_FALSE(st) << c.text;
    EXPECT_EQ(st.error().text(), c.error);
    EXPECT_EQ(contents(), c.text);
  }
  // The whole read-modify-write reads the current list first.
  write("Other(\n    mods: [],\n)");
  auto st = update_mods_list(install(), [](const Ids& ids) -> Result<Ids> { return ids; });
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("cannot read " + name() + ": expected the struct")) << st.error().text();
}

// An edit of a text that parses finds the list and the struct's `(` from
// the parse; the token scan of `replace_mods_list` must agree on every text
// the edit accepts: names, comments and strings that look like the key, a
// raw key, a named root with a comment before its `(`, an empty root.
TEST_F(EngineSettings, TheEditPlacesTheListWhereTheScanDoes) {
  const std::string texts[] = {
      "(\n    mods: [\"x\"],\n)\n",
      "ModSettings /* (mods: []) */ (\n    iso_path: None,\n)\n",
      "#![enable(implicit_some)]\n(\n    mods_dir: \"m\",\n    r#mods: [],\n)",
      "(\n    a: (mods: 1), b: {mods: [2]}, // mods: [3]\n    c: \"mods: [4]\", d: r#\"mods: [\"#,\n    mods: [\"y\",],\n)",
      "(x: [ (mods: []) ], mods: [ ], z: 1)",
      "()",
      "ModSettings()",
      "// lead (\n/* (mods: []) */ (\n\tk: 'm', mods: [ [\"nested\"] ] // end\n)\n",
  };
  for (const auto& text : texts) {
    auto scanned = replace_mods_list(text, Ids{"a", "b"});
    ASSERT_TRUE(scanned) << text;
    // The last text's list holds a list: it is replaced whole all the same.
    auto edited = edit_mods_list(text, Ids{"a", "b"}, "settings.ron");
    ASSERT_TRUE(edited) << text << ": " << edited.error().text();
    EXPECT_EQ(*edited, *scanned) << text;
  }
}

TEST_F(EngineSettings, UnusualIdsAreEscapedAndReadBackEqual) {
  Ids ids = {"quote\"back\\slash", "tab\tline\nfeed", "e\xcc\x81"};
  ASSERT_TRUE(store_mods_list(install(), ids));
  EXPECT_EQ(*read_enabled_mods(install()), ids);
  EXPECT_NE(contents().find(R"("quote\"back\\slash")"), std::string::npos);
  EXPECT_NE(contents().find(R"("e\u{301}")"), std::string::npos);
}

TEST_F(EngineSettings, StoringTheSameListTwiceGivesTheSameFileAndKeepsItsPermissions) {
  write("(\n    mods: [\"a\"],\n)\n");
  ASSERT_EQ(::chmod(file().c_str(), 0640), 0);
  ASSERT_TRUE(store_mods_list(install(), Ids{"a", "b"}));
  std::string once = contents();
  ASSERT_TRUE(store_mods_list(install(), Ids{"a", "b"}));
  EXPECT_EQ(contents(), once);
  struct stat st;
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // No temporary file is left beside it.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(file().parent_path())) entries++;
  EXPECT_EQ(entries, 1u);
}

TEST_F(EngineSettings, ReadingTheModSection) {
  auto none = read_mod_settings(install());
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, ModSettings{});

  write("#![enable(implicit_some)]\nModSettings(\n  mods_dir: \"~/mods\",\n  iso_path: Some(\"x\"),\n  video: (w: 1, h: [2]),\n  mods: [\"a\"],\n  video: 3,\n)");
  auto s = read_mod_settings(install());
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->mods_dir, "~/mods");
  EXPECT_EQ(s->mods, Ids{"a"});

  write("(mods_dir: None, mods_dir: None)");
  auto dup = read_mod_settings(install());
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().text(), "cannot read " + name() + ": duplicate field `mods_dir` at line 1 column 18");

  write("(mods: []) trailing");
  EXPECT_FALSE(read_mod_settings(install()));

  write("(mods: [\"\xff\"])");
  auto bad = read_mod_settings(install());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "cannot read " + name() + ": stream did not contain valid UTF-8");
  // A settings file that cannot be read is an error: the sample is not tried.
  write_text(settings_example_path(install()), "(mods: [\"s\"])");
  EXPECT_FALSE(read_mod_settings(install()));
  EXPECT_FALSE(store_mods_list(install(), Ids{}));
  fs::remove(file());
  fs::create_directory(file());
  auto dir = read_settings_text(install());
  ASSERT_FALSE(dir);
  EXPECT_TRUE(dir.error().text().starts_with("cannot read " + name() + ": ")) << dir.error().text();
}

TEST_F(EngineSettings, SetIsoPathReplacesTheFieldsValueKeepingTheRestOfItsLine) {
  write("(\r\n        iso_path: None, // old\r\n    fps: 60,\r\n    iso_path: Some(\"second\"),\r\n)");
  ASSERT_TRUE(set_iso_path(install(), "/games/Halvory (USA).iso"));
  EXPECT_EQ(contents(),
            "(\n        iso_path: Some(\"/games/Halvory (USA).iso\"), // old\n    fps: 60,\n    iso_path: Some(\"second\"),\n)\n");
}

// Each file is either edited with every other byte kept (line ends aside,
// for the disc edit) or refused with the file left as it was.
struct EditCase {
  const char* name;
  std::string before;
  std::optional<std::string> after;  // none: refused
};

TEST_F(EngineSettings, DiscEditsChangeOnlyTheFieldsValue) {
  const EditCase cases[] = {
      {"other fields on its line", "(\n    iso_path: None, mods: [\"hd-textures\"],\n)\n",
       "(\n    iso_path: Some(\"/d.iso\"), mods: [\"hd-textures\"],\n)\n"},
      {"the struct closes on its line", "(\n    fps: 60,\n    iso_path: None)",
       "(\n    fps: 60,\n    iso_path: Some(\"/d.iso\"))\n"},
      {"a value over several lines", "(\n    iso_path: Some(\n        \"/old.iso\",\n    ),\n    fps: 60,\n)\n",
       "(\n    iso_path: Some(\"/d.iso\"),\n    fps: 60,\n)\n"},
      {"a commented-out line first", "(\n    /*\n    iso_path: Some(\"/x.iso\"),\n    */\n    iso_path: None,\n)\n",
       "(\n    /*\n    iso_path: Some(\"/x.iso\"),\n    */\n    iso_path: Some(\"/d.iso\"),\n)\n"},
      {"a raw string value", "(\n    iso_path: Some(r#\"C:\\old \"disc\"\"#), // here\n)\n",
       "(\n    iso_path: Some(\"/d.iso\"), // here\n)\n"},
      {"after another field on its line", "(\n    fps: 60, iso_path: None,\n)\n",
       "(\n    fps: 60,\n    iso_path: Some(\"/d.iso\"),\n)\n"},
      {"only in strings, characters and nested structs",
       "(\n    motd: \"iso_path: None\",\n    c: '(',\n    video: (\n        iso_path: None,\n    ),\n)\n",
       "(\n    iso_path: Some(\"/d.iso\"),\n    motd: \"iso_path: None\",\n    c: '(',\n    video: (\n        iso_path: None,\n    ),\n)\n"},
      {"CRLF line ends", "(\r\n    iso_path: None,\r\n)", "(\n    iso_path: Some(\"/d.iso\"),\n)\n"},
      {"a non-ASCII key ending in the name", "(\n    \xc3\xa9iso_path: None,\n)\n",
       "(\n    iso_path: Some(\"/d.iso\"),\n    \xc3\xa9iso_path: None,\n)\n"},
      // Refused: the root `(` shares its line and the only `(` alone on a
      // line is a nested struct's.
      {"root not alone on its line", "ModSettings(\n    video:\n    (\n        w: 1,\n    ),\n)\n", std::nullopt},
      // Refused: making the line ends line feeds would change a text value.
      {"a line end inside a text", "(\r\n    motd: \"two\r\nlines\",\r\n    iso_path: None,\r\n)\r\n", std::nullopt},
      {"a field without a value", "(\n    iso_path: ,\n)\n", std::nullopt},
      {"a result that does not read", "(\n    iso_path: None,\n    broken: [,\n)\n", std::nullopt},
      {"another struct name", "Other(\n    iso_path: None,\n)\n", std::nullopt},
      // Refused: where the old value ends cannot be told, so no guess may
      // take the next field with it.
      {"a key where the value should be", "(\n    iso_path: mods: [\"a\"],\n)\n", std::nullopt},
      {"a value that is no term", "(\n    iso_path: ; mods: [\"a\"],\n)\n", std::nullopt},
  };
  for (const auto& c : cases) {
    write(c.before);
    auto st = set_iso_path(install(), "/d.iso");
    if (c.after) {
      ASSERT_TRUE(st) << c.name << ": " << st.error().text();
      EXPECT_EQ(contents(), *c.after) << c.name;
      // The reader takes the field the edit wrote, where its line begins with it.
      EXPECT_EQ(read_iso_path(contents()), "/d.iso") << c.name;
    } else {
      EXPECT_FALSE(st) << c.name;
      EXPECT_EQ(contents(), c.before) << c.name;
    }
  }
}

// Wherever the field stands, the disc the edit writes is the disc the line
// reader gives back, and every other field keeps its value.
TEST_F(EngineSettings, TheWrittenDiscIsTheDiscReadBack) {
  const EditCase cases[] = {
      {"on the root's line, first", "(iso_path: None, mods: [\"a\"])",
       "(\n    iso_path: Some(\"/d.iso\"), mods: [\"a\"])\n"},
      {"at the root's end", "ModSettings(mods: [\"a\"], iso_path: None)",
       "ModSettings(mods: [\"a\"],\n    iso_path: Some(\"/d.iso\"))\n"},
      {"after a comment", "(\n    mods: [\"a\"],\n    /* the disc */ iso_path: None,\n)\n",
       "(\n    mods: [\"a\"],\n    /* the disc */\n    iso_path: Some(\"/d.iso\"),\n)\n"},
      {"comments between key and value", "(\n    iso_path /* a */ : // b\n        None,\n    mods: [\"a\"],\n)\n",
       "(\n    /* a */\n    // b\n    iso_path: Some(\"/d.iso\"),\n    mods: [\"a\"],\n)\n"},
      {"its value on the next line", "(\n    iso_path:\n        None,\n    mods: [\"a\"],\n)\n",
       "(\n    iso_path: Some(\"/d.iso\"),\n    mods: [\"a\"],\n)\n"},
      {"a raw key", "(\n    r#iso_path: None, mods: [\"a\"],\n)\n",
       "(\n    iso_path: Some(\"/d.iso\"), mods: [\"a\"],\n)\n"},
      {"Windows line ends, on a shared line", "(mods: [\"a\"],\r\n  fps: 60, iso_path: None,\r\n)\r\n",
       "(mods: [\"a\"],\n  fps: 60,\n    iso_path: Some(\"/d.iso\"),\n)\n"},
      // Brackets that do not match end the old value at its line's end; the
      // field then ends its line with a comma.
      {"mismatched brackets", "(\n    iso_path: Some((\n    mods: [\"a\"],\n)\n",
       "(\n    iso_path: Some(\"/d.iso\"),\n    mods: [\"a\"],\n)\n"},
      {"mismatched brackets on one line", "(\n    iso_path: Some(\"/old.iso\"],\n    mods: [\"a\"],\n)\n",
       "(\n    iso_path: Some(\"/d.iso\"),\n    mods: [\"a\"],\n)\n"},
      // A value written without its comma ends where it is whole: the next
      // field is not part of it, and the edit puts the comma in.
      {"no comma, the next field on the next line", "(\n    iso_path: None\n    mods: [\"a\"],\n)\n",
       "(\n    iso_path: Some(\"/d.iso\"),\n    mods: [\"a\"],\n)\n"},
      {"no comma, the next field on its line", "(iso_path: None mods: [\"a\"])",
       "(\n    iso_path: Some(\"/d.iso\"), mods: [\"a\"])\n"},
      {"no comma after a value over two lines",
       "(\n    iso_path: Some(\n        \"/old.iso\") // old\n    mods: [\"a\"],\n)\n",
       "(\n    iso_path: Some(\"/d.iso\"), // old\n    mods: [\"a\"],\n)\n"},
      {"no comma, a list then a field", "(\n    iso_path: [1, 2] mods: [\"a\"],\n)\n",
       "(\n    iso_path: Some(\"/d.iso\"), mods: [\"a\"],\n)\n"},
  };
  for (const auto& c : cases) {
    write(c.before);
    auto st = set_iso_path(install(), "/d.iso");
    ASSERT_TRUE(st) << c.name << ": " << st.error().text();
    EXPECT_EQ(contents(), *c.after) << c.name;
    EXPECT_EQ(read_iso_path(contents()), "/d.iso") << c.name;
    EXPECT_EQ(read_enabled_mods(install()).value_or(Ids{}), Ids{"a"}) << c.name;
  }
}

// A broken value's edit stays on its line: what stands after it is kept,
// and the broken text is refused as a whole.
TEST_F(EngineSettings, ABrokenValueIsReplacedOnlyToItsLinesEnd) {
  const std::string broken = "(\n    iso_path: None(,\n    mods: ],\n)\n";
  auto replaced = replace_iso_path(broken, "Some(\"/d.iso\")");
  ASSERT_TRUE(replaced) << replaced.error().text();
  EXPECT_EQ(*replaced, "(\n    iso_path: Some(\"/d.iso\"),\n    mods: ],\n)\n");
  write(broken);
  EXPECT_FALSE(set_iso_path(install(), "/d.iso"));
  EXPECT_EQ(contents(), broken);
}

// The line reader is the reader of record: a value it would not give back is
// never written, even when the notation reads it.
TEST_F(EngineSettings, ADiscTheLineReaderCannotGiveBackIsRefused) {
  auto edited = edit_iso_path("(\n    iso_path: None,\n)\n", "/a\nb.iso", "settings.ron");
  ASSERT_FALSE(edited);
  EXPECT_EQ(edited.error().text(), "settings.ron: the edit did not read back");
}

TEST_F(EngineSettings, ModsEditsSkipEveryKindOfStringCharacterAndComment) {
  const EditCase cases[] = {
      {"a raw string holding a mods key", "(\n    motd: r#\"say \"mods: [1]\" here\"#,\n    mods: [\"old\"],\n)\n",
       "(\n    motd: r#\"say \"mods: [1]\" here\"#,\n    mods: [\n        \"a\",\n    ],\n)\n"},
      {"a key ending in mods after a non-ASCII letter", "(\n    \xc3\xa9mods: [\"x\"],\n)\n",
       "(\n    mods: [\n        \"a\",\n    ],\n    \xc3\xa9mods: [\"x\"],\n)\n"},
      {"character literals", "(\n    open: '(',\n    quote: '\"',\n    mods: [],\n)\n",
       "(\n    open: '(',\n    quote: '\"',\n    mods: [\n        \"a\",\n    ],\n)\n"},
      {"nested block comments", "(\n    /* outer /* mods: [1] */ mods: [2] */\n    mods: [],\n)\n",
       "(\n    /* outer /* mods: [1] */ mods: [2] */\n    mods: [\n        \"a\",\n    ],\n)\n"},
      {"brackets in raw and byte strings in the list", "(mods: [r\"]\", b\"]\", br#\"]\"#, '['])",
       "(mods: [\n        \"a\",\n    ])"},
      {"a raw identifier key", "(\n    r#mods: [\"old\"],\n)\n", "(\n    r#mods: [\n        \"a\",\n    ],\n)\n"},
      // Refused: a file the reader cannot read is not made readable by
      // guessing where its list was.
      {"an unterminated raw string", "(\n    motd: r#\"open,\n    mods: [],\n)\n", std::nullopt},
  };
  for (const auto& c : cases) {
    write(c.before);
    auto st = store_mods_list(install(), Ids{"a"});
    if (c.after) {
      ASSERT_TRUE(st) << c.name << ": " << st.error().text();
      EXPECT_EQ(contents(), *c.after) << c.name;
      EXPECT_EQ(*read_enabled_mods(install()), Ids{"a"}) << c.name;
    } else {
      EXPECT_FALSE(st) << c.name;
      EXPECT_EQ(contents(), c.before) << c.name;
    }
  }
}

TEST_F(EngineSettings, SetIsoPathInsertsAfterTheOpeningLine) {
  write("// settings\n  (  \r\nfps: 60,\n)\n");
  ASSERT_TRUE(set_iso_path(install(), "/d.iso"));
  EXPECT_EQ(contents(), "// settings\n  (  \n    iso_path: Some(\"/d.iso\"),\nfps: 60,\n)\n");
  fs::remove(file());
  ASSERT_TRUE(set_iso_path(install(), "/d.iso"));
  EXPECT_EQ(contents(), "(\n    iso_path: Some(\"/d.iso\"),\n)\n");
}

TEST_F(EngineSettings, SetIsoPathRefusals) {
  const std::string named = "ModSettings(\n    fps: 60,\n)\n";
  write(named);
  auto st = set_iso_path(install(), "/d.iso");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), name() + " is not a settings file the launcher can edit");
  EXPECT_EQ(contents(), named);

  const std::string plain = "(\n    iso_path: None,\n)\n";
  write(plain);
  for (const char* bad : {"/games/a\nfps: 1.iso", "/games/a\rb.iso", "/games/\x1b.iso", "/games/\xc2\x85.iso"}) {
    auto refused = set_iso_path(install(), bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_NE(refused.error().text().find("holds a control character"), std::string::npos);
    EXPECT_EQ(contents(), plain);
  }
}

TEST_F(EngineSettings, BackslashesAndQuotesRoundTripThroughReadIsoPath) {
  write("(\n    iso_path: None,\n)\n");
  const std::string paths[] = {"/games/back\\slash \"quoted\".iso", "C:\\Games\\Halvory.iso", "/games/\xc3\xa9 disc.iso"};
  for (const auto& p : paths) {
    ASSERT_TRUE(set_iso_path(install(), p));
    EXPECT_EQ(read_iso_path(contents()), p);
  }
  EXPECT_EQ(contents(), "(\n    iso_path: Some(\"/games/\xc3\xa9 disc.iso\"),\n)\n");
  ASSERT_TRUE(set_iso_path(install(), "/a\\b\"c"));
  EXPECT_EQ(contents(), "(\n    iso_path: Some(\"/a\\\\b\\\"c\"),\n)\n");
}

TEST_F(EngineSettings, ReadIsoPathRules) {
  struct Case {
    const char* text;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"(\n  iso_path: Some(\"/a.iso\"), // c\n)", "/a.iso"},
      {"(\r\n\tiso_path:Some(\"x\")\r\n)", "x"},
      {"(\n  iso_path: None,\n  iso_path: Some(\"/b\"),\n)", std::nullopt},
      {"(\n  iso_path: Some(\"C:\\\\G\\\\a.iso\"),\n)", "C:\\G\\a.iso"},
      {"(\n  iso_path: Some(\"C:\\G\\a.iso\"),\n)", "C:Ga.iso"},
      {"(\n  iso_path: Some(\"\"),\n)", ""},
      {"(\n  iso_path: Some(\"open\n)", std::nullopt},
      {"(\n  iso_path: Some(\"ends\\", std::nullopt},
      {"(\n  x: 1, iso_path: Some(\"a\"),\n)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_iso_path(c.text), c.value) << c.text;
}

TEST_F(EngineSettings, ConcurrentEditsLoseNothing) {
  write("(\n    iso_path: None,\n    mods: [],\n)\n");
  constexpr int kWriters = 8;
  constexpr int kRounds = 4;
  std::vector<std::thread> threads;
  for (int t = 0; t < kWriters; t++) {
    threads.emplace_back([this, t] {
      for (int r = 0; r < kRounds; r++) {
        std::string id = std::string("m") + std::to_string(t) + "-" + std::to_string(r);
        auto st = update_mods_list(install(), [&](const Ids& current) -> Result<Ids> {
          Ids next = current;
          next.push_back(id);
          return next;
        });
        ASSERT_TRUE(st) << st.error().text();
        ASSERT_TRUE(set_iso_path(install(), "/disc-" + std::to_string(t) + ".iso"));
      }
    });
  }
  for (auto& t : threads) t.join();
  auto mods = read_enabled_mods(install());
  ASSERT_TRUE(mods);
  EXPECT_EQ(mods->size(), static_cast<size_t>(kWriters * kRounds));
  auto iso = read_iso_path(contents());
  ASSERT_TRUE(iso);
  EXPECT_TRUE(iso->starts_with("/disc-"));
}

TEST_F(EngineSettings, UpdateModsListStopsOnTheChangersError) {
  write("(mods: [\"a\"])");
  auto st = update_mods_list(install(), [](const Ids& current) -> Result<Ids> {
    EXPECT_EQ(current, Ids{"a"});
    return fail("no such mod");
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "no such mod");
  EXPECT_EQ(contents(), "(mods: [\"a\"])");
}

}  // namespace
}  // namespace mv

namespace mv {
namespace {

// The player's own settings file may be dense (long lists of numbers): the
// value cap that guards texts from outside must not lock its mods list.
TEST_F(EngineSettings, ADenseSettingsFileIsStillEdited) {
  std::string dense = "(\n    key_table: [";
  for (int i = 0; i < 100000; i++) dense += "0,";
  dense += "],\n    mods: [],\n)\n";
  write(dense);
  ASSERT_FALSE(ron::parse(dense)) << "the same text from outside is refused";
  auto stored = store_mods_list(install(), Ids{"a"});
  ASSERT_TRUE(stored) << stored.error().text();
  auto mods = read_enabled_mods(install());
  ASSERT_TRUE(mods) << mods.error().text();
  EXPECT_EQ(*mods, Ids{"a"});
  ASSERT_TRUE(set_iso_path(install(), "/discs/game.iso"));
  EXPECT_EQ(read_iso_path(contents()), "/discs/game.iso");
}


// Another launcher's edit holds the lock file in the launcher's own folder of
// the install: each edit waits for it to end and then starts from the file
// as that edit left it, so neither change is lost.
TEST_F(EngineSettings, EveryEditWaitsForAnotherLaunchersEdit) {
  struct Case {
    const char* name;
    std::function<Status()> edit;
    std::string expected;
  };
  const Case cases[] = {
      {"store_mods_list", [&] { return store_mods_list(install(), Ids{"mine"}); },
       "(\n    iso_path: Some(\"/theirs.iso\"),\n    mods: [\n        \"mine\",\n    ],\n)\n"},
      {"update_mods_list",
       [&] {
         return update_mods_list(install(), [](const Ids& current) -> Result<Ids> {
           Ids next = current;
           next.push_back("mine");
           return next;
         });
       },
       "(\n    iso_path: Some(\"/theirs.iso\"),\n    mods: [\n        \"theirs\",\n        \"mine\",\n    ],\n)\n"},
      {"set_iso_path", [&] { return set_iso_path(install(), "/mine.iso"); },
       "(\n    iso_path: Some(\"/mine.iso\"),\n    mods: [\"theirs\"],\n)\n"},
  };
  const fs::path lock_file = install() / ".marrowvane" / "settings.ron.lock";
  for (const Case& c : cases) {
    write("(\n    iso_path: None,\n    mods: [],\n)\n");
    auto theirs = try_lock_file(lock_file, LockWait::Never);
    ASSERT_TRUE(theirs && *theirs) << c.name;
    std::atomic<bool> done = false;
    std::thread mine([&] {
      auto edited = c.edit();
      EXPECT_TRUE(edited) << c.name << ": " << edited.error().text();
      done = true;
    });
    // The other launcher's edit, while this one waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done) << c.name;
    write("(\n    iso_path: Some(\"/theirs.iso\"),\n    mods: [\"theirs\"],\n)\n");
    theirs->reset();
    mine.join();
    EXPECT_EQ(contents(), c.expected) << c.name;
    EXPECT_FALSE(fs::exists(lock_file)) << c.name;
  }
}

// The address space of this process, in bytes (VmSize).
uint64_t address_space() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// A dense settings file is read, edited and read back within a small
// multiple of its size: a child process whose address space may grow by
// 128 MiB at most turns a mod on in an 8 MB file of `1,` values, then sets
// the disc path. (A sanitizer's shadow memory does not fit such a limit.)
TEST_F(EngineSettings, ADenseSettingsFileIsEditedInASmallMultipleOfItsSize) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer reserves more address space than the limit allows";
#endif
  std::string dense = "(\n    iso_path: None,\n    mods: [],\n    samples: [";
  while (dense.size() < 8'000'000) dense += "1,";
  dense += "],\n)\n";
  write(dense);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = address_space() + (128u << 20);
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    bool ok = false;
    try {
      ok = update_mods_list(install(), [](const Ids&) -> Result<Ids> { return Ids{"a"}; }) &&
           set_iso_path(install(), "/discs/game.iso") && read_enabled_mods(install()).value_or(Ids{}) == Ids{"a"};
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::string now = contents();
  EXPECT_EQ(read_iso_path(now), "/discs/game.iso");
  EXPECT_NE(now.find("    mods: [\n        \"a\",\n    ],\n    samples: [1,1,1,"), std::string::npos);
  EXPECT_EQ(now.size(), dense.size() + std::string(" Some(\"/discs/game.iso\")\n        \"a\",\n    ").size() -
                            std::string(" None").size());
}

// The read-back still tells an edit that changed anything else, however far
// down in a field the launcher does not read.
TEST_F(EngineSettings, TheReadBackSeesAChangeDeepInAnotherField) {
  std::string text = "(\n    deep: [(a: 1, b: [Some(\"x\")])],\n    mods: [],\n)\n";
  auto edited = edit_mods_list(text, Ids{"m"}, "f");
  ASSERT_TRUE(edited) << edited.error().text();
  // The same edit, then a change elsewhere: what the read-back must refuse.
  for (std::string changed : {"Some(\"y\")", "None", "Some(\"x\"), 1"}) {
    std::string broken = text;
    broken.replace(broken.find("Some(\"x\")"), 9, changed);
    ASSERT_TRUE(ron::outline(broken, {})) << broken;
    auto before = ron::outline(text, ron::OutlineRules{{}, "mods"});
    auto after = ron::outline(broken, ron::OutlineRules{{}, "mods"});
    ASSERT_TRUE(before && after);
    EXPECT_NE(before->fingerprint, after->fingerprint) << changed;
  }
}

}  // namespace
}  // namespace mv
