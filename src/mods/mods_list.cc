#include "mods/mods_list.h"

#include <unordered_map>
#include <unordered_set>

#include "formats/engine_settings.h"
#include "mods/mods_folder.h"

namespace mv {
namespace {

// The first manifest of each id, as `find_manifest` would find it, looked up
// in constant time: lists of thousands of mods stay fast.
class ManifestIndex {
 public:
  explicit ManifestIndex(std::span<const Manifest> manifests) {
    for (const Manifest& m : manifests) by_id_.try_emplace(m.id, &m);
  }
  const Manifest* find(std::string_view id) const {
    auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : it->second;
  }

 private:
  std::unordered_map<std::string_view, const Manifest*> by_id_;
};

}  // namespace

void enable_with_dependencies(std::vector<std::string>& list, std::string_view id,
                              std::span<const Manifest> manifests) {
  ManifestIndex index(manifests);
  std::unordered_set<std::string> in_list(list.begin(), list.end());
  if (in_list.contains(std::string(id))) return;

  auto add = [&](std::string_view x) {
    if (x == kHdTexturesId) {
      list.insert(list.begin(), std::string(x));
    } else {
      list.emplace_back(x);
    }
    in_list.emplace(x);
  };
  // Depth first, as a recursive walk would go, with the walk's stack kept
  // here: each frame is a manifest and its next dependency.
  struct Frame {
    const Manifest* manifest;
    size_t next = 0;
  };
  std::vector<Frame> stack;
  add(id);
  if (const Manifest* m = index.find(id)) stack.push_back({m});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.manifest->dependencies.size()) {
      stack.pop_back();
      continue;
    }
    std::string_view dep = top.manifest->dependencies[top.next++].id;
    const Manifest* installed = index.find(dep);
    if (!installed || in_list.contains(std::string(dep))) continue;  // not installed, or already on
    add(dep);
    stack.push_back({installed});
  }
}

std::vector<std::string> order_after_dependencies(std::span<const std::string> list,
                                                  std::span<const Manifest> manifests) {
  ManifestIndex index(manifests);
  std::unordered_set<std::string_view> enabled(list.begin(), list.end());
  std::unordered_set<std::string_view> placed;
  std::unordered_set<std::string_view> visiting;
  std::vector<std::string> result;

  // One frame per id being visited: its manifest's dependencies are walked in
  // order, then `hd-textures` for `generated-materials`.
  struct Frame {
    std::string_view id;
    const Manifest* manifest;
    size_t next = 0;
  };
  std::vector<Frame> stack;
  auto start = [&](std::string_view x) {
    visiting.insert(x);
    stack.push_back({x, index.find(x)});
  };
  for (const std::string& entry : list) {
    if (placed.contains(entry) || visiting.contains(entry)) continue;
    start(entry);
    while (!stack.empty()) {
      Frame& top = stack.back();
      size_t own = top.manifest ? top.manifest->dependencies.size() : 0;
      bool extra = top.id == kGeneratedMaterialsId;
      if (top.next == own + (extra ? 1 : 0)) {
        std::string_view done = top.id;
        stack.pop_back();
        visiting.erase(done);
        placed.insert(done);
        result.emplace_back(done);
        continue;
      }
      std::string_view dep = top.next < own ? std::string_view(top.manifest->dependencies[top.next].id) : kHdTexturesId;
      top.next++;
      if (enabled.contains(dep) && !placed.contains(dep) && !visiting.contains(dep)) start(dep);
    }
  }
  return result;
}

std::vector<std::string> changed_mods_list(std::span<const std::string> list, std::string_view id, bool enabled,
                                           std::span<const Manifest> manifests) {
  if (!enabled) {
    std::vector<std::string> out;
    for (const std::string& entry : list) {
      if (entry != id) out.push_back(entry);
    }
    return out;
  }
  std::vector<std::string> grown(list.begin(), list.end());
  enable_with_dependencies(grown, id, manifests);
  return order_after_dependencies(grown, manifests);
}

Status write_mods_list(const std::filesystem::path& install_dir, const Folders& folders, std::string_view id,
                       bool enabled) {
  // The mods folder comes from the same read of the settings file as the
  // list, under its lock: the folder and the list always agree.
  return update_mod_settings(install_dir, [&](const ModSettings& current) -> Result<std::vector<std::string>> {
    // Turning off looks at no dependencies, so it needs no manifests.
    std::vector<Manifest> manifests;
    if (enabled) manifests = readable_manifests(installed_mods(mods_dir(install_dir, current, folders)));
    return changed_mods_list(current.mods, id, enabled, manifests);
  });
}

}  // namespace mv
