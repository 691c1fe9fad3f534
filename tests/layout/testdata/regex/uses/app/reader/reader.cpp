// A shipped reader that matches outside text with a regular expression.
#include <regex>
#include <string>

bool isCode(const std::string& text) { return std::regex_match(text, std::regex("[0-9]+")); }
