// Text helpers: UTF-8 checks, the display text of paths, and byte counts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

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

// "N MB" (bytes / 10^6, nearest, halves away from zero) below 10^9 bytes,
// else "N.N GB" (bytes / 10^9, one decimal, ties to even).
std::string size_text(uint64_t bytes);

}  // namespace mv
