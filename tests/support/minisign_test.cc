/*
 * Checks the minisign key and signature reader against texts made by the minisign command-line
 * tool, which the tests run through std::system in a temporary folder. The fixture creates key
 * pairs, signs data in the legacy or the prehashed form, and parses public keys. Each signature is
 * checked three ways that must agree: verify_minisign on bytes in memory, verify_minisign_file on
 * a file, and MinisignCheck streamed through start, update in pieces and finish over a file
 * descriptor. Further tests show that forged signatures fail at start, and that damaged texts and
 * bytes outside the base64 alphabet are refused.
 */
#include "support/minisign.h"

#include <fcntl.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include "common/base64.h"
#include "common/temp_dir.h"
#include "support/unique_fd.h"

namespace mv {
namespace {

using testing::base64;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Throw-away key pairs and signatures made by the minisign tool itself, so the
// reader is checked against the format as it is written in the wild.
class MinisignTest : public ::testing::Test {
 protected:
  // -W leaves the secret key without a password, so signing later needs no input from the closed
  // stdin.
  void make_key(const std::string& name) {
    run(fmt::format("minisign -G -W -p '{}' -s '{}'", (dir_ / (name + ".pub")).string(),
                    (dir_ / (name + ".key")).string()));
  }
  // Signs `data`, written to a file, and returns the .minisig text.
  std::string sign(const std::string& key, const std::string& data, bool legacy,
                   const std::string& comment = "timestamp:1765000000\tfile:launcher") {
    write_text(dir_ / "file", data);
    // -l picks the legacy form and -t sets the trusted comment. Each call overwrites "file" and
    // "file.sig", so a signature must be read before the next sign call.
    run(fmt::format("minisign -S {} -s '{}' -m '{}' -x '{}' -t '{}'", legacy ? "-l" : "",
                    (dir_ / (key + ".key")).string(), (dir_ / "file").string(), (dir_ / "file.sig").string(),
                    comment));
    return read_text(dir_ / "file.sig");
  }
  MinisignKey key(const std::string& name) {
    auto parsed = parse_minisign_key(read_text(dir_ / (name + ".pub")));
    EXPECT_TRUE(parsed) << parsed.error().text();
    // On a parse failure the expectation records it and an empty key comes back, so the test goes
    // on and fails in its checks instead of crashing.
    return parsed.value_or(MinisignKey{});
  }
  static void run(const std::string& command) {
    // Standard input and output are redirected so the tool never waits or prints. A failed ASSERT
    // here returns only from run, not from the calling test.
    ASSERT_EQ(std::system((command + " </dev/null >/dev/null 2>&1").c_str()), 0) << command;
  }

  TempDir dir_;
};

// Splits on line feeds and swaps in the line at index. A trailing line feed leaves a last empty
// piece, so "a\nb\n" with index 1 and "X" becomes "a\nX\n".
std::string replace_line(const std::string& text, int index, const std::string& line) {
  std::string out;
  size_t start = 0;
  for (int i = 0; start <= text.size(); ++i) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out += (i == index ? line : text.substr(start, end - start));
    if (end == text.size()) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

std::string line_of(const std::string& text, int index) {
  size_t start = 0;
  for (int i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

TEST_F(MinisignTest, TableOfSignatures) {
  make_key("trusted");
  make_key("other");
  const MinisignKey trusted = key("trusted");
  // 1 + 29 + 100000 = 100030 bytes, so the streamed check below is fed in 13 pieces of at most
  // 7777 bytes.
  const std::string data = "\x7f" "ELF the new launcher's bytes\n" + std::string(100000, 'x');
  const std::string flipped = [&] {
    std::string d = data;
    // Flips the lowest bit of one byte, so the file differs from the signed bytes in a single bit.
    d[5000] ^= 0x01;
    return d;
  }();

  for (bool legacy : {false, true}) {
    const std::string good = sign("trusted", data, legacy);
    const std::string other = sign("other", data, legacy);
    const std::string edited = replace_line(good, 2, line_of(good, 2) + "\tfile:evil");
    struct Case {
      std::string name;
      std::string signature;
      std::string data;
      std::string error;  // empty: valid
    };
    const Case cases[] = {
        {"good", good, data, ""},
        {"a flipped byte in the file", good, flipped, "the signature does not match the file"},
        {"another key", other, data, "not the trusted key"},
        {"an edited trusted comment", edited, data, "the trusted comment's signature does not match"},
        {"truncated", good.substr(0, good.size() / 2), data, "not in the minisign format"},
        {"the file truncated", good, data.substr(0, data.size() - 1), "does not match the file"},
        {"empty", "", data, "not in the minisign format"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{} ({})", c.name, legacy ? "original form" : "prehashed form"));
      if (auto parsed = parse_minisign_signature(c.signature)) {
        // Only checked when the text parses: the tool's legacy form must read as not prehashed.
        EXPECT_EQ(parsed->prehashed, !legacy) << "the tool made the other form";
      }
      auto in_memory = verify_minisign(trusted, c.signature, c.data);
      write_text(dir_ / "candidate", c.data);
      auto on_disk = verify_minisign_file(trusted, c.signature, dir_ / "candidate");
      // Fed in uneven pieces, as a download delivers it, then ended over the
      // file those pieces were written to.
      Status streamed = [&]() -> Status {
        auto check = MinisignCheck::start(trusted, c.signature);
        if (!check) return fail(std::move(check.error()));
        // 12 full pieces of 7777 bytes cover 93324 bytes, and the 13th carries the remaining 6706.
        for (size_t at = 0; at < c.data.size(); at += 7777) check->update(std::string_view(c.data).substr(at, 7777));
        // finish reads the candidate file written just above, which holds the same bytes as
        // c.data.
        UniqueFd file(::open((dir_ / "candidate").c_str(), O_RDONLY | O_CLOEXEC));
        return check->finish(file.get());
      }();
      // Only success or failure is compared, not the message.
      EXPECT_EQ(bool(streamed), bool(in_memory));
      if (c.error.empty()) {
        EXPECT_TRUE(in_memory) << in_memory.error().text();
        EXPECT_TRUE(on_disk) << on_disk.error().text();
      } else {
        ASSERT_FALSE(in_memory);
        ASSERT_FALSE(on_disk);
        // Matched as a substring, so a message may carry more context around the expected words.
        EXPECT_NE(in_memory.error().text().find(c.error), std::string::npos) << in_memory.error().text();
        EXPECT_NE(on_disk.error().text().find(c.error), std::string::npos) << on_disk.error().text();
      }
    }
  }
}

// A forged signature is refused when the check starts, before a single byte
// of the file: its global signature covers the signature and the trusted
// comment, so neither can be altered or made up without the secret key.
TEST_F(MinisignTest, AForgedSignatureIsRefusedBeforeAnyByte) {
  make_key("trusted");
  const MinisignKey trusted = key("trusted");
  for (bool legacy : {false, true}) {
    const std::string good = sign("trusted", "the file", legacy);
    const std::string forged_sig_line = [&] {
      auto bytes = decode_base64(line_of(good, 1));
      EXPECT_TRUE(bytes);
      std::string b = bytes.value_or(std::string());
      // The size check keeps a decode that came out short from indexing past its end.
      if (b.size() > 20) b[20] ^= 0x01;  // inside the signature itself
      return base64(b);
    }();
    struct Case {
      std::string name;
      std::string signature;
    };
    const Case cases[] = {
        {"an edited trusted comment", replace_line(good, 2, "trusted comment: version:9.9.9")},
        {"an altered signature", replace_line(good, 1, forged_sig_line)},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{} ({})", c.name, legacy ? "original form" : "prehashed form"));
      auto check = MinisignCheck::start(trusted, c.signature);
      // Both edits fail at start, because the global signature covers both the signature and the
      // trusted comment.
      ASSERT_FALSE(check);
      EXPECT_NE(check.error().text().find("the trusted comment's signature does not match"), std::string::npos)
          << check.error().text();
    }
    // The unedited text passes start, so the refusals above come from the edits alone.
    EXPECT_TRUE(MinisignCheck::start(trusted, good));
  }
}

TEST_F(MinisignTest, KeyAndSignatureReadFromBase64AsTheSettingsCarryThem) {
  make_key("trusted");
  const std::string pub = read_text(dir_ / "trusted.pub");
  const std::string sig = sign("trusted", "payload", false);
  // The settings and the feed carry the whole texts in base64.
  auto pub_text = decode_base64(line_of(pub, 1));
  ASSERT_TRUE(pub_text);
  auto key = parse_minisign_key(pub);
  ASSERT_TRUE(key) << key.error().text();
  // A lone base64 line with no comment line still parses, to the same key and key id.
  auto lone_line = parse_minisign_key(line_of(pub, 1));
  ASSERT_TRUE(lone_line) << lone_line.error().text();
  EXPECT_EQ(lone_line->key, key->key);
  EXPECT_EQ(lone_line->key_id, key->key_id);
  EXPECT_TRUE(verify_minisign(*key, sig, "payload"));
  // A single changed byte in the payload makes verification fail.
  EXPECT_FALSE(verify_minisign(*key, sig, "payloaD"));
}

TEST(MinisignParse, RejectsDamagedTexts) {
  // Empty text, a comment with no data line, text that is not base64, a payload that is too short,
  // and three lines without a valid base64 line.
  const std::string cases[] = {
      "",
      "untrusted comment: x\n",
      "untrusted comment: x\nnot base64!\n",
      "untrusted comment: x\nRWQAAAA=\n",  // too short
      "a\nb\nc\n",
  };
  for (const std::string& text : cases) {
    EXPECT_FALSE(parse_minisign_key(text)) << text;
    EXPECT_FALSE(parse_minisign_signature(text)) << text;
  }
  // Three characters are not a whole group of four, so decoding fails. A padded group decodes.
  EXPECT_FALSE(decode_base64("abc"));
  EXPECT_EQ(decode_base64("aGVsbG8="), std::string("hello"));
}

// Only the alphabet's bytes and its padding decode: a byte from 0x80 up
// stands for nothing, though "/" in its place would decode.
TEST(MinisignParse, Base64RefusesEveryByteOutsideTheAlphabet) {
  EXPECT_EQ(decode_base64("ab/d"), std::string("i\xbf\xdd"));
  for (int b = 0; b < 256; b++) {
    char c = static_cast<char>(b);
    bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (alphabet) continue;
    // Each byte outside the alphabet goes in the third position, so '=' fails there too, padding
    // being allowed only at the end.
    std::string text = std::string("ab") + c + "d";
    EXPECT_FALSE(decode_base64(text)) << "byte " << b;
  }
  // A key line whose "/" became a byte above 0x7F is no key.
  EXPECT_TRUE(parse_minisign_key("untrusted comment: x\nRWQ/" + std::string(52, 'A') + "\n"));
  // Same length as the accepted key line, with only the '/' replaced, so only the alphabet check
  // can refuse it.
  std::string spoiled = "untrusted comment: x\nRWQ\xff" + std::string(52, 'A') + "\n";
  EXPECT_FALSE(parse_minisign_key(spoiled));
}

}  // namespace
}  // namespace mv
