// Base64 written into and read out of buffers the caller sized, for large
// payloads: no intermediate string, no reallocation that could leave a copy of
// the bytes behind. Same variants and acceptance rules as app/core/base64.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/core/bytes.h"

namespace zelvane {

// The length of the padded standard base64 text of `byteCount` bytes.
std::size_t base64PaddedLength(std::size_t byteCount);

// Writes the padded standard base64 text of `bytes` (the text
// base64EncodePadded answers) into `out`, which must be exactly
// base64PaddedLength(bytes.size()) long (else ArgumentError out "Wrong base64
// buffer length."). `out` may not overlap `bytes`.
void base64EncodePaddedInto(ByteView bytes, std::span<std::uint8_t> out);

// The text base64EncodePadded answers, written at once into a string
// allocated at its size (for large, non-secret bytes).
std::string base64EncodePaddedSized(ByteView bytes);

// The number of bytes `text` decodes to when base64DecodeLenient accepts it,
// std::nullopt when it refuses it; nothing is decoded.
std::optional<std::size_t> base64LenientDecodedLength(std::string_view text);

// The number of bytes `text` would decode to, judged by its length and
// padding alone (std::nullopt when those are refused); the symbols are not
// read. For sizing the buffer of base64DecodeLenientInto, which checks them.
std::optional<std::size_t> base64LenientLengthOfShape(std::string_view text);

// True when every character of `text` is a symbol of the standard alphabet
// (A-Z a-z 0-9 + /): no padding, no URL-safe symbol, nothing else. True for
// an empty text.
bool isStandardBase64Symbols(std::string_view text);

// The padded standard base64 of a text's bytes followed by `tail`, for a
// text of tens of megabytes: in canonical padded standard base64 the text's
// whole groups of three bytes encode the same bytes at the same places, so
// the continued text is the text's first `keptCharacters` characters
// followed by `rest` (which encodes the text's last partial group of bytes,
// if any, and the tail).
struct Base64Continuation {
  std::size_t keptCharacters = 0;
  std::string rest;
};
// None when `text` is empty or not canonical padded standard base64
// (standard alphabet, padding to a multiple of four, unused bits zero).
std::optional<Base64Continuation> base64PaddedContinuation(std::string_view text, ByteView tail);

// Decodes `text` under base64DecodeLenient's rules into `out`, which must be
// exactly base64LenientLengthOfShape(text) long (else ArgumentError out "Wrong
// base64 buffer length."; not checked for a text refused by its padding or
// length). False when the text is refused; `out` then holds
// whatever was decoded before the refusal, and the caller wipes it if needed.
bool base64DecodeLenientInto(std::string_view text, std::span<std::uint8_t> out);

}  // namespace zelvane
