/*
 * Parses minisign public keys and signatures and checks data against them with libsodium's
 * Ed25519. Every check runs the same way: start sodium, parse the signature, require its key id to
 * equal the key's, then verify the global signature over the signature bytes and the trusted
 * comment, and only then look at the data. A signature tagged "ED" signs the 64-byte BLAKE2b
 * digest of the data, so MinisignCheck hashes pieces as they come through update and checks the
 * digest in finish. One tagged "Ed" signs the raw bytes, so finish maps the whole open file
 * instead. The calls go start, then update for each piece if needs_whole_file is false, then
 * finish once.
 */
#include "support/minisign.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <sodium.h>

#include "support/files.h"
#include "support/unique_fd.h"

namespace mv {
namespace {

// A 2-byte algorithm tag, the 8-byte key id, then the 32-byte public key: 42 bytes in all.
constexpr size_t kKeyBytes = 2 + 8 + crypto_sign_PUBLICKEYBYTES;
// The same tag and id, then the 64-byte signature: 74 bytes.
constexpr size_t kSignatureBytes = 2 + 8 + crypto_sign_BYTES;
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";

Status ensure_sodium() {
  // Idempotent and thread-safe; a negative answer means no usable sodium.
  if (sodium_init() < 0) return fail("the signature library could not start");
  return {};
}

// Splits on '\n', dropping a '\r' before it; a final newline ends the last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string hex_id(const std::array<uint8_t, 8>& id) {
  // minisign prints the id as a little-endian 64-bit number.
  std::string out;
  // The bytes are emitted from last to first, so bytes 01 02 … 08 print as "0807060504030201".
  for (size_t i = id.size(); i-- > 0;) out += fmt::format("{:02X}", id[i]);
  return out;
}

Status check_global(const MinisignKey& key, const MinisignSignature& sig) {
  // The global signature covers the 64 signature bytes followed by the trusted comment's text.
  // Changing the comment, or pairing it with another signature, makes this fail.
  std::string signed_part(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  signed_part += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()),
                                  signed_part.size(), key.key.data()) != 0)
    return fail("the trusted comment's signature does not match");
  return {};
}

Result<MinisignSignature> parse_for(const MinisignKey& key, std::string_view text) {
  auto sig = parse_minisign_signature(text);
  if (!sig) return fail(std::move(sig.error()));
  // A signature made by a different key is refused by its id, before any cryptographic work.
  if (sig->key_id != key.key_id)
    return fail("the signature was made with key {}, not the trusted key {}", hex_id(sig->key_id),
                hex_id(key.key_id));
  return sig;
}

// The global signature is checked first, when the check starts.
Status check_message(const MinisignKey& key, const MinisignSignature& sig, const unsigned char* message,
                     size_t size) {
  // The message is either the data itself ("Ed") or its 64-byte digest ("ED").
  if (crypto_sign_verify_detached(sig.signature.data(), message, size, key.key.data()) != 0)
    return fail("the signature does not match the file");
  return {};
}

// A read-only mapping of a whole open file, unmapped when it goes.
class MappedFile {
 public:
  static Result<MappedFile> map(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(Error::from_errno(errno).wrap("cannot read the signed file"));
    MappedFile mapped;
    mapped.size_ = static_cast<size_t>(st.st_size);
    // An empty file is not mapped at all, since mmap refuses a zero length; data() then supplies a
    // pointer anyway.
    if (mapped.size_ == 0) return mapped;
    void* at = ::mmap(nullptr, mapped.size_, PROT_READ, MAP_SHARED, fd, 0);
    if (at == MAP_FAILED) return fail(Error::from_errno(errno).wrap("cannot map the signed file"));
    mapped.data_ = static_cast<const unsigned char*>(at);
    // One pass from the front: let the kernel read ahead and drop behind.
    (void)::madvise(at, mapped.size_, MADV_SEQUENTIAL);
    return mapped;
  }
  MappedFile() = default;
  // The source is left with no mapping, so only one destructor unmaps.
  MappedFile(MappedFile&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<unsigned char*>(data_), size_);
  }
  const unsigned char* data() const {
    // Callers always get a non-null pointer, even for an empty file.
    static const unsigned char empty = 0;
    return data_ != nullptr ? data_ : &empty;
  }
  size_t size() const { return size_; }

 private:
  const unsigned char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  // The decoder reads every byte from 0x80 up as "/": anything outside the
  // alphabet is refused here first.
  for (char c : text) {
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!letter && c != '+' && c != '/' && c != '=') return fail("not valid base64");
  }
  // Room for at least the decoded length; 56 base64 characters give 42 bytes, and the buffer is
  // 45.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // Requiring `end` to reach the end of the text refuses input that decodes only partly.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fail("not valid base64");
  out.resize(length);
  return out;
}

Result<MinisignKey> parse_minisign_key(std::string_view text) {
  auto lines = lines_of(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // Only the first 17 bytes, "untrusted comment", are matched. A bare key line with no comment
  // line is accepted as well.
  if (lines.size() == 2 && lines[0].starts_with(kUntrustedPrefix.substr(0, 17))) lines.erase(lines.begin());
  if (lines.size() != 1) return fail("a public key is a comment line and a key line");
  auto bytes = decode_base64(lines[0]);
  // The key must decode to exactly 42 bytes and carry the "Ed" tag.
  if (!bytes || bytes->size() != kKeyBytes || bytes->compare(0, 2, "Ed") != 0)
    return fail("not a minisign public key");
  MinisignKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  auto lines = lines_of(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // Exactly four lines: untrusted comment, signature, trusted comment, global signature.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix.substr(0, 17)) ||
      !lines[2].starts_with(kTrustedPrefix))
    return fail("the signature is not in the minisign format");
  auto bytes = decode_base64(lines[1]);
  if (!bytes || bytes->size() != kSignatureBytes) return fail("the signature line is damaged");
  MinisignSignature sig;
  // "ED" marks a signature over the BLAKE2b digest of the data; "Ed" marks one over the raw data.
  if (bytes->compare(0, 2, "ED") == 0) {
    sig.prehashed = true;
  } else if (bytes->compare(0, 2, "Ed") != 0) {
    return fail("the signature uses an unknown algorithm");
  }
  std::memcpy(sig.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(sig.signature.data(), bytes->data() + 10, sig.signature.size());
  // The text after "trusted comment: " is kept as it stands, since the global signature covers
  // exactly those bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = decode_base64(lines[3]);
  // The global signature is a plain 64-byte Ed25519 signature, with no tag or id.
  if (!global || global->size() != sig.global_signature.size())
    return fail("the trusted comment's signature is damaged");
  std::memcpy(sig.global_signature.data(), global->data(), global->size());
  return sig;
}

struct MinisignCheck::State {
  MinisignKey key;
  MinisignSignature sig;
  // The running BLAKE2b hash; it is fed only for "ED" signatures.
  crypto_generichash_state hash;
};

MinisignCheck::MinisignCheck(std::unique_ptr<State> state) : state_(std::move(state)) {}
MinisignCheck::MinisignCheck(MinisignCheck&&) noexcept = default;
MinisignCheck& MinisignCheck::operator=(MinisignCheck&&) noexcept = default;
MinisignCheck::~MinisignCheck() = default;

Result<MinisignCheck> MinisignCheck::start(const MinisignKey& key, std::string_view signature) {
  if (auto ok = ensure_sodium(); !ok) return fail(std::move(ok.error()));
  auto sig = parse_for(key, signature);
  if (!sig) return fail(std::move(sig.error()));
  // The global signature is checked here, so a bad trusted comment fails before any data is read.
  if (auto ok = check_global(key, *sig); !ok) return fail(std::move(ok.error()));
  auto state = std::make_unique<State>();
  state->key = key;
  state->sig = std::move(*sig);
  // An unkeyed hash with the 64-byte maximum output, which is the digest an "ED" signature is made
  // over.
  crypto_generichash_init(&state->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
  return MinisignCheck(std::move(state));
}

bool MinisignCheck::needs_whole_file() const { return !state_->sig.prehashed; }

// For an "Ed" signature this does nothing; needs_whole_file tells callers to skip feeding pieces.
void MinisignCheck::update(std::string_view piece) {
  if (state_->sig.prehashed) {
    crypto_generichash_update(&state_->hash, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
  }
}

Status MinisignCheck::finish(int file) {
  if (!state_->sig.prehashed) {
    // The fd is used only on this branch. The file is mapped from offset 0 for its size at this
    // moment, whatever pieces were passed earlier.
    auto mapped = MappedFile::map(file);
    if (!mapped) return fail(std::move(mapped.error()));
    return check_message(state_->key, state_->sig, mapped->data(), mapped->size());
  }
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  // Finalizing consumes the hash state, so finish is meant to be called once per check.
  crypto_generichash_final(&state_->hash, digest.data(), digest.size());
  return check_message(state_->key, state_->sig, digest.data(), digest.size());
}

// The same order of checks as MinisignCheck, applied to data already in memory.
Status verify_minisign(const MinisignKey& key, std::string_view signature, std::string_view data) {
  if (auto ok = ensure_sodium(); !ok) return ok;
  auto sig = parse_for(key, signature);
  if (!sig) return fail(std::move(sig.error()));
  if (auto ok = check_global(key, *sig); !ok) return ok;
  if (!sig->prehashed)
    return check_message(key, *sig, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                     nullptr, 0);
  return check_message(key, *sig, digest.data(), digest.size());
}

Status verify_minisign_file(const MinisignKey& key, std::string_view signature,
                            const std::filesystem::path& file) {
  auto check = MinisignCheck::start(key, signature);
  if (!check) return fail(std::move(check.error()));
  // The file is opened before any hashing, so an unreadable path fails early.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(Error::from_errno(errno).wrap(fmt::format("cannot read {}", file.string())));
  if (!check->needs_whole_file()) {
    // The pieces are read by path, while finish receives the fd, which it needs only for "Ed"
    // signatures.
    auto read = read_file_pieces(file, [&](std::string_view piece) { check->update(piece); });
    if (!read) return read;
  }
  return check->finish(fd.get());
}

}  // namespace mv
