// Unicode-aware trimming and case mapping of UTF-8 texts, as the records use
// them to normalise names, keys and status words. Locale-independent: the
// same text maps the same way on every machine.
#pragma once

#include <string>
#include <string_view>

namespace zelvane {

// The text without leading and trailing white space (Unicode white space,
// not only ASCII).
std::string trimText(std::string_view text);
// The whole text in lower case (Unicode case mapping, not only A-Z).
std::string lowerCaseText(std::string_view text);
// The whole text in upper case (Unicode case mapping, not only a-z).
std::string upperCaseText(std::string_view text);
// The text with every run of white space and hyphens replaced by one
// `replacement` ("in - review" with '_' gives "in_review").
std::string replaceSeparatorRuns(std::string_view text, char replacement);

}  // namespace zelvane
