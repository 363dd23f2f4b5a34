#include "support/files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "support/sha256.h"

namespace mv {
namespace {
namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// The names in a folder, so a test can see that no temporary file is left.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

size_t open_descriptors() {
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST(AtomicSave, ReplacesAFileAndKeepsItsPermissionBits) {
  TempDir dir;
  write_text(dir / "settings.json", "old");
  fs::permissions(dir / "settings.json", fs::perms(0600));
  ASSERT_TRUE(write_file_atomic(dir / "settings.json", "new"));
  EXPECT_EQ(read_text(dir / "settings.json"), "new");
  EXPECT_EQ(fs::status(dir / "settings.json").permissions(), fs::perms(0600));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(AtomicSave, SavesThroughASymbolicLinkAndKeepsTheLink) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link (in "config/") -> target as written
    std::string target;                                       // the file that takes the bytes
  };
  const std::vector<Case> cases = {
      {"absolute", {{"settings.json", "@/dotfiles/settings.json"}}, "dotfiles/settings.json"},
      {"relative", {{"settings.json", "../dotfiles/settings.json"}}, "dotfiles/settings.json"},
      {"chain", {{"settings.json", "middle.json"}, {"middle.json", "../dotfiles/settings.json"}},
       "dotfiles/settings.json"},
      {"dangling", {{"settings.json", "../dotfiles/new.json"}}, "dotfiles/new.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directories(dir / "config");
    write_text(dir / "dotfiles/settings.json", "old");
    fs::permissions(dir / "dotfiles/settings.json", fs::perms(0640));
    for (const auto& [link, target] : c.links) {
      std::string written = target[0] == '@' ? (dir.path().string() + target.substr(1)) : target;
      fs::create_symlink(written, dir / "config" / link);
    }
    ASSERT_TRUE(write_file_atomic(dir / "config/settings.json", "new"));
    EXPECT_TRUE(fs::is_symlink(dir / "config/settings.json"));
    EXPECT_EQ(read_text(dir / "config/settings.json"), "new");
    EXPECT_EQ(read_text(dir / c.target), "new");
    if (c.target == "dotfiles/settings.json") {
      EXPECT_EQ(fs::status(dir / c.target).permissions(), fs::perms(0640));
    }
    // The temporary file went beside the target, and was renamed away.
    for (const auto& name : names_in(dir / "dotfiles")) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
    for (const auto& name : names_in(dir / "config")) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
  }
}

TEST(AtomicSave, ALinkLoopFailsAndChangesNothing) {
  TempDir dir;
  fs::create_symlink("b", dir / "a");
  fs::create_symlink("a", dir / "b");
  auto saved = write_file_atomic(dir / "a", "new");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(), std::string(std::strerror(ELOOP)));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(fs::read_symlink(dir / "a"), fs::path("b"));
}

TEST(AtomicSave, AFolderThatCannotTakeTheFileFailsWithTheSystemsText) {
  TempDir dir;
  auto saved = write_file_atomic(dir / "missing/settings.json", "new");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(), std::string(std::strerror(ENOENT)));
}

TEST(WholeFiles, ReadsAndHashesInPiecesWithoutKeepingADescriptor) {
  TempDir dir;
  // Larger than one 64 KiB piece, with a short last piece.
  std::string bytes(200 * 1024 + 17, '\0');
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<char>(i * 31 % 251);
  write_text(dir / "big.bin", bytes);
  size_t before = open_descriptors();
  auto read = read_file(dir / "big.bin");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, bytes);
  auto digest = sha256_hex_of_file(dir / "big.bin");
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, sha256_hex(bytes));
  // A folder opens but cannot be read: the error is the system's, and the
  // descriptor is closed on that path too.
  auto folder = read_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text(), std::string(std::strerror(EISDIR)));
  EXPECT_FALSE(sha256_hex_of_file(dir.path()));
  EXPECT_FALSE(read_file(dir / "missing"));
  EXPECT_EQ(open_descriptors(), before);
}

// Reads are sized by the file's own size: every size around the first
// buffer reads whole, and a file whose size the system gives as 0 (as
// /proc's do) is read to its end all the same.
TEST(WholeFiles, ReadsEverySizeWhole) {
  TempDir dir;
  for (size_t size : {0, 1, 511, 512, 513, 4095, 4096, 4097, 70000}) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i++) bytes[i] = static_cast<char>('a' + i % 26);
    write_text(dir / "f", bytes);
    auto read = read_file(dir / "f");
    ASSERT_TRUE(read) << size;
    EXPECT_EQ(*read, bytes) << size;
  }
  auto status = read_file("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->starts_with("Name:"));
  EXPECT_GT(status->size(), 512u);
  EXPECT_TRUE(status->ends_with("\n"));
}

}  // namespace
}  // namespace mv
