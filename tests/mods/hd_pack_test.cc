/*
 * Tests the HD texture pack import: which entry names count as textures, where each lands, the
 * generated manifest text, and import_hd_pack run end to end against an install in a temporary
 * folder. The HdPackImport fixture writes a settings.ron naming mods as the mods folder and
 * enabling x, and each test feeds a zip or folder, then checks the files under mods/hd-textures,
 * the manifest, the enabled list and the exact error text. Failure cases also check that neither
 * textures nor .textures.new is left behind. The swap tests show that a previous textures tree
 * survives failed imports and renames broken off halfway.
 */
#include "mods/hd_pack.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/archives.h"
#include "common/fake_app.h"
#include "common/fifo_trap.h"
#include "common/small_disk.h"
#include "formats/engine_settings.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using testing::file_entry;
using testing::read_text;
using testing::symlink_entry;
using testing::TempDir;
using testing::write_text;
using testing::write_zip;
using List = std::vector<std::string>;

// Shared tail of every success message; imported(3) gives "Imported 3" followed by this text.
constexpr std::string_view kDone = " HD textures. The game converts them on its next start, which takes a while once.";

std::string imported(int n) { return fmt::format("Imported {}{}", n, kDone); }

// Every file below `dir`, relative and sorted.
List files(const fs::path& dir) {
  List out;
  // A missing folder yields an empty list instead of an iterator error.
  if (!fs::exists(fs::symlink_status(dir))) return out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    // The iterator does not follow links into folders, so a link is listed as one entry even when
    // it points at a folder, while real folders are left out and only files and links remain.
    if (!it->is_directory() || it->is_symlink()) out.push_back(fs::relative(it->path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(HdPack, TextureNames) {
  struct Case {
    std::string name;
    bool texture;
  };
  // By these cases a texture is two or three dash-separated hex groups ending in .dds or .png in
  // any letter case, folders in front being ignored; a 17-digit first group is refused where 16
  // digits pass, as are four groups, an empty group, a non-hex letter, other endings, no ending
  // and a trailing slash.
  const Case cases[] = {
      {"12ab-34cd.dds", true},
      {"12AB-34CD.PNG", true},
      {"0-1-2.png", true},
      {"dir/sub/12ab-34cd.dDs", true},
      {"0123456789abcdef-1.dds", true},
      {"12ab.dds", false},
      {"1-2-3-4.dds", false},
      {"x1-2.dds", false},
      {"0123456789abcdef0-1.dds", false},
      {"12ab-34cd.jpg", false},
      {"12ab-.dds", false},
      {"-12ab.dds", false},
      {"12ab-34cd", false},
      {"12ab-34cd.dds/", false},
      {"12ab-34\xff.dds", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_texture_file(c.name), c.texture) << c.name;
}

TEST(HdPack, PlacesAfterTheLastReplacements) {
  struct Case {
    std::string rel;
    std::string placed;
  };
  // Keeps what follows the last component named replacements in any letter case; with none the
  // whole path stays, and replacementsx does not count because the whole component must match.
  const Case cases[] = {
      {"pack/textures/QXUS-40518/replacements/ui/1-2.dds", "ui/1-2.dds"},
      {"pack/Replacements/1-2.dds", "1-2.dds"},
      {"REPLACEMENTS/a/replacements/b/1-2.dds", "b/1-2.dds"},
      {"pack/ui/1-2.dds", "pack/ui/1-2.dds"},
      {"1-2.dds", "1-2.dds"},
      {"replacementsx/1-2.dds", "replacementsx/1-2.dds"},
  };
  for (const Case& c : cases) EXPECT_EQ(texture_place(c.rel), c.placed) << c.rel;
}

TEST(HdPack, ManifestBytes) {
  // The first argument becomes api_version; in the source path each backslash is doubled and each
  // quote gets a backslash in front, so Packs, backslash, quote becomes Packs followed by two
  // backslashes, a backslash and a quote.
  EXPECT_EQ(hd_pack_manifest_text("0.10.1", "/home/p/Packs\\\"x\".zip"),
            "(\n"
            "    id: \"hd-textures\",\n"
            "    name: \"HD textures (PCSX2 replacement pack)\",\n"
            "    version: \"1.0.0\",\n"
            "    api_version: \"0.10.1\",\n"
            "    description: Some(\"Imported from /home/p/Packs\\\\\\\"x\\\".zip\"),\n"
            ")\n");
}

class HdPackImport : public ::testing::Test {
 protected:
  HdPackImport() {
    folders_.profile = dir_ / "home";
    folders_.roaming_data = dir_ / "data";
    folders_.temp = dir_ / "tmp";
    // The settings enable x only, which the refusal tests compare enabled() against.
    write_text(settings_ron_path(install()), "(\n    mods_dir: Some(\"mods\"),\n    mods: [\"x\"],\n)\n");
  }
  fs::path install() { return dir_ / "Ostrel"; }
  fs::path mods() { return install() / "mods"; }
  fs::path pack() { return mods() / "hd-textures"; }
  List enabled() { return *read_enabled_mods(install()); }
  Result<std::string> run(const fs::path& source) { return import_hd_pack(install(), folders_, source); }
  void add_mod(std::string_view id, std::string_view api) {
    // A minimal manifest whose api_version feeds the generated pack manifest, as
    // ZipKeepsOnlyTexturesAfterReplacements shows.
    write_text(mods() / std::string(id) / "mod.ron",
               fmt::format("(id: \"{}\", name: \"{}\", version: \"1.0.0\", api_version: \"{}\")", id, id, api));
  }

  TempDir dir_;
  Folders folders_;
};

TEST_F(HdPackImport, ZipKeepsOnlyTexturesAfterReplacements) {
  fs::path zip = dir_ / "pack.ZIP";
  // Entries with a replacements folder keep what follows it and other/cc-dd.dds keeps its whole
  // path, while readme.txt and photo.jpg have no texture name and are dropped, so three are
  // imported.
  write_zip(zip, {file_entry("pack/textures/QXUS-40518/replacements/ui/aa-bb.dds", "1"),
                  file_entry("pack/textures/QXUS-40518/replacements/0-1-2.png", "2"),
                  file_entry("other/cc-dd.dds", "3"), file_entry("pack/readme.txt", "r"),
                  file_entry("pack/photo.jpg", "j")});
  add_mod("a", "0.2.0");
  add_mod("b", "0.10.1");
  add_mod("c", "not a version");
  auto r = run(zip);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, imported(3));
  EXPECT_EQ(files(pack() / "textures"), (List{"0-1-2.png", "other/cc-dd.dds", "ui/aa-bb.dds"}));
  EXPECT_EQ(read_text(pack() / "textures" / "ui" / "aa-bb.dds"), "1");
  // 0.10.1 is chosen: compared part by part it beats 0.2.0, which a text comparison would rank
  // higher, and "not a version" is passed over.
  EXPECT_EQ(read_text(pack() / "mod.ron"), hd_pack_manifest_text("0.10.1", zip.string()));
  EXPECT_EQ(files(pack()), (List{"mod.ron", "textures/0-1-2.png", "textures/other/cc-dd.dds", "textures/ui/aa-bb.dds"}));
  // The pack is put first in the enabled list, ahead of x.
  EXPECT_EQ(enabled(), (List{"hd-textures", "x"}));
}

TEST_F(HdPackImport, ZipLinksAndClimbingNamesAreSkipped) {
  fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  fs::path zip = dir_ / "pack.zip";
  // The link entries do not arrive as links and no file is written through them, the entry
  // climbing with .. and the absolute one are skipped, so only 33-44.dds and the file under link
  // are imported: two.
  write_zip(zip, {symlink_entry("replacements/link", outside.string()),
                  file_entry("replacements/link/aa-bb.dds", "through the link"),
                  symlink_entry("replacements/cc-dd.dds", "/etc/passwd"),
                  file_entry("replacements/../../ee-ff.dds", "climbs"), file_entry("/abs/11-22.dds", "root"),
                  file_entry("replacements/33-44.dds", "kept")});
  auto r = run(zip);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, imported(2));
  EXPECT_EQ(files(pack() / "textures"), (List{"33-44.dds", "link/aa-bb.dds"}));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(pack() / "textures" / "link")));
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(dir_ / "ee-ff.dds"));
}

TEST_F(HdPackImport, AFailedImportKeepsThePreviousOne) {
  fs::path first = dir_ / "first.zip";
  write_zip(first, {file_entry("replacements/aa-bb.dds", "old")});
  ASSERT_TRUE(run(first));
  // A manifest of the player's own replaces the generated one, so the re-import below can show it
  // is kept.
  write_text(pack() / "mod.ron", "(id: \"hd-textures\", name: \"mine\", version: \"2.0.0\")");
  const std::string before = read_text(settings_ron_path(install()));

  fs::path empty = dir_ / "empty.zip";
  write_zip(empty, {file_entry("readme.txt", "r"), file_entry("x.jpg", "j")});
  auto r = run(empty);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            empty.string() + " holds no PCSX2 replacement textures (<hash>.dds or <hash>.png)");
  // The empty archive fails and the first import's tree is left as it was.
  EXPECT_EQ(files(pack()), (List{"mod.ron", "textures/aa-bb.dds"}));
  EXPECT_EQ(read_text(pack() / "textures" / "aa-bb.dds"), "old");

  fs::path broken = dir_ / "broken.zip";
  write_text(broken, "this is no zip archive at all, just text of some length");
  r = run(broken);
  ASSERT_FALSE(r);
  // rfind at position 0 only checks that the text starts with this prefix, leaving the rest of the
  // message free.
  EXPECT_EQ(r.error().text().rfind(broken.string() + " is not a readable .zip: ", 0), 0u) << r.error().text();
  EXPECT_EQ(files(pack()), (List{"mod.ron", "textures/aa-bb.dds"}));
  // A failed import leaves settings.ron byte for byte unchanged.
  EXPECT_EQ(read_text(settings_ron_path(install())), before);

  // A re-import replaces every texture and keeps the player's manifest.
  fs::path second = dir_ / "second.zip";
  write_zip(second, {file_entry("replacements/cc-dd.dds", "new")});
  r = run(second);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, imported(1));
  // Only the new texture remains; aa-bb.dds from the first import is gone.
  EXPECT_EQ(files(pack()), (List{"mod.ron", "textures/cc-dd.dds"}));
  EXPECT_EQ(read_text(pack() / "mod.ron"), "(id: \"hd-textures\", name: \"mine\", version: \"2.0.0\")");
}

TEST_F(HdPackImport, FolderCopiesEverythingCountsTextures) {
  fs::path source = dir_ / "Pack";
  // For a folder, the copy starts at the replacements subfolder and takes every file there,
  // readme.txt too, while only the two texture names are counted; the .dds beside QXUS-40518 lies
  // outside it and is not copied.
  fs::path sub = source / "QXUS-40518" / "replacements";
  write_text(sub / "aa-bb.dds", "1");
  write_text(sub / "ui" / "cc-dd.png", "2");
  write_text(sub / "readme.txt", "r");
  write_text(source / "outside-the-sub-folder.dds", "x");
  fs::create_directories(mods() / "generated-materials");
  auto r = run(source);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, imported(2));
  EXPECT_EQ(files(pack() / "textures"), (List{"aa-bb.dds", "readme.txt", "ui/cc-dd.png"}));
  // The manifest names the replacements folder as the source, and with no readable mod manifest
  // the api_version is 0.1.0.
  EXPECT_EQ(read_text(pack() / "mod.ron"), hd_pack_manifest_text("0.1.0", sub.string()));
  // generated-materials, which exists in the mods folder, ends up enabled after x.
  EXPECT_EQ(enabled(), (List{"hd-textures", "x", "generated-materials"}));
}

TEST_F(HdPackImport, RefusalsLeaveNothing) {
  struct Case {
    std::string name;
    fs::path source;
    std::string error;
  };
  write_text(dir_ / "pack.7z", "7z");
  write_text(dir_ / "notes" / "readme.txt", "r");
  const Case cases[] = {
      {"missing", dir_ / "nowhere", "cannot open " + (dir_ / "nowhere").string() + ": No such file or directory"},
      {"other kind", dir_ / "pack.7z", (dir_ / "pack.7z").string() + " is not a .zip or a folder"},
      {"no textures", dir_ / "notes",
       fs::canonical(dir_ / "notes").string() + " holds no PCSX2 replacement textures (<hash>.dds or <hash>.png)"},
  };
  for (const Case& c : cases) {
    auto r = run(c.source);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.error) << c.name;
    EXPECT_FALSE(fs::exists(pack() / "textures")) << c.name;
    EXPECT_FALSE(fs::exists(pack() / ".textures.new")) << c.name;
    // Each refusal leaves neither folder behind and x alone enabled.
    EXPECT_EQ(enabled(), (List{"x"})) << c.name;
  }
}

TEST_F(HdPackImport, ASourceHoldingThePackFolderIsRefused) {
  write_text(mods() / "somewhere" / "aa-bb.dds", "1");
  // Each of these contains where mods/hd-textures goes, so the copy would take in its own
  // destination; all are refused though the pack folder does not exist yet.
  for (const fs::path& source : {mods(), install(), dir_.path()}) {
    auto r = run(source);
    ASSERT_FALSE(r) << source;
    EXPECT_NE(r.error().text().find("holds the texture pack's own folder"), std::string::npos) << r.error().text();
  }
  // The pack folder itself is refused too, once it exists.
  fs::create_directories(pack());
  write_text(pack() / "aa-bb.dds", "1");
  EXPECT_FALSE(run(pack()));
  EXPECT_FALSE(fs::exists(pack() / "textures"));
}

TEST_F(HdPackImport, TexturesAsALinkKeepsItsTarget) {
  fs::path elsewhere = dir_ / "elsewhere";
  write_text(elsewhere / "keep.dds", "mine");
  fs::create_directories(pack());
  // textures starts as a link to a folder elsewhere; the import replaces the link itself with a
  // real folder, leaves the target's file alone and leaves no .textures.old.
  fs::create_directory_symlink(elsewhere, pack() / "textures");
  fs::path zip = dir_ / "pack.zip";
  write_zip(zip, {file_entry("aa-bb.dds", "1")});
  ASSERT_TRUE(run(zip));
  EXPECT_FALSE(fs::is_symlink(pack() / "textures"));
  EXPECT_EQ(files(pack() / "textures"), (List{"aa-bb.dds"}));
  EXPECT_EQ(read_text(elsewhere / "keep.dds"), "mine");
  EXPECT_FALSE(fs::exists(fs::symlink_status(pack() / ".textures.old")));
}

TEST_F(HdPackImport, NotEnoughSpaceFailsBeforeWriting) {
  fs::path zip = dir_ / "pack.zip";
  write_zip(zip, {file_entry("aa-bb.dds", std::string(4096, 'x'))});
  // A 4096-byte texture against room_for(100) is refused before .textures.new or textures is
  // written.
  auto r = import_hd_pack(install(), folders_, zip, testing::room_for(100));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("not enough free space"), std::string::npos) << r.error().text();
  EXPECT_FALSE(fs::exists(pack() / ".textures.new"));
  EXPECT_FALSE(fs::exists(pack() / "textures"));
}

TEST_F(HdPackImport, AFifoAsThePackFailsAtOnce) {
  // A name ending in .zip and a bare name get the same non-regular-file error, and the trap must
  // report that it was not sprung.
  for (std::string name : {"pack.zip", "pack"}) {
    fs::path fifo = dir_ / name;
    testing::FifoTrap trap(fifo);
    auto r = run(fifo);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().text(), fifo.string() + " is not a .zip or a folder: it is not a regular file");
    EXPECT_FALSE(trap.sprung()) << name;
    EXPECT_FALSE(fs::exists(pack() / ".textures.new"));
  }
}

// The folder copy keeps the reserve like every unpack: a folder larger than
// the room beside it is not copied at all, and the previous import stays.
TEST_F(HdPackImport, AFolderLargerThanTheFreeSpaceIsNotCopied) {
  fs::path folder = dir_ / "Pack";
  // 3,000,000 plus 2,000,000 bytes, which the error shows as 5 MB needed; room_for(4'000'000) is
  // refused and room_for(6'000'000) fits.
  write_text(folder / "aa-bb.dds", std::string(3'000'000, 'x'));
  write_text(folder / "sub" / "cc-dd.png", std::string(2'000'000, 'y'));
  write_text(pack() / "textures" / "old-0.dds", "old");
  auto r = import_hd_pack(install(), folders_, folder, testing::room_for(4'000'000));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            fmt::format("cannot copy {}: not enough free space: 5 MB needed, 71 MB free, 67 MB kept in reserve",
                        fs::canonical(folder).string()));
  EXPECT_FALSE(fs::exists(pack() / ".textures.new"));
  // The previous import's texture stays after the refusal.
  EXPECT_EQ(read_text(pack() / "textures" / "old-0.dds"), "old");
  // With the room there, it is copied.
  auto fits = import_hd_pack(install(), folders_, folder, testing::room_for(6'000'000));
  ASSERT_TRUE(fits) << fits.error().text();
  EXPECT_EQ(*fits, imported(2));
}

// A folder picked by mistake (the player's home, say) holds many files and
// no texture: it is refused before any of it is copied, on a small disk as
// on a large one, and nothing is written, not even the pack folder.
TEST_F(HdPackImport, AFolderWithoutTexturesIsRefusedBeforeItIsCopied) {
  fs::path home = dir_ / "player";
  // Twenty files of 100,000 bytes and a png whose name is no hash: 2,000,000 bytes with no texture
  // at all.
  for (int i = 0; i < 20; i++) write_text(home / "docs" / fmt::format("{}.txt", i), std::string(100'000, 'd'));
  write_text(home / "photo.png", "not named by a hash");
  // The same refusal is expected with room for 100,000 bytes and for 1 << 30 bytes, so the missing
  // textures are found before any size check decides.
  for (uint64_t room : {uint64_t{100'000}, uint64_t{1} << 30}) {
    SCOPED_TRACE(room);
    auto r = import_hd_pack(install(), folders_, home, testing::room_for(room));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              fs::canonical(home).string() + " holds no PCSX2 replacement textures (<hash>.dds or <hash>.png)");
    EXPECT_FALSE(fs::exists(pack()));
    EXPECT_EQ(enabled(), (List{"x"}));
  }
}

// Level i of a chain of folders outside the source holds the texture
// "{i}-0.dds" and two links to level i + 1 (and one back to the top), so
// following every link would copy level i 2^i times.
void linked_levels(const fs::path& source, const fs::path& store, int levels) {
  write_text(source / "0-0.dds", "0");
  for (int i = 1; i <= levels; i++) write_text(store / std::to_string(i) / fmt::format("{}-0.dds", i), "t");
  for (int i = 0; i < levels; i++) {
    // Level 0 is the source itself; levels 1 to levels live under store.
    fs::path here = i == 0 ? source : store / std::to_string(i);
    fs::create_directory_symlink(store / std::to_string(i + 1), here / "a");
    fs::create_directory_symlink(store / std::to_string(i + 1), here / "b");
    // top in every level leads back to the source, so a walk following it would start over.
    fs::create_directory_symlink(source, here / "top");
  }
}

// The last components of `paths`, sorted.
List names(const List& paths) {
  List out;
  for (const std::string& p : paths) out.push_back(fs::path(p).filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(HdPackImport, ALinkedFolderIsCopiedAndCountedOnce) {
  constexpr int kLevels = 10;
  fs::path source = dir_ / "Linked";
  linked_levels(source, dir_ / "store", kLevels);
  List expected;
  // One name per level, 0-0.dds through 10-0.dds: eleven in all.
  for (int i = 0; i <= kLevels; i++) expected.push_back(fmt::format("{}-0.dds", i));
  std::sort(expected.begin(), expected.end());

  auto counted = count_textures(source);
  ASSERT_TRUE(counted) << counted.error().text();
  // Eleven textures: each level counted once despite two links to each next level and the links
  // back to the top.
  EXPECT_EQ(*counted, static_cast<uint64_t>(kLevels + 1));

  auto r = run(source);
  ASSERT_TRUE(r) << r.error().text();
  List copied = files(pack() / "textures");
  EXPECT_EQ(names(copied), expected);  // each real folder once, none through "top"
  // The count in the message equals the number of files actually copied.
  EXPECT_EQ(*r, imported(static_cast<int>(copied.size())));
}

TEST_F(HdPackImport, AnEntryThatCannotBeReadIsNamed) {
  struct Case {
    std::string name;
    std::string target;  // of the link "bad" in the source
    std::string cause;
  };
  write_text(dir_ / "plain.txt", "p");
  const Case cases[] = {
      {"dangling", (dir_ / "missing").string(), "No such file or directory"},
      {"a loop of links", "bad", "Too many levels of symbolic links"},
      {"through a file", (dir_ / "plain.txt" / "x").string(), "Not a directory"},
      {"a name too long", (dir_ / std::string(300, 'n')).string(), "File name too long"},
  };
  for (const Case& c : cases) {
    // &c - cases is the case's index, giving each case its own source folder.
    fs::path source = dir_ / ("src-" + std::to_string(&c - cases));
    write_text(source / "aa-bb.dds", "1");
    // In the loop case the relative target bad makes the link point at itself.
    fs::create_symlink(c.target, source / "bad");
    auto r = run(source);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), "cannot read " + (source / "bad").string() + ": " + c.cause) << c.name;
    auto n = count_textures(source);
    ASSERT_FALSE(n) << c.name;
    // count_textures fails on the same entry with the same text as the import.
    EXPECT_EQ(n.error().text(), r.error().text()) << c.name;
    EXPECT_FALSE(fs::exists(pack() / "textures")) << c.name;
    EXPECT_FALSE(fs::exists(pack() / ".textures.new")) << c.name;
  }
}

TEST_F(HdPackImport, APathThroughALinkLoopIsAnError) {
  // loop points at itself, so opening it or any path below it fails with too many levels of links;
  // run must return that as an error rather than throw.
  fs::create_directory_symlink(dir_ / "loop", dir_ / "loop");
  for (const fs::path& source : {dir_ / "loop", dir_ / "loop" / "pack.zip", dir_ / "loop" / "Pack"}) {
    Result<std::string> r = fail("not run");
    EXPECT_NO_THROW(r = run(source)) << source;
    ASSERT_FALSE(r) << source;
    EXPECT_EQ(r.error().text(), "cannot open " + source.string() + ": Too many levels of symbolic links");
  }
  // A 304-character name the system rejects as too long, again expected as an error result, not an
  // exception.
  fs::path long_name = dir_ / (std::string(300, 'p') + ".zip");
  Result<std::string> r = fail("not run");
  EXPECT_NO_THROW(r = run(long_name));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "cannot open " + long_name.string() + ": File name too long");
}

TEST_F(HdPackImport, ASourceInAFolderTheImportReplacesIsRefused) {
  fs::path zip = dir_ / "first.zip";
  write_zip(zip, {file_entry("replacements/aa-bb.dds", "first")});
  ASSERT_TRUE(run(zip));
  // What the player keeps in the pack's own folders.
  fs::path kept_zip = pack() / "textures" / "kept.zip";
  write_zip(kept_zip, {file_entry("cc-dd.dds", "kept")});
  write_text(pack() / ".textures.old" / "ee-ff.dds", "old");
  fs::create_directories(pack() / ".textures.new");
  write_zip(pack() / ".textures.new" / "new.zip", {file_entry("11-22.dds", "new")});
  fs::create_symlink(kept_zip, dir_ / "link.zip");
  fs::create_directory_symlink(pack() / ".textures.old", dir_ / "old-link");
  const fs::path real_pack = fs::canonical(pack());
  struct Case {
    fs::path source;
    fs::path shown;
    fs::path folder;
  };
  // shown is the canonical path of the source, so a link is reported by what it reaches, and
  // folder is the replaced folder holding it.
  const Case cases[] = {
      {kept_zip, real_pack / "textures" / "kept.zip", real_pack / "textures"},
      {dir_ / "link.zip", real_pack / "textures" / "kept.zip", real_pack / "textures"},
      {pack() / "textures", real_pack / "textures", real_pack / "textures"},
      {pack() / ".textures.old", real_pack / ".textures.old", real_pack / ".textures.old"},
      {dir_ / "old-link", real_pack / ".textures.old", real_pack / ".textures.old"},
      {pack() / ".textures.new" / "new.zip", real_pack / ".textures.new" / "new.zip", real_pack / ".textures.new"},
  };
  for (const Case& c : cases) {
    auto r = run(c.source);
    ASSERT_FALSE(r) << c.source;
    EXPECT_EQ(r.error().text(), c.shown.string() + " lies in " + c.folder.string() +
                                    ", which this import replaces; move it elsewhere first");
    // After each refusal every file in the pack stays where it was.
    EXPECT_EQ(files(pack()), (List{".textures.new/new.zip", ".textures.old/ee-ff.dds", "mod.ron", "textures/aa-bb.dds",
                                   "textures/kept.zip"}))
        << c.source;
  }
  // Moved elsewhere, the same zip imports.
  fs::rename(kept_zip, dir_ / "kept.zip");
  auto r = run(dir_ / "kept.zip");
  ASSERT_TRUE(r) << r.error().text();
  // Moved out, the zip imports, and textures, .textures.old and .textures.new all give way to the
  // single new texture.
  EXPECT_EQ(files(pack()), (List{"mod.ron", "textures/cc-dd.dds"}));
}

TEST_F(HdPackImport, ZipCountsEveryTextureEntry) {
  fs::path zip = dir_ / "pack.zip";
  // Two entries land at one place; the later one stays.
  write_zip(zip, {file_entry("a/replacements/aa-bb.dds", "a"), file_entry("b/replacements/aa-bb.dds", "b"),
                  file_entry("b/replacements/cc-dd.dds", "c")});
  auto r = run(zip);
  ASSERT_TRUE(r) << r.error().text();
  // Three entries are counted though only two files result.
  EXPECT_EQ(*r, imported(3));
  EXPECT_EQ(files(pack() / "textures"), (List{"aa-bb.dds", "cc-dd.dds"}));
  EXPECT_EQ(read_text(pack() / "textures" / "aa-bb.dds"), "b");
}

TEST_F(HdPackImport, AFailedSwapPutsThePreviousTexturesBack) {
  write_text(pack() / "textures" / "aa-bb.dds", "previous");
  // No filled tree to put in place: the second rename fails.
  auto swapped = swap_in_textures(pack());
  ASSERT_FALSE(swapped);
  EXPECT_EQ(files(pack()), (List{"textures/aa-bb.dds"}));

  // Left between the two renames (a crash), the previous tree comes back
  // at the next import instead of being deleted.
  fs::rename(pack() / "textures", pack() / ".textures.old");
  fs::path empty = dir_ / "empty.zip";
  write_zip(empty, {file_entry("readme.txt", "r")});
  // The empty zip fails, yet the tree left in .textures.old is moved back to textures with its
  // content.
  ASSERT_FALSE(run(empty));
  EXPECT_EQ(files(pack()), (List{"textures/aa-bb.dds"}));
  EXPECT_EQ(read_text(pack() / "textures" / "aa-bb.dds"), "previous");
}

TEST(HdPackCount, CountsTexturesAndFollowsLinksOnce) {
  TempDir dir;
  write_text(dir / "a" / "aa-bb.dds", "1");
  write_text(dir / "a" / "b" / "cc-dd.png", "2");
  write_text(dir / "a" / "b" / "readme.txt", "r");
  // loop leads from a/b back to a, so the count ends at 2 rather than going round; readme.txt is
  // not counted.
  fs::create_directory_symlink(dir / "a", dir / "a" / "b" / "loop");
  auto n = count_textures(dir / "a");
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 2u);
  auto missing = count_textures(dir / "none");
  ASSERT_FALSE(missing);
  // A missing root gives a "cannot read" error naming the path.
  EXPECT_EQ(missing.error().text(), "cannot read " + (dir / "none").string() + ": No such file or directory");
}

}  // namespace
}  // namespace mv
