// Tests may compare with a regular expression: they never ship.
#include <regex>
#include <string>

bool referenceIsCode(const std::string& text) { return std::regex_match(text, std::regex("[0-9]+")); }
