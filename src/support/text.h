// Text helpers: UTF-8 checks, the display text of paths, and byte counts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mv {

bool is_valid_utf8(std::string_view s);
// The length of the valid UTF-8 sequence starting at s[i], or 0 when the
// bytes there are not one.
size_t utf8_sequence_length(std::string_view s, size_t i);
// True when `s` holds a character of the Unicode category Cc (undecodable
// bytes are not counted as control characters).
bool has_control_character(std::string_view s);
// `s` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);
// The display text of a path: its bytes as UTF-8, undecodable parts as U+FFFD.
std::string path_text(const std::filesystem::path& p);

// How much of a value from outside an error message quotes, in bytes.
inline constexpr size_t kQuotedValueLimit = 100;
// A value from outside as an error message shows it: `quote` applied to at
// most `limit` bytes of it, cut back to a character boundary. When that is
// not the whole value, the mark "… (cut from N bytes)" follows the quote, so
// the start is not taken for all of it. A message stays short and readable
// whatever the value's size.
std::string quoted_value(std::string_view s, std::string (*quote)(std::string_view),
                         size_t limit = kQuotedValueLimit);

// The code point that starts at s[i], moving `i` past it; a negative value
// for bytes that are no UTF-8 sequence (`i` then moves past them as ICU's
// U8_NEXT moves). Positions are sizes: no length is cast to 32 bits.
int32_t next_code_point(std::string_view s, size_t& i);
// The code point that ends just before s[end], moving `end` back to its
// start; negative for bytes that are no UTF-8 sequence.
int32_t previous_code_point(std::string_view s, size_t& end);
// Appends the UTF-8 form of a Unicode scalar value; a surrogate or a value
// past U+10FFFF appends nothing.
void append_utf8(std::string& out, int32_t code_point);

// The position after the Unicode White_Space that starts at `i`.
size_t skip_unicode_space(std::string_view s, size_t i);
// `s` without Unicode White_Space at either end.
std::string_view trim_unicode_space(std::string_view s);

// Splits at line feeds; a carriage return before a line feed goes with it,
// a final line feed gives no empty last line.
std::vector<std::string_view> split_lines(std::string_view text);

// ASCII letters lower-cased; every other byte (UTF-8 included) as it is.
char ascii_lower(char c);
std::string ascii_lower(std::string_view s);

// The value of a hexadecimal digit (either case), or -1.
int hex_digit_value(char c);

// "N MB" (bytes / 10^6, nearest, halves away from zero) below 10^9 bytes,
// else "N.N GB" (bytes / 10^9, one decimal, ties to even).
std::string size_text(uint64_t bytes);

}  // namespace mv
