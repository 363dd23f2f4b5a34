#include "support/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/unique_fd.h"

namespace mv {

int open_subfolder(int dir, const std::string& name) {
  return ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

Result<std::vector<FolderItem>> list_folder(int dir) {
  // The listing reads through a duplicate, so closing it leaves `dir` open.
  UniqueFd copy(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (copy.get() < 0) return fail_errno(errno);
  DIR* listing = ::fdopendir(copy.get());
  if (!listing) return fail_errno(errno);
  copy.release();
  std::vector<FolderItem> items;
  Status status;
  while (true) {
    errno = 0;
    struct dirent* item = ::readdir(listing);
    if (!item) {
      if (errno != 0) status = fail_errno(errno);
      break;
    }
    std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    bool folder = item->d_type == DT_DIR;
    if (item->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // gone since it was listed
        status = fail_errno(errno);
        break;
      }
      folder = S_ISDIR(st.st_mode);
    }
    items.push_back(FolderItem{std::move(name), folder});
  }
  ::closedir(listing);
  if (!status) return fail(status.error());
  return items;
}

namespace {

// A folder being emptied: its descriptor, its listing and how far the walk
// has come through it.
struct Frame {
  UniqueFd fd;
  std::string name;  // its name in the folder below it on the stack
  std::vector<FolderItem> items;
  size_t next = 0;
};

// What opening a folder to empty it found.
enum class Opened { Folder, NotFolder, Gone };

// Opens `name` in `dir` as a real folder and lists it into `frame`. A link
// or a file found there instead (the listing may be stale) is reported as
// NotFolder, to be unlinked as itself.
Result<Opened> open_frame(int dir, const std::string& name, Frame& frame) {
  int fd = open_subfolder(dir, name);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return Opened::NotFolder;
    if (errno == ENOENT) return Opened::Gone;
    return fail_errno(errno);
  }
  frame.fd = UniqueFd(fd);
  frame.name = name;
  auto items = list_folder(fd);
  if (!items) return fail(items.error());
  frame.items = std::move(*items);
  return Opened::Folder;
}

// Unlinks a non-folder; a folder found in its place (EISDIR, or EPERM on
// some systems) is reported so the caller can walk into it instead.
Result<bool> unlink_entry(int dir, const std::string& name) {
  if (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) return true;
  int err = errno;
  if (err == EISDIR || err == EPERM) {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) return false;
  }
  return fail_errno(err);
}

Status remove_folder_at(int dir, const std::string& name) {
  std::vector<Frame> stack;
  auto push = [&](int parent, const std::string& child) -> Status {
    Frame frame;
    auto opened = open_frame(parent, child, frame);
    if (!opened) return fail(opened.error());
    if (*opened == Opened::Gone) return {};
    if (*opened == Opened::NotFolder) {
      if (::unlinkat(parent, child.c_str(), 0) != 0 && errno != ENOENT) return fail_errno(errno);
      return {};
    }
    stack.push_back(std::move(frame));
    return {};
  };
  if (auto pushed = push(dir, name); !pushed) return pushed;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.items.size()) {
      FolderItem item = std::move(top.items[top.next++]);
      int parent = top.fd.get();
      if (!item.folder) {
        auto unlinked = unlink_entry(parent, item.name);
        if (!unlinked) return fail(unlinked.error());
        if (*unlinked) continue;
      }
      // `top` may move when the stack grows; nothing below uses it.
      if (auto pushed = push(parent, item.name); !pushed) return pushed;
      continue;
    }
    std::string done = std::move(top.name);
    stack.pop_back();
    int parent = stack.empty() ? dir : stack.back().fd.get();
    if (::unlinkat(parent, done.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return fail_errno(errno);
  }
  return {};
}

}  // namespace

Status remove_at(int dir, const std::string& name) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return fail_errno(errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    auto unlinked = unlink_entry(dir, name);
    if (!unlinked) return fail(unlinked.error());
    if (*unlinked) return {};
  }
  return remove_folder_at(dir, name);
}

}  // namespace mv
