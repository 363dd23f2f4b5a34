/*
 * Removes and copies folder trees through open folder descriptors, so each step acts on the folder
 * already opened rather than on a path resolved again. remove_path opens the parent once, inspects
 * the entry without following it and hands anything but a link to remove_at. copy_tree recurses
 * through copy_folder, carrying a CopyWalk that refuses linked folders leading back up or into the
 * copy. copy_tree_once keeps an explicit stack of OnceFrame records and one seen set, so every
 * real folder is entered once. Both copy files with copy_file_at, and refuse_source_in compares
 * folders by device and inode.
 */
#include "mods/file_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "support/files.h"
#include "support/text.h"
#include "support/tree.h"
#include "support/unique_fd.h"

namespace mv {
namespace fs = std::filesystem;

Status remove_path(const fs::path& path) {
  fs::path target = path;
  // "a/b/" names the folder b.
  while (!target.has_filename() && target.has_relative_path()) target = target.parent_path();
  std::string name = target.filename().string();
  // Besides "." and "..", a path such as "/" is refused here, because the trailing-slash loop
  // stops at the root and leaves an empty file name.
  if (name.empty() || name == "." || name == "..") return fail_errno(EINVAL);
  UniqueFd parent;
  int dir = AT_FDCWD;
  // With no parent part the name is looked up in the working folder through AT_FDCWD.
  if (target.has_parent_path()) {
    parent = UniqueFd(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0) return fail_errno(errno);
    dir = parent.get();
  }
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno(errno);
  if (S_ISLNK(st.st_mode)) {
    // The link itself goes; its target is never opened.
    if (::unlinkat(dir, name.c_str(), 0) == 0) return {};
    // Reached only when the plain unlink failed; the error returned is the one from this second
    // call.
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0) return {};
    return fail_errno(errno);
  }
  return remove_at(dir, name);
}

namespace {

using Identity = std::pair<dev_t, ino_t>;

// Device and inode identify a folder however it was reached, so two spellings or a link of the
// same folder compare equal.
Identity identity_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

struct CopyWalk {
  // The source folders from the top down to the one being copied.
  std::vector<Identity> ancestors;
  // Every destination folder written into so far.
  std::set<Identity> written;
};

Error copy_error(Error cause, const fs::path& shown) {
  return std::move(cause).wrap(fmt::format("cannot copy {}", path_text(shown)));
}

// With null offsets copy_file_range advances both files' positions, and a return of 0 means the
// source is exhausted. The listed errno values mean the kernel cannot copy this pair, so the loop
// falls back to 128 KiB reads and writes; any other error ends the copy.
Status copy_bytes(int in, int out) {
  bool plain = false;
  while (!plain) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n == 0) return {};
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return fail_errno(errno);
    plain = true;
  }
  return read_pieces(in, 128 * 1024, [out](std::string_view piece) { return write_all(out, piece); });
}

// Copies the file `name` of the source folder `src` (following a link) to
// the same name in `dst`, replacing what stands there without writing
// through it.
Status copy_file_at(int src, int dst, const std::string& name, const fs::path& shown) {
  // O_NONBLOCK: a FIFO in the source must not hang the copy.
  UniqueFd in(::openat(src, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) return fail(copy_error(Error::from_errno(errno), shown));
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return fail(copy_error(Error::from_errno(errno), shown));
  if (!S_ISREG(st.st_mode)) return fail(copy_error(Error("it is not a regular file"), shown));
  // Removing the old entry first, then creating it with O_EXCL and O_NOFOLLOW, means a file or
  // link standing there is replaced and never written through. A folder there makes the unlink
  // fail, and that is reported. A missing entry is fine.
  if (::unlinkat(dst, name.c_str(), 0) != 0 && errno != ENOENT) {
    return fail(copy_error(Error::from_errno(errno), shown));
  }
  UniqueFd out(::openat(dst, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777));
  if (out.get() < 0) return fail(copy_error(Error::from_errno(errno), shown));
  if (auto copied = copy_bytes(in.get(), out.get()); !copied) return fail(copy_error(copied.error(), shown));
  // The close result is checked so that a write failure reported only at close still fails the
  // copy.
  if (auto closed = out.close(); !closed) return fail(copy_error(closed.error(), shown));
  return {};
}

// Opens (creating it when missing) the real folder `name` in `dst`; a link
// or a file in its place is an error.
Result<UniqueFd> destination_folder(int dst, const std::string& name) {
  // An existing entry passes this step; open_subfolder then decides whether it can be used as a
  // folder.
  if (::mkdirat(dst, name.c_str(), 0777) != 0 && errno != EEXIST) return fail_errno(errno);
  UniqueFd fd(open_subfolder(dst, name));
  if (fd.get() < 0) return fail_errno(errno);
  return fd;
}

Status copy_folder(int src, int dst, const fs::path& shown, CopyWalk& walk) {
  auto items = list_folder(src);
  if (!items) return fail(items.error());
  for (const FolderItem& item : *items) {
    fs::path child = shown / item.name;
    struct stat st;
    // Flags 0 follow links, so a linked folder is copied as a folder and a linked file as its
    // content.
    if (::fstatat(src, item.name.c_str(), &st, 0) != 0) return fail_errno(errno);
    if (!S_ISDIR(st.st_mode)) {
      if (auto copied = copy_file_at(src, dst, item.name, child); !copied) return copied;
      continue;
    }
    UniqueFd sub_src(::openat(src, item.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (sub_src.get() < 0) return fail_errno(errno);
    // The identity is taken from the opened descriptor, which is the folder actually walked.
    if (::fstat(sub_src.get(), &st) != 0) return fail_errno(errno);
    Identity id = identity_of(st);
    // ancestors catches a link back up the source path. written catches a link into the copy, for
    // example copying a into a/out, where a/out is in written.
    if (std::find(walk.ancestors.begin(), walk.ancestors.end(), id) != walk.ancestors.end() ||
        walk.written.contains(id)) {
      return fail(copy_error(Error("it leads back into the folder being copied"), child));
    }
    auto sub_dst = destination_folder(dst, item.name);
    if (!sub_dst) return fail(sub_dst.error());
    if (::fstat(sub_dst->get(), &st) != 0) return fail_errno(errno);
    walk.written.insert(identity_of(st));
    // The push is undone only after success; a failure returns at once and the walk is abandoned.
    walk.ancestors.push_back(id);
    if (auto copied = copy_folder(sub_src.get(), sub_dst->get(), child, walk); !copied) return copied;
    walk.ancestors.pop_back();
  }
  return {};
}

Error read_error(int err, const fs::path& shown) {
  return Error::from_errno(err).wrap(fmt::format("cannot read {}", path_text(shown)));
}

// A source folder being walked by copy_tree_once, with its copy (none when
// only visiting) and how far the walk has come through its listing.
struct OnceFrame {
  UniqueFd src;
  UniqueFd dst;
  fs::path shown;
  fs::path shown_dst;
  std::vector<FolderItem> items;
  size_t next = 0;
};

}  // namespace

Status copy_tree_once(const fs::path& source, const fs::path& destination,
                      const std::function<void(const std::string& name)>& visit) {
  // An empty destination turns the walk into a visit that follows the same skipping rule.
  const bool copying = !destination.empty();
  std::set<Identity> seen;
  struct stat st;
  OnceFrame top;
  top.src = UniqueFd(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (top.src.get() < 0 || ::fstat(top.src.get(), &st) != 0) return fail(read_error(errno, source));
  seen.insert(identity_of(st));
  top.shown = source;
  if (copying) {
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (!ec) {
      top.dst = UniqueFd(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (top.dst.get() < 0 || ::fstat(top.dst.get(), &st) != 0) ec.assign(errno, std::generic_category());
    }
    if (ec) return fail(Error::from_errno(ec.value()).wrap(fmt::format("cannot create {}", path_text(destination))));
    // Seeding seen with the destination makes a source link into it count as already taken.
    seen.insert(identity_of(st));
    top.shown_dst = destination;
  }
  auto listed = list_folder(top.src.get());
  if (!listed) return fail(std::move(listed.error()).wrap(fmt::format("cannot read {}", path_text(source))));
  top.items = std::move(*listed);
  std::vector<OnceFrame> stack;
  stack.push_back(std::move(top));
  while (!stack.empty()) {
    OnceFrame& here = stack.back();
    // Popping a finished frame closes its descriptors, so open descriptors grow with depth, not
    // with tree size.
    if (here.next == here.items.size()) {
      stack.pop_back();
      continue;
    }
    // The name is copied because pushing a frame below can move this frame and its items.
    const std::string name = here.items[here.next++].name;
    fs::path child = here.shown / name;
    if (::fstatat(here.src.get(), name.c_str(), &st, 0) != 0) return fail(read_error(errno, child));
    if (!S_ISDIR(st.st_mode)) {
      if (copying) {
        if (auto copied = copy_file_at(here.src.get(), here.dst.get(), name, child); !copied) return copied;
      }
      if (visit) visit(name);
      continue;
    }
    OnceFrame below;
    below.src = UniqueFd(::openat(here.src.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (below.src.get() < 0 || ::fstat(below.src.get(), &st) != 0) return fail(read_error(errno, child));
    // A folder taken already is skipped without an error, a copy or any visit.
    if (!seen.insert(identity_of(st)).second) continue;  // taken already, here or elsewhere
    below.shown = child;
    if (copying) {
      below.shown_dst = here.shown_dst / name;
      auto made = destination_folder(here.dst.get(), name);
      if (!made || ::fstat(made->get(), &st) != 0) {
        Error cause = made ? Error::from_errno(errno) : std::move(made.error());
        return fail(std::move(cause).wrap(fmt::format("cannot create {}", path_text(below.shown_dst))));
      }
      // Each created destination folder joins seen, so a later source link into it is skipped as
      // well.
      seen.insert(identity_of(st));
      below.dst = std::move(*made);
    }
    auto items = list_folder(below.src.get());
    if (!items) return fail(std::move(items.error()).wrap(fmt::format("cannot read {}", path_text(child))));
    below.items = std::move(*items);
    // `here` may move when the stack grows; nothing below uses it.
    stack.push_back(std::move(below));
  }
  return {};
}

Status refuse_source_in(const fs::path& source, const std::vector<fs::path>& folders) {
  std::vector<Identity> replaced;
  for (const fs::path& folder : folders) {
    struct stat st;
    // lstat means a link among folders is not recorded, and a missing folder adds nothing.
    if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) replaced.push_back(identity_of(st));
  }
  if (replaced.empty()) return {};
  std::error_code ec;
  fs::path real = fs::canonical(source, ec);
  // A source that cannot be resolved is let through, so that the read reports its own error.
  if (ec) return {};
  // Walks from the resolved source up to the root and stats each step. With source /m/p/textures/x
  // and folder /m/p/textures, the second step matches.
  for (fs::path p = real;; p = p.parent_path()) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0 &&
        std::find(replaced.begin(), replaced.end(), identity_of(st)) != replaced.end()) {
      return fail("{} lies in {}, which this import replaces; move it elsewhere first", path_text(real),
                  path_text(p));
    }
    // The root is its own parent, which ends the walk.
    if (p == p.parent_path()) break;
  }
  return {};
}

Status copy_tree(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return fail(Error(ec.message()));
  UniqueFd dst(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dst.get() < 0) return fail_errno(errno);
  UniqueFd src(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (src.get() < 0) return fail_errno(errno);
  struct stat st;
  CopyWalk walk;
  if (::fstat(src.get(), &st) != 0) return fail_errno(errno);
  // Seeding the source top and the destination top refuses a link to either of them anywhere in
  // the tree.
  walk.ancestors.push_back(identity_of(st));
  if (::fstat(dst.get(), &st) != 0) return fail_errno(errno);
  walk.written.insert(identity_of(st));
  return copy_folder(src.get(), dst.get(), source, walk);
}

}  // namespace mv
