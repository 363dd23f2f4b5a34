/*
 * Acts on paths relative to an install root through open folder descriptors. Each relative path is
 * checked, split at "/", and the folders above its last part are opened one by one from the root,
 * so that every act is an *at call in the folder that holds the entry. open_parent is the shared
 * walk: it can fail on or create missing folders, and fail on or replace a link or file found
 * where a folder is needed. existing_parent and existing_place turn missing or blocked ways into
 * an empty result. Hashing for records, the config/ and mods/ user-file checks, removal, pruning,
 * placing by rename, making files executable and listing a tree are all built on it.
 */
#include "releases/file_rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "support/files.h"
#include "support/sha256.h"
#include "support/tree.h"
#include "support/unique_fd.h"
#include "support/text.h"

namespace mv {
namespace fs = std::filesystem;

namespace {

// Example: "a/b/c" gives {"a","b","c"}, "a/" gives {"a",""} and "" gives {""}; there is always at
// least one part, so parts.back() is valid.
std::vector<std::string> split_rel(std::string_view rel) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t slash = rel.find('/', start);
    if (slash == std::string_view::npos) slash = rel.size();
    parts.emplace_back(rel.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

Status check_inside(const fs::path& root, std::string_view rel) {
  // Whether rel stays inside is left entirely to is_safe_relative_path.
  if (!is_safe_relative_path(rel)) return fail("{} leaves {}", lossy_utf8(rel), path_text(root));
  return {};
}

Result<UniqueFd> open_root(const fs::path& root) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail_errno(errno);
  return UniqueFd(fd);
}


enum class Missing { Fail, Create };
enum class Blocker { Fail, Replace };

// Walks from `root` through every part but the last of `parts`, returning the
// folder that holds the last part. Errors keep errno's text; `err` gets errno.
Result<UniqueFd> open_parent(const fs::path& root, const std::vector<std::string>& parts, Missing missing, Blocker blocker,
                       int* err = nullptr) {
  auto dir = open_root(root);
  if (!dir) {
    if (err) *err = errno;
    return dir;
  }
  UniqueFd current = std::move(*dir);
  // The last part is never opened here; it is the name the caller acts on.
  for (size_t i = 0; i + 1 < parts.size(); i++) {
    int fd = open_subfolder(current.get(), parts[i]);
    if (fd < 0 && errno == ENOENT && missing == Missing::Create) {
      // EEXIST is tolerated because the folder may have appeared since the open, and it is then
      // opened again.
      if (::mkdirat(current.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
        if (err) *err = errno;
        return fail_errno(errno);
      }
      fd = open_subfolder(current.get(), parts[i]);
    }
    // errno is the one from the latest open_subfolder, so a blocker is also replaced after a mkdir
    // that found something already there.
    if (fd < 0 && (errno == ELOOP || errno == ENOTDIR) && blocker == Blocker::Replace) {
      // A link or file where the build needs a folder: remove it as itself.
      if (auto removed = remove_at(current.get(), parts[i]); !removed) return fail(removed.error());
      if (::mkdirat(current.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
        if (err) *err = errno;
        return fail_errno(errno);
      }
      fd = open_subfolder(current.get(), parts[i]);
    }
    if (fd < 0) {
      if (err) *err = errno;
      return fail_errno(errno);
    }
    current = UniqueFd(fd);
  }
  return current;
}

// The record hash of `name` in `dir`; `shown` names it in errors.
Result<std::string> record_hash_at(int dir, const std::string& name, const fs::path& shown) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno(errno);
  if (S_ISLNK(st.st_mode)) {
    // Some file systems report a link size of 0, hence the 256-byte start. A read that fills the
    // buffer may be cut short, so the buffer doubles until readlinkat returns less than its size.
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256), '\0');
    while (true) {
      ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
      if (n < 0) return fail_errno(errno);
      if (static_cast<size_t>(n) < target.size()) {
        target.resize(static_cast<size_t>(n));
        break;
      }
      target.resize(target.size() * 2);
    }
    // Links are hashed as "link:" plus their target text, so a link and a regular file never give
    // the same record hash.
    return "link:" + lossy_utf8(target);
  }
  // A FIFO in a recorded file's place fails here at once, never waiting for a writer.
  FileHashing how;
  how.dir = dir;
  // O_NOFOLLOW keeps a link that appears after the fstatat from being followed.
  how.open_flags = O_NOFOLLOW;
  auto hash = sha256_hex_of_file(name, how);
  if (!hash) return fail(std::move(hash.error()).wrap(fmt::format("cannot read {}", path_text(shown))));
  return hash;
}

// `path` relative to `root`, component by component; nothing when `path`
// does not lie inside `root`.
std::optional<std::vector<std::string>> parts_below(const fs::path& root, const fs::path& path) {
  // Example: root "/g" and path "/g/mods/a" give {"mods","a"}. Parts of "." and empty parts are
  // skipped, and any ".." refuses the whole path.
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *r != *p) return std::nullopt;
  }
  std::vector<std::string> parts;
  for (; p != path.end(); ++p) {
    if (p->empty() || *p == ".") continue;
    if (*p == "..") return std::nullopt;
    parts.push_back(p->string());
  }
  return parts;
}

// The folder that holds `rel` below `root`, or none when a part of the way is
// missing or is not a real folder: there is then nothing at `rel` to act on.
Result<std::optional<UniqueFd>> existing_parent(const fs::path& root, const std::vector<std::string>& parts) {
  int err = 0;
  auto dir = open_parent(root, parts, Missing::Fail, Blocker::Fail, &err);
  if (dir) return std::optional<UniqueFd>(std::move(*dir));
  // Only these three errno values mean nothing is there; any other error is passed on.
  if (err == ENOENT || err == ELOOP || err == ENOTDIR) return std::optional<UniqueFd>();
  return fail(dir.error());
}

// Where an act on `root/rel` happens: the open folder that holds it and its
// last part. None when a part of the way is missing or is not a real folder.
struct Place {
  UniqueFd dir;
  std::string name;
};
Result<std::optional<Place>> existing_place(const fs::path& root, std::string_view rel) {
  if (auto inside = check_inside(root, rel); !inside) return fail(inside.error());
  auto parts = split_rel(rel);
  auto dir = existing_parent(root, parts);
  if (!dir) return fail(dir.error());
  if (!*dir) return std::optional<Place>();
  return std::optional<Place>(Place{std::move(**dir), std::move(parts.back())});
}

}  // namespace

// Only paths under config/ or mods/ are the player's.
bool is_user_path(std::string_view rel) { return rel.starts_with("config/") || rel.starts_with("mods/"); }

Result<std::string> record_hash(const fs::path& path) {
  return record_hash_at(AT_FDCWD, path.string(), path);
}

Result<std::string> record_hash_in(const fs::path& root, std::string_view rel) {
  if (auto inside = check_inside(root, rel); !inside) return fail(inside.error());
  auto parts = split_rel(rel);
  // Unlike existing_place, a missing folder on the way is an error here.
  auto dir = open_parent(root, parts, Missing::Fail, Blocker::Fail);
  if (!dir) return fail(dir.error());
  return record_hash_at(dir->get(), parts.back(), root / rel);
}

// A user file is kept when it is readable and its hash differs both from the new file's and from
// the hash recorded for it before, meaning the player changed it. A missing or unreadable file is
// not kept.
bool keep_user_file(const fs::path& install_folder, std::string_view rel, const Record* previous,
                    std::optional<std::string_view> new_hash) {
  if (!is_user_path(rel)) return false;
  auto h = record_hash_in(install_folder, rel);
  if (!h) return false;
  if (new_hash && *h == *new_hash) return false;
  if (previous) {
    auto recorded = previous->files.find(std::string(rel));
    if (recorded != previous->files.end() && recorded->second == *h) return false;
  }
  return true;
}

bool player_owns_place(const fs::path& root, std::string_view rel) {
  if (!is_user_path(rel) || !is_safe_relative_path(rel)) return false;
  auto parts = split_rel(rel);
  int err = 0;
  auto dir = open_parent(root, parts, Missing::Fail, Blocker::Fail, &err);
  // A link or file on the way to rel counts as the player's place; a missing one does not.
  if (!dir) return err == ELOOP || err == ENOTDIR;
  struct stat st;
  if (::fstatat(dir->get(), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  // Otherwise, only a real folder at rel (not one reached through a link) counts.
  return S_ISDIR(st.st_mode);
}

Status remove_entry(const fs::path& path) {
  fs::path name = path.filename();
  // A path ending in a separator or in "." or ".." has no entry name to remove and is refused.
  if (name.empty() || name == "." || name == "..") return fail("cannot remove {}", path_text(path));
  fs::path parent = path.parent_path();
  int dir = AT_FDCWD;
  UniqueFd holder;
  if (!parent.empty()) {
    int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      // A missing parent means nothing to remove, which is success.
      if (errno == ENOENT) return {};
      return fail_errno(errno);
    }
    holder = UniqueFd(fd);
    dir = fd;
  }
  return remove_at(dir, name.string());
}

Status remove_entry_in(const fs::path& root, std::string_view rel) {
  auto place = existing_place(root, rel);
  if (!place) return fail(place.error());
  // Nothing there is success.
  if (!*place) return {};
  return remove_at((*place)->dir.get(), (*place)->name);
}

void prune_empty_parents(const fs::path& root, const fs::path& path) {
  auto parts = parts_below(root, path);
  if (!parts) return;
  // Ancestors below root, deepest first: parts[0..k) for k = size-1 .. 1.
  for (size_t k = parts->size(); k-- > 1;) {
    std::vector<std::string> chain(parts->begin(), parts->begin() + static_cast<std::ptrdiff_t>(k));
    auto dir = open_parent(root, chain, Missing::Fail, Blocker::Fail);
    if (!dir) return;
    if (::unlinkat(dir->get(), chain.back().c_str(), AT_REMOVEDIR) != 0) return;
  }
  ::rmdir(root.c_str());
}

Status place_file(const fs::path& from, const fs::path& root, std::string_view rel) {
  if (auto inside = check_inside(root, rel); !inside) return inside;
  auto parts = split_rel(rel);
  // Missing folders are created, and links or files in their place are replaced.
  auto dir = open_parent(root, parts, Missing::Create, Blocker::Replace);
  if (!dir) return fail(dir.error());
  // Whatever stands at the destination is removed first, so rename always lands on an empty place.
  if (auto removed = remove_at(dir->get(), parts.back()); !removed) return removed;
  // renameat cannot cross file systems, so from must lie on the same one as root.
  if (::renameat(AT_FDCWD, from.c_str(), dir->get(), parts.back().c_str()) != 0) {
    return fail(Error::from_errno(errno).wrap(fmt::format("cannot install {}", path_text(root / rel))));
  }
  return {};
}

Status make_executable_in(const fs::path& root, std::string_view rel) {
  auto place = existing_place(root, rel);
  if (!place) return fail(place.error());
  if (!*place) return {};
  // O_NONBLOCK: a FIFO in the file's place must not hold the job.
  int fd = ::openat((*place)->dir.get(), (*place)->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A missing entry, or a link in the file's place, is left alone without error.
    if (errno == ENOENT || errno == ELOOP) return {};
    return fail(Error::from_errno(errno).wrap(fmt::format("cannot make {} executable", path_text(root / rel))));
  }
  UniqueFd file(fd);
  struct stat st;
  // A failing fstat, anything not a regular file, or a file with any execute bit already set is
  // left as it is.
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) != 0) return {};
  if (::fchmod(file.get(), 0755) != 0) {
    return fail(Error::from_errno(errno).wrap(fmt::format("cannot make {} executable", path_text(root / rel))));
  }
  return {};
}

Result<std::vector<fs::path>> list_tree_entries(const fs::path& root) {
  std::vector<fs::path> found;
  // The folders form a stack, so the tree is walked depth first in list_folder's order, not in
  // sorted order.
  std::vector<std::string> folders{""};  // relative paths of folders to list, "" = root
  while (!folders.empty()) {
    std::string rel = std::move(folders.back());
    folders.pop_back();
    int fd;
    if (rel.empty()) {
      fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return fail_errno(errno);
    } else {
      auto parts = split_rel(rel);
      // Each folder is reopened from the root by the same walk, so no descriptor is held across
      // the loop and no link leads the walk outside the root.
      auto parent = open_parent(root, parts, Missing::Fail, Blocker::Fail);
      if (!parent) return fail(parent.error());
      fd = open_subfolder(parent->get(), parts.back());
      if (fd < 0) return fail_errno(errno);
    }
    UniqueFd folder(fd);
    auto items = list_folder(folder.get());
    if (!items) return fail(items.error());
    for (FolderItem& item : *items) {
      std::string child = rel.empty() ? item.name : rel + "/" + item.name;
      if (item.folder) {
        folders.push_back(std::move(child));
      } else {
        found.push_back(root / child);
      }
    }
  }
  return found;
}

}  // namespace mv
