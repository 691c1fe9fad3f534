// The details step's rules that need no view: reading the estimated value
// the owner typed, and the size text of an attached document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvane {

struct VaultEstimatedValueReading {
  bool valid = true;
  std::optional<std::int64_t> value{};  // none for an empty text
};

// The estimated value in whole euros. The text is trimmed; an empty text is
// valid and gives no value. Otherwise every white space, dot, comma and euro
// sign is dropped and the rest read as a whole decimal number with an
// optional sign: "1.234", "1,234" and "10 000 €" give 1234, 1234 and 10000.
// A text whose last dot or comma is followed by one or two digits only
// ("12,50", "1.5", "1.234,56 €") is refused rather than read as a larger
// whole number (those are cents, and dropping the separator would multiply
// the value by 10 or 100). A value outside 64 bits is refused too.
VaultEstimatedValueReading readVaultEstimatedValue(std::string_view text);

// "512 B", "1.5 KB", "100 KB", "2.5 MB", "10 MB": below 1024 bytes the byte
// count; else kilobytes (bytes / 1024) below 1024, else megabytes; one
// decimal below 10, none from 10 on.
std::string formatVaultDocumentSize(std::int64_t bytes);

}  // namespace zelvane
