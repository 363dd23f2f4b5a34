#include "formats/mod_manifest.h"

#include <fmt/format.h>

#include "formats/ron.h"
#include "support/files.h"
#include "support/text.h"

namespace mv {
namespace fs = std::filesystem;
namespace {

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

Result<Dependency> read_dependency(const ron::Value& v) {
  static constexpr ron::FieldSpec kFields[] = {{"id", true}};
  Dependency dep;
  auto st = ron::read_struct(v, "Dependency", kFields, [&](size_t, const ron::Value& value) -> Status {
    auto id = ron::read_string(value);
    if (!id) return fail(id.error());
    dep.id = std::move(*id);
    return {};
  });
  if (!st) return fail(st.error());
  return dep;
}

}  // namespace

bool check_mod_id(std::string_view id) {
  if (id.empty() || !is_lower_or_digit(id[0])) return false;
  for (char c : id.substr(1)) {
    if (!is_lower_or_digit(c) && c != '_' && c != '-') return false;
  }
  return true;
}

Error invalid_mod_id(std::string_view id) {
  // The notation's own escaping decides what is printable; only the single
  // quote, which it escapes too, is left bare here.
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
  return Error("invalid mod id " + quoted);
}

Result<Manifest> parse_manifest(std::string_view text) {
  auto doc = ron::parse(text);
  if (!doc) return fail(doc.error());
  enum Key : size_t { Id, Name, Version, ApiVersion, Description, Authors, Dependencies };
  static constexpr ron::FieldSpec kFields[] = {
      {"id", true}, {"name", true}, {"version", true}, {"api_version"}, {"description"}, {"authors"}, {"dependencies"},
  };
  Manifest m;
  auto text_into = [](const ron::Value& v, std::string& out) -> Status {
    auto s = ron::read_string(v);
    if (!s) return fail(s.error());
    out = std::move(*s);
    return {};
  };
  auto st = ron::read_struct(doc->value, "Manifest", kFields, [&](size_t field, const ron::Value& v) -> Status {
    switch (field) {
      case Id: return text_into(v, m.id);
      case Name: return text_into(v, m.name);
      case Version: return text_into(v, m.version);
      case ApiVersion: return text_into(v, m.api_version);
      case Description: {
        auto d = ron::read_optional_string(v, doc->implicit_some);
        if (!d) return fail(d.error());
        m.description = std::move(*d);
        return {};
      }
      case Authors: {
        auto a = ron::read_string_list(v);
        if (!a) return fail(a.error());
        m.authors = std::move(*a);
        return {};
      }
      default:
        return ron::read_list(v, [&](const ron::Value& item) -> Status {
          auto dep = read_dependency(item);
          if (!dep) return fail(dep.error());
          m.dependencies.push_back(std::move(*dep));
          return {};
        });
    }
  });
  if (!st) return fail(st.error());
  return m;
}

Result<Manifest> read_manifest(const fs::path& folder) {
  fs::path file = folder / "mod.ron";
  std::string name = path_text(file);
  auto text = read_file(file);
  if (!text) return fail(text.error().wrap(fmt::format("cannot read {}", name)));
  if (!is_valid_utf8(*text)) {
    return fail(Error("stream did not contain valid UTF-8").wrap(fmt::format("cannot read {}", name)));
  }
  auto manifest = context(parse_manifest(*text), "{} is not a mod manifest", name);
  if (!manifest) return manifest;
  if (!check_mod_id(manifest->id)) return fail(invalid_mod_id(manifest->id));
  return manifest;
}

}  // namespace mv
