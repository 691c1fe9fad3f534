// Test support of the host program.
#include <regex>

static const std::regex kAny(".*");
