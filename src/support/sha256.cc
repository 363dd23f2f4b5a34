/*
 * Hashes bytes with SHA-256 through an EVP context kept in the hasher's State. update feeds the
 * context, and hex_digest finishes it once. sha256_hex and sha256_hex_of_file wrap that sequence,
 * and the file version adds a progress hook.
 */
#include "support/sha256.h"

#include <openssl/evp.h>

#include "support/files.h"
#include "support/text.h"

namespace mv {

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr);
}

// A moved-from hasher has no state_, so both the destructor and move assignment check it before
// freeing.
Sha256::~Sha256() {
  if (state_ && state_->ctx) EVP_MD_CTX_free(state_->ctx);
}

Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept {
  if (this != &other) {
    // Frees this hasher's own context before taking the other's, so the replaced context does not
    // leak.
    if (state_ && state_->ctx) EVP_MD_CTX_free(state_->ctx);
    state_ = std::move(other.state_);
  }
  return *this;
}

void Sha256::update(const void* data, size_t size) { EVP_DigestUpdate(state_->ctx, data, size); }

std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->ctx, digest, &length);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; i++) {
    // The high nibble comes first, so a byte 0x3c gives "3c". SHA-256's 32 bytes give 64 digits.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  Sha256 h;
  h.update(data);
  return h.hex_digest();
}

Result<std::string> sha256_hex_of_file(const std::filesystem::path& path, const FileHashing& how) {
  auto fd = open_regular_at(how.dir, path, how.open_flags);
  if (!fd) return fail(fd.error());
  Sha256 h;
  uint64_t hashed = 0;
  auto read = read_pieces(fd->get(), 64 * 1024, [&](std::string_view piece) -> Status {
    h.update(piece);
    hashed += piece.size();
    // The running total goes to the hook after each piece. A failure the hook returns ends the
    // read and comes back through `read`.
    return how.hashed ? how.hashed(hashed) : Status();
  });
  if (!read) return fail(read.error());
  return h.hex_digest();
}

bool same_digest(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace mv
