#include "support/files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/fifo_trap.h"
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

// A limit refuses a larger file before reading it, and stops a file whose
// size the system does not tell one byte past the limit.
TEST(WholeFiles, ALimitRefusesALargerFile) {
  TempDir dir;
  struct Case {
    uint64_t limit;
    size_t size;
    std::string error;  // "" = read whole
  };
  const std::vector<Case> cases = {
      {1 << 20, 1 << 20, ""},
      {1 << 20, (1 << 20) + 1, "it is larger than 1 MiB"},
      {3 << 10, 3 << 10, ""},
      {3 << 10, (3 << 10) + 1, "it is larger than 3 KiB"},
      {100, 101, "it is larger than 100 bytes"},
      {0, 0, ""},
      {0, 1, "it is larger than 0 bytes"},
  };
  for (const Case& c : cases) {
    std::string bytes(c.size, 'x');
    write_text(dir / "f", bytes);
    auto read = read_file(dir / "f", c.limit);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << c.size << ": " << read.error().text();
      EXPECT_EQ(*read, bytes);
    } else {
      ASSERT_FALSE(read) << c.size;
      EXPECT_EQ(read.error().text(), c.error);
    }
  }
  auto status = read_file("/proc/self/status", 64);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text(), "it is larger than 64 bytes");
}

}  // namespace
}  // namespace mv

namespace mv {
namespace {

// A FIFO would hold a reader at its open until a writer came: every reader
// here refuses it at once.
TEST(SpecialFiles, AFifoIsRefusedAtOnce) {
  testing::TempDir dir;
  fs::path pipe = dir / "pipe";
  testing::FifoTrap trap(pipe);
  auto whole = read_file(pipe);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().text(), "it is not a regular file");
  auto pieces = read_file_pieces(pipe, [](std::string_view) {});
  ASSERT_FALSE(pieces);
  EXPECT_EQ(pieces.error().text(), "it is not a regular file");
  UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto at = read_file_at(folder.get(), "pipe");
  ASSERT_FALSE(at);
  EXPECT_EQ(at.error().text(), "it is not a regular file");
  auto digest = sha256_hex_of_file(pipe);
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error().text(), "it is not a regular file");
  EXPECT_FALSE(trap.sprung());
}

TEST(SpecialFiles, OpenRegularKeepsTheSystemsTextsAndReadsAsEver) {
  testing::TempDir dir;
  auto refusal = [](const fs::path& path) {
    auto fd = open_regular_at(AT_FDCWD, path);
    return fd ? std::string("opened") : fd.error().text();
  };
  EXPECT_EQ(refusal(dir / "missing"), "No such file or directory");
  EXPECT_EQ(refusal(dir.path()), "Is a directory");
  EXPECT_EQ(refusal("/dev/null"), "it is not a regular file");
  testing::write_text(dir / "f", "text");
  auto fd = open_regular_at(AT_FDCWD, dir / "f");
  ASSERT_TRUE(fd) << fd.error().text();
  EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(*read_file(dir / "f"), "text");
}

}  // namespace
}  // namespace mv
