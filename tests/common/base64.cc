/*
 * Base64 through OpenSSL's EVP block functions, which take and give the whole text with no line
 * breaks.
 */
#include "common/base64.h"

#include <openssl/evp.h>

namespace mv::testing {

std::string base64(std::string_view bytes) {
  // Four output bytes per three input bytes, rounded up, plus one for the NUL the encoder writes.
  // n excludes that NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string base64_decode(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  // The block decoder counts padding as bytes.
  size_t pad = 0;
  // For "YQ==" the decoder reports 3 bytes; the two '=' are subtracted and one byte remains.
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

}  // namespace mv::testing
