// SHA-256 through OpenSSL's EVP interface, fed in pieces so a file can be
// hashed while it is written.
#pragma once

#include <fcntl.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "support/error.h"

namespace mv {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(const void* data, size_t size);
  void update(std::string_view data) { update(data.data(), data.size()); }
  // The digest as 64 lower-case hexadecimal digits. The hasher is spent after.
  std::string hex_digest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string sha256_hex(std::string_view data);

// Where and how sha256_hex_of_file reads, beyond a plain path.
struct FileHashing {
  // The open folder a relative path is found below, as openat finds it
  // (AT_FDCWD: as open does).
  int dir = AT_FDCWD;
  // Added to the open's flags: O_NOFOLLOW refuses a link at the path's end.
  int open_flags = 0;
  // Hears the number of bytes hashed so far after each piece; its failure (a
  // cancel) stops the hashing and is returned as it is.
  std::function<Status(uint64_t hashed)> hashed;
};

// The SHA-256 of the file at `path` as 64 lower-case hexadecimal digits,
// read in 64 KiB pieces. Only a regular file is hashed: a FIFO or a device in
// its place is refused at once (open_regular_at). Links are followed unless
// `how.open_flags` says otherwise (the caller decides whether a link is
// acceptable). Errors carry the system's text alone.
Result<std::string> sha256_hex_of_file(const std::filesystem::path& path, const FileHashing& how = {});
// Compares two hexadecimal digests ignoring case.
bool same_digest(std::string_view a, std::string_view b);

}  // namespace mv
