// A shipped reader that checks its form by hand (no regular expression).
#include <algorithm>
#include <string>

bool isCode(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}
