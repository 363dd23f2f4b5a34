#include "formats/mod_manifest.h"

#include <fmt/format.h>

#include "formats/ron.h"
#include "support/files.h"
#include "support/text.h"

namespace mv {
namespace fs = std::filesystem;
namespace {

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

Result<Dependency> read_dependency(const ron::Value& v, const ron::Extensions& ext) {
  static constexpr ron::FieldRule<Dependency> kRules[] = {
      {"id", ron::set<&Dependency::id>, true},
  };
  return ron::read_record(v, "Dependency", kRules, ext);
}

}  // namespace

bool check_mod_id(std::string_view id) {
  if (id.empty() || !is_lower_or_digit(id[0])) return false;
  for (char c : id.substr(1)) {
    if (!is_lower_or_digit(c) && c != '_' && c != '-') return false;
  }
  return true;
}

namespace {

// The notation's own escaping decides what is printable; only the single
// quote, which it escapes too, is left bare here.
std::string quote_mod_id(std::string_view id) {
  std::string quoted = "\"";
  size_t i = 0;
  while (i < id.size()) {
    size_t n = utf8_sequence_length(id, i);
    if (n == 0) n = 1;
    std::string_view ch = id.substr(i, n);
    if (ch == "'") {
      quoted += '\'';
    } else {
      std::string one = ron::quote(ch);
      quoted.append(one, 1, one.size() - 2);
    }
    i += n;
  }
  quoted += '"';
  return quoted;
}

}  // namespace

// The id comes from a manifest, an index or the page: a long one is quoted
// by its start, so the message stays one readable line.
Error invalid_mod_id(std::string_view id) { return Error("invalid mod id " + quoted_value(id, quote_mod_id)); }

Result<Manifest> parse_manifest(std::string_view text) {
  static constexpr ron::FieldRule<Manifest> kRules[] = {
      {"id", ron::set<&Manifest::id>, true},
      {"name", ron::set<&Manifest::name>, true},
      {"version", ron::set<&Manifest::version>, true},
      {"api_version", ron::set<&Manifest::api_version>},
      {"description", ron::set<&Manifest::description>},
      {"authors", ron::set<&Manifest::authors>},
      {"dependencies", ron::set<&Manifest::dependencies, ron::read_list_of<Dependency, read_dependency>>},
  };
  return ron::read_document(text, "Manifest", kRules);
}

namespace {

// A manifest from the text read from the file `file()` names, which only
// the errors need: a mods folder of thousands of manifests is read on every
// turn-on.
template <class FileName>
Result<Manifest> manifest_from(Result<std::string> text, const FileName& file) {
  auto name = [&file] { return path_text(file()); };
  if (!text) return fail(text.error().wrap(fmt::format("cannot read {}", name())));
  if (!is_valid_utf8(*text)) {
    return fail(Error("stream did not contain valid UTF-8").wrap(fmt::format("cannot read {}", name())));
  }
  auto manifest = parse_manifest(*text);
  if (!manifest) return fail(manifest.error().wrap(fmt::format("{} is not a mod manifest", name())));
  if (!check_mod_id(manifest->id)) return fail(invalid_mod_id(manifest->id));
  return manifest;
}

}  // namespace

Result<Manifest> read_manifest(const fs::path& folder) {
  fs::path file = folder / "mod.ron";
  return manifest_from(read_file(file, kMaxManifestSize), [&file] { return file; });
}

Result<Manifest> read_manifest_at(int mods_fd, const fs::path& mods, const std::string& name) {
  return manifest_from(read_file_at(mods_fd, name + "/mod.ron", kMaxManifestSize),
                       [&] { return mods / name / "mod.ron"; });
}

}  // namespace mv
