// SHA-256 through OpenSSL's EVP interface, fed in pieces so a file can be
// hashed while it is written.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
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
// Hashes a file in 64 KiB pieces. Links are followed (the caller decides
// whether a link is acceptable).
Result<std::string> sha256_hex_of_file(const std::filesystem::path& path);
// Compares two hexadecimal digests ignoring case.
bool same_digest(std::string_view a, std::string_view b);

}  // namespace mv
