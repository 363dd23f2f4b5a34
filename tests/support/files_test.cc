#include "support/files.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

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

// A link is kept as the link it is; a folder, which takes no hard link, is
// renamed; and a name already taken is never replaced.
TEST(KeepAside, KeepsTheEntryItselfUnderTheFirstFreeName) {
  TempDir dir;
  fs::create_symlink("elsewhere", dir / "link");
  auto kept = keep_aside(dir / "link", ".kept");
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(*kept, dir / "link.kept");
  EXPECT_EQ(fs::read_symlink(dir / "link"), fs::path("elsewhere"));
  EXPECT_EQ(fs::read_symlink(dir / "link.kept"), fs::path("elsewhere"));

  write_text(dir / "folder" / "inner", "mine");
  write_text(dir / "folder.kept", "earlier");
  fs::create_directory(dir / "folder.kept-2");
  kept = keep_aside(dir / "folder", ".kept");
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(*kept, dir / "folder.kept-3");
  EXPECT_FALSE(fs::exists(dir / "folder"));
  EXPECT_EQ(read_text(dir / "folder.kept-3" / "inner"), "mine");
  EXPECT_EQ(read_text(dir / "folder.kept"), "earlier");
  EXPECT_TRUE(fs::is_empty(dir / "folder.kept-2"));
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

namespace mv {
namespace {

// --- the shared checks of what is at a path --------------------------------

TEST(PathChecks, EachSaysWhatItsNameSays) {
  testing::TempDir dir;
  testing::write_text(dir / "file", "x");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "folder", dir / "folder-link");
  fs::create_symlink(dir / "file", dir / "file-link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  fs::create_symlink("loop", dir / "loop");
  struct Case {
    const char* name;
    bool exists_no_follow, exists_follow, is_folder, is_real_folder;
  };
  for (const Case& c : {
           Case{"file", true, true, false, false},
           Case{"folder", true, true, true, true},
           Case{"folder-link", true, true, true, false},
           Case{"file-link", true, true, false, false},
           Case{"dangling", true, false, false, false},
           Case{"loop", true, false, false, false},
           Case{"missing", false, false, false, false},
           Case{"file/below", false, false, false, false},
       }) {
    SCOPED_TRACE(c.name);
    fs::path p = dir / c.name;
    EXPECT_EQ(exists_no_follow(p), c.exists_no_follow);
    EXPECT_EQ(exists_follow(p), c.exists_follow);
    EXPECT_EQ(is_folder(p), c.is_folder);
    EXPECT_EQ(is_real_folder(p), c.is_real_folder);
  }
}

// --- reads and writes a signal cuts short ----------------------------------

std::atomic<int> signals_caught{0};
void count_signal(int) { signals_caught.fetch_add(1); }

// SIGUSR1 counted without SA_RESTART, so a blocked read or write it reaches
// returns early (EINTR, or a short write) instead of going on by itself.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction action {};
    action.sa_handler = count_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, &previous_);
  }
  ~InterruptingSignal() { ::sigaction(SIGUSR1, &previous_, nullptr); }

  // Waits until thread `tid` sleeps in the system (blocked on the pipe),
  // then signals it and waits until the signal was caught; a thread that
  // has ended is left alone.
  void interrupt(pthread_t thread, const std::atomic<pid_t>& tid) {
    while (tid.load() == 0) std::this_thread::yield();
    fs::path stat = fmt::format("/proc/self/task/{}/stat", tid.load());
    while (true) {
      if (!exists_no_follow(stat)) return;
      std::string text = testing::read_text(stat);
      size_t close = text.rfind(')');
      if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S') break;
      std::this_thread::yield();
    }
    int before = signals_caught.load();
    ::pthread_kill(thread, SIGUSR1);
    while (signals_caught.load() == before) std::this_thread::yield();
  }

 private:
  struct sigaction previous_ {};
};

struct Pipe {
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      in = UniqueFd(fds[0]);
      out = UniqueFd(fds[1]);
    }
  }
  UniqueFd in, out;
};

TEST(SignalSafeIo, AReadCutShortBySignalGoesOn) {
  InterruptingSignal signal;
  Pipe pipe;
  ASSERT_GE(pipe.in.get(), 0);
  std::atomic<pid_t> tid{0};
  Result<size_t> got = fail("not read");
  char buffer[16];
  std::thread reader([&] {
    tid.store(::gettid());
    got = read_some(pipe.in.get(), buffer);
  });
  signal.interrupt(reader.native_handle(), tid);
  ASSERT_TRUE(write_all(pipe.out.get(), "after"));
  reader.join();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(std::string_view(buffer, *got), "after");
}

TEST(SignalSafeIo, AWriteCutShortBySignalWritesEverything) {
  InterruptingSignal signal;
  Pipe pipe;
  ASSERT_GE(pipe.in.get(), 0);
  // A full pipe before the write starts: the signal reaches it before any
  // byte has gone (EINTR), and the small pipe makes later writes short.
  int capacity = ::fcntl(pipe.out.get(), F_SETPIPE_SZ, 4096);
  ASSERT_GT(capacity, 0);
  std::string filler(static_cast<size_t>(capacity), 'f');
  ASSERT_TRUE(write_all(pipe.out.get(), filler));
  std::string bytes(256 * 1024 + 3, '\0');
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<char>(i * 7 % 253);
  std::atomic<pid_t> tid{0};
  Status written = fail("not written");
  std::thread writer([&] {
    tid.store(::gettid());
    written = write_all(pipe.out.get(), bytes);
    pipe.out = UniqueFd();  // the reader sees the end, whatever was written
  });
  signal.interrupt(writer.native_handle(), tid);
  std::string drained;
  bool again = false;
  auto read = read_pieces(pipe.in.get(), 1000, [&](std::string_view piece) -> Status {
    drained += piece;
    // Signalled again mid-way, while the writer waits on the full pipe.
    if (!again && drained.size() >= 8000) {
      again = true;
      signal.interrupt(writer.native_handle(), tid);
    }
    return {};
  });
  writer.join();
  ASSERT_TRUE(written) << written.error().text();
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(drained.size(), filler.size() + bytes.size());
  EXPECT_TRUE(drained == filler + bytes);
}

TEST(SignalSafeIo, ReadPiecesHandsOverInOrderAndStopsWhenTheTakerFails) {
  testing::TempDir dir;
  std::string bytes(10'000, '\0');
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<char>('a' + i % 26);
  testing::write_text(dir / "f", bytes);
  auto fd = open_regular_at(AT_FDCWD, dir / "f");
  ASSERT_TRUE(fd);
  std::vector<std::string> pieces;
  auto whole = read_pieces(fd->get(), 4096, [&](std::string_view piece) -> Status {
    pieces.emplace_back(piece);
    return {};
  });
  ASSERT_TRUE(whole) << whole.error().text();
  EXPECT_EQ(pieces, (std::vector<std::string>{bytes.substr(0, 4096), bytes.substr(4096, 4096), bytes.substr(8192)}));

  auto again = open_regular_at(AT_FDCWD, dir / "f");
  ASSERT_TRUE(again);
  size_t calls = 0;
  auto stopped = read_pieces(again->get(), 4096, [&](std::string_view) -> Status {
    calls++;
    return fail(Error::cancelled());
  });
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is_cancelled());
  EXPECT_EQ(stopped.error().text(), "cancelled");
  EXPECT_EQ(calls, 1u);
}

// --- the SHA-256 of a file --------------------------------------------------

TEST(FileHash, ReportsEachPieceStopsOnAFailedReportAndFindsPathsBelowAFolder) {
  testing::TempDir dir;
  std::string bytes(128 * 1024 + 17, 'h');
  testing::write_text(dir / "f", bytes);
  fs::create_symlink("f", dir / "link");

  std::vector<uint64_t> reports;
  FileHashing counting;
  counting.hashed = [&](uint64_t hashed) -> Status {
    reports.push_back(hashed);
    return {};
  };
  auto digest = sha256_hex_of_file(dir / "f", counting);
  ASSERT_TRUE(digest) << digest.error().text();
  EXPECT_EQ(*digest, sha256_hex(bytes));
  EXPECT_EQ(reports, (std::vector<uint64_t>{64 * 1024, 128 * 1024, 128 * 1024 + 17}));

  FileHashing cancelling;
  cancelling.hashed = [](uint64_t) -> Status { return fail(Error::cancelled()); };
  auto cancelled = sha256_hex_of_file(dir / "f", cancelling);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().text(), "cancelled");
  EXPECT_TRUE(cancelled.error().is_cancelled());

  UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  FileHashing below;
  below.dir = folder.get();
  EXPECT_EQ(*sha256_hex_of_file("link", below), sha256_hex(bytes));
  below.open_flags = O_NOFOLLOW;
  EXPECT_EQ(*sha256_hex_of_file("f", below), sha256_hex(bytes));
  auto link = sha256_hex_of_file("link", below);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().text(), std::string(std::strerror(ELOOP)));
}

}  // namespace
}  // namespace mv
