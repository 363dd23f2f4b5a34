#include "mods/install_mod_dir.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "mods/file_tree.h"
#include "mods/mods_folder.h"
#include "mods/mods_list.h"
#include "support/files.h"
#include "support/text.h"
#include "support/tree.h"
#include "support/unique_fd.h"

namespace mv {
namespace fs = std::filesystem;
namespace {

// The names of the real folders directly in `dir` (links are not folders
// here), in byte order, so which of two mods at one depth wins does not
// depend on the file system. A folder that cannot be read gives none.
std::vector<std::string> sub_folders(int dir) {
  std::vector<std::string> names;
  auto items = list_folder(dir);
  if (!items) return names;
  for (FolderItem& item : *items) {
    if (item.folder) names.push_back(std::move(item.name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool holds_manifest(int dir) {
  struct stat st;
  return ::fstatat(dir, "mod.ron", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// A rename whose failure is the system's error under `what`.
Status rename_or(const fs::path& from, const fs::path& to, std::string_view what, const fs::path& named) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  return fail(Error::from_errno(errno).wrap(fmt::format("{} {}", what, path_text(named))));
}

}  // namespace

Result<fs::path> find_mod_folder(const fs::path& staging_root) {
  UniqueFd root(::open(staging_root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // A folder met twice (a bind mount of an ancestor) is not walked again.
  std::set<std::pair<dev_t, ino_t>> seen;
  auto admit = [&](const UniqueFd& fd) {
    struct stat st;
    return fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && seen.insert({st.st_dev, st.st_ino}).second;
  };
  if (!admit(root)) return fail("the archive holds no mod.ron: it is not a mod");
  if (holds_manifest(root.get())) return staging_root;

  // A level keeps each folder as its names below the root, not as an open
  // descriptor, so a wide tree holds no pile of them; a folder is reopened
  // one name at a time from the root, never through a link.
  using Names = std::vector<std::string>;
  auto reopen = [&](const Names& names) {
    UniqueFd fd(::fcntl(root.get(), F_DUPFD_CLOEXEC, 0));
    for (const std::string& name : names) {
      if (fd.get() < 0) break;
      fd = UniqueFd(open_subfolder(fd.get(), name));
    }
    return fd;
  };
  std::vector<Names> level = {Names{}};
  while (!level.empty()) {
    std::vector<Names> next;
    for (const Names& names : level) {
      UniqueFd dir = reopen(names);
      if (dir.get() < 0) continue;
      for (const std::string& name : sub_folders(dir.get())) {
        UniqueFd child(open_subfolder(dir.get(), name));
        if (!admit(child)) continue;
        Names below = names;
        below.push_back(name);
        if (holds_manifest(child.get())) {
          fs::path found = staging_root;
          for (const std::string& part : below) found /= part;
          return found;
        }
        next.push_back(std::move(below));
      }
    }
    level = std::move(next);
  }
  return fail("the archive holds no mod.ron: it is not a mod");
}

Result<Manifest> install_mod_dir(const fs::path& install_dir, const Folders& folders, const fs::path& staging_root,
                                 const std::optional<std::string>& expected_id, const fs::path& archive) {
  auto mods = mods_dir(install_dir, folders);
  if (!mods) return fail(mods.error());
  return install_mod_into(*mods, install_dir, folders, staging_root, expected_id, archive);
}

Result<Manifest> install_mod_into(const fs::path& mods, const fs::path& install_dir, const Folders& folders,
                                  const fs::path& staging_root, const std::optional<std::string>& expected_id,
                                  const fs::path& archive) {
  auto source = find_mod_folder(staging_root);
  if (!source) return fail(source.error());
  auto manifest = read_manifest(*source);
  if (!manifest) return manifest;
  const std::string& id = manifest->id;  // the id rule holds: a plain folder name
  if (expected_id && *expected_id != id) return fail("the archive holds the mod {}, not {}", id, *expected_id);

  const fs::path target = mods / id;
  const fs::path incoming = mods / (".install-" + id);
  const fs::path outgoing = mods / (".remove-" + id);
  if (!archive.empty()) {
    if (auto inside = refuse_source_in(archive, {target, incoming, outgoing}); !inside) return fail(inside.error());
  }
  if (auto mod = refuse_replacing_non_mod(target); !mod) return fail(mod.error());

  std::error_code ec;
  fs::create_directories(mods, ec);
  if (ec) return fail(Error(ec.message()).wrap(fmt::format("cannot create {}", path_text(mods))));
  for (const fs::path& leftover : {incoming, outgoing}) {
    if (!exists_no_follow(leftover)) continue;
    if (auto removed = remove_path(leftover); !removed) return fail(removed.error());
  }

  if (::rename(source->c_str(), incoming.c_str()) != 0) {
    // Another file system, among others: copy instead, and leave no half copy.
    if (auto copied = copy_tree(*source, incoming); !copied) {
      if (exists_no_follow(incoming)) (void)remove_path(incoming);
      return fail(copied.error());
    }
  }

  const bool replacing = exists_no_follow(target);
  if (id == kHdTexturesId && exists_no_follow(target / "textures") && !exists_no_follow(incoming / "textures")) {
    // The pack's converted textures are large and made by the player's own
    // import; an update without its own keeps them.
    if (auto kept = rename_or(target / "textures", incoming / "textures", "cannot keep", target / "textures"); !kept) {
      return fail(kept.error());
    }
  }
  if (replacing) {
    if (auto aside = rename_or(target, outgoing, "cannot replace", target); !aside) return fail(aside.error());
  }
  if (auto placed = rename_or(incoming, target, "cannot install", target); !placed) return fail(placed.error());
  if (replacing) {
    if (auto removed = remove_path(outgoing); !removed) return fail(removed.error());
  } else if (auto on = write_mods_list(install_dir, folders, id, true); !on) {
    return fail(on.error());
  }
  return manifest;
}

}  // namespace mv
