/*
 * Tests the readers that turn a release archive into files in a staging folder. archive_entry_path
 * turns each entry name into a relative path or refuses it; unpack_tar_gz and unpack_zip write
 * entries under staging and return a map of relative path to SHA-256; strip_top_folder removes one
 * folder that every file shares. unpack_build ties these together: it recreates staging, picks the
 * reader by file name, strips, and refuses entries that would land in the install's .marrowvane
 * folder. Progress goes to a callback after each entry, and a failing Status from it stops the
 * reader; unpack_archive with UnpackRules adds a free-space probe.
 */
#include "releases/unpack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include <fmt/format.h>

#include "common/archives.h"
#include "common/fake_app.h"
#include "common/small_disk.h"
#include "support/sha256.h"

namespace mv {
namespace {
namespace fs = std::filesystem;
using testing::ArchiveEntry;
using testing::TempDir;

// Records every progress report.
struct Reports {
  // Each fraction passed in, in order; the callback always returns success, so it never stops an
  // unpack.
  std::vector<float> fractions;
  UnpackProgress fn() {
    // The lambda captures this, so the Reports object must outlive the unpack it is passed to; a
    // temporary Reports() lasts to the end of the call's full expression.
    return [this](float f) -> Status {
      fractions.push_back(f);
      return {};
    };
  }
};

mode_t mode_of(const fs::path& p) {
  // lstat reads a link's own mode instead of its target's.
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode;
}

mode_t current_umask() {
  // umask can only be read by setting it, so the old mask is put straight back.
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

// --- entry paths ---------------------------------------------------------------

struct PathCase {
  std::string input;
  std::optional<std::string> path;  // expected normal form
  std::string error;                // or the expected error ("" = none)
};

TEST(ArchiveEntryPath, NormalFormsSkipsAndRefusals) {
  // Backslashes become slashes, "." and empty parts vanish, a trailing slash goes, and a
  // drive-like part is accepted after the first part; a name that reduces to nothing comes back as
  // nullopt without an error. Refusals name the input as written.
  const std::vector<PathCase> cases = {
      {"a/b/c", "a/b/c", ""},
      {"a\\b\\c", "a/b/c", ""},
      {"./a//b/./c", "a/b/c", ""},
      {"dir/", "dir", ""},
      {"a/C:", "a/C:", ""},
      {"caf\xc3\xa9/menu", "caf\xc3\xa9/menu", ""},
      {".", std::nullopt, ""},
      {"./", std::nullopt, ""},
      {"", std::nullopt, ""},
      {"../x", std::nullopt, "../x leaves the archive"},
      {"a/../b", std::nullopt, "a/../b leaves the archive"},
      {"/x", std::nullopt, "/x leaves the archive"},
      {"\\x", std::nullopt, "\\x leaves the archive"},
      {"//server/share/x", std::nullopt, "//server/share/x leaves the archive"},
      {"C:/x", std::nullopt, "C:/x leaves the archive"},
      {"C:x", std::nullopt, "C:x leaves the archive"},
      {"./C:/x", std::nullopt, "./C:/x leaves the archive"},
      {"bad\xff/x", std::nullopt, "a file name that is not UTF-8"},
      {"../bad\xff", std::nullopt, "../bad\xef\xbf\xbd leaves the archive"},
      {"bad\xff/../x", std::nullopt, "a file name that is not UTF-8"},
  };
  // Where a name has two problems, the one met first decides: "../bad\xff" fails on the climb,
  // with the bad byte replaced in the message, while "bad\xff/../x" fails on the encoding.
  for (const auto& c : cases) {
    auto r = archive_entry_path(c.input);
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.input;
      EXPECT_EQ(r.error().text(), c.error) << c.input;
    } else {
      ASSERT_TRUE(r) << c.input << ": " << r.error().text();
      EXPECT_EQ(*r, c.path) << c.input;
    }
  }
}

// What is left once a root or a drive is dropped gets every check a path of
// its own gets: a ".." there climbs, "." and empty parts go, in both slash
// forms. Under refusing rules the drive itself is refused first.
TEST(ArchiveEntryPath, WhatADroppedRootOrDriveLeavesIsCheckedAgain) {
  struct Case {
    std::string input;
    std::optional<std::string> dropped;  // under Drop rules with ".." skipped
    std::string refused;                 // under the default (refusing) rules
  };
  const std::vector<Case> cases = {
      {"C:../victim.txt", std::nullopt, "C:../victim.txt leaves the archive"},
      {"C:..\\other\\planted.txt", std::nullopt, "C:..\\other\\planted.txt leaves the archive"},
      {"/C:../x", std::nullopt, "/C:../x leaves the archive"},
      {"\\C:..\\x", std::nullopt, "\\C:..\\x leaves the archive"},
      {"c:..", std::nullopt, "c:.. leaves the archive"},
      {"C:D:../x", std::nullopt, "C:D:../x leaves the archive"},
      {"C:/../x", std::nullopt, "C:/../x leaves the archive"},
      {"C:./x", "x", "C:./x leaves the archive"},
      {"C:.\\x", "x", "C:.\\x leaves the archive"},
      {"C:D:x", "x", "C:D:x leaves the archive"},
      {"/C:x/y", "x/y", "/C:x/y leaves the archive"},
      {"C:", std::nullopt, "C: leaves the archive"},
      {"C:.", std::nullopt, "C:. leaves the archive"},
  };
  // Roots and drives are dropped and ".." is skipped, so climbing names come back as nullopt
  // instead of failing; C:D:x loses both drives and keeps x, and a bare drive leaves nothing.
  const PathRules drop{EscapeAction::Drop, EscapeAction::Drop, EscapeAction::Skip, {}};
  for (const auto& c : cases) {
    auto dropped = archive_entry_path(c.input, drop);
    ASSERT_TRUE(dropped) << c.input << ": " << dropped.error().text();
    EXPECT_EQ(*dropped, c.dropped) << c.input;
    // The default rules refuse every one, naming the input as written.
    auto refused = archive_entry_path(c.input);
    ASSERT_FALSE(refused) << c.input;
    EXPECT_EQ(refused.error().text(), c.refused) << c.input;
  }
  // Refusing ".." while dropping drives: what follows the drive is refused.
  const PathRules strict_parent{EscapeAction::Drop, EscapeAction::Drop, EscapeAction::Refuse, {}};
  for (std::string bad : {"C:../victim.txt", "/C:../x", "C:..\\other\\planted.txt"}) {
    auto r = archive_entry_path(bad, strict_parent);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text(), bad + " leaves the archive");
  }
}

// --- top-folder strip ----------------------------------------------------------

TEST(StripTopFolder, Table) {
  struct Case {
    std::vector<std::string> keys;
    std::string root;  // relative to staging, "" = staging
    std::vector<std::string> stripped;
  };
  // Stripping needs one top folder shared by every key: a lone top-level file, a file beside the
  // folder, names differing only in case or suffix, or a top folder named Game.app leave the keys
  // as they are. Only one level is stripped, and the root keeps a trailing slash.
  const std::vector<Case> cases = {
      {{}, "", {}},
      {{"a"}, "", {"a"}},
      {{"pkg/a", "pkg/sub/b"}, "pkg/", {"a", "sub/b"}},
      {{"Game.app/Contents/x", "Game.app/y"}, "", {"Game.app/Contents/x", "Game.app/y"}},
      {{"README", "pkg/a"}, "", {"README", "pkg/a"}},
      {{"pkg/a", "pkgs/b"}, "", {"pkg/a", "pkgs/b"}},
      {{"Pkg/a", "pkg/b"}, "", {"Pkg/a", "pkg/b"}},
      {{"pkg/inner/a", "pkg/inner/b"}, "pkg/", {"inner/a", "inner/b"}},
  };
  fs::path staging = "/stage";
  for (const auto& c : cases) {
    FileMap files;
    // Each value is h- plus its original key, so after stripping it still ends with the new key:
    // h-pkg/sub/b ends with sub/b.
    for (const auto& k : c.keys) files[k] = "h-" + k;
    Unpacked out = strip_top_folder(staging, files);
    EXPECT_EQ(out.root, c.root.empty() ? staging : staging / c.root) << c.keys.size();
    std::vector<std::string> keys;
    for (const auto& [k, v] : out.files) {
      keys.push_back(k);
      // Values travel with their files.
      EXPECT_TRUE(v.ends_with(k)) << k << " " << v;
    }
    EXPECT_EQ(keys, c.stripped);
  }
}

// --- gzip tar ------------------------------------------------------------------

class TarUnpack : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path archive = dir / "build.tar.gz.part";
  fs::path staging = dir / "staging";
  void SetUp() override { fs::create_directories(staging); }
};

TEST_F(TarUnpack, WritesFilesHashesAndKeepsOnlyExecuteBits) {
  // Six entries, two of them folders; the 04755 file also carries the setuid bit.
  testing::write_tar_gz(archive, {
                                     testing::dir_entry("pkg/"),
                                     testing::file_entry("pkg/halvory", "#!/bin/sh\necho engine\n", 04755),
                                     testing::file_entry("pkg/lib/data.bin", std::string(200000, 'x'), 0600),
                                     testing::file_entry("pkg/tool", "tool", 0700),
                                     testing::file_entry("pkg/empty.txt", ""),
                                     testing::dir_entry("pkg/logs/"),
                                 });
  Reports reports;
  // The returned map holds each written file's relative path with its SHA-256 hex digest.
  auto files = unpack_tar_gz(archive, staging, reports.fn());
  ASSERT_TRUE(files) << files.error().text();
  // Folder entries make folders but add nothing to the map.
  FileMap expected = {
      {"pkg/empty.txt", sha256_hex("")},
      {"pkg/halvory", sha256_hex("#!/bin/sh\necho engine\n")},
      {"pkg/lib/data.bin", sha256_hex(std::string(200000, 'x'))},
      {"pkg/tool", sha256_hex("tool")},
  };
  EXPECT_EQ(*files, expected);
  EXPECT_EQ(testing::read_text(staging / "pkg/lib/data.bin"), std::string(200000, 'x'));
  EXPECT_TRUE(fs::is_directory(staging / "pkg/logs"));
  mode_t mask = current_umask();
  // Any execute bit gives 0755 and none gives 0644 before the umask, so 04755 loses setuid, 0700
  // becomes 0755 and 0600 becomes 0644.
  EXPECT_EQ(mode_of(staging / "pkg/halvory") & 07777, 0755 & ~mask);  // no setuid
  EXPECT_EQ(mode_of(staging / "pkg/tool") & 07777, 0755 & ~mask);
  EXPECT_EQ(mode_of(staging / "pkg/lib/data.bin") & 07777, 0644 & ~mask);
  // One report per entry, rising to the whole archive.
  ASSERT_EQ(reports.fractions.size(), 6u);
  for (size_t i = 1; i < reports.fractions.size(); i++) EXPECT_GE(reports.fractions[i], reports.fractions[i - 1]);
  EXPECT_FLOAT_EQ(reports.fractions.back(), 1.0f);
}

TEST_F(TarUnpack, RefusesEntryPathsThatLeaveTheArchive) {
  // Each bad name follows a good entry; the error names the input as written, and nothing lands in
  // dir or at /x.
  for (std::string bad : {"../x", "a/../b", "/x", "\\x", "C:/x", "C:x", "./C:/x"}) {
    testing::write_tar_gz(archive, {testing::file_entry("ok", "1"), testing::file_entry(bad, "evil")});
    auto files = unpack_tar_gz(archive, staging, Reports().fn());
    ASSERT_FALSE(files) << bad;
    EXPECT_EQ(files.error().text(), bad + " leaves the archive");
  }
  EXPECT_FALSE(fs::exists(dir / "x"));
  EXPECT_FALSE(fs::exists("/x"));
}

TEST_F(TarUnpack, RefusesANameThatIsNotUtf8) {
  // Bytes that are not valid UTF-8 refuse the whole archive with a fixed message that does not
  // repeat the name.
  testing::write_tar_gz(archive, {testing::file_entry("bad\xfe\xff.txt", "x")});
  auto files = unpack_tar_gz(archive, staging, Reports().fn());
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().text(), "a file name that is not UTF-8");
}

TEST_F(TarUnpack, KeepsUtf8Names) {
  // A valid UTF-8 name is kept byte for byte as the map key and on disk.
  testing::write_tar_gz(archive, {testing::file_entry("caf\xc3\xa9/men\xc3\xbc.txt", "x")});
  auto files = unpack_tar_gz(archive, staging, Reports().fn());
  ASSERT_TRUE(files) << files.error().text();
  EXPECT_EQ(files->count("caf\xc3\xa9/men\xc3\xbc.txt"), 1u);
  EXPECT_EQ(testing::read_text(staging / "caf\xc3\xa9/men\xc3\xbc.txt"), "x");
}

TEST_F(TarUnpack, RefusesASymlinkNamingItsStagingPathAndCreatesNoLink) {
  fs::create_directories(dir / "outside");
  // pkg/evil points two levels up, out of staging, and pkg/evil/x would be written through it.
  testing::write_tar_gz(archive, {testing::file_entry("pkg/a", "a"), testing::symlink_entry("pkg/evil", "../../outside"),
                                  testing::file_entry("pkg/evil/x", "x")});
  auto files = unpack_tar_gz(archive, staging, Reports().fn());
  ASSERT_FALSE(files);
  // The refusal names the link entry's path under staging.
  EXPECT_EQ(files.error().text(),
            (staging / "pkg/evil").string() + " is a symbolic link, which this platform's builds should not have");
  EXPECT_EQ(testing::read_text(staging / "pkg/a"), "a");  // what came before stays
  EXPECT_FALSE(fs::exists(fs::symlink_status(staging / "pkg/evil")));
  // Nothing reached outside, since no link was ever made.
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

TEST_F(TarUnpack, SkipsHardLinksAndSpecialEntriesButStillReports) {
  fs::create_directories(dir / "outside");
  // Two hard links, one of them climbing, a fifo and the "./" entry are skipped; only a and d
  // become files.
  testing::write_tar_gz(archive, {testing::file_entry("a", "data"), testing::hardlink_entry("b", "a"),
                                  testing::hardlink_entry("c", "../outside/secret"), testing::fifo_entry("pipe"),
                                  testing::dir_entry("./"), testing::file_entry("d", "d")});
  Reports reports;
  auto files = unpack_tar_gz(archive, staging, reports.fn());
  ASSERT_TRUE(files) << files.error().text();
  EXPECT_EQ(*files, (FileMap{{"a", sha256_hex("data")}, {"d", sha256_hex("d")}}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(staging / "b")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(staging / "c")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(staging / "pipe")));
  EXPECT_EQ(reports.fractions.size(), 5u);  // "./" is skipped without a report
}

TEST_F(TarUnpack, LaterDuplicateWins) {
  // Both names normalize to a/b; the second overwrites the first, mode included.
  testing::write_tar_gz(archive, {testing::file_entry("a/b", "first", 0755), testing::file_entry("./a/b", "second")});
  auto files = unpack_tar_gz(archive, staging, Reports().fn());
  ASSERT_TRUE(files) << files.error().text();
  EXPECT_EQ(*files, (FileMap{{"a/b", sha256_hex("second")}}));
  EXPECT_EQ(testing::read_text(staging / "a/b"), "second");
  // The second entry has no execute bit, so the first entry's 0755 does not linger.
  EXPECT_EQ(mode_of(staging / "a/b") & 0111, 0u);
}

TEST_F(TarUnpack, RefusesAPlainTarAndAnEmptyFile) {
  // A tar that is not gzipped fails before any file is written; an empty file and a missing one
  // fail too.
  testing::write_plain_tar(archive, {testing::file_entry("a", "data")});
  auto plain = unpack_tar_gz(archive, staging, Reports().fn());
  ASSERT_FALSE(plain);
  EXPECT_FALSE(fs::exists(staging / "a"));
  testing::write_text(archive, "");
  EXPECT_FALSE(unpack_tar_gz(archive, staging, Reports().fn()));
  EXPECT_FALSE(unpack_tar_gz(dir / "missing.tar.gz", staging, Reports().fn()));
}

TEST_F(TarUnpack, ATruncatedArchiveFails) {
  testing::write_tar_gz(archive, {testing::file_entry("a", std::string(300000, 'q')), testing::file_entry("b", "b")});
  // Cutting the file in half ends the gzip stream partway through the 300000-byte entry.
  fs::resize_file(archive, fs::file_size(archive) / 2);
  EXPECT_FALSE(unpack_tar_gz(archive, staging, Reports().fn()));
}

TEST_F(TarUnpack, EmptyArchiveGivesNoFiles) {
  // An archive holding only a folder entry succeeds with an empty map.
  testing::write_tar_gz(archive, {testing::dir_entry("only/")});
  auto files = unpack_tar_gz(archive, staging, Reports().fn());
  ASSERT_TRUE(files) << files.error().text();
  EXPECT_TRUE(files->empty());
}

// The callback fails on its first call, right after a is written, so b never is.
TEST_F(TarUnpack, ACancelStopsAfterTheCurrentEntry) {
  testing::write_tar_gz(archive, {testing::file_entry("a", "1"), testing::file_entry("b", "2")});
  int calls = 0;
  auto files = unpack_tar_gz(archive, staging, [&](float) -> Status {
    calls++;
    return fail(Error::cancelled());
  });
  ASSERT_FALSE(files);
  EXPECT_TRUE(files.error().is_cancelled());
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(fs::exists(staging / "a"));
  EXPECT_FALSE(fs::exists(staging / "b"));
}

TEST_F(TarUnpack, RefusesASparseEntryWithoutWritingIt) {
  // A few hundred bytes that declare a 1 TiB file, and one holding a 1 MiB
  // file with a hole in front of its data.
  struct Case {
    uint64_t real_size;
    uint64_t data_offset;
  };
  // The first case declares 1 TiB with its four data bytes at the very end; the second, a 1 MiB
  // file whose data follows a 4096-byte hole.
  for (Case c : {Case{1ull << 40, (1ull << 40) - 4}, Case{1 << 20, 4096}}) {
    testing::write_compressed(archive, testing::sparse_tar("holes.bin", c.real_size, c.data_offset, "data"),
                              testing::Compression::Gzip);
    UnpackRules rules = build_rules(ArchiveKind::TarGz);
    // A probe reporting room for 2^50 bytes ensures the space check is not what refuses.
    rules.free_space = testing::room_for(uint64_t{1} << 50);
    auto files = unpack_archive(archive, staging, rules);
    ASSERT_FALSE(files) << c.real_size;
    EXPECT_EQ(files.error().text(), "holes.bin is a sparse file, which the launcher does not unpack");
    EXPECT_FALSE(fs::exists(staging / "holes.bin")) << c.real_size;
  }
  // The release reader itself refuses it too, whatever the free space.
  auto files = unpack_tar_gz(archive, staging, Reports().fn());
  // The archive is the one left by the last case; unpack_tar_gz takes no UnpackRules and still
  // refuses it.
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().text(), "holes.bin is a sparse file, which the launcher does not unpack");
}

TEST_F(TarUnpack, AnEntryLargerThanTheFreeSpaceFailsBeforeItIsWritten) {
  // small fits and is written first; big.bin needs 3,000,000 bytes.
  testing::write_tar_gz(archive, {testing::file_entry("small", "s"),
                                  testing::file_entry("big.bin", std::string(3'000'000, 'b'))});
  std::vector<fs::path> probed;
  UnpackRules rules = build_rules(ArchiveKind::TarGz);
  // 2 MB free beyond the reserve (64 MiB of a 1 GiB file system) that every unpack keeps.
  rules.free_space = [&](const fs::path& folder) -> Result<DiskSpace> {
    probed.push_back(folder);
    return testing::room_for(2'000'000)(folder);
  };
  auto files = unpack_archive(archive, staging, rules);
  ASSERT_FALSE(files);
  // The 64 MiB reserve is 67,108,864 bytes, shown as 67 MB; adding the 2,000,000 bytes of room
  // gives about 69 MB free, and the 3 MB needed exceeds the 2 MB beyond the reserve.
  EXPECT_EQ(files.error().text(),
            fmt::format("cannot unpack {}: not enough free space: 3 MB needed, 69 MB free, 67 MB kept in reserve",
                        archive.string()));
  EXPECT_EQ(testing::read_text(staging / "small"), "s");
  EXPECT_FALSE(fs::exists(staging / "big.bin"));
  ASSERT_FALSE(probed.empty());
  // The first probe is of the staging folder.
  EXPECT_EQ(probed.front(), staging);

  // The same archive fits when the space is there; a failing probe fails the unpack.
  rules.free_space = testing::room_for(uint64_t{1} << 40);
  EXPECT_TRUE(unpack_archive(archive, staging, rules));
  // A probe error fails the unpack, wrapped with the archive's name.
  rules.free_space = [](const fs::path&) -> Result<DiskSpace> { return fail("probe failed"); };
  auto probe_failed = unpack_archive(archive, staging, rules);
  ASSERT_FALSE(probe_failed);
  EXPECT_EQ(probe_failed.error().text(), fmt::format("cannot unpack {}: probe failed", archive.string()));
}

// --- zip -----------------------------------------------------------------------

class ZipUnpack : public TarUnpack {
 protected:
  fs::path zip = dir / "build.zip.part";
};

TEST_F(ZipUnpack, FoldersFilesAndProgressByEntries) {
  // Runs once with deflated entries and once with stored ones, recreating staging so the runs do
  // not mix.
  for (bool deflate : {true, false}) {
    testing::write_zip(zip, {testing::dir_entry("pkg/"), testing::file_entry("pkg/a", "alpha", 0755),
                             testing::file_entry("pkg/b/c", std::string(100000, 'c'))},
                       deflate);
    fs::remove_all(staging);
    fs::create_directories(staging);
    Reports reports;
    auto files = unpack_zip(zip, staging, reports.fn());
    ASSERT_TRUE(files) << files.error().text();
    EXPECT_EQ(*files, (FileMap{{"pkg/a", sha256_hex("alpha")}, {"pkg/b/c", sha256_hex(std::string(100000, 'c'))}}));
    // Fractions are entry index over entry count: three entries, the folder one included, give
    // 1/3, 2/3 and 1.
    EXPECT_EQ(reports.fractions, (std::vector<float>{1.0f / 3, 2.0f / 3, 1.0f}));
    EXPECT_EQ(mode_of(staging / "pkg/a") & 0111, 0111 & ~current_umask());
    EXPECT_EQ(mode_of(staging / "pkg/b/c") & 0111, 0u);
  }
}

// The skipped "./" entry reports nothing but stays in the count, so a reports 2/3 and b reports 1.
TEST_F(ZipUnpack, SkippedEntryStillCounts) {
  testing::write_zip(zip, {testing::dir_entry("./"), testing::file_entry("a", "a"), testing::file_entry("b", "b")});
  Reports reports;
  auto files = unpack_zip(zip, staging, reports.fn());
  ASSERT_TRUE(files) << files.error().text();
  EXPECT_EQ(reports.fractions, (std::vector<float>{2.0f / 3, 1.0f}));
}

TEST_F(ZipUnpack, RefusesClimbingNames) {
  for (std::string bad : {"../evil", "a/../b", "/abs"}) {
    testing::write_zip(zip, {testing::file_entry(bad, "x")});
    auto files = unpack_zip(zip, staging, Reports().fn());
    ASSERT_FALSE(files) << bad;
    EXPECT_EQ(files.error().text(), bad + " leaves the archive");
  }
}

TEST_F(ZipUnpack, BackslashesSeparate) {
  // A backslash in a zip name separates folders, so a\b becomes the file b inside a.
  testing::write_zip(zip, {testing::file_entry("a\\b", "ab")});
  auto files = unpack_zip(zip, staging, Reports().fn());
  ASSERT_TRUE(files) << files.error().text();
  EXPECT_EQ(*files, (FileMap{{"a/b", sha256_hex("ab")}}));
  EXPECT_EQ(testing::read_text(staging / "a/b"), "ab");
}

TEST_F(ZipUnpack, RefusesALinkEntry) {
  testing::write_zip(zip, {testing::file_entry("a", "a"), testing::symlink_entry("link", "/etc/passwd")});
  auto files = unpack_zip(zip, staging, Reports().fn());
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().text(),
            (staging / "link").string() + " is a symbolic link, which this platform's builds should not have");
  EXPECT_FALSE(fs::exists(fs::symlink_status(staging / "link")));
}

// spoil_zip_crc corrupts the stored CRC of bad.bin; its data is written in full and only then does
// the mismatch fail the unpack, with the zip reader's own text.
TEST_F(ZipUnpack, ABadCrcIsAnInvalidChecksumAfterTheFileIsWritten) {
  for (bool deflate : {true, false}) {
    std::string data = "the engine's data, which the CRC no longer matches";
    testing::write_zip(zip, {testing::file_entry("good", "fine"), testing::file_entry("bad.bin", data)}, deflate);
    testing::spoil_zip_crc(zip, "bad.bin");
    auto files = unpack_zip(zip, staging, Reports().fn());
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().text(), "Invalid checksum");
    EXPECT_EQ(testing::read_text(staging / "bad.bin"), data);
  }
}

TEST_F(ZipUnpack, EmptyZipAndNonZip) {
  testing::write_zip(zip, {});
  Reports reports;
  auto files = unpack_zip(zip, staging, reports.fn());
  ASSERT_TRUE(files) << files.error().text();
  EXPECT_TRUE(files->empty());
  // An empty zip has no entries, so no progress is reported.
  EXPECT_TRUE(reports.fractions.empty());
  testing::write_text(zip, "this is not a zip archive at all, just some text");
  EXPECT_FALSE(unpack_zip(zip, staging, Reports().fn()));
}

// --- whole unpack --------------------------------------------------------------

TEST_F(TarUnpack, UnpackBuildRecreatesStagingChoosesTheReaderAndStrips) {
  // A leftover file in staging must be gone once unpack_build recreates it.
  testing::write_text(staging / "stale/old.txt", "old");
  testing::write_tar_gz(archive, {testing::file_entry("pkg/a", "a"), testing::file_entry("pkg/sub/b", "b")});
  auto out = unpack_build(archive, staging, Reports().fn());
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_FALSE(fs::exists(staging / "stale"));
  // The shared pkg folder is stripped; the root keeps the trailing slash.
  EXPECT_EQ(out->root, staging / "pkg/");
  EXPECT_EQ(out->files, (FileMap{{"a", sha256_hex("a")}, {"sub/b", sha256_hex("b")}}));

  // A .zip.part name is read by the zip reader, reusing the same staging.
  fs::path zip = dir / "x.zip.part";
  testing::write_zip(zip, {testing::file_entry("z", "z")});
  auto zipped = unpack_build(zip, staging, Reports().fn());
  ASSERT_TRUE(zipped) << zipped.error().text();
  EXPECT_EQ(zipped->files, (FileMap{{"z", sha256_hex("z")}}));

  fs::path upper = dir / "x.ZIP.part";
  fs::copy_file(zip, upper);
  // The reader is chosen by a case-sensitive .zip or .zip.part suffix, so x.ZIP.part goes to the
  // gzip reader and fails.
  EXPECT_FALSE(unpack_build(upper, staging, Reports().fn()));  // read as gzip
  EXPECT_TRUE(is_zip_name("x.zip"));
  EXPECT_TRUE(is_zip_name("x.zip.part"));
  EXPECT_FALSE(is_zip_name("x.tar.gz.part"));
  EXPECT_FALSE(is_zip_name("x.ZIP.part"));
}

// The install folder's `.marrowvane` holds the launcher's own files (the
// install record, the settings lock): no build may bring anything there,
// however the archive spells the path.
TEST_F(TarUnpack, UnpackBuildRefusesEntriesOfTheLaunchersOwnFolder) {
  using testing::dir_entry;
  using testing::file_entry;
  struct Case {
    std::vector<ArchiveEntry> entries;
    std::string refused;  // the entry the refusal names; empty: unpacked
  };
  // Paths are checked after normalizing and stripping, against .marrowvane in any case; the
  // refusal names a file entry's full normalized path but only the .marrowvane part of a folder
  // entry.
  const std::vector<Case> cases = {
      {{file_entry("game", "g"), file_entry(".marrowvane", "a file")}, ".marrowvane"},
      {{file_entry("game", "g"), file_entry(".marrowvane/install.json", "{}")}, ".marrowvane/install.json"},
      {{file_entry("top/game", "g"), file_entry("top/.marrowvane/install.json", "{}")},
       "top/.marrowvane/install.json"},
      {{file_entry("top/game", "g"), file_entry("top/.marrowvane/settings.ron.lock/x", "x")},
       "top/.marrowvane/settings.ron.lock/x"},
      {{file_entry("./top/game", "g"), file_entry("./top//./.marrowvane", "a file")}, "top/.marrowvane"},
      {{file_entry("top\\game", "g"), file_entry("top\\.marrowvane\\install.json", "{}")},
       "top/.marrowvane/install.json"},
      // A folder entry alone places no file, but it is an entry of that folder.
      {{file_entry("game", "g"), dir_entry(".marrowvane/settings.ron.lock/")}, ".marrowvane"},
      {{file_entry("top/game", "g"), dir_entry("top/.marrowvane/")}, "top/.marrowvane"},
      // On a file system that folds case (FAT, exFAT, a casefolded ext4) these
      // are the same folder.
      {{file_entry("game", "g"), file_entry(".MarrowVane/install.json", "{}")}, ".MarrowVane/install.json"},
      {{file_entry("game", "g"), file_entry(".MARROWVANE", "a file")}, ".MARROWVANE"},
      // Other names, and the name deeper down, are the build's own.
      {{file_entry("game", "g"), file_entry(".marrowvane-notes", "n")}, ""},
      {{file_entry("game", "g"), file_entry(".marrowvanes/x", "x")}, ""},
      {{file_entry("game", "g"), file_entry("data/.marrowvane/x", "x")}, ""},
      {{file_entry("game", "g"), dir_entry("data/.marrowvane/")}, ""},
      // The one common folder is stripped: its files land in the install
      // folder itself.
      {{file_entry(".marrowvane/game", "g"), file_entry(".marrowvane/data/x", "x")}, ""},
      // Beside the stripped folder: not part of what is installed.
      {{file_entry("top/game", "g"), dir_entry(".marrowvane/")}, ""},
  };
  for (const Case& c : cases) {
    testing::write_tar_gz(archive, c.entries);
    // unpack_build recreates staging on every call, so each case starts from an empty folder.
    auto out = unpack_build(archive, staging, Reports().fn());
    if (c.refused.empty()) {
      EXPECT_TRUE(out) << c.entries.back().path << ": " << out.error().text();
      continue;
    }
    ASSERT_FALSE(out) << c.entries.back().path;
    EXPECT_EQ(out.error().text(),
              fmt::format("cannot unpack {}: the entry {} would replace the launcher's own files in .marrowvane",
                          archive.string(), c.refused));
  }
}

TEST_F(TarUnpack, AStagingLinkIsReplacedNotFollowed) {
  fs::path elsewhere = dir / "elsewhere";
  testing::write_text(elsewhere / "keep.txt", "keep");
  // staging becomes a link to a folder holding keep.txt.
  fs::remove(staging);
  fs::create_directory_symlink(elsewhere, staging);
  testing::write_tar_gz(archive, {testing::file_entry("a", "a")});
  auto out = unpack_build(archive, staging, Reports().fn());
  ASSERT_TRUE(out) << out.error().text();
  // unpack_build replaces the link with a real folder: keep.txt survives and nothing is written
  // into elsewhere.
  EXPECT_FALSE(fs::is_symlink(staging));
  EXPECT_EQ(testing::read_text(elsewhere / "keep.txt"), "keep");
  EXPECT_FALSE(fs::exists(elsewhere / "a"));
}

}  // namespace
}  // namespace mv
