// Unicode-aware trimming and case mapping of UTF-8 texts, as the records use
// them to normalise names, keys and status words. Locale-independent: the
// same text maps the same way on every machine. Also the writer of a
// record's JSON text, which refuses texts that are not UTF-8 with the
// record's own format error.
#pragma once

#include <string>
#include <string_view>

#include "app/core/json.h"

namespace zelvane {

// The text without leading and trailing white space (Unicode white space,
// not only ASCII).
std::string trimText(std::string_view text);
// Whether trimText(text) is empty, usually without converting the text: the
// first character that is ASCII and not white space answers it.
bool isBlankText(std::string_view text);
// The whole text in lower case (Unicode case mapping, not only A-Z).
std::string lowerCaseText(std::string_view text);
// The whole text in upper case (Unicode case mapping, not only a-z).
std::string upperCaseText(std::string_view text);
// The text with every run of white space and hyphens replaced by one
// `replacement` ("in - review" with '_' gives "in_review").
std::string replaceSeparatorRuns(std::string_view text, char replacement);

// The compact JSON text of a record (as writeJson writes it). A text inside
// the record that is not well-formed UTF-8 fails with FormatException
// `message`, instead of the JSON library's own exception.
std::string writeRecordJson(const Json& record, const std::string& message);

}  // namespace zelvane
