// Standard base64 with padding, as key files, signatures and the driver's
// screenshots carry it.
#pragma once

#include <string>
#include <string_view>

namespace mv::testing {

std::string base64(std::string_view bytes);
// The bytes of `text`, or "" when it is not base64.
std::string base64_decode(std::string_view text);

}  // namespace mv::testing
