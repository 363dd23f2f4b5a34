/*
 * Tests serving the page's built files. The local Table packs bytes with brotli into an
 * AssetTable, and serve_asset looks a path up, falling back to near names and then to the page,
 * and unpacks the body. It sets the content type, a cross-origin header, and for HTML a
 * Content-Security-Policy from page_security_policy. Helpers are checked alone: percent_decode,
 * content_type_of, which sniffs bytes, and policy_hash. A last test walks the table compiled into
 * the program and checks each script hash is in the page's policy.
 */
#include "shell/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace mv {
namespace {

std::string brotli(const std::string& bytes) {
  // The encoder's bound for this input, plus slack; BrotliEncoderCompress reads the buffer size
  // from size and writes back the length it used, which resize then keeps.
  size_t size = BrotliEncoderMaxCompressedSize(bytes.size()) + 16;
  std::string out(size, '\0');
  // A failed compression is recorded by EXPECT_TRUE, but the function still returns the buffer, so
  // the test carries on.
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A small table built the way the generator builds the real one.
class Table {
 public:
  void add(std::string key, const std::string& bytes) {
    keys_.push_back(std::move(key));
    packed_.push_back(brotli(bytes));
    // The type comes from content_type_of on key and bytes, so the table holds what the serving
    // code would sniff.
    types_.push_back(std::string(content_type_of(keys_.back(), bytes)));
    // Only scripts add a hash, so hashes_ holds exactly one entry per script; the compiled-table
    // test checks the same count.
    if (types_.back() == "text/javascript") hashes_.push_back(policy_hash(bytes));
  }
  // Stores bytes as given, without packing or hashing, so a test can place a damaged stream under
  // a key.
  void add_raw(std::string key, std::string stored) {
    keys_.push_back(std::move(key));
    packed_.push_back(std::move(stored));
    types_.push_back("text/plain");
  }
  // Rebuilds entries_ and table_ on each call, so entries added since the last call show up; the
  // returned reference is to the same member each time.
  const AssetTable& table() {
    entries_.clear();
    for (size_t i = 0; i < keys_.size(); ++i) {
      entries_.push_back({keys_[i], types_[i], reinterpret_cast<const unsigned char*>(packed_[i].data()),
                          packed_[i].size()});
    }
    hash_views_.assign(hashes_.begin(), hashes_.end());
    // The third part is left empty, so tables built here carry no per-page inline hashes.
    table_ = AssetTable{entries_, hash_views_, {}};
    return table_;
  }

 private:
  // A deque never moves existing elements on push_back, so the data pointers and views that
  // entries and hash_views_ take stay valid after later add calls.
  std::deque<std::string> keys_, packed_, types_, hashes_;
  std::vector<AssetEntry> entries_;
  std::vector<std::string_view> hash_views_;
  AssetTable table_;
};

const std::string kPage = "<!doctype html><html lang=\"en\"><body><div id=\"root\"></div></body></html>";
const std::string kScript = "console.log('page');\n";

class ServeAsset : public ::testing::Test {
 protected:
  void SetUp() override {
    table_.add("/index.html", kPage);
    table_.add("/assets/index-abc.js", kScript);
    table_.add("/assets/index-abc.css", "body{}");
    // The space in the name is what the percent-decoding test reaches with "%20".
    table_.add("/assets/my file.css", "p{}");
    table_.add("/docs.html", "<p>docs</p>");
    table_.add("/guide/index.html", "<p>guide</p>");
  }
  std::string header(const AssetResponse& r, const std::string& name) {
    for (const auto& [n, v] : r.headers) {
      if (n == name) return v;
    }
    // The sentinel tells a missing header apart from an empty one.
    return "<none>";
  }
  Table table_;
};

TEST_F(ServeAsset, RootAndEmptyPathAnswerThePageWithItsPolicy) {
  // With or without a leading slash, and for the bare root or the empty path, the lookup lands on
  // /index.html.
  for (const char* path : {"/", "", "/index.html", "index.html"}) {
    auto r = serve_asset(table_.table(), path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, kPage) << path;
    EXPECT_EQ(r.content_type, "text/html") << path;
    // The header must equal what page_security_policy gives for /index.html, whatever path the
    // request used.
    EXPECT_EQ(header(r, "Content-Security-Policy"), page_security_policy(table_.table(), "/index.html")) << path;
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "app://localhost") << path;
  }
}

TEST_F(ServeAsset, FallbacksInOrder) {
  struct Case {
    const char* path;
    std::string body;
  } cases[] = {
      {"/docs", "<p>docs</p>"},           // path + ".html"
      {"/guide", "<p>guide</p>"},         // path + "/index.html"
      {"/guide/", "<p>guide</p>"},        // one trailing slash is cut
      {"/settings", kPage},               // anything else: the page
      {"/assets/missing.js", kPage},
  };
  for (const auto& c : cases) {
    auto r = serve_asset(table_.table(), c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    // A path with no file of its own falls back to an HTML page, so it must carry the policy too.
    EXPECT_NE(header(r, "Content-Security-Policy"), "<none>") << c.path;  // every fallback is an HTML page
  }
}

TEST_F(ServeAsset, ScriptHasItsTypeAndNoPolicy) {
  auto r = serve_asset(table_.table(), "/assets/index-abc.js");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kScript);
  EXPECT_EQ(r.content_type, "text/javascript");
  // Only HTML gets a policy, but every answer carries the cross-origin header.
  EXPECT_EQ(header(r, "Content-Security-Policy"), "<none>");
  EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "app://localhost");
}

TEST_F(ServeAsset, PercentEscapesAreDecoded) {
  auto r = serve_asset(table_.table(), "/assets/my%20file.css");
  // "%20" is decoded to a space before the lookup, and the type comes from the stored entry.
  EXPECT_EQ(r.body, "p{}");
  EXPECT_EQ(r.content_type, "text/css");
}

TEST(ServeAssetWithoutPage, MissingKeyIs500WithThePath) {
  Table table;
  table.add("/assets/a.css", "a{}");
  // With no /index.html there is nothing to fall back to. The path is decoded and trimmed first:
  // "/assets/b%2Ecss/" loses one leading and one trailing slash and "%2E" becomes ".", giving
  // "assets/b.css" in the text.
  auto r = serve_asset(table.table(), "/assets/b%2Ecss/");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.content_type, "text/plain");
  EXPECT_EQ(r.body, "asset not found: assets/b.css");
}

TEST(ServeAssetWithoutPage, DamagedStreamIsAnErrorNotAPartialBody) {
  Table table;
  std::string packed = brotli(std::string(10000, 'x'));
  // Half of a valid stream: decoding gets some bytes before it fails.
  table.add_raw("/index.html", packed.substr(0, packed.size() / 2));
  auto r = serve_asset(table.table(), "/");
  EXPECT_EQ(r.status, 500);
  // The whole answer is a 500, not the bytes that did decode.
  EXPECT_NE(r.body.find("damaged"), std::string::npos);
}

TEST(PercentDecode, MalformedEscapesStay) {
  EXPECT_EQ(percent_decode("a%2Fb"), "a/b");
  EXPECT_EQ(percent_decode("%41%62"), "Ab");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  // An escape needs two hex digits after "%", so a trailing "%", "%4", "%zz" and "%4g" stay as
  // written.
  EXPECT_EQ(percent_decode("%zz%4g"), "%zz%4g");
}

TEST(ContentType, ByExtensionThenBySignature) {
  struct Case {
    const char* path;
    std::string bytes;
    const char* type;
  } cases[] = {
      {"/index.html", "<html>", "text/html"},
      {"/a.js", "x", "text/javascript"},
      {"/a.css", "x", "text/css"},
      {"/logo.svg", "<svg/>", "image/svg+xml"},
      {"/p.jpg", "\xFF\xD8\xFF\xE0rest", "image/jpeg"},
      {"/p.bin", "\xFF\xD8\xFF\xDB", "image/jpeg"},  // the content decides, not the name
      {"/v.webm", std::string("\x1A\x45\xDF\xA3", 4) + "....", "video/webm"},
      {"/v.mp4", std::string("\0\0\0\x20", 4) + "ftypisom", "video/mp4"},
      {"/f.woff2", "wOF2\0\1\0\0", "font/woff2"},
      {"/i.png", "\x89PNG\r\n\x1A\n....", "image/png"},
      {"/notes.txt", "hello", "text/plain"},
      {"/empty", "", "text/plain"},
  };
  // Text types follow the extension, but known signatures win, so "/p.bin" with image bytes is
  // image/jpeg; unmatched or empty content falls to text/plain.
  for (const auto& c : cases) EXPECT_EQ(content_type_of(c.path, c.bytes), c.type) << c.path;
}

TEST(PolicyHash, StandardBase64OfSha256) {
  // SHA-256 of the empty text, a well-known digest.
  EXPECT_EQ(policy_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  // "'sha256-" is 8 characters, a 32-byte digest is 44 in base64 with padding, and the closing
  // quote is 1, making 53.
  EXPECT_EQ(policy_hash("alert(1)").size(), 53u);
}

TEST(PagePolicy, AddsScriptSourcesAndKeepsTheRest) {
  Table table;
  table.add("/index.html", kPage);
  table.add("/assets/x.js", kScript);
  std::string policy = page_security_policy(table.table(), "/index.html");
  // The policy is kBasePolicy with a script-src of 'self' and each script file's hash appended at
  // the end.
  EXPECT_EQ(policy, std::string(kBasePolicy) + "; script-src 'self' " + policy_hash(kScript));
  EXPECT_NE(policy.find("style-src 'self';"), std::string::npos);
  EXPECT_NE(policy.find("media-src 'self' blob:"), std::string::npos);
  EXPECT_NE(policy.find("connect-src 'self'"), std::string::npos);
  EXPECT_EQ(policy.find("unsafe"), std::string::npos);
}

TEST(PagePolicy, InlineHashesOfThePageJoinTheirDirectives) {
  const std::string_view scripts[] = {"'sha256-inline-script'"};
  const std::string_view styles[] = {"'sha256-inline-style'"};
  const PageHashes pages[] = {{"/index.html", scripts, styles}};
  const std::string_view hashes[] = {"'sha256-file'"};
  // A table with no entries, one file hash, and inline script and style hashes for /index.html.
  AssetTable table{{}, hashes, pages};
  // The inline style hash goes inside style-src in the middle of the base directives, and the
  // inline script hash follows the file hashes in script-src.
  EXPECT_EQ(page_security_policy(table, "/index.html"),
            "default-src 'self'; connect-src 'self'; img-src 'self' data:; media-src 'self' blob:; "
            "style-src 'self' 'sha256-inline-style'; font-src 'self'; "
            "script-src 'self' 'sha256-file' 'sha256-inline-script'");
  // Another page gets the table's script hashes only.
  EXPECT_EQ(page_security_policy(table, "/other.html"), std::string(kBasePolicy) + "; script-src 'self' 'sha256-file'");
}

// The table compiled into the program: every entry unpacks, its stored type
// is the one its bytes give, and the page's policy names every script's hash.
TEST(EmbeddedAssets, EveryScriptOfTheBuiltPageIsInItsPolicy) {
  const AssetTable& table = embedded_assets();
  // Stops here if the page is missing, since the policy read below comes from it.
  ASSERT_NE(find_asset(table, "/index.html"), nullptr);
  auto page = serve_asset(table, "/");
  ASSERT_EQ(page.status, 200);
  std::string policy;
  for (const auto& [name, value] : page.headers) {
    if (name == "Content-Security-Policy") policy = value;
  }
  size_t scripts = 0;
  for (const auto& entry : table.entries) {
    auto bytes = decompress_asset(entry);
    // Every stored entry must unpack; a failure names the key and the decoder's text.
    ASSERT_TRUE(bytes) << entry.key << ": " << bytes.error().text();
    EXPECT_EQ(entry.content_type, content_type_of(entry.key, *bytes)) << entry.key;
    if (entry.content_type == "text/javascript") {
      ++scripts;
      EXPECT_NE(policy.find(policy_hash(*bytes)), std::string::npos) << entry.key;
    }
  }
  EXPECT_GE(scripts, 1u);
  // One table hash per script entry, so the table holds no hash for a script it lacks.
  EXPECT_EQ(table.script_hashes.size(), scripts);
}

}  // namespace
}  // namespace mv
