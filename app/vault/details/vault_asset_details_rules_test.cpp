/*
 * Pins the estimate reader and the size text with two tables, each run row by row through one
 * function. The first table compares both the valid flag and the value, so a refusal that still
 * carried a number would fail. The rows sit on the edges of the rules: separators, signs, the
 * 64-bit limit and the changes of unit.
 */
#include "app/vault/details/vault_asset_details_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace zelvane {
namespace {

TEST(VaultEstimatedValue, ReadsWholeEurosAndRefusesDecimalsAndWords) {
  struct Case {
    const char* text;
    bool valid;
    std::optional<std::int64_t> value;
  };
  // "1.234" ends in three digits and so groups thousands, while "12.5" ends in one and is refused.
  // 9223372036854775807 is the largest 64-bit value; one more overflows.
  const Case cases[] = {
      {"", true, std::nullopt},
      {"   ", true, std::nullopt},
      {"1234", true, 1234},
      {"  42  ", true, 42},
      {"1.234", true, 1234},
      {"1,234", true, 1234},
      {"1.234.567", true, 1234567},
      {"10 000 €", true, 10000},
      {"€ 2.500", true, 2500},
      {"10\u00a0000", true, 10000},  // a no-break space between the thousands
      {"-300", true, -300},
      {"+7", true, 7},
      {"5.", true, 5},
      {"9223372036854775807", true, INT64_C(9223372036854775807)},
      // The separator before one or two last digits marks cents: refused, not 1250.
      {"12,50", false, std::nullopt},
      {"12.5", false, std::nullopt},
      {"1.234,56", false, std::nullopt},
      {"1,234.56 €", false, std::nullopt},
      {"12,50 €", false, std::nullopt},
      {",5", false, std::nullopt},
      {"ten", false, std::nullopt},
      {"12a", false, std::nullopt},
      {"1-2", false, std::nullopt},
      {"-", false, std::nullopt},
      {"€", false, std::nullopt},
      {"0x1F", false, std::nullopt},
      {"\u0661\u0662", false, std::nullopt},  // Arabic-Indic digits
      {"9223372036854775808", false, std::nullopt},
  };
  for (const Case& c : cases) {
    const VaultEstimatedValueReading reading = readVaultEstimatedValue(c.text);
    EXPECT_EQ(reading.valid, c.valid) << c.text;
    EXPECT_EQ(reading.value, c.value) << c.text;
  }
}

TEST(VaultDocumentSize, BytesKilobytesAndMegabytesWithOneDecimalBelowTen) {
  struct Case {
    std::int64_t bytes;
    const char* text;
  };
  // 1023 and 1024 straddle the first change of unit; 10240 is exactly 10 KB and so already loses
  // its decimal.
  const Case cases[] = {
      {0, "0 B"},          {512, "512 B"},      {1023, "1023 B"},    {1024, "1.0 KB"},
      {1536, "1.5 KB"},    {10240, "10 KB"},    {102400, "100 KB"},  {1048575, "1024 KB"},
      {1048576, "1.0 MB"}, {2621440, "2.5 MB"}, {10485760, "10 MB"}, {26214400, "25 MB"},
  };
  // The byte count is streamed so that a failing row names itself.
  for (const Case& c : cases) EXPECT_EQ(formatVaultDocumentSize(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace zelvane
