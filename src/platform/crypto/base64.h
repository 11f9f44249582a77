#pragma once
// Base64 (RFC 4648): the standard alphabet with padding, and the unpadded URL-safe form that
// OAuth's PKCE and state values use.

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace lk::crypto {

// Strict standard Base64 (with padding); anything else is an error.
Result<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);
// The URL-safe alphabet ("-" and "_"), without padding.
std::string base64url_encode(std::string_view bytes);

}  // namespace lk::crypto
