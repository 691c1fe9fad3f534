// JSON string literals written straight into a text, without building a JSON
// value first: for the large texts the stores write on every change (the
// outbox document, the secure store's sealed entries), where a copy into a
// JSON tree would cost more than the write itself.
//
// The output is byte for byte what the app's JSON writer (writeJson) gives for
// the same string: only '"', '\' and the control characters below U+0020 are
// escaped (\b \t \n \f \r by name, the others as \u00xx with lower-case
// hex), and everything else, non-ASCII included, is copied as it stands.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelvane {

// Appends `text` as a quoted JSON string to `out`. False, with `out` as it
// was, when `text` is not well-formed UTF-8 (RFC 3629).
bool appendJsonString(std::string& out, std::string_view text);

// The length appendJsonString would add for `text`, or none when it is not
// UTF-8: lets a writer reserve its output once (a text holding secrets is
// then never copied by a growing buffer).
std::optional<std::size_t> jsonStringLength(std::string_view text);

// Writes the quoted string of `text`, which jsonStringLength accepted, at
// `destination`, which has room for that length; returns the end.
char* writeJsonString(char* destination, std::string_view text);

}  // namespace zelvane
