// The page, built into the program: a read-only table of Brotli-compressed
// files under the paths the page asks for, and the answer to each request of
// the page's own origin. Nothing here touches GTK, so it is tested directly.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.h"

namespace mv {

// The origin the page is served from; the bridge admits calls from it alone.
inline constexpr std::string_view kPageScheme = "app";
inline constexpr std::string_view kPageHost = "localhost";
inline constexpr std::string_view kPageOrigin = "app://localhost";
inline constexpr std::string_view kStartPage = "app://localhost/index.html";

struct AssetEntry {
  std::string_view key;           // path from the page's root, beginning with "/"
  std::string_view content_type;  // worked out from the file when the table was made
  const unsigned char* data;      // one Brotli stream
  size_t size;
};

// The inline scripts and styles of one HTML page, as policy source expressions.
struct PageHashes {
  std::string_view page;  // key of the page, e.g. "/index.html"
  std::span<const std::string_view> scripts;
  std::span<const std::string_view> styles;
};

struct AssetTable {
  std::span<const AssetEntry> entries;  // sorted by key
  // One "'sha256-<base64>'" per script file of the table.
  std::span<const std::string_view> script_hashes;
  std::span<const PageHashes> pages;
};

// The table compiled into the program (generated at build time).
const AssetTable& embedded_assets();

// The entry whose key equals `key` exactly, or null.
const AssetEntry* find_asset(const AssetTable& table, std::string_view key);

// The file bytes of an entry.
Result<std::string> decompress_asset(const AssetEntry& entry);

// The content type of a file: by extension for pages, scripts, stylesheets
// and drawings; by the content's signature for pictures, videos and fonts;
// "text/plain" when neither tells.
std::string_view content_type_of(std::string_view path, std::string_view bytes);

// "'sha256-<standard base64 of SHA-256(bytes)>'".
std::string policy_hash(std::string_view bytes);

// The security policy every page is served with, before the script sources.
// WebKitGTK cannot play a video from a custom scheme, so the page fetches the
// clip from its own origin into a blob: address.
inline constexpr std::string_view kBasePolicy =
    "default-src 'self'; connect-src 'self'; img-src 'self' data:; media-src 'self' blob:; "
    "style-src 'self'; font-src 'self'";

// The policy of one page: the base policy plus script-src with 'self', the
// table's script hashes and the page's inline script hashes; the page's
// inline style hashes join style-src.
std::string page_security_policy(const AssetTable& table, std::string_view page_key);

// Decodes %XX escapes; a malformed escape stays as it is.
std::string percent_decode(std::string_view text);

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
  std::string body;
};

// Answers a request of the page for `request_path` (percent escapes kept):
// the asset with its fallbacks (path, path.html, path/index.html, the page),
// or status 500 "asset not found: {path}".
AssetResponse serve_asset(const AssetTable& table, std::string_view request_path);

}  // namespace mv
