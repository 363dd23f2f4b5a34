/*
 * Gives tests a private folder under the system's temporary directory that is removed when the
 * TempDir goes. Also provides whole-file text reads and writes, and a snapshot that fingerprints
 * each entry below a root, so that two calls can be compared for any change to the tree. Before
 * removing the folder, the destructor first gives every real directory in it full owner
 * permissions, so that remove_all can delete what a test made read-only.
 */
#include "common/temp_dir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace mv::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "mv-test-XXXXXX").string();
  // mkdtemp fills in the six X's within pattern's own buffer and creates the folder. On failure it
  // throws, so no TempDir ever exists without its folder.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overloads report failures through ec rather than throwing, and any failure
  // stops the walk, leaving the rest for remove_all.
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable first.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Linked directories are skipped, so the permissions of targets outside the folder stay as
    // they were.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path_, ec);
}

void write_text(const fs::path& path, std::string_view text) {
  // Missing parent folders are created first, and an existing file is truncated.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::map<std::string, std::string> snapshot(const fs::path& root, const fs::path& except) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    // `except` must be spelled as the iterator spells paths, that is, with root as its prefix.
    // Stopping recursion there also skips everything below it.
    if (!except.empty() && path == except) {
      if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    std::string rel = fs::relative(path, root).string();
    struct stat st;
    // lstat rather than stat: a link is recorded as the link itself.
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat failed: " + path.string());
    if (S_ISLNK(st.st_mode)) {
      out[rel] = "link:" + fs::read_symlink(path).string();
    } else if (S_ISDIR(st.st_mode)) {
      out[rel] = "dir";
    } else {
      // The inode changes when a file is replaced by rename, the nanosecond mtime changes when it
      // is rewritten, and the hash changes when its content differs under the same time.
      out[rel] = "file:" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
                 std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(std::hash<std::string>{}(read_text(path)));
    }
  }
  return out;
}

}  // namespace mv::testing
