#include "support/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "support/text.h"
#include "support/unique_fd.h"

namespace mv {
namespace fs = std::filesystem;
namespace {

// Linux's own limit on the links followed in one path lookup.
constexpr int kMaxLinkHops = 40;

// Writes, flushes and closes the temporary file; the caller removes it on failure.
Status fill_temp(UniqueFd fd, std::string_view bytes, mode_t mode) {
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  if (::fchmod(fd.get(), mode) != 0) return fail_errno(errno);
  if (::fsync(fd.get()) != 0) return fail_errno(errno);
  return fd.close();
}

// "it is larger than 1 MiB": the limit in the largest binary unit that
// divides it.
Error too_large(uint64_t limit) {
  std::string size = limit != 0 && limit % (1 << 20) == 0   ? fmt::format("{} MiB", limit >> 20)
                     : limit != 0 && limit % (1 << 10) == 0 ? fmt::format("{} KiB", limit >> 10)
                                                            : fmt::format("{} bytes", limit);
  return Error(fmt::format("it is larger than {}", size));
}

}  // namespace

Result<UniqueFd> open_regular_at(int dir, const fs::path& path, int flags) {
  // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
  UniqueFd fd(::openat(dir, path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags));
  if (fd.get() < 0) return fail_errno(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail_errno(errno);
  if (S_ISDIR(st.st_mode)) return fail_errno(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail("it is not a regular file");
  // Reads of a regular file then behave as ever.
  int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return fail_errno(errno);
  return fd;
}

Result<size_t> read_some(int fd, std::span<char> into) {
  while (true) {
    ssize_t n = ::read(fd, into.data(), into.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return fail_errno(errno);
  }
}

Status read_pieces(int fd, size_t piece_size, const std::function<Status(std::string_view)>& take) {
  std::vector<char> buffer(piece_size);
  while (true) {
    auto n = read_some(fd, buffer);
    if (!n) return fail(n.error());
    if (*n == 0) return {};
    if (auto taken = take(std::string_view(buffer.data(), *n)); !taken) return taken;
  }
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status read_file_pieces(const fs::path& path, const std::function<void(std::string_view)>& take) {
  auto fd = open_regular_at(AT_FDCWD, path);
  if (!fd) return fail(fd.error());
  return read_pieces(fd->get(), 64 * 1024, [&take](std::string_view piece) -> Status {
    take(piece);
    return {};
  });
}

Result<std::string> read_file(const fs::path& path, uint64_t limit) { return read_file_at(AT_FDCWD, path, limit); }

Result<std::string> read_file_at(int dir, const fs::path& path, uint64_t limit) {
  auto opened = open_regular_at(dir, path);
  if (!opened) return fail(opened.error());
  UniqueFd fd = std::move(*opened);
  // Straight into the string, sized by the file's own size: reading many
  // small files (manifests) must not cost a large buffer each. One byte more
  // than the size lets the end of the file show without growing.
  struct stat st;
  bool regular = ::fstat(fd.get(), &st) == 0;
  if (regular && static_cast<uint64_t>(st.st_size) > limit) return fail(too_large(limit));
  size_t expected = regular ? static_cast<size_t>(st.st_size) : 0;
  std::string out(std::max<size_t>(expected + 1, 512), '\0');
  size_t used = 0;
  while (true) {
    if (used > limit) return fail(too_large(limit));
    if (used == out.size()) out.resize(out.size() * 2);
    size_t want = out.size() - used;
    // No more than one byte past the limit: enough to tell it was passed.
    if (limit - used < want) want = static_cast<size_t>(limit - used) + 1;
    auto n = read_some(fd.get(), std::span(out.data() + used, want));
    if (!n) return fail(n.error());
    if (*n == 0) break;
    used += *n;
    // A regular file that has given its whole size in a read shorter than
    // asked for is at its end: no further read is needed to hear it.
    if (regular && expected > 0 && used == expected && *n < want) break;
  }
  out.resize(used);
  return out;
}

Status write_file_atomic(const fs::path& path, std::string_view bytes) {
  auto target = write_target(path);
  if (!target) return fail(target.error());
  mode_t mode = 0644;
  struct stat st;
  if (::stat(target->c_str(), &st) == 0) mode = st.st_mode & 07777;

  std::random_device rd;
  fs::path temp = *target;
  temp += fmt::format(".tmp-{:08x}", rd());
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return fail_errno(errno);
  Status saved = fill_temp(std::move(fd), bytes, mode);
  if (saved && ::rename(temp.c_str(), target->c_str()) != 0) saved = fail_errno(errno);
  if (!saved) ::unlink(temp.c_str());
  return saved;
}

Result<fs::path> write_target(const fs::path& path) {
  fs::path target = path;
  for (int hop = 0; hop < kMaxLinkHops; hop++) {
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    std::error_code ec;
    fs::path next = fs::read_symlink(target, ec);
    if (ec) return fail_errno(ec.value());
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return fail_errno(ELOOP);
}

Result<fs::path> keep_aside(const fs::path& path, std::string_view suffix) {
  for (unsigned n = 1;; n++) {
    fs::path kept = path;
    kept += n == 1 ? std::string(suffix) : fmt::format("{}-{}", suffix, n);
    // A link never replaces what has the name already.
    int linked = ::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), 0);
    if (linked != 0 && (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK)) {
      linked = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE);
    }
    if (linked == 0) return kept;
    if (errno != EEXIST) {
      return fail(Error::from_errno(errno).wrap(fmt::format("cannot keep {} as {}", path_text(path), path_text(kept))));
    }
  }
}

bool exists_no_follow(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool exists_follow(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool is_folder(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_real_folder(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace mv
