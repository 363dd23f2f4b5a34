// Signatures in the minisign format, checked with libsodium's Ed25519.
//
// A public key is the two-line key file ("untrusted comment: ..." then the
// base64 of "Ed" + key id + key). A signature is the four-line .minisig text:
// an untrusted comment, the base64 of algorithm + key id + signature, the
// "trusted comment: ..." line, and the base64 of the global signature over the
// signature and the trusted comment. The algorithm is "ED" when the file's
// BLAKE2b-512 digest was signed (the usual form) or "Ed" when the file itself
// was (the original form); both are accepted.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "support/error.h"

namespace mv {

struct MinisignKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the BLAKE2b-512 digest of the file was signed
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};
};

// Reads a public key file's text; a lone base64 line is accepted too.
Result<MinisignKey> parse_minisign_key(std::string_view text);
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Standard base64 (with padding), as the feed and the settings carry texts.
Result<std::string> decode_base64(std::string_view text);

// A check fed the signed bytes piece by piece, as they arrive, so what is
// checked is exactly what was written. The prehashed form hashes as it goes;
// the original form signs the whole file at once, so it is checked at the end
// over the written file, mapped read-only: no copy of it is kept in memory.
class MinisignCheck {
 public:
  // Fails at once when the signature is damaged, made with another key, or
  // its global signature does not cover its trusted comment: a forged
  // signature costs no download.
  static Result<MinisignCheck> start(const MinisignKey& key, std::string_view signature);
  MinisignCheck(MinisignCheck&&) noexcept;
  MinisignCheck& operator=(MinisignCheck&&) noexcept;
  ~MinisignCheck();

  // Whether the check needs the whole file at the end (the original form).
  bool needs_whole_file() const;
  void update(std::string_view piece);
  // Ends the check. `file` is open for reading and holds exactly the bytes
  // given to `update`; only the original form reads it.
  Status finish(int file);

 private:
  struct State;
  explicit MinisignCheck(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Checks `signature` (the .minisig text) over `data` with `key`: the key ids
// match, the signature holds, and the global signature covers the trusted
// comment. Any failure is an error saying which.
Status verify_minisign(const MinisignKey& key, std::string_view signature, std::string_view data);
// The same over a file's bytes; neither form reads the whole file into memory.
Status verify_minisign_file(const MinisignKey& key, std::string_view signature,
                            const std::filesystem::path& file);

}  // namespace mv
