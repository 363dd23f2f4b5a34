// Temporary folders and whole-file helpers for tests of every layer.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace mv::testing {

// A fresh temporary folder, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& part) const { return path_ / part; }

 private:
  std::filesystem::path path_;
};

void write_text(const std::filesystem::path& path, std::string_view text);
std::string read_text(const std::filesystem::path& path);

// Every entry below `root` but those at or below `except`, by relative path:
// "dir", "link:" and the target, or "file:" with its inode, modification
// time and a hash of its content, so that two snapshots differ when anything was added,
// removed, replaced or rewritten. Links are never followed.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root,
                                            const std::filesystem::path& except = {});

}  // namespace mv::testing
