// Nothing here names the library's regular expressions.
#pragma once

#include <string>

bool isCode(const std::string& text);
