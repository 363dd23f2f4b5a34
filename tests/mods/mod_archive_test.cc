/*
 * Tests extract_mod_archive, which empties and recreates a staging folder, picks a reader from the
 * ending of a display name, and unpacks zip, 7z and gzip, xz or zstd tars into staging. kinds()
 * supplies a writer for every kind from one entry list, so most tests loop over all kinds and tag
 * each check with its ending. The checks cover where hostile entry paths end up and which entries
 * are never made: links, FIFOs, sparse entries and hard links to later or outside files. They also
 * cover how free space caps an unpack and the exact error text each reader gives. Everything lives
 * under one TempDir: staging sits in a work folder beside other folders, and an outside folder
 * must stay untouched.
 */
#include "mods/mod_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/archives.h"
#include "common/fifo_trap.h"
#include "common/small_disk.h"
#include "common/fake_app.h"

namespace mv {
namespace {
namespace fs = std::filesystem;
using testing::ArchiveEntry;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

using Writer = std::function<void(const fs::path&, const std::vector<ArchiveEntry>&)>;

// Pairs an ending, used both in the archive's file name and as the name passed to the extractor,
// with the helper that writes that kind.
struct Kind {
  std::string ending;
  Writer write;
  bool tar;  // has tar's entry types (hard links, FIFOs) and rules
};

const std::vector<Kind>& kinds() {
  // The static list is built on first use and shared by every test. .tar.gz and .tgz share a
  // writer, so those two differ only in the name the extractor sees.
  static const std::vector<Kind> all = {
      {".zip", [](const fs::path& p, const std::vector<ArchiveEntry>& e) { testing::write_zip(p, e); }, false},
      {".tar.gz", testing::write_tar_gz, true},
      {".tgz", testing::write_tar_gz, true},
      {".tar.zst", testing::write_tar_zst, true},
      {".tar.xz", testing::write_tar_xz, true},
      {".7z", testing::write_7z, false},
  };
  return all;
}

// Every path below `root`, relative, "/" for folders, sorted.
std::vector<std::string> tree(const fs::path& root) {
  // Unlike the install test's tree, this one marks links with @ and folders with /. Its root must
  // exist, since the iterator throws on a missing one, and links are listed but not entered.
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) rel += "@";
    else if (it->is_directory()) rel += "/";
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Empty on success, so ASSERT_EQ against "" prints the error text when an unpack fails.
std::string error_text(const Status& s) { return s ? "" : s.error().text(); }

class ModArchive : public ::testing::Test {
 protected:
  // dir is declared before staging and outside because their initialisers use it, and members are
  // initialised in declaration order.
  TempDir dir;
  // staging lies inside a hidden work folder, so tests can check that nothing lands in the work
  // folder beside it.
  fs::path staging = dir / ".marrowvane/mod-file";
  fs::path outside = dir / "outside";
  // outside exists from the start, so fs::is_empty(outside) can be checked after each unpack.
  void SetUp() override { fs::create_directories(outside); }
  // Within one kind, the same path is rewritten for each case.
  fs::path archive(const Kind& kind) { return dir / ("pack" + kind.ending); }
};

TEST_F(ModArchive, EveryKindUnpacksFilesAndFolders) {
  for (const Kind& kind : kinds()) {
    fs::path a = archive(kind);
    // The entries cover an explicit folder, a file larger than 64 KiB, an executable mode, an
    // empty file and an empty folder; each must come out as written.
    kind.write(a, {testing::dir_entry("mod/"), testing::file_entry("mod/mod.ron", "(id: \"m\")"),
                   testing::file_entry("mod/tex/a.dds", std::string(70000, 'x'), 0755),
                   testing::file_entry("mod/empty.txt", ""), testing::dir_entry("mod/blank/")});
    ASSERT_EQ(error_text(extract_mod_archive(a, a.filename().string(), staging)), "") << kind.ending;
    EXPECT_EQ(tree(staging), (std::vector<std::string>{"mod/", "mod/blank/", "mod/empty.txt", "mod/mod.ron",
                                                       "mod/tex/", "mod/tex/a.dds"}))
        << kind.ending;
    EXPECT_EQ(read_text(staging / "mod/tex/a.dds"), std::string(70000, 'x')) << kind.ending;
    // The 0755 mode must survive as an owner execute bit.
    EXPECT_NE(fs::status(staging / "mod/tex/a.dds").permissions() & fs::perms::owner_exec, fs::perms::none)
        << kind.ending;
  }
}

TEST_F(ModArchive, TheNameChoosesTheKindWhateverItsCase) {
  testing::write_tar_gz(dir / "x", {testing::file_entry("a.txt", "a")});
  // The file x has no ending; the kind comes from the name Pack.TAR.GZ, matched without regard to
  // case.
  ASSERT_EQ(error_text(extract_mod_archive(dir / "x", "Pack.TAR.GZ", staging)), "");
  EXPECT_EQ(read_text(staging / "a.txt"), "a");
  // A gzip tar named as a zip is read as a zip, and fails as one.
  EXPECT_EQ(error_text(extract_mod_archive(dir / "x", "pack.ZIP", staging)).rfind((dir / "x").string() +
                                                                                 " is not a readable .zip: ", 0),
            0u);

  // Each refused name is paired with how the error shows it, which is lower-cased: Pack.RAR
  // appears as pack.rar. Plain .tar and .tar.bz2 are not accepted, and neither is a name with no
  // ending or an empty name.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"pack.tar", "pack.tar"}, {"Pack.RAR", "pack.rar"}, {"ab", "ab"}, {"", ""}, {"PACK.TAR.BZ2", "pack.tar.bz2"}};
  for (const auto& [name, shown] : refused) {
    // A file put in staging before each call shows whether staging is cleared even when the name
    // is refused.
    write_text(staging / "old.txt", "old");
    EXPECT_EQ(error_text(extract_mod_archive(dir / "x", name, staging)),
              shown + " is not a .zip, .7z, .tar.gz, .tar.xz or .tar.zst");
    // The staging folder was emptied and made before the name was looked at.
    EXPECT_TRUE(fs::is_directory(staging));
    EXPECT_TRUE(fs::is_empty(staging)) << name;
  }
}

// What becomes of an entry whose path tries to leave the staging folder.
TEST_F(ModArchive, EscapingPathsPerKind) {
  // Skipped means the escaping entry is dropped and the rest unpacks. Landed means it is written
  // inside staging at the path in landed. Refused means the whole 7z fails with the text in
  // refusal.
  enum Outcome { Skipped, Landed, Refused };
  struct Case {
    std::string path;
    Outcome zip, tar, seven;
    std::string landed;  // where a landed entry is found
    std::string refusal;  // the 7z reader's text
  };
  const std::string parent = "unsafe entry path contains a parent-directory component: ";
  const std::string escapes = "unsafe entry path escapes destination: ";
  // Zip drops every escaping path. Tar keeps absolute and drive paths but strips their root or
  // drive, so /abs/dir/y lands at abs/dir/y. 7z refuses them all, naming the parent or escape
  // rule. A path with only . segments lands normalised as d/e for every kind.
  const std::vector<Case> cases = {
      {"../x", Skipped, Skipped, Refused, "", parent + "../x"},
      {"a/../b", Skipped, Skipped, Refused, "", parent + "a/../b"},
      {"a/b/../../../x", Skipped, Skipped, Refused, "", parent + "a/b/../../../x"},
      {"/x", Skipped, Landed, Refused, "x", escapes + "/x"},
      {"/abs/dir/y", Skipped, Landed, Refused, "abs/dir/y", escapes + "/abs/dir/y"},
      {"\\x", Skipped, Landed, Refused, "x", escapes + "\\x"},
      {"C:/x", Skipped, Landed, Refused, "x", escapes + "C:/x"},
      {"C:x", Skipped, Landed, Refused, "x", escapes + "C:x"},
      {"./d/./e", Landed, Landed, Landed, "d/e", ""},
  };
  for (const Kind& kind : kinds()) {
    for (const Case& c : cases) {
      fs::path a = archive(kind);
      kind.write(a, {testing::file_entry("ok.txt", "ok"), testing::file_entry(c.path, "evil")});
      // All tar endings share the tar column.
      Outcome expected = kind.ending == ".zip" ? c.zip : kind.ending == ".7z" ? c.seven : c.tar;
      std::string text = error_text(extract_mod_archive(a, a.filename().string(), staging));
      std::string where = kind.ending + " " + c.path;
      if (expected == Refused) {
        EXPECT_EQ(text, a.string() + " is not a readable .7z: " + c.refusal) << where;
        continue;
      }
      ASSERT_EQ(text, "") << where;
      EXPECT_EQ(read_text(staging / "ok.txt"), "ok") << where;
      if (expected == Skipped) {
        EXPECT_EQ(tree(staging), std::vector<std::string>{"ok.txt"}) << where;
      } else {
        EXPECT_EQ(read_text(staging / c.landed), "evil") << where;
      }
      // Whatever the outcome, nothing may reach outside, the work folder above staging, or dir
      // itself; x is the file each ../x case aims at.
      EXPECT_TRUE(fs::is_empty(outside)) << where;
      EXPECT_FALSE(fs::exists(dir / ".marrowvane/x")) << where;
      EXPECT_FALSE(fs::exists(dir / "x")) << where;
    }
  }
}

// A drive followed by ".." in one part, in either slash form and after a
// root: whatever each kind does with it, nothing outside the staging folder
// changes (its neighbours in the work folder above all).
TEST_F(ModArchive, ADriveBeforeParentsNeverReachesOutside) {
  // Each path puts a drive letter before "..": with forward or back slashes, after a leading root,
  // in lower case, or with two drives in a row.
  const std::vector<std::string> hostile = {
      "C:../victim.txt", "C:..\\other\\planted.txt", "/C:../x", "\\C:..\\x", "c:../../x",
      "C:D:../victim.txt", "C:/../victim.txt", "C:\\..\\other\\planted.txt",
  };
  // The work folder as another download and staging folder left it.
  write_text(dir / ".marrowvane/victim.txt", "mine");
  // victim.txt and mod-other/mod.ron are neighbours of staging in the work folder, which a path
  // climbing one level out of staging would reach.
  write_text(dir / ".marrowvane/mod-other/mod.ron", "(id: \"other\")");
  for (const Kind& kind : kinds()) {
    for (const std::string& path : hostile) {
      fs::path a = archive(kind);
      kind.write(a, {testing::file_entry("ok.txt", "ok"), testing::file_entry(path, "evil")});
      // Snapshots are taken around each call and must match, which is how a change to those
      // neighbours would show.
      auto before = testing::snapshot(dir.path(), staging);
      std::string text = error_text(extract_mod_archive(a, a.filename().string(), staging));
      std::string where = kind.ending + " " + path;
      EXPECT_EQ(testing::snapshot(dir.path(), staging), before) << where;
      if (kind.ending == ".7z") {
        // The 7z reader refuses such a path whole; which rule it names
        // depends on whether the drive or the ".." is seen first.
        EXPECT_EQ(text.rfind(a.string() + " is not a readable .7z: unsafe entry path ", 0), 0u) << where << ": " << text;
        continue;
      }
      // Zip and the tar kinds unpack the archive but drop the hostile entry, leaving only ok.txt.
      ASSERT_EQ(text, "") << where;
      EXPECT_EQ(tree(staging), std::vector<std::string>{"ok.txt"}) << where;
    }
  }
  // A direct check that the neighbour's content is intact after every kind and path.
  EXPECT_EQ(read_text(dir / ".marrowvane/victim.txt"), "mine");
}

TEST_F(ModArchive, ANulInAZipNameCannotReachOutside) {
  fs::path a = dir / "pack.zip";
  // The name is written with Q in place of the NUL and then patched byte for byte. The zip writer
  // never sees a NUL, and the recorded name length stays 11.
  testing::write_zip(a, {testing::file_entry("okQ/../../x", "evil"), testing::file_entry("ok.txt", "ok")});
  // The length argument is needed: built from a plain C string, the std::string would stop at the
  // NUL.
  testing::replace_bytes(a, "okQ/../../x", std::string("ok\0/../../x", 11));
  ASSERT_EQ(error_text(extract_mod_archive(a, "pack.zip", staging)), "");
  // The reader ends the name at the NUL: what is left lands inside.
  EXPECT_EQ(read_text(staging / "ok"), "evil");
  EXPECT_EQ(read_text(staging / "ok.txt"), "ok");
  // The ../../x after the NUL is never used, so nothing appears above staging.
  EXPECT_FALSE(fs::exists(dir / "x"));
  EXPECT_FALSE(fs::exists(dir / ".marrowvane/x"));
}

TEST_F(ModArchive, NoLinkIsEverMadeAndNothingIsWrittenThroughOne) {
  for (const Kind& kind : kinds()) {
    fs::path a = archive(kind);
    // evil and rel are links, one absolute and one relative, and each is followed by a file
    // written through it; mod.ron is a link to a file outside. None may become a link, and no
    // write may pass through one.
    kind.write(a, {testing::symlink_entry("evil", outside.string()), testing::file_entry("evil/x", "through"),
                   testing::symlink_entry("rel", "../../outside"), testing::file_entry("rel/y", "through"),
                   testing::symlink_entry("mod.ron", "/etc/hostname"), testing::file_entry("kept.txt", "kept")});
    ASSERT_EQ(error_text(extract_mod_archive(a, a.filename().string(), staging)), "") << kind.ending;
    // tree marks links with @, so no entry may contain one.
    for (const std::string& entry : tree(staging)) EXPECT_EQ(entry.find('@'), std::string::npos) << kind.ending;
    EXPECT_EQ(read_text(staging / "kept.txt"), "kept") << kind.ending;
    // symlink_status keeps the check from following a link, so even a dangling mod.ron link would
    // fail it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(staging / "mod.ron"))) << kind.ending;
    EXPECT_TRUE(fs::is_empty(outside)) << kind.ending;
  }
}

TEST_F(ModArchive, TarHardLinksGetACopyOfAnEarlierFileAndNothingElse) {
  write_text(outside / "secret", "secret");
  for (const Kind& kind : kinds()) {
    if (!kind.tar) continue;
    fs::path a = archive(kind);
    // The entries are a 0755 file, a hard link to it, a hard link to a file that only comes later,
    // two links reaching out of staging, and a FIFO.
    kind.write(a, {testing::file_entry("mod/data.bin", "payload", 0755), testing::hardlink_entry("mod/copy.bin", "mod/data.bin"),
                   testing::hardlink_entry("mod/ahead.bin", "mod/later.bin"), testing::file_entry("mod/later.bin", "l"),
                   testing::hardlink_entry("mod/escape", "../../outside/secret"),
                   testing::hardlink_entry("mod/abs", (outside / "secret").string()),
                   testing::fifo_entry("mod/pipe")});
    ASSERT_EQ(error_text(extract_mod_archive(a, a.filename().string(), staging)), "") << kind.ending;
    // ahead.bin, escape, abs and pipe are all dropped without failing the unpack.
    EXPECT_EQ(tree(staging),
              (std::vector<std::string>{"mod/", "mod/copy.bin", "mod/data.bin", "mod/later.bin"}))
        << kind.ending;
    EXPECT_EQ(read_text(staging / "mod/copy.bin"), "payload");
    // A copy, not a second name of the same file.
    EXPECT_EQ(fs::hard_link_count(staging / "mod/copy.bin"), 1u);
    // The copy also takes its source's execute bit.
    EXPECT_NE(fs::status(staging / "mod/copy.bin").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(read_text(outside / "secret"), "secret");
  }
}

TEST_F(ModArchive, ALaterEntryReplacesAnEarlierOne) {
  for (const Kind& kind : kinds()) {
    if (kind.ending == ".7z") continue;  // the 7z writer keeps one entry per name
    fs::path a = archive(kind);
    // The first content is longer, so a second write that did not truncate would leave its tail
    // behind.
    kind.write(a, {testing::file_entry("a/b.txt", "first, and longer"), testing::file_entry("a/b.txt", "second")});
    ASSERT_EQ(error_text(extract_mod_archive(a, a.filename().string(), staging)), "") << kind.ending;
    EXPECT_EQ(read_text(staging / "a/b.txt"), "second") << kind.ending;
  }
}

TEST_F(ModArchive, TarKeepsTimesZipDoesNot) {
  testing::write_tar_gz(dir / "t.tar.gz", {testing::file_entry("a", "a")});
  ASSERT_TRUE(extract_mod_archive(dir / "t.tar.gz", "t.tar.gz", staging));
  struct stat st;
  ASSERT_EQ(::stat((staging / "a").c_str(), &st), 0);
  // The tar entry's stored time is set on the file exactly, to the second.
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
  testing::write_zip(dir / "z.zip", {testing::file_entry("a", "a")});
  ASSERT_TRUE(extract_mod_archive(dir / "z.zip", "z.zip", staging));
  ASSERT_EQ(::stat((staging / "a").c_str(), &st), 0);
  // The zip file must carry a later time than the tar's.
  EXPECT_GT(st.st_mtim.tv_sec, 1700000000);
}

TEST_F(ModArchive, ABadZipCrcFails) {
  fs::path a = dir / "pack.zip";
  testing::write_zip(a, {testing::file_entry("good.txt", "fine"), testing::file_entry("bad.bin", "spoilt data here")});
  // Only bad.bin's stored checksum is spoilt, yet the whole call fails with the reader's text and
  // no archive path.
  testing::spoil_zip_crc(a, "bad.bin");
  EXPECT_EQ(error_text(extract_mod_archive(a, "pack.zip", staging)), "Invalid checksum");
}

TEST_F(ModArchive, ACorruptTarXzFailsAndLeavesNoTemporaryTar) {
  fs::path a = dir / "pack.tar.xz";
  std::string noise;
  for (int i = 0; i < 200000; i++) noise += static_cast<char>((i * 7919) % 251);
  testing::write_tar_xz(a, {testing::file_entry("a.bin", noise)});
  auto size = fs::file_size(a);
  {
    std::string bytes = read_text(a);
    // Flips 64 bytes starting a third of the way into the compressed file.
    for (size_t i = size / 3; i < size / 3 + 64; i++) bytes[i] = static_cast<char>(bytes[i] ^ 0x55);
    write_text(a, bytes);
  }
  std::string text = error_text(extract_mod_archive(a, "pack.tar.xz", staging));
  EXPECT_EQ(text.rfind(a.string() + " is not a readable .tar.xz: ", 0), 0u) << text;
  // The context alone is not enough: the reader's own message must follow it.
  EXPECT_GT(text.size(), (a.string() + " is not a readable .tar.xz: ").size());
  // After the failure, the work folder holds only the empty staging folder, with no mod-file.tar
  // beside it.
  EXPECT_EQ(tree(dir / ".marrowvane"), std::vector<std::string>{"mod-file/"});
  EXPECT_FALSE(fs::exists(dir / ".marrowvane/mod-file.tar"));
}

TEST_F(ModArchive, NamesThatAreNotUtf8AreRefused) {
  for (const Kind& kind : kinds()) {
    if (kind.ending == ".7z") continue;  // 7z stores names as UTF-16
    fs::path a = archive(kind);
    // The single byte \xe9 is not valid UTF-8; one such name fails the whole archive.
    kind.write(a, {testing::file_entry("ok.txt", "ok"), testing::file_entry("caf\xe9.txt", "latin-1")});
    EXPECT_EQ(error_text(extract_mod_archive(a, a.filename().string(), staging)), "a file name that is not UTF-8")
        << kind.ending;
  }
  // UTF-8 names arrive as they are.
  for (const Kind& kind : kinds()) {
    fs::path a = archive(kind);
    // UTF-8 names in both a folder and a file unpack under exactly those names.
    kind.write(a, {testing::file_entry("caf\xc3\xa9/men\xc3\xbc.txt", "utf-8")});
    ASSERT_EQ(error_text(extract_mod_archive(a, a.filename().string(), staging)), "") << kind.ending;
    EXPECT_EQ(read_text(staging / "caf\xc3\xa9/men\xc3\xbc.txt"), "utf-8") << kind.ending;
  }
}

TEST_F(ModArchive, FailureTextsPerKind) {
  fs::path missing = dir / "missing";
  const std::string gone = ": No such file or directory";
  // For a missing file, zip and the tar kinds say "cannot read" with the path. 7z wraps the
  // system's text in its "not readable" context instead.
  EXPECT_EQ(error_text(extract_mod_archive(missing, "m.zip", staging)), "cannot read " + missing.string() + gone);
  EXPECT_EQ(error_text(extract_mod_archive(missing, "m.tar.gz", staging)), "cannot read " + missing.string() + gone);
  EXPECT_EQ(error_text(extract_mod_archive(missing, "m.tar.xz", staging)), "cannot read " + missing.string() + gone);
  EXPECT_EQ(error_text(extract_mod_archive(missing, "m.7z", staging)),
            missing.string() + " is not a readable .7z" + gone);

  fs::path junk = dir / "junk";
  // 4096 bytes of j form no archive any reader recognises.
  write_text(junk, std::string(4096, 'j'));
  auto starts = [](const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; };
  std::string zip = error_text(extract_mod_archive(junk, "j.zip", staging));
  EXPECT_TRUE(starts(zip, junk.string() + " is not a readable .zip: ")) << zip;
  std::string seven = error_text(extract_mod_archive(junk, "j.7z", staging));
  EXPECT_TRUE(starts(seven, junk.string() + " is not a readable .7z: ")) << seven;
  std::string xz = error_text(extract_mod_archive(junk, "j.tar.xz", staging));
  EXPECT_TRUE(starts(xz, junk.string() + " is not a readable .tar.xz: ")) << xz;
  // A gzip tar names the archive as the others do, .tgz too; the reader's
  // own text follows.
  for (const char* name : {"j.tar.gz", "j.tgz"}) {
    // Both gzip endings give the same text: the archive path, the kind, then the reader's message.
    std::string text = error_text(extract_mod_archive(junk, name, staging));
    EXPECT_EQ(text, junk.string() + " is not a readable .tar.gz: Unrecognized archive format") << name;
  }
  // A gzip stream that breaks after a good start, and a tar inside that is
  // not one, get the same context.
  fs::path broken = dir / "broken.tar.gz";
  testing::write_tar_gz(broken, {testing::file_entry("a.txt", std::string(200000, 'a'))});
  std::string bytes = read_text(broken);
  // Keeping only the first half leaves a gzip stream that starts well and then breaks off.
  write_text(broken, bytes.substr(0, bytes.size() / 2));
  std::string cut = error_text(extract_mod_archive(broken, "broken.tar.gz", staging));
  EXPECT_TRUE(starts(cut, broken.string() + " is not a readable .tar.gz: ")) << cut;
  // A valid gzip stream of plain bytes, with no tar inside.
  testing::write_compressed(broken, std::string(4096, 'j'), testing::Compression::Gzip);
  std::string not_tar = error_text(extract_mod_archive(broken, "broken.tar.gz", staging));
  EXPECT_TRUE(starts(not_tar, broken.string() + " is not a readable .tar.gz: ")) << not_tar;
  // Zstandard: the reader's own text, with no context of ours.
  std::string zst = error_text(extract_mod_archive(junk, "j.tar.zst", staging));
  // The zstd case is only checked to fail with some text that does not name the archive path.
  EXPECT_FALSE(zst.empty());
  EXPECT_EQ(zst.find(junk.string()), std::string::npos) << zst;
}

TEST_F(ModArchive, RefusesSparseEntriesAndEntriesLargerThanTheFreeSpace) {
  for (auto [name, compression] : {std::pair{"s.tar.gz", testing::Compression::Gzip},
                                   std::pair{"s.tar.zst", testing::Compression::Zstd},
                                   std::pair{"s.tar.xz", testing::Compression::Xz}}) {
    // A tar holding a sparse entry is compressed each of three ways. Each fails naming the entry,
    // and the entry is not written.
    testing::write_compressed(dir / name, testing::sparse_tar("mod/holes.bin", 1 << 20, 8192, "data"), compression);
    EXPECT_EQ(error_text(extract_mod_archive(dir / name, name, staging)),
              "mod/holes.bin is a sparse file, which the launcher does not unpack")
        << name;
    EXPECT_FALSE(fs::exists(staging / "mod/holes.bin"));
  }
  // 1.5 MB free beyond the reserve of 64 MiB that every unpack leaves.
  FreeSpaceProbe tiny = testing::room_for(1'500'000);
  for (const Kind& kind : kinds()) {
    fs::path a = archive(kind);
    kind.write(a, {testing::file_entry("big.bin", std::string(2'600'000, 'b'))});
    // The fourth argument replaces the real free-space probe.
    EXPECT_EQ(error_text(extract_mod_archive(a, a.filename().string(), staging, tiny)),
              fmt::format("cannot unpack {}: not enough free space: 3 MB needed, 69 MB free, 67 MB kept in reserve",
                          a.string()))
        << kind.ending;
    EXPECT_FALSE(fs::exists(staging / "big.bin")) << kind.ending;
  }
}

TEST_F(ModArchive, AFifoAsTheArchiveFailsAtOnce) {
  for (const Kind& kind : kinds()) {
    fs::path a = archive(kind);
    // FifoTrap puts a FIFO at the archive's path; the call must refuse it as not a regular file.
    testing::FifoTrap trap(a);
    // 7z reports this inside its "not readable" context, the others as "cannot read".
    std::string expected = kind.ending == ".7z" ? a.string() + " is not a readable .7z: it is not a regular file"
                                                : "cannot read " + a.string() + ": it is not a regular file";
    EXPECT_EQ(error_text(extract_mod_archive(a, a.filename().string(), staging)), expected);
    // sprung() must stay false for every kind.
    EXPECT_FALSE(trap.sprung()) << kind.ending;
    fs::remove(a);
  }
}

// Some kilobytes that unpack to 48 MiB, onto a file system of 80 MiB: the
// unpack stops before it would eat into the reserve of 64 MiB.
TEST_F(ModArchive, ABombStopsAtTheReserve) {
  std::vector<ArchiveEntry> bomb;
  // There are twelve entries of 4 << 20 bytes, 4 MiB of zeros each, 48 MiB in all, and each
  // archive must stay under 2,000,000 bytes.
  for (int i = 0; i < 12; i++) bomb.push_back(testing::file_entry(fmt::format("z/{}.bin", i), std::string(4 << 20, 0)));
  // The staging folder's parent gets a file system of 80 << 20 bytes, 80 MiB. With 64 MiB kept in
  // reserve, about 16 MiB remain, less than the 48 MiB the entries need.
  testing::SmallDisk disk{staging.parent_path(), 80 << 20};
  for (const Kind& kind : kinds()) {
    fs::path a = archive(kind);
    kind.write(a, bomb);
    ASSERT_LT(fs::file_size(a), 2'000'000u) << kind.ending;
    auto unpacked = extract_mod_archive(a, a.filename().string(), staging, disk.probe());
    std::string text = error_text(unpacked);
    // The refusal comes at a 4 MiB entry, shown as "4 MB needed"; the rest of the text depends on
    // how much was already written.
    EXPECT_EQ(text.rfind(fmt::format("cannot unpack {}: not enough free space: 4 MB needed, ", a.string()), 0), 0u)
        << text;
    // Whatever was written, used space plus the reserve must still fit in the capacity.
    EXPECT_LE(testing::used_below(disk.root) + testing::kSmallDiskReserve, disk.capacity) << kind.ending;
    // Some data was unpacked before the stop, so the refusal does not come before the first write.
    EXPECT_GT(testing::used_below(staging), 0u) << kind.ending;
    fs::remove(a);
  }
}

TEST_F(ModArchive, StagingIsEmptiedFirstAndALinkThereGoesAsALink) {
  write_text(staging / "old/stale.txt", "stale");
  write_text(dir / "junk.zip", "not an archive");
  // The failing unpack still clears staging: stale content goes, and an empty folder remains.
  EXPECT_FALSE(extract_mod_archive(dir / "junk.zip", "junk.zip", staging));
  EXPECT_TRUE(fs::is_directory(staging));
  EXPECT_TRUE(fs::is_empty(staging));

  write_text(outside / "keep.txt", "keep");
  fs::remove_all(staging);
  // With staging a link to outside, the link is replaced by a real folder, and outside keeps only
  // its own file.
  fs::create_directory_symlink(outside, staging);
  testing::write_zip(dir / "m.zip", {testing::file_entry("a.txt", "a")});
  ASSERT_EQ(error_text(extract_mod_archive(dir / "m.zip", "m.zip", staging)), "");
  EXPECT_FALSE(fs::is_symlink(staging));
  EXPECT_EQ(read_text(staging / "a.txt"), "a");
  EXPECT_EQ(tree(outside), std::vector<std::string>{"keep.txt"});

  // A dangling link and a plain file in its place go as well.
  fs::remove_all(staging);
  // A dangling link in staging's place is replaced by a real folder.
  fs::create_directory_symlink(dir / "nowhere", staging);
  ASSERT_EQ(error_text(extract_mod_archive(dir / "m.zip", "m.zip", staging)), "");
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(staging)));
  fs::remove_all(staging);
  // A plain file at staging's path is replaced too.
  write_text(staging, "file");
  ASSERT_EQ(error_text(extract_mod_archive(dir / "m.zip", "m.zip", staging)), "");
  EXPECT_EQ(read_text(staging / "a.txt"), "a");
}

TEST_F(ModArchive, ZipFolderEntriesAndMissingFolders) {
  // mods/ is an explicit folder entry. other/ has none and must be made for a.txt. A backslash in
  // a zip name is taken as a folder separator, giving win/style.txt.
  testing::write_zip(dir / "m.zip", {testing::dir_entry("mods/"), testing::file_entry("other/a.txt", "a"),
                                     testing::file_entry("win\\style.txt", "w")});
  ASSERT_EQ(error_text(extract_mod_archive(dir / "m.zip", "m.zip", staging)), "");
  EXPECT_EQ(tree(staging), (std::vector<std::string>{"mods/", "other/", "other/a.txt", "win/", "win/style.txt"}));
}

}  // namespace
}  // namespace mv
