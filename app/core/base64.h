// The base64 variants the app's formats use. Readers answer std::nullopt on
// any text they refuse; the caller turns that into its own message.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/core/bytes.h"

namespace zelvane {

// URL-safe alphabet, no padding.
std::string base64UrlEncodeUnpadded(ByteView bytes);
// Standard alphabet with "=" padding.
std::string base64EncodePadded(ByteView bytes);

// Canonical unpadded base64url: URL-safe alphabet only, no padding, no other
// characters, and the text must re-encode to itself (unused bits zero).
std::optional<Bytes> base64UrlDecodeCanonical(std::string_view text);
// Canonical padded standard base64: standard alphabet, padding to a multiple
// of four, unused bits zero.
std::optional<Bytes> base64DecodeCanonicalPadded(std::string_view text);
// Lenient: either alphabet (not mixed within one text is not required),
// padding optional but correct when present; no whitespace.
std::optional<Bytes> base64DecodeLenient(std::string_view text);

}  // namespace zelvane
