// A fake, built into the test support only.
#pragma once

#include <regex>
