/*
 * Checks, repairs and walks UTF-8 text, and formats paths and byte counts for display.
 * utf8_sequence_length is the strict check that is_valid_utf8 and lossy_utf8 build on.
 * next_code_point and previous_code_point wrap ICU's macros over a window of at most four bytes,
 * and the control-character test, the quoting cut and the White_Space trimming are built on them.
 */
#include "support/text.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

namespace mv {

// Requires i < s.size(). The second-byte ranges after E0, ED, F0 and F4 refuse overlong forms,
// surrogates and values past U+10FFFF. C0, C1, F5 to FF and a lone continuation byte give 0.
// cont(k) and `left > 1` keep every read inside `s`.
size_t utf8_sequence_length(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  size_t left = s.size() - i;
  unsigned char c = b(0);
  auto cont = [&](size_t k) { return k < left && (b(k) & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return (left > 1 && b(1) >= 0xA0 && b(1) <= 0xBF && cont(2)) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return (cont(1) && cont(2)) ? 3 : 0;
  if (c == 0xED) return (left > 1 && b(1) >= 0x80 && b(1) <= 0x9F && cont(2)) ? 3 : 0;
  if (c == 0xF0) return (left > 1 && b(1) >= 0x90 && b(1) <= 0xBF && cont(2) && cont(3)) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return (cont(1) && cont(2) && cont(3)) ? 4 : 0;
  if (c == 0xF4) return (left > 1 && b(1) >= 0x80 && b(1) <= 0x8F && cont(2) && cont(3)) ? 4 : 0;
  return 0;
}

namespace {

// Length of the longest prefix of an invalid sequence that the decoder
// replaces with one U+FFFD (the "maximal subpart" rule).
size_t invalid_prefix_length(std::string_view s, size_t i) {
  size_t n = 1;
  unsigned char c = static_cast<unsigned char>(s[i]);
  // Counts the lead byte plus the continuation bytes that follow it, up to the length the lead
  // announces. For E2 82 followed by 'A', the two bytes become one U+FFFD and 'A' is kept.
  size_t want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
  while (n < want && i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) n++;
  return n;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // Runs of ASCII, the bulk of every text read here, go eight bytes a step.
    while (s.size() - i >= 8) {
      uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      // A set high bit in any of the eight bytes means a non-ASCII byte, and the byte-wise check
      // below takes over. memcpy reads the word without needing alignment.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i == s.size()) break;
    size_t n = utf8_sequence_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8_sequence_length(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += invalid_prefix_length(s, i);
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool has_control_character(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Each call moves i forward by at least one byte, so the loop ends even on undecodable bytes.
    // Those come back negative and are skipped.
    UChar32 c = next_code_point(s, i);
    if (c >= 0 && u_charType(c) == U_CONTROL_CHAR) return true;
  }
  return false;
}

// ICU decodes within a window of at most four bytes (the longest sequence),
// so its 32-bit positions never meet the length of a long text.
int32_t next_code_point(std::string_view s, size_t& i) {
  std::string_view window = s.substr(i, 4);
  int32_t at = 0;
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(window.data()), at, static_cast<int32_t>(window.size()), c);
  i += static_cast<size_t>(at);
  return c;
}

std::string quoted_value(std::string_view s, std::string (*quote)(std::string_view), size_t limit) {
  if (s.size() <= limit) return quote(s);
  // Whole sequences only: the cut never splits a character (bytes that are
  // no sequence step as the decoder steps over them).
  size_t cut = 0;
  while (true) {
    size_t next = cut;
    next_code_point(s, next);
    // The text is longer than limit, so this loop always stops. With limit 100 and a two-byte
    // character at bytes 99 and 100, next becomes 101 and the cut stays at 99.
    if (next > limit) break;
    cut = next;
  }
  return fmt::format("{}\u2026 (cut from {} bytes)", quote(s.substr(0, cut)), s.size());
}

int32_t previous_code_point(std::string_view s, size_t& end) {
  size_t from = end >= 4 ? end - 4 : 0;
  std::string_view window = s.substr(from, end - from);
  int32_t at = static_cast<int32_t>(window.size());
  UChar32 c;
  U8_PREV(reinterpret_cast<const uint8_t*>(window.data()), 0, at, c);
  // at is where U8_PREV stopped within the window, and adding `from` turns it back into a position
  // in `s`.
  end = from + static_cast<size_t>(at);
  return c;
}

void append_utf8(std::string& out, int32_t code_point) {
  uint8_t buffer[4];
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(buffer, length, 4, code_point, error);
  if (!error) out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
}

size_t skip_unicode_space(std::string_view s, size_t i) {
  while (i < s.size()) {
    size_t next = i;
    UChar32 c = next_code_point(s, next);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    i = next;
  }
  return i;
}

std::string_view trim_unicode_space(std::string_view s) {
  size_t begin = skip_unicode_space(s, 0);
  size_t end = s.size();
  while (end > begin) {
    size_t start = end;
    UChar32 c = previous_code_point(s, start);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, lf - start);
    // Only a carriage return before a line feed is dropped, so one that ends the text without a
    // line feed stays. An empty text gives no lines.
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = lf + 1;
  }
  return lines;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

std::string size_text(uint64_t bytes) {
  // Below 10^9 bytes, 999,600,000 bytes is 999.6 MB and rounds to "1000 MB". From 10^9 up,
  // 1,234,000,000 bytes shows as "1.2 GB".
  if (bytes < 1'000'000'000ULL) {
    double mb = static_cast<double>(bytes) / 1e6;
    return fmt::format("{} MB", static_cast<uint64_t>(std::round(mb)));
  }
  // fmt rounds the double's exact value to one decimal, ties to even.
  return fmt::format("{:.1f} GB", static_cast<double>(bytes) / 1e9);
}

}  // namespace mv
