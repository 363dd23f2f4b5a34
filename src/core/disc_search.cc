/*
 * Finds the player's disc image file. Search places come from the user's folders, and the roots
 * built from them are scanned in order, each root together with its direct sub-folders. Only .iso
 * files whose names pass a filter are kept. The first root with any hit wins, and its hits are
 * sorted in a byte-wise path order so the pick does not depend on listing order. Folders that
 * cannot be listed give no hits rather than an error, and configured disc paths are resolved
 * against the home or install folder.
 */
#include "core/disc_search.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "support/files.h"
#include "support/text.h"

namespace mv {
namespace fs = std::filesystem;
namespace {

// An empty path counts as absent; joined with a sub-folder it would otherwise become a relative
// path under the working directory.
std::optional<fs::path> non_empty(const fs::path& p) {
  if (p.empty()) return std::nullopt;
  return p;
}

// The same folder by its written form ("/home/p/." is "/home/p") or, when both
// exist, by the file system (a link to the home folder).
bool same_folder(const fs::path& a, const fs::path& b) {
  // Normalizing "/home/p/." gives "/home/p/", whose filename is empty, so the parent "/home/p" is
  // used. The root "/" is kept as it is.
  auto plain = [](const fs::path& p) {
    fs::path normal = p.lexically_normal();
    return normal.has_filename() || normal == normal.root_path() ? normal : normal.parent_path();
  };
  if (plain(a) == plain(b)) return true;
  std::error_code ec;
  // Using the error code makes a missing path compare as different instead of throwing.
  return fs::equivalent(a, b, ec);
}

int compare_bytes(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  // A zero-length prefix skips memcmp. On equal prefixes the shorter string sorts first, so "ab"
  // comes before "abc".
  int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// The key the disc-name filter looks at: the lower-cased stem with only ASCII
// letters and digits left.
std::string disc_key(std::string_view stem) {
  std::string lowered;
  // Invalid UTF-8 is replaced before ICU lower-cases it with the root locale. The loop below then
  // drops every non-ASCII character, so "My-Disc_01" becomes "mydisc01".
  icu::UnicodeString::fromUTF8(lossy_utf8(stem)).toLower(icu::Locale::getRoot()).toUTF8String(lowered);
  std::string key;
  for (char c : lowered) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) key += c;
  }
  return key;
}

// A path the engine's settings file can name exactly: valid UTF-8 without
// control characters (a line feed would break the `iso_path` line).
bool writable_path(const fs::path& p) {
  return is_valid_utf8(p.native()) && !has_control_character(p.native());
}

bool is_regular_following_links(const fs::path& p) {
  std::error_code ec;
  // status follows links, so a link to a regular file counts. A broken link sets the error code
  // and gives false instead of throwing.
  return fs::is_regular_file(fs::status(p, ec));
}

// Calls `each` for every entry of `dir`; an unlistable folder gives nothing,
// an unreadable entry is skipped.
template <class F>
void for_each_entry(const fs::path& dir, F each) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  // An error while advancing ends the listing, so entries after it are not visited.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    each(it->path());
  }
}

}  // namespace

DiscPlaces disc_places(const Folders& folders) {
  // The home and the profile are both the profile folder.
  DiscPlaces places{non_empty(folders.profile), non_empty(folders.profile), non_empty(folders.downloads)};
  // user-dirs.dirs names the home folder itself for "no Downloads folder";
  // searching it would list the whole home folder one level deep.
  if (places.downloads && places.profile && same_folder(*places.downloads, *places.profile)) {
    places.downloads.reset();
  }
  return places;
}

bool path_less(const fs::path& a, const fs::path& b) {
  auto ia = a.begin(), ib = b.begin();
  for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
    int c = compare_bytes(ia->native(), ib->native());
    if (c != 0) return c < 0;
  }
  // Equal paths give false, which sort needs. "/a/b" sorts before "/a/b/c" because its components
  // run out first.
  return ia == a.end() && ib != b.end();
}

void sort_paths(std::vector<fs::path>& paths) { std::sort(paths.begin(), paths.end(), path_less); }

bool has_iso_extension(const fs::path& file) {
  std::string name = file.filename().native();
  size_t dot = name.rfind('.');
  // A dot at position 0 marks a hidden name such as ".iso", which has no extension. "x.ISO" passes
  // and "x.isoo" fails the length test.
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  if (ext.size() != 3) return false;
  return ascii_lower(ext) == "iso";
}

bool disc_name_matches(const fs::path& file) {
  std::string name = file.filename().native();
  size_t dot = name.rfind('.');
  // Only the text before the last dot is tested, so "a.b.iso" is keyed on "a.b".
  std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  std::string key = disc_key(stem);
  bool named = key.find("halvory") != std::string::npos || key.find("qxus40518") != std::string::npos;
  return named && key.find("sablemorrow") == std::string::npos;
}

std::vector<fs::path> find_iso_in_dir(const fs::path& dir) {
  std::vector<fs::path> out;
  for_each_entry(dir, [&](const fs::path& p) {
    if (has_iso_extension(p) && is_regular_following_links(p)) out.push_back(p);
  });
  return out;
}

std::vector<fs::path> list_subdirs(const fs::path& dir) {
  std::vector<fs::path> out;
  for_each_entry(dir, [&](const fs::path& p) {
    if (is_folder(p)) out.push_back(p);
  });
  return out;
}

std::vector<fs::path> filter_disc_names(const fs::path& dir) {
  std::vector<fs::path> out;
  for_each_entry(dir, [&](const fs::path& p) {
    // The name tests run first and need no file-system access; the stat call runs only for names
    // that pass.
    if (has_iso_extension(p) && disc_name_matches(p) && writable_path(p) && is_regular_following_links(p)) {
      out.push_back(p);
    }
  });
  return out;
}

std::vector<fs::path> collect_disc_hits(std::span<const fs::path> dirs) {
  std::vector<fs::path> out;
  for (const auto& dir : dirs) {
    auto hits = filter_disc_names(dir);
    out.insert(out.end(), hits.begin(), hits.end());
  }
  return out;
}

std::vector<fs::path> disc_search_roots(const DiscPlaces& places) {
  // Without a profile there are no roots, even when a download folder exists.
  if (!places.profile) return {};
  std::vector<fs::path> roots = {*places.profile / "Emulation/roms/ps2", *places.profile / "retrodeck/roms/ps2",
                                 *places.profile / "Games"};
  if (places.downloads) roots.push_back(*places.downloads);
  return roots;
}

std::optional<fs::path> search_disc_roots(const DiscPlaces& places) {
  for (const auto& root : disc_search_roots(places)) {
    std::vector<fs::path> dirs = {root};
    auto subdirs = list_subdirs(root);
    dirs.insert(dirs.end(), subdirs.begin(), subdirs.end());
    auto hits = collect_disc_hits(dirs);
    // A later root is searched only when every earlier root, including its sub-folders, had no
    // hit.
    if (hits.empty()) continue;
    sort_paths(hits);
    return hits.front();
  }
  return std::nullopt;
}

fs::path configured_disc_candidate(std::string_view value, const fs::path& install_dir,
                                   const std::optional<fs::path>& home) {
  // With a home, "~/x" becomes home/x; without one it is joined literally as "~/x" below the
  // install folder. An absolute value replaces `install_dir` entirely, as operator/ does with an
  // absolute right side.
  if (value.starts_with("~/") && home) return *home / fs::path(std::string(value.substr(2)));
  return install_dir / fs::path(std::string(value));
}

}  // namespace mv
