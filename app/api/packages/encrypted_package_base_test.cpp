/*
 * Pins down which JSON texts and ids become a package base, and how an owner-key escrow is written
 * and printed. The base tests go both ways: accepted JSON must come back out character for
 * character, while refused JSON and refused factory ids share one message but differ in exception
 * type, FormatException for a text that was read and ArgumentError for a direct call. The escrow
 * tests construct the object freely and expect refusals from toJson, since its constructor checks
 * nothing.
 */
#include "app/api/packages/encrypted_package_base.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app/api/packages/encrypted_package_owner_key_escrow.h"
#include "app/core/base64.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

// 22 characters, with both _ and - from the URL-safe alphabet; refused cases below are one
// character shorter or have + and / in those two places.
constexpr char kOperationId[] = "AbCdEfGhIjKlMnOpQr_-09";

TEST(EncryptedPackageBaseTest, ReadsTheThreeFormsAndRefusesEverythingElse) {
  struct Case {
    std::string json;
    std::optional<EncryptedPackageBase> expected;  // none: refused
  };
  const std::string op = kOperationId;
  const Case cases[] = {
      {R"({"kind":"absent"})", EncryptedPackageBase::absent()},
      {R"({"kind":"package","package_id":" p 1 "})", EncryptedPackageBase::package(" p 1 ")},  // not trimmed
      {R"({"kind":"operation","operation_id":")" + op + R"("})", EncryptedPackageBase::operation(op)},
      {R"({"kind":"absent","package_id":"x"})", std::nullopt},
      {R"({"kind":"package"})", std::nullopt},
      {R"({"kind":"package","package_id":""})", std::nullopt},
      {R"({"kind":"package","package_id":7})", std::nullopt},
      {R"({"kind":"package","package_id":"p","operation_id":")" + op + R"("})", std::nullopt},
      {R"({"kind":"operation","operation_id":")" + op.substr(1) + R"("})", std::nullopt},
      {R"({"kind":"operation","operation_id":"AbCdEfGhIjKlMnOpQr+/09"})", std::nullopt},
      {R"({"kind":"operation","package_id":")" + op + R"("})", std::nullopt},
      {R"({"kind":"Absent"})", std::nullopt},
      {R"({"kind":null})", std::nullopt},
      {R"(["absent"])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Json json = parseJson(c.json, "bad");
    if (c.expected) {
      const EncryptedPackageBase base = EncryptedPackageBase::fromJson(json);
      EXPECT_EQ(base, *c.expected);
      // Members keep their order and the id its outer spaces, so the written text equals the one
      // that was read.
      EXPECT_EQ(writeJson(base.toJson()), c.json);
      continue;
    }
    try {
      EncryptedPackageBase::fromJson(json);
      ADD_FAILURE() << "accepted";
    } catch (const FormatException& e) {
      EXPECT_EQ(e.message(), "Invalid original package base.");
    }
  }
}

TEST(EncryptedPackageBaseTest, FactoriesRefuseIdsThatCouldNotBeReadBack) {
  EXPECT_EQ(EncryptedPackageBase::package("p").packageId(), "p");
  EXPECT_FALSE(EncryptedPackageBase::package("p").operationId());
  EXPECT_EQ(EncryptedPackageBase::operation(kOperationId).operationId(), kOperationId);
  EXPECT_EQ(EncryptedPackageBase::absent().kindText(), "absent");
  // The kind takes part in equality: the same id text under two kinds gives two different bases.
  EXPECT_NE(EncryptedPackageBase::package(kOperationId), EncryptedPackageBase::operation(kOperationId));
  EXPECT_NE(std::hash<EncryptedPackageBase>()(EncryptedPackageBase::package("a")),
            std::hash<EncryptedPackageBase>()(EncryptedPackageBase::package("b")));
  // The unary plus turns each captureless lambda into a plain function pointer, giving the braced
  // list the one element type that auto needs.
  for (auto make : {+[] { EncryptedPackageBase::package(""); }, +[] { EncryptedPackageBase::operation("short"); }}) {
    try {
      make();
      ADD_FAILURE() << "accepted";
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.message(), "Invalid original package base.");
    }
  }
}

TEST(EncryptedPackageOwnerKeyEscrowTest, WritesOnlyCanonicalBlobsOf345Bytes) {
  // 345 is a multiple of 3, so the blob takes 345 / 3 * 4 = 460 characters and needs no padding in
  // any case; the fill 0xfe puts both - and _ into it.
  const std::string blob = base64UrlEncodeUnpadded(Bytes(345, 0xfe));
  const EncryptedPackageOwnerKeyEscrow escrow(blob);
  EXPECT_EQ(writeJson(escrow.toJson()), R"({"version":"z7pke1","blob_base64url":")" + blob + R"("})");

  struct Case {
    const char* name;
    std::string blob;
    std::string message;
  };
  const std::string canonicalMessage = "owner_key_escrow.blob_base64url must be canonical base64url without padding.";
  const std::string lengthMessage = "owner_key_escrow.blob_base64url must encode exactly 345 bytes.";
  // A wrong length is reported even where the text cannot decode: 461 characters leave one over a
  // multiple of 4, which encodes nothing, yet the length message is expected. A character outside
  // the alphabet, = included, wins over a wrong length, as the padded case with its 461 characters
  // shows.
  const Case cases[] = {
      {"empty", "", canonicalMessage},
      {"padded", blob + "=", canonicalMessage},
      {"standard alphabet", "+" + blob.substr(1), canonicalMessage},
      {"344 bytes", base64UrlEncodeUnpadded(Bytes(344, 1)), lengthMessage},
      {"346 bytes", base64UrlEncodeUnpadded(Bytes(346, 1)), lengthMessage},
      {"459 characters", blob.substr(0, 459), lengthMessage},
      {"461 characters (does not decode)", blob + "A", lengthMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      EncryptedPackageOwnerKeyEscrow(c.blob).toJson();
      ADD_FAILURE() << "accepted";
    } catch (const FormatException& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

TEST(EncryptedPackageOwnerKeyEscrowTest, TextFormsNeverShowTheBlob) {
  const std::string blob = base64UrlEncodeUnpadded(Bytes(345, 0x42));
  const EncryptedPackageOwnerKeyEscrow escrow(blob);
  std::ostringstream printed;
  printed << escrow;
  EXPECT_EQ(escrow.text(), "EncryptedPackageOwnerKeyEscrow(<redacted>)");
  EXPECT_EQ(printed.str(), "EncryptedPackageOwnerKeyEscrow(<redacted>)");
  EXPECT_EQ(escrow, EncryptedPackageOwnerKeyEscrow(blob));
  EXPECT_EQ(std::hash<EncryptedPackageOwnerKeyEscrow>()(escrow), std::hash<std::string>()(blob));
}

}  // namespace
}  // namespace zelvane
