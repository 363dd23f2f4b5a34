/*
 * Exercises remove_path, copy_tree and copy_tree_once against real temporary trees, checking both
 * what is left on disk and the exact error text of each failure. Each test builds its own TempDir,
 * lays out files with write_text and links with std::filesystem, calls one helper, then inspects
 * the result with exists_no_follow and read_text, so a link is judged as itself and not by its
 * target. Permission cases go through run_without_privilege, which needs the tree and its locked
 * folder built first. listing records the system's entry order beforehand, so a test can tell
 * which entries a removal reached before it stopped.
 */
#include "mods/file_tree.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/fake_app.h"
#include "common/unprivileged.h"
#include "support/files.h"

namespace mv {
namespace {
namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// The names of a folder in the order the system lists them.
std::vector<std::string> listing(const fs::path& folder) {
  // Reads with opendir and readdir so the names come in the raw system order; the
  // stop-at-first-failure test compares removal results against this order. The . and .. entries
  // are dropped.
  std::vector<std::string> names;
  DIR* d = ::opendir(folder.c_str());
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  return names;
}

// Gives the empty string on success and the error chain's text on failure, so expectations compare
// plain strings and an empty result means success.
std::string error_text(const Status& s) { return s ? "" : s.error().text(); }

// --- remove_path ---------------------------------------------------------------

TEST(RemovePath, MissingPathIsTheSystemsNotFound) {
  TempDir dir;
  // A missing leaf and a path below a missing folder both give the bare system message, with no
  // path in front.
  EXPECT_EQ(error_text(remove_path(dir / "nothing")), "No such file or directory");
  EXPECT_EQ(error_text(remove_path(dir / "nothing/below")), "No such file or directory");
}

TEST(RemovePath, RemovesFilesFoldersAndReadOnlyEntries) {
  TempDir dir;
  write_text(dir / "t/a.txt", "a");
  write_text(dir / "t/sub/deeper/b.txt", "b");
  write_text(dir / "t/sub/ro.txt", "ro");
  // The file is left owner-read only to show removal does not need the entry itself to be
  // writable; under POSIX, unlinking needs write access on the folder, not the file.
  fs::permissions(dir / "t/sub/ro.txt", fs::perms::owner_read);
  write_text(dir / "single.txt", "x");

  ASSERT_TRUE(remove_path(dir / "t"));
  EXPECT_FALSE(exists_no_follow(dir / "t"));
  ASSERT_TRUE(remove_path(dir / "single.txt"));
  EXPECT_FALSE(exists_no_follow(dir / "single.txt"));
  // A trailing separator still names the folder.
  fs::create_directories(dir / "trail/x");
  ASSERT_TRUE(remove_path(dir.path().string() + "/trail/"));
  EXPECT_FALSE(exists_no_follow(dir / "trail"));
}

TEST(RemovePath, LinksGoAsThemselvesAndTheirTargetsStay) {
  TempDir dir;
  write_text(dir / "outside/keep.txt", "keep");
  write_text(dir / "outside/sub/keep2.txt", "keep2");
  write_text(dir / "tree/own.txt", "own");
  // Links inside the tree, links named directly and a link with a missing target must each go as
  // the link alone; the reads at the end prove the targets' contents stay.
  fs::create_directory_symlink(dir / "outside", dir / "tree/to-folder");
  fs::create_symlink(dir / "outside/keep.txt", dir / "tree/to-file");
  fs::create_directory_symlink(dir / "outside", dir / "folder-link");
  fs::create_directory_symlink(dir / "gone", dir / "dangling");

  ASSERT_TRUE(remove_path(dir / "tree"));
  EXPECT_FALSE(exists_no_follow(dir / "tree"));
  ASSERT_TRUE(remove_path(dir / "folder-link"));
  EXPECT_FALSE(exists_no_follow(dir / "folder-link"));
  ASSERT_TRUE(remove_path(dir / "dangling"));
  EXPECT_FALSE(exists_no_follow(dir / "dangling"));

  EXPECT_EQ(read_text(dir / "outside/keep.txt"), "keep");
  EXPECT_EQ(read_text(dir / "outside/sub/keep2.txt"), "keep2");
}

TEST(RemovePath, DeepTreeNeedsNoDeepCallStack) {
  TempDir dir;
  fs::path p = dir / "deep";
  std::string rel = "deep";
  // Appends 300 components, so the tree is 301 folders deep with one file at the bottom.
  for (int i = 0; i < 300; i++) rel += "/d";
  fs::create_directories(dir / rel);
  write_text(dir / rel / "f", "f");
  ASSERT_TRUE(remove_path(p));
  EXPECT_FALSE(exists_no_follow(p));
}

// Runs `body` as a user who cannot delete entries of root-owned folders (the
// suite may well run as root, who could), and gives back its result text.
std::string run_without_privilege(const fs::path& tree, const fs::path& locked, const std::function<Status()>& body) {
  // Without root, taking write permission off the locked folder is enough to make deleting its
  // entries fail; full permission is given back afterwards so the folder can be cleaned up.
  if (::geteuid() != 0) {
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    std::string text = error_text(body());
    fs::permissions(locked, fs::perms::owner_all);
    return text;
  }
  // Owner given to the tree so that the body, run through run_as_nobody, owns every entry except
  // the locked folder.
  constexpr uid_t kNobody = 65534;
  // The tree belongs to the unprivileged user, the locked folder to root.
  for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator(); ++it) {
    // lchown changes the owner of each entry itself, never of what a link points at.
    EXPECT_EQ(::lchown(it->path().c_str(), kNobody, kNobody), 0);
  }
  EXPECT_EQ(::chown(tree.c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(::chown(locked.c_str(), 0, 0), 0);
  // Root keeps full rights on the locked folder while group and others may only list and enter it,
  // so the unprivileged body can read x but cannot delete it.
  fs::permissions(locked, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  // The tree's parent is opened to everyone so the unprivileged user can reach the tree and delete
  // entries directly under it.
  fs::permissions(tree.parent_path(), fs::perms::all);
  return testing::run_as_nobody([&] { return error_text(body()); });
}

TEST(RemovePath, StopsAtTheFirstEntryItCannotDelete) {
  TempDir dir;
  fs::path tree = dir / "tree";
  for (const char* name : {"a", "b", "c", "d", "e", "f"}) write_text(tree / name, name);
  write_text(tree / "locked/x", "x");
  // Taken before removal, since this order decides which siblings are expected gone.
  std::vector<std::string> order = listing(tree);

  std::string text = run_without_privilege(tree, tree / "locked", [&] { return remove_path(tree); });
  EXPECT_EQ(text, "Permission denied");

  // Entries listed before the locked folder are gone, later ones remain.
  bool before = true;
  // before stays true until locked is passed; each name seen while it is true must be gone and
  // each later one must remain, and locked itself is skipped since its content is checked below.
  for (const std::string& name : order) {
    if (name == "locked") {
      before = false;
      continue;
    }
    EXPECT_EQ(exists_no_follow(tree / name), !before) << name;
  }
  // The file survives because its folder refused the deletion.
  EXPECT_EQ(read_text(tree / "locked/x"), "x");
}

// --- copy_tree -----------------------------------------------------------------

TEST(CopyTree, EmptySourceCreatesOnlyTheDestination) {
  TempDir dir;
  fs::create_directory(dir / "src");
  // The missing parents a and b are created along with dst.
  ASSERT_TRUE(copy_tree(dir / "src", dir / "a/b/dst"));
  EXPECT_TRUE(fs::is_directory(dir / "a/b/dst"));
  EXPECT_TRUE(fs::is_empty(dir / "a/b/dst"));
}

TEST(CopyTree, ReplacesSameNamesAndKeepsTheRest) {
  TempDir dir;
  write_text(dir / "src/same.txt", "new");
  write_text(dir / "src/sub/inner.txt", "inner");
  write_text(dir / "src/run.sh", "#!/bin/sh\n");
  fs::permissions(dir / "src/run.sh", fs::perms::owner_all);
  // The old content is longer than the new, so an overwrite that did not truncate would leave
  // trailing bytes and fail the read below.
  write_text(dir / "dst/same.txt", "old and longer");
  write_text(dir / "dst/other.txt", "other");
  write_text(dir / "dst/sub/kept.txt", "kept");

  ASSERT_TRUE(copy_tree(dir / "src", dir / "dst"));
  EXPECT_EQ(read_text(dir / "dst/same.txt"), "new");
  EXPECT_EQ(read_text(dir / "dst/sub/inner.txt"), "inner");
  EXPECT_EQ(read_text(dir / "dst/other.txt"), "other");
  EXPECT_EQ(read_text(dir / "dst/sub/kept.txt"), "kept");
  // The executable bit set on run.sh must carry over to its copy.
  EXPECT_NE(fs::status(dir / "dst/run.sh").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(read_text(dir / "src/same.txt"), "new");
}

TEST(CopyTree, SourceLinksArriveAsRealFoldersAndFiles) {
  TempDir dir;
  write_text(dir / "elsewhere/t/a.dds", "texture");
  write_text(dir / "single.txt", "single");
  fs::create_directories(dir / "src");
  fs::create_directory_symlink(dir / "elsewhere", dir / "src/linked");
  fs::create_symlink(dir / "single.txt", dir / "src/file-link");

  ASSERT_TRUE(copy_tree(dir / "src", dir / "dst"));
  // symlink_status looks at the entry itself, so this proves a real folder was made rather than
  // the link copied.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir / "dst/linked")));
  EXPECT_EQ(read_text(dir / "dst/linked/t/a.dds"), "texture");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "dst/file-link")));
  EXPECT_EQ(read_text(dir / "dst/file-link"), "single");
}

TEST(CopyTree, NeverWritesThroughALinkInTheDestination) {
  TempDir dir;
  write_text(dir / "src/a.txt", "from source");
  write_text(dir / "src/sub/b.txt", "b");
  write_text(dir / "victim.txt", "victim");
  fs::create_directories(dir / "victim-folder");
  fs::create_directories(dir / "dst");
  // dst/a.txt starts as a link to victim.txt; the copy must replace the link with a regular file
  // and leave victim.txt as it was.
  fs::create_symlink(dir / "victim.txt", dir / "dst/a.txt");

  ASSERT_TRUE(copy_tree(dir / "src", dir / "dst"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "dst/a.txt")));
  EXPECT_EQ(read_text(dir / "dst/a.txt"), "from source");
  EXPECT_EQ(read_text(dir / "victim.txt"), "victim");

  // A link where the copy needs a folder is refused, not followed.
  fs::remove_all(dir / "dst/sub");
  fs::create_directory_symlink(dir / "victim-folder", dir / "dst/sub");
  // The refusal is the bare system text with no path, and victim-folder stays empty.
  EXPECT_EQ(error_text(copy_tree(dir / "src", dir / "dst")), "Not a directory");
  EXPECT_TRUE(fs::is_empty(dir / "victim-folder"));
}

TEST(CopyTree, FailedFileCopyNamesTheSourceFile) {
  TempDir dir;
  write_text(dir / "src/clash", "file");
  // A non-empty folder sits where the source file would go; this error carries the source path in
  // front of the system text.
  fs::create_directories(dir / "dst/clash/inside");
  EXPECT_EQ(error_text(copy_tree(dir / "src", dir / "dst")),
            "cannot copy " + (dir / "src/clash").string() + ": Is a directory");
}

TEST(CopyTree, BrokenLinkInTheSourceIsTheBareError) {
  TempDir dir;
  fs::create_directories(dir / "src");
  fs::create_symlink(dir / "missing", dir / "src/broken");
  // Unlike the file clash above, a dangling link's failure has no path in front.
  EXPECT_EQ(error_text(copy_tree(dir / "src", dir / "dst")), "No such file or directory");
}

TEST(CopyTree, LinkBackToAnAncestorEndsWithAnError) {
  TempDir dir;
  write_text(dir / "src/a/file.txt", "f");
  // src/a/up points at src itself, so following it would recurse without end; the error names the
  // link.
  fs::create_directory_symlink(dir / "src", dir / "src/a/up");
  auto copied = copy_tree(dir / "src", dir / "dst");
  EXPECT_EQ(error_text(copied),
            "cannot copy " + (dir / "src/a/up").string() + ": it leads back into the folder being copied");
}

TEST(CopyTree, DestinationInsideTheSourceEnds) {
  TempDir dir;
  write_text(dir / "src/file.txt", "f");
  // The destination lies inside the source, so the copy would reach it again; the check below
  // shows no nested copy/copy was made.
  auto copied = copy_tree(dir / "src", dir / "src/copy");
  EXPECT_EQ(error_text(copied),
            "cannot copy " + (dir / "src/copy").string() + ": it leads back into the folder being copied");
  EXPECT_FALSE(exists_no_follow(dir / "src/copy/copy"));
}

// --- copy_tree_once ------------------------------------------------------------

TEST(CopyTreeOnce, EachRealFolderOnceAndLinksIntoTheDestinationPassedOver) {
  TempDir dir;
  write_text(dir / "shared/s.txt", "s");
  write_text(dir / "src/a.txt", "a");
  fs::create_directories(dir / "dst");
  // one and two share a target, up leads back to the source and into-the-copy leads to the
  // destination, so only a.txt and a single s.txt should be visited.
  fs::create_directory_symlink(dir / "shared", dir / "src/one");
  fs::create_directory_symlink(dir / "shared", dir / "src/two");
  fs::create_directory_symlink(dir / "src", dir / "src/up");
  fs::create_directory_symlink(dir / "dst", dir / "src/into-the-copy");
  std::vector<std::string> visited;
  // The callback gets each copied file's name; sorting makes the check independent of listing
  // order.
  ASSERT_EQ(error_text(copy_tree_once(dir / "src", dir / "dst",
                                      [&](const std::string& name) { visited.push_back(name); })),
            "");
  std::sort(visited.begin(), visited.end());
  EXPECT_EQ(visited, (std::vector<std::string>{"a.txt", "s.txt"}));
  // The shared folder arrives under whichever link the listing gave first.
  bool one = exists_no_follow(dir / "dst/one");
  // Exactly one of the two links becomes a folder in the copy.
  EXPECT_NE(one, exists_no_follow(dir / "dst/two"));
  EXPECT_EQ(read_text(dir / (one ? "dst/one/s.txt" : "dst/two/s.txt")), "s");
  EXPECT_FALSE(exists_no_follow(dir / "dst/up"));
  EXPECT_FALSE(exists_no_follow(dir / "dst/into-the-copy"));

  // Only visiting writes nothing and follows the same rule.
  fs::remove(dir / "src/into-the-copy");
  fs::remove_all(dir / "dst");
  visited.clear();
  // With an empty destination path and into-the-copy and dst removed, the walk still calls back
  // for exactly two files and creates no dst.
  ASSERT_EQ(error_text(copy_tree_once(dir / "src", fs::path(), [&](const std::string& n) { visited.push_back(n); })),
            "");
  EXPECT_EQ(visited.size(), 2u);
  EXPECT_FALSE(exists_no_follow(dir / "dst"));
}

}  // namespace
}  // namespace mv
