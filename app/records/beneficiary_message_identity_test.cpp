/*
 * Pins the exact text, the equality, the construction checks and the JSON reading of the message
 * identity. One helper builds a valid identity with a chosen revision, and another turns a raised
 * FormatException into its message, so the tables can compare success and failure as plain
 * strings. The reading table applies its edits to a fresh copy of the valid JSON form for each
 * row.
 */
#include "app/records/beneficiary_message_identity.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/core/errors.h"

namespace zelvane {
namespace {

constexpr char kOwner[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char kBeneficiary[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr char kMessage[] = "16fd2706-8baf-433b-82eb-8c7fada847da";

BeneficiaryMessageIdentity identity(std::int64_t revision = 3) {
  return BeneficiaryMessageIdentity(
      {.ownerId = kOwner, .beneficiaryId = kBeneficiary, .messageId = kMessage, .revision = revision});
}

// The text of the FormatException `action` raises, or a marker when it raises none.
std::string formatFailure(const std::function<void()>& action) {
  // Only FormatException is turned into text. An exception of another type passes through and
  // fails the running test instead of being compared with an expected message.
  try {
    action();
  } catch (const FormatException& e) {
    return e.message();
  }
  return "<no failure>";
}

TEST(BeneficiaryMessageIdentity, CanonicalTextAndAuthenticatedContextAreExact) {
  // Compared as one full literal, so a changed member order, added white space or a revision
  // written as text would fail here.
  EXPECT_EQ(identity().canonical(),
            "{\"version\":1,\"kind\":\"beneficiary_message\","
            "\"owner_id\":\"0f8fad5b-d9cb-469f-a165-70867728950e\","
            "\"beneficiary_id\":\"7c9e6679-7425-40de-944b-e07fc1f90ae7\","
            "\"message_id\":\"16fd2706-8baf-433b-82eb-8c7fada847da\",\"revision\":3}");
  // The context wraps the same members: the domain goes in front of them and the key id after
  // them.
  EXPECT_EQ(textOf(identity().authenticatedContext("z7.kpack.v1.abc")),
            "{\"domain\":\"zelvane.crypto.beneficiary-message.xchacha20poly1305.v1\","
            "\"version\":1,\"kind\":\"beneficiary_message\","
            "\"owner_id\":\"0f8fad5b-d9cb-469f-a165-70867728950e\","
            "\"beneficiary_id\":\"7c9e6679-7425-40de-944b-e07fc1f90ae7\","
            "\"message_id\":\"16fd2706-8baf-433b-82eb-8c7fada847da\",\"revision\":3,"
            "\"key_id\":\"z7.kpack.v1.abc\"}");
  // A key id is JSON text like any other value, escaped by the JSON rules.
  EXPECT_EQ(textOf(identity(1).authenticatedContext("k\"1")),
            "{\"domain\":\"zelvane.crypto.beneficiary-message.xchacha20poly1305.v1\","
            "\"version\":1,\"kind\":\"beneficiary_message\","
            "\"owner_id\":\"0f8fad5b-d9cb-469f-a165-70867728950e\","
            "\"beneficiary_id\":\"7c9e6679-7425-40de-944b-e07fc1f90ae7\","
            "\"message_id\":\"16fd2706-8baf-433b-82eb-8c7fada847da\",\"revision\":1,"
            "\"key_id\":\"k\\\"1\"}");
}

TEST(BeneficiaryMessageIdentity, EqualityFollowsTheCanonicalText) {
  EXPECT_EQ(identity(), identity());
  // Equal identities must hash alike, or unordered containers would treat them as different keys.
  // Both the hash and the comparison go through canonical().
  EXPECT_EQ(std::hash<BeneficiaryMessageIdentity>()(identity()), std::hash<BeneficiaryMessageIdentity>()(identity()));
  EXPECT_NE(identity(3), identity(4));
  // The key id is no part of the identity itself, so two equal identities still give different
  // contexts under different keys.
  EXPECT_NE(identity().authenticatedContext("key-a"), identity().authenticatedContext("key-b"));
  EXPECT_EQ(BeneficiaryMessageIdentity::fromJson(identity().toJson()), identity());
}

TEST(BeneficiaryMessageIdentity, ConstructionChecksIdsThenRevision) {
  struct Case {
    const char* label;
    std::string owner = kOwner;
    std::string beneficiary = kBeneficiary;
    std::string message = kMessage;
    std::int64_t revision = 1;
    const char* failure;  // nullptr: accepted
  };
  // The limits are tested on both sides: 1 and 2147483647 pass, while 0 and 2147483648 fail. The
  // revision is 64 bits wide, so the last of these reaches the range check as it is instead of
  // wrapping to a negative number. The "any version digit" row has f as its version digit and 0
  // where the variant digit stands, and both are accepted. The final row has a bad id and revision
  // 0 together, which fixes the order of the checks.
  const Case cases[] = {
      {"upper-case hex", "0F8FAD5B-D9CB-469F-A165-70867728950E", kBeneficiary, kMessage, 1,
       "Invalid message identity UUID."},
      {"no hyphens", kOwner, "7c9e6679742540de944be07fc1f90ae7", kMessage, 1, "Invalid message identity UUID."},
      {"braces", kOwner, kBeneficiary, "{16fd2706-8baf-433b-82eb-8c7fada847da}", 1, "Invalid message identity UUID."},
      {"empty id", kOwner, kBeneficiary, "", 1, "Invalid message identity UUID."},
      {"nil UUID", "00000000-0000-0000-0000-000000000000", kBeneficiary, kMessage, 1, nullptr},
      {"any version digit", "0f8fad5b-d9cb-f69f-0165-70867728950e", kBeneficiary, kMessage, 1, nullptr},
      {"revision 0", kOwner, kBeneficiary, kMessage, 0, "Invalid message revision."},
      {"revision -1", kOwner, kBeneficiary, kMessage, -1, "Invalid message revision."},
      {"revision 2^31", kOwner, kBeneficiary, kMessage, 2147483648, "Invalid message revision."},
      {"revision 1", kOwner, kBeneficiary, kMessage, 1, nullptr},
      {"revision 2^31-1", kOwner, kBeneficiary, kMessage, 2147483647, nullptr},
      {"bad id wins over bad revision", "x", kBeneficiary, kMessage, 0, "Invalid message identity UUID."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The object is built and dropped at once, since only the exception matters.
    auto build = [&] {
      BeneficiaryMessageIdentity(
          {.ownerId = c.owner, .beneficiaryId = c.beneficiary, .messageId = c.message, .revision = c.revision});
    };
    EXPECT_EQ(formatFailure(build), c.failure ? c.failure : "<no failure>");
  }
}

TEST(BeneficiaryMessageIdentity, FromJsonAcceptsExactlyTheJsonForm) {
  struct Case {
    const char* label;
    std::function<void(Json&)> edit;
    const char* failure;
  };
  // Shape errors and value errors carry different messages. A missing or extra member, or the text
  // "1" as version, fails before an id is read. The text "3" and the number 3.5 fail while the
  // revision is read as an integer, whereas 0 is an integer and is refused by the constructor with
  // the same message.
  const Case cases[] = {
      {"unchanged", [](Json&) {}, nullptr},
      {"members in another order",
       [](Json& j) {
         Json r = j["revision"];
         j.erase("revision");
         j["revision"] = r;
       },
       nullptr},
      {"extra member", [](Json& j) { j["extra"] = true; }, "Unsupported encrypted content identity."},
      {"no revision", [](Json& j) { j.erase("revision"); }, "Unsupported encrypted content identity."},
      {"other kind", [](Json& j) { j["kind"] = "vault_asset"; }, "Unsupported encrypted content identity."},
      {"version 2", [](Json& j) { j["version"] = 2; }, "Unsupported encrypted content identity."},
      {"version as text", [](Json& j) { j["version"] = "1"; }, "Unsupported encrypted content identity."},
      {"not an object", [](Json& j) { j = Json::array(); }, "Unsupported encrypted content identity."},
      {"owner id a number", [](Json& j) { j["owner_id"] = 7; }, "Invalid message identity UUID."},
      {"message id upper case", [](Json& j) { j["message_id"] = "16FD2706-8BAF-433B-82EB-8C7FADA847DA"; },
       "Invalid message identity UUID."},
      {"revision as text", [](Json& j) { j["revision"] = "3"; }, "Invalid message revision."},
      {"revision with a fraction", [](Json& j) { j["revision"] = 3.5; }, "Invalid message revision."},
      {"revision 0", [](Json& j) { j["revision"] = 0; }, "Invalid message revision."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Built anew for each row, so an edit cannot reach the next one.
    Json json = identity().toJson();
    c.edit(json);
    EXPECT_EQ(formatFailure([&] { BeneficiaryMessageIdentity::fromJson(json); }),
              c.failure ? c.failure : "<no failure>");
  }
}

}  // namespace
}  // namespace zelvane
