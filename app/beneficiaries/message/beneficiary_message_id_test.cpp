/*
 * Feeds scripted bytes to the id generator and compares the whole text, so each result is exact
 * and repeatable.
 */
#include "app/beneficiaries/message/beneficiary_message_id.h"

#include <gtest/gtest.h>

#include "app/core/secure_random_fake.h"

namespace zelvane {
namespace {

TEST(BeneficiaryMessageIdTest, SetsVersionAndVariantBitsOverTheRandomBytes) {
  struct Case {
    std::uint8_t fill;
    const char* expected;
  };
  // For 0x5a, byte 6 is 0x0a | 0x40 = 0x4a and byte 8 is 0x1a | 0x80 = 0x9a.
  const Case cases[] = {
      {0x00, "00000000-0000-4000-8000-000000000000"},
      {0xff, "ffffffff-ffff-4fff-bfff-ffffffffffff"},
      {0x5a, "5a5a5a5a-5a5a-4a5a-9a5a-5a5a5a5a5a5a"},
      {0xc3, "c3c3c3c3-c3c3-43c3-83c3-c3c3c3c3c3c3"},
  };
  for (const Case& c : cases) {
    ScriptedSecureRandom random;
    random.pushRepeated(c.fill, 16);
    EXPECT_EQ(newBeneficiaryMessageId(random), c.expected) << int(c.fill);
    EXPECT_EQ(random.drawn(), 16u);
  }
}

TEST(BeneficiaryMessageIdTest, WritesTheBytesInOrderAsLowerCaseHex) {
  ScriptedSecureRandom random(
      Bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10});
  // Distinct bytes expose a swapped order; 0xcd becomes 4d and 0xfe becomes be.
  EXPECT_EQ(newBeneficiaryMessageId(random), "01234567-89ab-4def-bedc-ba9876543210");
}

}  // namespace
}  // namespace zelvane
