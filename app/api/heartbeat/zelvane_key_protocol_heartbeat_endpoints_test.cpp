// The Key Authority heartbeat protocol: the records of a check-in with their
// construction rules, the strict answer readers, and each endpoint against
// the fake app server over real HTTP on 127.0.0.1.
#include "app/api/heartbeat/zelvane_key_protocol_heartbeat_endpoints.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "app/api/heartbeat/zelvane_z7_prepare_heartbeat_request.h"
#include "app/api/zelvane_api_client.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"
#include "tests/support/api_test_harness.h"
#include "tests/support/app_server/fake_app_server.h"

namespace zelvane {
namespace {

// The second user and the second operation below are well formed: an answer that names them passes
// the UUID check and can be refused by comparison alone, which is what the mismatch cases need.
constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
constexpr char kOtherUser[] = "0c9a7b6d-1e2f-4a3b-8c4d-5e6f7a8b9c0d";
constexpr char kDevice[] = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b";
constexpr char kInstall[] = "00000000-0000-4000-8000-000000000001";
constexpr char kOperation[] = "3a2b1c0d-9e8f-4a7b-8c6d-5e4f3a2b1c0d";
constexpr char kOtherOperation[] = "4b3c2d1e-0f9a-4b8c-9d7e-6f5a4b3c2d1e";
constexpr char kIdempotency[] = "5c4d3e2f-1a0b-4c9d-8e8f-7a6b5c4d3e2f";
// Besides being the challenge id of a request, this value serves as a valid but wrong UUID where a
// case swaps the idempotency key, device id or install id in a prepared context.
constexpr char kChallenge[] = "6d5e4f3a-2b1c-4d0e-9f9a-8b7c6d5e4f3a";

// Distinct canonical identifiers and digests for the fixtures.
std::string uuidOf(int family, int index) {
  // Room for 36 characters and the terminating null. Family and index land in the first and last
  // group, so uuidOf(3, 2) gives "10000003-0000-4000-8000-000000000002". validItem uses families 1
  // to 5, one for each kind of identifier an item has.
  char text[37];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", 0x10000000 + family, index);
  return text;
}
// Makes a well-formed digest from a short label: 32 bytes come out as 43 base64url characters
// without padding. Equal labels give equal digests, so a fixture and its expected value can be
// built in different places.
std::string digestOf(std::string_view label) { return zelvaneBodySha256Base64Url(bytesOf(label)); }
// Takes the size before encoding, because the length limits under test count decoded bytes. 49
// bytes, for example, become 66 characters.
std::string ciphertextOf(std::size_t size, std::uint8_t fill) { return base64UrlEncodeUnpadded(Bytes(size, fill)); }
// 64 bytes, the exact length a request demands of its signature, written as 86 characters. The
// tests depend on its form alone, so filler bytes will do.
const std::string kSignature = base64UrlEncodeUnpadded(Bytes(64, 0x5a));

// Turns the outcome of a call into text, so that a case can compare exception type and message in
// one string. Only ZelvaneException is caught; an exception of another kind leaves the test body
// and fails the test. The marker returned at the end lets expectRefusals assert that a call
// succeeded.
template <typename Call>
std::string failureOf(Call call) {
  try {
    call();
  } catch (const ZelvaneException& e) {
    return e.text();
  }
  return "(no failure)";
}

// ---------------------------------------------------------------------------
// Raw inputs of one death-share item, so that a case can break any one value.

struct ItemInputs {
  // The fields are plain strings and numbers because the real records check their values on
  // construction and could not hold a broken one. Values that need not differ between items have
  // defaults here; validItem fills in the rest.
  std::string childOperationId, childIdempotencyKey, materialId, stablePackId, beneficiaryId;
  std::string stablePackRootSha256;
  std::int64_t stablePackByteSize = 4096;
  std::string z7PackKeyEnvelopeSha256, shareBCommitmentSha256, beneficiaryKeyCommitmentSha256;
  std::string envelopeContextSha256, envelopeCiphertextBase64Url;
  std::int64_t materialGeneration = 3, timeLockRound = 657413;
  UtcInstant timeLockNotBefore = UtcInstant::fromMilliseconds(1'700'000'000'123);
  std::string timeLockCiphertextBase64Url, beneficiaryPackWrapContextSha256, beneficiaryPackWrapCiphertextBase64Url;
  // A second copy of the item's beneficiary key digest, since the request states it both in the
  // item and in Share A. Keeping the two apart lets a case make them disagree.
  std::string shareABeneficiaryKeyCommitmentSha256;
};

// Builds an item that passes the checks. Identifiers and digests come from the index, so two items
// differ in them and a mix-up between items shows. Index 2, for example, gets a pack size of 4098
// and an envelope of 51 bytes.
ItemInputs validItem(int index) {
  ItemInputs in;
  in.childOperationId = uuidOf(1, index);
  in.childIdempotencyKey = uuidOf(2, index);
  in.materialId = uuidOf(3, index);
  in.stablePackId = uuidOf(4, index);
  in.beneficiaryId = uuidOf(5, index);
  in.stablePackRootSha256 = digestOf("root" + std::to_string(index));
  in.stablePackByteSize = 4096 + index;
  in.envelopeCiphertextBase64Url = ciphertextOf(49 + index, static_cast<std::uint8_t>(index));
  // Hashes the raw envelope bytes, not their base64url text. Size and fill have to stay the same
  // as in the line above, or the item is refused because the envelope digest does not match.
  in.z7PackKeyEnvelopeSha256 = zelvaneBodySha256Base64Url(Bytes(49 + index, static_cast<std::uint8_t>(index)));
  in.shareBCommitmentSha256 = digestOf("shareB" + std::to_string(index));
  in.beneficiaryKeyCommitmentSha256 = digestOf("beneficiaryKey" + std::to_string(index));
  in.envelopeContextSha256 = digestOf("envelopeContext" + std::to_string(index));
  // The shortest time lock that is accepted. The 49 bytes of the pack wrap below are likewise its
  // lower limit, so a valid item exercises both lower bounds on the way.
  in.timeLockCiphertextBase64Url = ciphertextOf(64, 0x71);
  in.beneficiaryPackWrapContextSha256 = digestOf("wrapContext" + std::to_string(index));
  in.beneficiaryPackWrapCiphertextBase64Url = ciphertextOf(49, 0x72);
  // Has to follow the assignment of the item's own commitment, from which it copies. The two must
  // be equal for the item to be accepted.
  in.shareABeneficiaryKeyCommitmentSha256 = in.beneficiaryKeyCommitmentSha256;
  return in;
}

// Assembles one item from the inside out: the envelope is constructed first, then Share A, then
// the item that compares them with its own digests. When several inputs are broken, the first of
// these three constructions to fail supplies the message.
ZelvaneZ7PrepareHeartbeatDeathShareItem buildItem(const ItemInputs& in) {
  ZelvaneZ7PackEnvelopeRegistration envelope(in.envelopeContextSha256, in.envelopeCiphertextBase64Url);
  ZelvaneZ7DeathShareARegistration shareA({
      .materialGeneration = in.materialGeneration,
      .timeLockRound = in.timeLockRound,
      .timeLockNotBefore = in.timeLockNotBefore,
      .timeLockCiphertextBase64Url = in.timeLockCiphertextBase64Url,
      .beneficiaryPackWrapContextSha256 = in.beneficiaryPackWrapContextSha256,
      .beneficiaryPackWrapCiphertextBase64Url = in.beneficiaryPackWrapCiphertextBase64Url,
      .beneficiaryKeyCommitmentSha256 = in.shareABeneficiaryKeyCommitmentSha256,
  });
  return ZelvaneZ7PrepareHeartbeatDeathShareItem({
      .childOperationId = in.childOperationId,
      .childIdempotencyKey = in.childIdempotencyKey,
      .materialId = in.materialId,
      .stablePackId = in.stablePackId,
      .beneficiaryId = in.beneficiaryId,
      .stablePackRootSha256 = in.stablePackRootSha256,
      .stablePackByteSize = in.stablePackByteSize,
      .z7PackKeyEnvelopeSha256 = in.z7PackKeyEnvelopeSha256,
      .shareBCommitmentSha256 = in.shareBCommitmentSha256,
      .beneficiaryKeyCommitmentSha256 = in.beneficiaryKeyCommitmentSha256,
      .packEnvelopeRegistration = envelope,
      .deathShareARegistration = shareA,
  });
}

// Describes a whole valid request with two items. A case changes a member or two and passes the
// result to buildRequest. preparedAnswer reads the same struct, so request and answer agree until
// one of them is altered.
struct RequestInputs {
  std::string operationId = kOperation, idempotencyKey = kIdempotency, deviceId = kDevice;
  // The generation the client expects the server to hold before this check-in. A matching answer
  // carries 7, one higher.
  std::int64_t expectedGeneration = 6;
  std::string challengeId = kChallenge, authorizationSignature = kSignature;
  std::optional<std::string> emailOtp;
  std::int64_t heartbeatFrequencyDays = 30;
  std::vector<ItemInputs> items = {validItem(1), validItem(2)};
};

// Items are built before the request itself, so a broken item is reported ahead of a broken
// request value such as a negative expected generation.
ZelvaneZ7PrepareHeartbeatRequest buildRequest(const RequestInputs& in) {
  std::vector<ZelvaneZ7PrepareHeartbeatDeathShareItem> items;
  for (const ItemInputs& item : in.items) items.push_back(buildItem(item));
  return ZelvaneZ7PrepareHeartbeatRequest({
      .operationId = in.operationId,
      .idempotencyKey = in.idempotencyKey,
      .deviceId = in.deviceId,
      .expectedGeneration = in.expectedGeneration,
      .challengeId = in.challengeId,
      .authorizationSignature = in.authorizationSignature,
      .emailOtp = in.emailOtp,
      .heartbeatFrequencyDays = in.heartbeatFrequencyDays,
      .deathShareItems = std::move(items),
  });
}

// ---------------------------------------------------------------------------
// Building the prepare request

TEST(ZelvaneZ7PrepareHeartbeatRequestTest, RefusesMalformedValuesWhenBuilt) {
  using Mutate = std::function<void(RequestInputs&)>;
  // The failure text is the whole string from failureOf, exception type included, so a case also
  // fails when the right message comes with the wrong type.
  struct Case {
    std::string name;
    Mutate mutate;
    std::string failure;
  };
  // Aims a mutation at the second item, which shows that checking does not stop after the first.
  // The change is captured by value because the returned function runs later, when this lambda's
  // parameter is gone.
  auto item = [](std::function<void(ItemInputs&)> change) -> Mutate {
    return [change](RequestInputs& in) { change(in.items[1]); };
  };
  std::vector<Case> cases;
  // Every identifier, of the request and of an item, is a canonical lowercase UUID.
  const std::pair<std::string, std::string RequestInputs::*> requestIds[] = {
      {"operationId", &RequestInputs::operationId},
      {"idempotencyKey", &RequestInputs::idempotencyKey},
      {"deviceId", &RequestInputs::deviceId},
      {"challengeId", &RequestInputs::challengeId}};
  // Pointers to members let one loop break any of the four identifiers, and the label doubles as
  // the field name expected in the message.
  for (const auto& [label, member] : requestIds) {
    // The same letters and digits as kUser in upper case: a UUID by shape, refused for its letter
    // case alone.
    cases.push_back({label, [member](RequestInputs& in) { in.*member = "6F1C2A34-8B7D-4E21-9C3F-0A1B2C3D4E5F"; },
                     "FormatException: " + label + " must be a canonical lowercase UUID."});
  }
  const std::pair<std::string, std::string ItemInputs::*> itemIds[] = {
      {"childOperationId", &ItemInputs::childOperationId},
      {"childIdempotencyKey", &ItemInputs::childIdempotencyKey},
      {"materialId", &ItemInputs::materialId},
      {"stablePackId", &ItemInputs::stablePackId},
      {"beneficiaryId", &ItemInputs::beneficiaryId}};
  for (const auto& [label, member] : itemIds) {
    // Unlike the upper-case text above, this one has no UUID shape at all; both end in the same
    // message.
    cases.push_back({label, item([member](ItemInputs& in) { in.*member = "not-a-uuid"; }),
                     "FormatException: " + label + " must be a canonical lowercase UUID."});
  }
  // Every digest is canonical base64url of 32 bytes.
  const std::pair<std::string, std::string ItemInputs::*> digests[] = {
      {"stablePackRootSha256", &ItemInputs::stablePackRootSha256},
      {"z7PackKeyEnvelopeSha256", &ItemInputs::z7PackKeyEnvelopeSha256},
      {"shareBCommitmentSha256", &ItemInputs::shareBCommitmentSha256},
      {"beneficiaryKeyCommitmentSha256", &ItemInputs::beneficiaryKeyCommitmentSha256},
      {"envelopeContextSha256", &ItemInputs::envelopeContextSha256},
      {"beneficiaryPackWrapContextSha256", &ItemInputs::beneficiaryPackWrapContextSha256},
      {"beneficiaryKeyCommitmentSha256", &ItemInputs::shareABeneficiaryKeyCommitmentSha256}};
  // beneficiaryKeyCommitmentSha256 stands in the table twice, once for the item and once for Share
  // A. Both records use this label in their message, so the two cases also share a trace name.
  for (const auto& [label, member] : digests) {
    // The 31 bytes are encoded as proper base64url, so the check of alphabet and padding passes
    // and the length check is the one that refuses.
    cases.push_back({label + " of 31 bytes",
                     item([member](ItemInputs& in) { in.*member = base64UrlEncodeUnpadded(Bytes(31, 1)); }),
                     "FormatException: " + label + " must encode exactly 32 bytes."});
  }
  // Values that have a limit, a matching digest or an order of checks of their own. Length cases
  // sit one byte outside the limits, such as 48 and 4097 for an envelope of 49 to 4096 bytes.
  const std::vector<Case> specific = {
      {"signature of 63 bytes",
       [](RequestInputs& in) { in.authorizationSignature = base64UrlEncodeUnpadded(Bytes(63, 1)); },
       "FormatException: authorizationSignature must encode exactly 64 bytes."},
      {"padded signature", [](RequestInputs& in) { in.authorizationSignature += "=="; },
       "FormatException: authorizationSignature must be canonical base64url without padding."},
      {"five-digit e-mail code", [](RequestInputs& in) { in.emailOtp = " 12345 "; },
       "FormatException: Z7 email OTP must contain six digits."},
      {"e-mail code with a letter", [](RequestInputs& in) { in.emailOtp = "12345a"; },
       "FormatException: Z7 email OTP must contain six digits."},
      {"negative expected generation", [](RequestInputs& in) { in.expectedGeneration = -1; },
       "FormatException: Z7 heartbeat request is invalid."},
      {"e-mail code is checked before the generation",
       [](RequestInputs& in) {
         // Both values are bad, so the message tells which check runs first. If the request looked
         // at the generation first, this case would report an invalid request instead.
         in.emailOtp = "1";
         in.expectedGeneration = -1;
       },
       "FormatException: Z7 email OTP must contain six digits."},
      {"zero byte size", item([](ItemInputs& in) { in.stablePackByteSize = 0; }),
       "FormatException: Z7 stable pack byte size is invalid."},
      {"envelope digest of other bytes", item([](ItemInputs& in) { in.z7PackKeyEnvelopeSha256 = digestOf("other"); }),
       "FormatException: Z7 pack envelope ciphertext digest does not match."},
      {"Share A names another beneficiary key",
       item([](ItemInputs& in) { in.shareABeneficiaryKeyCommitmentSha256 = digestOf("other"); }),
       "FormatException: Z7 beneficiary key commitment does not match death Share A."},
      {"envelope of 48 bytes", item([](ItemInputs& in) { in.envelopeCiphertextBase64Url = ciphertextOf(48, 1); }),
       "FormatException: envelopeCiphertextBase64Url must be canonical base64url encoding between 49 and 4096 bytes."},
      {"envelope of 4097 bytes", item([](ItemInputs& in) { in.envelopeCiphertextBase64Url = ciphertextOf(4097, 1); }),
       "FormatException: envelopeCiphertextBase64Url must be canonical base64url encoding between 49 and 4096 bytes."},
      {"envelope with stray bits", item([](ItemInputs& in) {
         // 49 bytes leave a single byte for the last two characters, so the final character
         // carries two data bits and four unused bits that must be zero. Changing it from A to B
         // sets one of the unused bits: the data bits stay the same, yet the text is no longer the
         // canonical one.
         in.envelopeCiphertextBase64Url = ciphertextOf(49, 0);
         in.envelopeCiphertextBase64Url.back() = 'B';
       }),
       "FormatException: envelopeCiphertextBase64Url must be canonical base64url encoding between 49 and 4096 bytes."},
      {"empty envelope", item([](ItemInputs& in) { in.envelopeCiphertextBase64Url.clear(); }),
       "FormatException: envelopeCiphertextBase64Url must be canonical base64url without padding."},
      {"envelope in the standard alphabet",
       item([](ItemInputs& in) { in.envelopeCiphertextBase64Url = base64EncodePadded(Bytes(50, 0xfb)); }),
       "FormatException: envelopeCiphertextBase64Url must be canonical base64url without padding."},
      {"envelope ciphertext is checked before its context", item([](ItemInputs& in) {
         // The context "x" is no digest either, so this case would report envelopeContextSha256 if
         // the order of the two checks changed.
         in.envelopeCiphertextBase64Url = ciphertextOf(48, 1);
         in.envelopeContextSha256 = "x";
       }),
       "FormatException: envelopeCiphertextBase64Url must be canonical base64url encoding between 49 and 4096 bytes."},
      {"time lock of 63 bytes", item([](ItemInputs& in) { in.timeLockCiphertextBase64Url = ciphertextOf(63, 1); }),
       "FormatException: timeLockCiphertextBase64Url must be canonical base64url encoding between 64 and 16384 bytes."},
      {"time lock of 16385 bytes",
       item([](ItemInputs& in) { in.timeLockCiphertextBase64Url = ciphertextOf(16385, 1); }),
       "FormatException: timeLockCiphertextBase64Url must be canonical base64url encoding between 64 and 16384 bytes."},
      {"pack wrap of 4097 bytes",
       item([](ItemInputs& in) { in.beneficiaryPackWrapCiphertextBase64Url = ciphertextOf(4097, 1); }),
       "FormatException: beneficiaryPackWrapCiphertextBase64Url must be canonical base64url encoding between 49 and "
       "4096 bytes."},
      {"material generation 0", item([](ItemInputs& in) { in.materialGeneration = 0; }),
       "FormatException: Z7 death Share A generation metadata is invalid."},
      {"time-lock round 0 is checked before the ciphertexts", item([](ItemInputs& in) {
         // The emptied ciphertext would fail with a message of its own. Getting the one about
         // generation metadata shows that the numbers are looked at first.
         in.timeLockRound = 0;
         in.timeLockCiphertextBase64Url.clear();
       }),
       "FormatException: Z7 death Share A generation metadata is invalid."},
  };
  cases.insert(cases.end(), specific.begin(), specific.end());

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from fresh valid inputs keeps one case's mutation from leaking into the next.
    RequestInputs in;
    c.mutate(in);
    // The building alone is inside failureOf. The mutation ran before it, so an error while
    // preparing a case cannot pass for the expected refusal.
    EXPECT_EQ(failureOf([&] { buildRequest(in); }), c.failure);
  }
}

// The accepting side of the limits that the refusal test probes from outside. The largest lengths
// and the smallest numbers go into one request, which has to build without an exception.
TEST(ZelvaneZ7PrepareHeartbeatRequestTest, AcceptsTheBoundsOfEveryRange) {
  RequestInputs in;
  in.expectedGeneration = 0;
  in.items = {validItem(1)};
  in.items[0].stablePackByteSize = 1;
  // 4096 bytes is the upper limit of the envelope. The digest on the next line is recomputed over
  // the same bytes; otherwise the request would fail on the digest and say nothing about the
  // length.
  in.items[0].envelopeCiphertextBase64Url = ciphertextOf(4096, 9);
  in.items[0].z7PackKeyEnvelopeSha256 = zelvaneBodySha256Base64Url(Bytes(4096, 9));
  in.items[0].timeLockCiphertextBase64Url = ciphertextOf(16384, 9);
  in.items[0].beneficiaryPackWrapCiphertextBase64Url = ciphertextOf(4096, 9);
  in.items[0].materialGeneration = 1;
  in.items[0].timeLockRound = 1;
  ZelvaneZ7PrepareHeartbeatRequest request = buildRequest(in);
  // The accessor returns the decoded envelope, so the comparison is with 4096 raw bytes and not
  // with the base64url text.
  EXPECT_EQ(request.deathShareItems()[0].packEnvelopeRegistration().envelopeCiphertext(), Bytes(4096, 9));
  // No item limit here and no items at all is a valid request.
  in.items.clear();
  EXPECT_TRUE(buildRequest(in).deathShareItems().empty());
}

// Pins the exact text of the body, including key order, the null nonce and the contract name at
// the end. A field that is added, renamed or moved in toJson makes this test fail.
TEST(ZelvaneZ7PrepareHeartbeatRequestTest, BodyIsTheWireFormInOrder) {
  RequestInputs in;
  // The space and the tab around the code are removed on the way to the body, where the expected
  // text has a plain "123456".
  in.emailOtp = " 123456\t";
  in.items = {validItem(1)};
  // An instant with microseconds cannot be written with three decimals without loss, so it is
  // expected with six, as .123456.
  in.items[0].timeLockNotBefore = UtcInstant::fromMicroseconds(1'700'000'000'123'456);
  // Refers to the item inside the inputs, so the digests and ciphertexts placed in the expected
  // text are the very ones the request is built from.
  const ItemInputs& i = in.items[0];
  // Identifiers are written out because uuidOf fixes them, and the pack size 4097 is 4096 plus the
  // item's index 1. Digests and ciphertexts are joined in from the inputs, since they are long and
  // come from the helpers.
  const std::string golden =
      std::string(R"({"operation_id":"3a2b1c0d-9e8f-4a7b-8c6d-5e4f3a2b1c0d",)") +
      R"("idempotency_key":"5c4d3e2f-1a0b-4c9d-8e8f-7a6b5c4d3e2f",)" +
      R"("device_id":"9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b","expected_generation":6,)" +
      R"("challenge_id":"6d5e4f3a-2b1c-4d0e-9f9a-8b7c6d5e4f3a","authorization_signature":")" + kSignature +
      R"(","email_otp":"123456","nonce":null,"heartbeat_frequency_days":30,"death_share_b_items":[{)" +
      R"("child_operation_id":"10000001-0000-4000-8000-000000000001",)" +
      R"("child_idempotency_key":"10000002-0000-4000-8000-000000000001",)" +
      R"("material_id":"10000003-0000-4000-8000-000000000001",)" +
      R"("stable_pack_id":"10000004-0000-4000-8000-000000000001",)" +
      R"("beneficiary_id":"10000005-0000-4000-8000-000000000001",)" + R"("stable_pack_root_sha256":")" +
      i.stablePackRootSha256 + R"(","stable_pack_byte_size":4097,"z7_pack_key_envelope_sha256":")" +
      i.z7PackKeyEnvelopeSha256 + R"(","share_b_commitment_sha256":")" + i.shareBCommitmentSha256 +
      R"(","beneficiary_key_commitment_sha256":")" + i.beneficiaryKeyCommitmentSha256 +
      R"(","pack_envelope_registration":{"envelope_context_sha256":")" + i.envelopeContextSha256 +
      R"(","envelope_ciphertext_base64url":")" + i.envelopeCiphertextBase64Url +
      R"("},"death_share_a_registration":{"material_generation":3,"time_lock_round":657413,)" +
      R"("time_lock_not_before":"2023-11-14T22:13:20.123456Z","time_lock_ciphertext_base64url":")" +
      i.timeLockCiphertextBase64Url + R"(","beneficiary_pack_wrap_context_sha256":")" +
      i.beneficiaryPackWrapContextSha256 + R"(","beneficiary_pack_wrap_ciphertext_base64url":")" +
      i.beneficiaryPackWrapCiphertextBase64Url + R"(","beneficiary_key_commitment_sha256":")" +
      i.beneficiaryKeyCommitmentSha256 + R"("}}],"heartbeat_client_contract":"z7-heartbeat-client-v2"})";
  // The comparison is made on the written text, so key order and the way numbers are written count
  // as well as the values.
  EXPECT_EQ(writeJson(buildRequest(in).toJson()), golden);

  // Whole milliseconds are written with three digits; no code is null.
  in.emailOtp.reset();
  // The milliseconds end in a zero, and the expected .120Z shows that the zero is kept and not cut
  // to .12.
  in.items[0].timeLockNotBefore = UtcInstant::fromMilliseconds(1'700'000'000'120);
  Json json = buildRequest(in).toJson();
  EXPECT_TRUE(json["email_otp"].is_null());
  EXPECT_EQ(json["death_share_b_items"][0]["death_share_a_registration"]["time_lock_not_before"],
            "2023-11-14T22:13:20.120Z");
}

// Looks for private values in what the records print about themselves. The marker and, for the
// request, an identifier have to be found by the same kind of search, so a record that printed
// nothing would not pass.
TEST(ZelvaneKeyProtocolHeartbeatTextTest, SecretsNeverAppearInTextForms) {
  RequestInputs in;
  in.emailOtp = "654321";
  in.items = {validItem(1)};
  const ZelvaneZ7PrepareHeartbeatRequest request = buildRequest(in);
  const ZelvaneZ7PrepareHeartbeatDeathShareItem& item = request.deathShareItems()[0];
  // Generic, so one helper can stream four different record types through their own operator<<.
  auto streamed = [](const auto& record) {
    std::ostringstream out;
    out << record;
    return out.str();
  };
  struct Case {
    std::string name;
    std::string text;
    std::string streamed;
    std::vector<std::string> secrets;
  };
  // The envelope and Share A are listed on their own as well as inside the item, because each can
  // be printed separately and has to hide its ciphertexts by itself.
  const Case cases[] = {
      {"request", request.text(), streamed(request), {"654321", kSignature}},
      {"item",
       item.text(),
       streamed(item),
       {in.items[0].envelopeCiphertextBase64Url, in.items[0].timeLockCiphertextBase64Url,
        in.items[0].beneficiaryPackWrapCiphertextBase64Url}},
      {"pack envelope",
       item.packEnvelopeRegistration().text(),
       streamed(item.packEnvelopeRegistration()),
       {in.items[0].envelopeCiphertextBase64Url}},
      {"death Share A",
       item.deathShareARegistration().text(),
       streamed(item.deathShareARegistration()),
       {in.items[0].timeLockCiphertextBase64Url, in.items[0].beneficiaryPackWrapCiphertextBase64Url}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With both forms equal, searching the direct text for secrets covers the streamed one too.
    EXPECT_EQ(c.streamed, c.text);
    EXPECT_NE(c.text.find("<redacted>"), std::string::npos) << c.text;
    for (const std::string& secret : c.secrets) EXPECT_EQ(c.text.find(secret), std::string::npos) << c.text;
  }
  EXPECT_NE(request.text().find(kOperation), std::string::npos);  // identifiers stay readable
}

// ---------------------------------------------------------------------------
// Answer readers

Json commitAnswer() {
  // The two dates lie 30 days apart, in line with the frequency field, and generation 7 follows
  // the 6 a default request expects. The reader test and the finalize test both start from this
  // answer.
  return Json::parse(std::string(R"({"operation_id":")") + kOperation +
                     R"(","state":"GENERATION_COMMITTED","confirmed_at":"2024-05-01T10:00:00Z",)"
                     R"("next_check_in_at":"2024-05-31T10:00:00Z","heartbeat_frequency_days":30,)"
                     R"("trigger_state":"ARMED","owner_release_generation":7,"replayed":false})");
}

// Child and material are parameters so that the endpoint test can produce a well-formed answer for
// the wrong one. The parent is kOperation, the heartbeat these shares belong to.
Json shareCommitAnswer(const std::string& child, const std::string& material) {
  Json json = Json::object();
  json["parent_operation_id"] = kOperation;
  json["child_operation_id"] = child;
  json["material_id"] = material;
  json["receipt_digest"] = digestOf("receipt");
  json["committed_at"] = "2024-05-01T10:00:01.500Z";
  json["receipt_replayed"] = false;
  json["heartbeat_state"] = "GENERATION_COMMITTED";
  json["heartbeat_replayed"] = true;
  return json;
}

// The generation is 6, the one a default request starts from, where the commit answer has 7.
// Taking the operation as a parameter lets the endpoint test answer for another one.
Json safetyHoldAnswer(const std::string& operation) {
  Json json = Json::object();
  json["operation_id"] = operation;
  json["state"] = "SAFETY_HOLD";
  json["owner_release_generation"] = 6;
  json["replayed"] = false;
  return json;
}

// Mirrors validItem(index), so a child carries the values of the request item with the same index.
// The receipt digest and the commit time are the two values that come from elsewhere.
Json finalChild(int index) {
  const ItemInputs in = validItem(index);
  Json json = Json::object();
  json["child_operation_id"] = in.childOperationId;
  json["child_idempotency_key"] = in.childIdempotencyKey;
  json["material_id"] = in.materialId;
  json["stable_pack_id"] = in.stablePackId;
  json["beneficiary_id"] = in.beneficiaryId;
  json["stable_pack_root_sha256"] = in.stablePackRootSha256;
  json["stable_pack_byte_size"] = in.stablePackByteSize;
  json["z7_pack_key_envelope_sha256"] = in.z7PackKeyEnvelopeSha256;
  json["share_b_commitment_sha256"] = in.shareBCommitmentSha256;
  json["beneficiary_key_commitment_sha256"] = in.beneficiaryKeyCommitmentSha256;
  json["receipt_payload_sha256"] = digestOf("receiptPayload" + std::to_string(index));
  json["committed_at"] = "2024-05-01T10:00:02Z";
  return json;
}

// Builds a complete committed result with the given number of children. The count field follows
// the array and generation 7 is 6 plus one, because the reader refuses a readback in which either
// relation is broken.
Json finalReadbackAnswer(const std::string& operation, const std::string& owner, int children) {
  Json json = Json::object();
  json["operation_id"] = operation;
  json["idempotency_key"] = kIdempotency;
  json["owner_id"] = owner;
  json["state"] = "COMMITTED";
  json["authority_generation"] = 2;
  json["expected_release_generation"] = 6;
  json["owner_release_generation"] = 7;
  json["death_share_b_manifest_sha256"] = digestOf("manifest");
  json["expected_material_count"] = children;
  // 12:00 at an offset of +02:00 is 10:00 UTC. Writing it with an offset lets the reader test show
  // that the time is converted.
  json["confirmed_at"] = "2024-05-01T12:00:00+02:00";
  json["next_check_in_at"] = "2024-05-31T10:00:00Z";
  json["heartbeat_frequency_days"] = 30;
  json["trigger_state"] = "ARMED";
  // Set before the loop, so that a call with no children yields an empty array, which the reader
  // accepts, and not a missing key, which it refuses.
  json["children"] = Json::array();
  for (int i = 1; i <= children; ++i) json["children"].push_back(finalChild(i));
  return json;
}

// One departure from a valid answer. The mutation receives a copy of that answer, and the failure
// is the whole text from failureOf.
struct ReaderCase {
  std::string name;
  std::function<void(Json&)> mutate;
  std::string failure;
};

// Runs a table of broken answers against one reader. The reader is a template parameter, so a
// small lambda around any record's fromJson fits.
template <typename Read>
void expectRefusals(const Json& valid, const std::vector<ReaderCase>& cases, Read read) {
  // Shows first that the unchanged answer is accepted. Without this step, the cases below could be
  // refused because of a mistake in the fixture and not because of their mutation.
  EXPECT_EQ(failureOf([&] { read(valid); }), "(no failure)");
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    Json json = valid;
    c.mutate(json);
    EXPECT_EQ(failureOf([&] { read(json); }), c.failure);
  }
}

// Extra keys and missing keys end in this same message, which does not name the key concerned.
const std::string kContract = "FormatException: API response fields do not match contract.";

TEST(ZelvaneZ7HeartbeatFinalizeRecordsTest, CommitReaderRefusesAnswersOffContract) {
  const ZelvaneZ7HeartbeatCommit commit = ZelvaneZ7HeartbeatCommit::fromJson(commitAnswer());
  // The values are given by position: operation id, state, then owner generation. Moving these
  // members in the record would change what this line compares.
  EXPECT_EQ(commit, (ZelvaneZ7HeartbeatCommit{kOperation, "GENERATION_COMMITTED", 7}));
  // The cases also break values that the comparison above does not list, such as the next
  // check-in, the frequency and replayed; the reader checks them all the same. It converts
  // nothing: 30.5 is no integer, the text "7" is no integer and 0 is no boolean.
  expectRefusals(commitAnswer(),
                 {
                     {"extra key", [](Json& j) { j["receipt"] = 1; }, kContract},
                     {"missing key", [](Json& j) { j.erase("replayed"); }, kContract},
                     {"upper-case id", [](Json& j) { j["operation_id"] = "3A2B1C0D-9E8F-4A7B-8C6D-5E4F3A2B1C0D"; },
                      "FormatException: operationId must be a canonical lowercase UUID."},
                     {"empty state", [](Json& j) { j["state"] = ""; },
                      "FormatException: API response field \"state\" must be a non-empty string"},
                     {"date that is no date", [](Json& j) { j["next_check_in_at"] = "tomorrow"; },
                      "FormatException: Invalid date format"},
                     {"fractional frequency", [](Json& j) { j["heartbeat_frequency_days"] = 30.5; },
                      "FormatException: API response field \"heartbeat_frequency_days\" must be an integer"},
                     {"generation as text", [](Json& j) { j["owner_release_generation"] = "7"; },
                      "FormatException: API response field \"owner_release_generation\" must be an integer"},
                     {"replayed as number", [](Json& j) { j["replayed"] = 0; },
                      "FormatException: API response field \"replayed\" must be a boolean"},
                 },
                 [](const Json& j) { ZelvaneZ7HeartbeatCommit::fromJson(j); });
}

TEST(ZelvaneZ7HeartbeatFinalizeRecordsTest, DeathShareCommitReaderRefusesAnswersOffContract) {
  // Family 1 is the child operation and family 3 the material, so these are the ids that
  // validItem(1) carries.
  const std::string child = uuidOf(1, 1), material = uuidOf(3, 1);
  EXPECT_EQ(ZelvaneZ7DeathShareCommit::fromJson(shareCommitAnswer(child, material)),
            (ZelvaneZ7DeathShareCommit{child, material}));
  // operation_id counts as an extra key here although the other answers use it, because this
  // answer names its two operations parent_operation_id and child_operation_id.
  expectRefusals(
      shareCommitAnswer(child, material),
      {
          {"extra key", [](Json& j) { j["operation_id"] = kOperation; }, kContract},
          {"parent not a UUID", [](Json& j) { j["parent_operation_id"] = "parent"; },
           "FormatException: parentOperationId must be a canonical lowercase UUID."},
          // All three texts are read before any of them is checked as a UUID.
          {"empty material before a bad parent",
           [](Json& j) {
             // A reader that checked the parent as a UUID straight after reading it would complain
             // about the parent here and not about the material.
             j["parent_operation_id"] = "parent";
             j["material_id"] = "";
           },
           "FormatException: API response field \"material_id\" must be a non-empty string"},
          {"child not a UUID", [](Json& j) { j["child_operation_id"] = "c"; },
           "FormatException: childOperationId must be a canonical lowercase UUID."},
          {"receipt digest of 16 bytes", [](Json& j) { j["receipt_digest"] = base64UrlEncodeUnpadded(Bytes(16, 3)); },
           "FormatException: receiptDigest must encode exactly 32 bytes."},
          {"receipt_replayed null", [](Json& j) { j["receipt_replayed"] = nullptr; },
           "FormatException: API response field \"receipt_replayed\" must be a boolean"},
          {"heartbeat_state empty", [](Json& j) { j["heartbeat_state"] = ""; },
           "FormatException: API response field \"heartbeat_state\" must be a non-empty string"},
      },
      [](const Json& j) { ZelvaneZ7DeathShareCommit::fromJson(j); });
}

TEST(ZelvaneZ7HeartbeatFinalizeRecordsTest, SafetyHoldReaderRefusesAnswersOffContract) {
  // One message covers both a state other than SAFETY_HOLD, compared with its letter case, and a
  // generation below zero.
  const std::string safetyHold = "FormatException: Z7 heartbeat SAFETY_HOLD is invalid.";
  expectRefusals(safetyHoldAnswer(kOperation),
                 {
                     {"extra key", [](Json& j) { j["confirmed_at"] = "2024-05-01T10:00:00Z"; }, kContract},
                     {"state COMMITTED", [](Json& j) { j["state"] = "COMMITTED"; }, safetyHold},
                     {"state in lower case", [](Json& j) { j["state"] = "safety_hold"; }, safetyHold},
                     {"negative generation", [](Json& j) { j["owner_release_generation"] = -1; }, safetyHold},
                     {"generation 0 is accepted, replayed still read",
                      [](Json& j) {
                        // Generation 0 has to get past the range check for the bad replayed value
                        // to be reported. The expected message therefore shows two things: 0 is
                        // allowed, and replayed is read after it.
                        j["owner_release_generation"] = 0;
                        j["replayed"] = "no";
                      },
                      "FormatException: API response field \"replayed\" must be a boolean"},
                 },
                 [](const Json& j) { ZelvaneZ7HeartbeatSafetyHold::fromJson(j); });
}

TEST(ZelvaneZ7HeartbeatFinalReadbackTest, ReaderRefusesIncompleteOrInconsistentResults) {
  const ZelvaneZ7HeartbeatFinalReadback readback =
      ZelvaneZ7HeartbeatFinalReadback::fromJson(finalReadbackAnswer(kOperation, kUser, 2));
  EXPECT_EQ(readback.state, "COMMITTED");
  EXPECT_EQ(readback.confirmedAt, UtcInstant::fromSeconds(1714557600));  // +02:00 held as UTC
  // Stops the test when the number is wrong, because the next lines index the second child.
  ASSERT_EQ(readback.children.size(), 2u);
  EXPECT_EQ(readback.children[1].materialId, uuidOf(3, 2));
  // 4096 plus the index 2 of the second child.
  EXPECT_EQ(readback.children[1].stablePackByteSize, 4098);
  // A heartbeat without any death share is complete as long as the expected count is 0 as well.
  EXPECT_TRUE(ZelvaneZ7HeartbeatFinalReadback::fromJson(finalReadbackAnswer(kOperation, kUser, 0)).children.empty());

  const std::string incomplete = "FormatException: Z7 heartbeat final readback is not a complete committed result.";
  // This message also stands for a count that disagrees with the array: the cases with 3 and 1 for
  // two children expect it too.
  const std::string duplicates = "FormatException: Z7 heartbeat final child set contains duplicates.";
  // Positions in the array start at 0 while finalChild counts from 1, so child(1, ...) alters the
  // child that was built from index 2.
  auto child = [](int index, std::function<void(Json&)> change) {
    return [index, change](Json& j) { change(j["children"][index]); };
  };
  expectRefusals(
      finalReadbackAnswer(kOperation, kUser, 2),
      {
          {"extra key", [](Json& j) { j["replayed"] = false; }, kContract},
          {"owner not a UUID", [](Json& j) { j["owner_id"] = "owner"; },
           "FormatException: ownerId must be a canonical lowercase UUID."},
          {"manifest digest malformed", [](Json& j) { j["death_share_b_manifest_sha256"] = "abc="; },
           "FormatException: deathShareBManifestSha256 must be canonical base64url without padding."},
          {"state GENERATION_COMMITTED", [](Json& j) { j["state"] = "GENERATION_COMMITTED"; }, incomplete},
          {"authority generation 0", [](Json& j) { j["authority_generation"] = 0; }, incomplete},
          {"owner generation two above", [](Json& j) { j["owner_release_generation"] = 8; }, incomplete},
          {"owner generation equal", [](Json& j) { j["owner_release_generation"] = 6; }, incomplete},
          {"negative expected generation",
           [](Json& j) {
             // The pair is still one apart, so a check of the step alone would accept it. The sign
             // of the expected generation is what gets it refused.
             j["expected_release_generation"] = -1;
             j["owner_release_generation"] = 0;
           },
           incomplete},
          {"expected generation at the top of the range",
           [](Json& j) {
             // The largest 64-bit value has no successor, and the smallest is what a wrapped
             // addition would give. A reader that accepted the wrapped sum as one higher would let
             // this pair through.
             j["expected_release_generation"] = std::numeric_limits<std::int64_t>::max();
             j["owner_release_generation"] = std::numeric_limits<std::int64_t>::min();
           },
           incomplete},
          {"negative material count", [](Json& j) { j["expected_material_count"] = -1; }, incomplete},
          {"frequency 0", [](Json& j) { j["heartbeat_frequency_days"] = 0; }, incomplete},
          {"children not an array", [](Json& j) { j["children"] = Json::object(); }, incomplete},
          {"child not an object", [](Json& j) { j["children"][1] = "child"; },
           "FormatException: Z7 heartbeat final child must be an object."},
          {"same material twice", child(1, [](Json& c) { c["material_id"] = uuidOf(3, 1); }), duplicates},
          {"same child operation twice", child(0, [](Json& c) { c["child_operation_id"] = uuidOf(1, 2); }), duplicates},
          {"count above the children", [](Json& j) { j["expected_material_count"] = 3; }, duplicates},
          {"count below the children", [](Json& j) { j["expected_material_count"] = 1; }, duplicates},
          {"child with an extra key", child(0, [](Json& c) { c["context"] = Json::object(); }), kContract},
          {"child id not a UUID", child(0, [](Json& c) { c["stable_pack_id"] = "pack"; }),
           "FormatException: stablePackId must be a canonical lowercase UUID."},
          {"child ids all read as texts first",
           child(0,
                 [](Json& c) {
                   // Two faults at once: "op" is a text but no UUID, and 5 is no text. That the
                   // second is reported shows that the ids are read as texts before the first
                   // one's form is checked.
                   c["child_operation_id"] = "op";
                   c["beneficiary_id"] = 5;
                 }),
           "FormatException: API response field \"beneficiary_id\" must be a non-empty string"},
          {"child receipt digest short",
           child(1, [](Json& c) { c["receipt_payload_sha256"] = base64UrlEncodeUnpadded(Bytes(31, 0)); }),
           "FormatException: receiptPayloadSha256 must encode exactly 32 bytes."},
          {"child byte size 0", child(1, [](Json& c) { c["stable_pack_byte_size"] = 0; }),
           "FormatException: Z7 final heartbeat child byte size is invalid."},
          {"child committed_at missing", child(1, [](Json& c) { c["committed_at"] = nullptr; }),
           "FormatException: API response field \"committed_at\" must be a non-empty string"},
          {"trigger_state empty", [](Json& j) { j["trigger_state"] = ""; },
           "FormatException: API response field \"trigger_state\" must be a non-empty string"},
          {"confirmed_at no date", [](Json& j) { j["confirmed_at"] = "soon"; }, "FormatException: Invalid date format"},
      },
      [](const Json& j) { ZelvaneZ7HeartbeatFinalReadback::fromJson(j); });
}

// ---------------------------------------------------------------------------
// The prepare answer and its cross-checks

Json contextJson(const std::string& operation, const std::string& idempotencyKey) {
  // Apart from the two parameters the values are fixed, so the context of the heartbeat and those
  // of its shares agree in the fields that requireMatches compares between them.
  Json json = Json::object();
  json["operation_id"] = operation;
  json["idempotency_key"] = idempotencyKey;
  json["owner_id"] = kUser;
  json["device_id"] = kDevice;
  json["device_generation"] = 2;
  json["client_install_id"] = kInstall;
  json["authority_generation"] = 2;
  // Fixed at 7, which suits a default request with its expected generation of 6. A fixture with
  // another expected generation has to set this field as well, or requireMatches refuses the
  // preparation.
  json["release_generation"] = 7;
  json["z7_intent_sha256"] = digestOf("intent");
  json["authority_binding_sha256"] = digestOf("binding");
  json["step_up_policy"] = "device-email-recent";
  // Seconds since the epoch: 09:50 UTC, ten minutes before the confirmed_at of the prepared
  // answer. The reader turns the number into an instant.
  json["email_confirmed_at"] = 1714557000;
  return json;
}

// Echoes one request item in the form of the prepare answer. The child's operation id and
// idempotency key go inside the context; at the top level child_operation_id would be an extra
// key. The envelope and the Share A data have no place in the answer.
Json preparedShare(const ItemInputs& in) {
  Json json = Json::object();
  json["context"] = contextJson(in.childOperationId, in.childIdempotencyKey);
  json["material_id"] = in.materialId;
  json["stable_pack_id"] = in.stablePackId;
  json["beneficiary_id"] = in.beneficiaryId;
  json["stable_pack_root_sha256"] = in.stablePackRootSha256;
  json["stable_pack_byte_size"] = in.stablePackByteSize;
  json["z7_pack_key_envelope_sha256"] = in.z7PackKeyEnvelopeSha256;
  json["share_b_commitment_sha256"] = in.shareBCommitmentSha256;
  json["beneficiary_key_commitment_sha256"] = in.beneficiaryKeyCommitmentSha256;
  return json;
}

// The answer of a server that prepared exactly `in`.
Json preparedAnswer(const RequestInputs& in) {
  Json json = Json::object();
  json["operation_id"] = in.operationId;
  json["state"] = "PREPARED";
  json["confirmed_at"] = "2024-05-01T10:00:00Z";
  json["next_check_in_at"] = "2024-05-31T10:00:00Z";
  json["heartbeat_frequency_days"] = in.heartbeatFrequencyDays;
  json["trigger_state"] = "ARMED";
  // One above the expected generation, the step the reader insists on, so 6 gives 7.
  json["owner_release_generation"] = in.expectedGeneration + 1;
  json["heartbeat_context"] = contextJson(in.operationId, in.idempotencyKey);
  json["expected_release_generation"] = in.expectedGeneration;
  json["death_share_b_manifest_sha256"] = digestOf("manifest");
  // Taken from the items, so that inputs without items give a count of 0 beside an empty array,
  // which is a valid preparation.
  json["expected_material_count"] = in.items.size();
  json["death_share_b"] = Json::array();
  for (const ItemInputs& item : in.items) json["death_share_b"].push_back(preparedShare(item));
  json["replayed"] = false;
  return json;
}

TEST(ZelvaneZ7PreparedHeartbeatTest, ReaderRefusesAnswersOffContract) {
  const RequestInputs in;
  const ZelvaneZ7PreparedHeartbeat prepared = ZelvaneZ7PreparedHeartbeat::fromJson(preparedAnswer(in));
  EXPECT_EQ(prepared.operationId, kOperation);
  EXPECT_EQ(prepared.ownerReleaseGeneration, 7);
  EXPECT_EQ(prepared.expectedReleaseGeneration, 6);
  EXPECT_EQ(prepared.deathShareBManifestSha256, digestOf("manifest"));
  EXPECT_EQ(prepared.context.emailConfirmedAt, UtcInstant::fromSeconds(1714557000));
  ASSERT_EQ(prepared.deathShares.size(), 2u);
  // The second share holds the child operation of the second item, which shows that the order of
  // the array is kept on reading.
  EXPECT_EQ(prepared.deathShares[1].context.operationId, uuidOf(1, 2));
  EXPECT_EQ(prepared.deathShares[1].stablePackByteSize, 4098);

  const std::string invalid = "FormatException: Z7 heartbeat response is invalid.";
  // This message also covers a frequency of 0 and a share count that is negative or differs from
  // the length of the array.
  const std::string generation = "FormatException: Z7 heartbeat generation is invalid.";
  // Positions start at 0, so share(1, ...) breaks the second share and shows that the reader goes
  // on past the first.
  auto share = [](int index, std::function<void(Json&)> change) {
    return [index, change](Json& j) { change(j["death_share_b"][index]); };
  };
  expectRefusals(
      preparedAnswer(in),
      {
          {"extra key", [](Json& j) { j["nonce"] = nullptr; }, kContract},
          {"missing replayed", [](Json& j) { j.erase("replayed"); }, kContract},
          {"context not an object", [](Json& j) { j["heartbeat_context"] = "context"; }, invalid},
          {"shares not an array", [](Json& j) { j["death_share_b"] = Json::object(); }, invalid},
          {"operation not a UUID", [](Json& j) { j["operation_id"] = "op"; },
           "FormatException: operationId must be a canonical lowercase UUID."},
          {"generation as text", [](Json& j) { j["expected_release_generation"] = "6"; },
           "FormatException: API response field \"expected_release_generation\" must be an integer"},
          {"manifest digest short", [](Json& j) { j["death_share_b_manifest_sha256"] = digestOf("m").substr(1); },
           "FormatException: deathShareBManifestSha256 must encode exactly 32 bytes."},
          {"share not an object", [](Json& j) { j["death_share_b"][0] = 1; },
           "FormatException: Z7 heartbeat death-share item must be an object."},
          {"owner generation two above", [](Json& j) { j["owner_release_generation"] = 8; }, generation},
          {"owner generation equal", [](Json& j) { j["owner_release_generation"] = 6; }, generation},
          {"expected generation negative",
           [](Json& j) {
             // As in the readback table, the two values keep their distance of one, so that the
             // sign alone decides.
             j["expected_release_generation"] = -1;
             j["owner_release_generation"] = 0;
           },
           generation},
          {"frequency 0", [](Json& j) { j["heartbeat_frequency_days"] = 0; }, generation},
          {"count above the shares", [](Json& j) { j["expected_material_count"] = 3; }, generation},
          {"negative count", [](Json& j) { j["expected_material_count"] = -1; }, generation},
          {"state empty", [](Json& j) { j["state"] = ""; },
           "FormatException: API response field \"state\" must be a non-empty string"},
          {"confirmed_at no date", [](Json& j) { j["confirmed_at"] = "now"; }, "FormatException: Invalid date format"},
          {"trigger_state missing", [](Json& j) { j["trigger_state"] = nullptr; },
           "FormatException: API response field \"trigger_state\" must be a non-empty string"},
          {"replayed as text", [](Json& j) { j["replayed"] = "false"; },
           "FormatException: API response field \"replayed\" must be a boolean"},
          // The prepared shares.
          {"share with an extra key", share(0, [](Json& s) { s["child_operation_id"] = uuidOf(1, 1); }), kContract},
          {"share context not an object", share(1, [](Json& s) { s["context"] = Json::array(); }),
           "FormatException: Z7 heartbeat death-share context must be an object."},
          {"share ids read as texts first",
           share(0,
                 [](Json& s) {
                   // "m" would fail as a UUID, but the report is about beneficiary_id, which is
                   // read later. The texts are therefore read first and their form is checked
                   // afterwards.
                   s["material_id"] = "m";
                   s["beneficiary_id"] = "";
                 }),
           "FormatException: API response field \"beneficiary_id\" must be a non-empty string"},
          {"share id not a UUID", share(0, [](Json& s) { s["stable_pack_id"] = "pack"; }),
           "FormatException: stablePackId must be a canonical lowercase UUID."},
          {"share digest padded", share(1, [](Json& s) { s["share_b_commitment_sha256"] = digestOf("b") + "="; }),
           "FormatException: shareBCommitmentSha256 must be canonical base64url without padding."},
          {"share byte size 0", share(1, [](Json& s) { s["stable_pack_byte_size"] = 0; }),
           "FormatException: Z7 stable pack byte size is invalid."},
          {"share byte size checked before its context",
           share(1,
                 [](Json& s) {
                   // An empty context would be refused too, for its missing keys. The message
                   // about the size shows that the size is checked before the context is read.
                   s["stable_pack_byte_size"] = -5;
                   s["context"] = Json::object();
                 }),
           "FormatException: Z7 stable pack byte size is invalid."},
          {"share context off contract", share(1, [](Json& s) { s["context"].erase("owner_id"); }), kContract},
      },
      [](const Json& j) { ZelvaneZ7PreparedHeartbeat::fromJson(j); });
}

TEST(ZelvaneZ7PreparedHeartbeatTest, PreparationMustBeExactlyTheRequestManifest) {
  // The answers in this test are well formed but belong to something else. This message stands for
  // the heartbeat as a whole, the next one for a single share.
  const std::string manifest = "FormatException: Z7 heartbeat preparation does not match the request manifest.";
  const std::string child = "FormatException: Z7 heartbeat child context does not match the request manifest.";
  auto share = [](int index, std::function<void(Json&)> change) {
    return [index, change](Json& j) { change(j["death_share_b"][index]); };
  };
  // Goes one level deeper than share, to the context that binds a share to the heartbeat
  // operation.
  auto shareContext = [share](int index, std::function<void(Json&)> change) {
    return share(index, [change](Json& s) { change(s["context"]); });
  };
  struct Case {
    std::string name;
    std::function<void(Json&)> mutate;
    std::string failure;
  };
  std::vector<Case> cases = {
      {"another operation", [](Json& j) { j["operation_id"] = kOtherOperation; }, manifest},
      {"context of another operation", [](Json& j) { j["heartbeat_context"]["operation_id"] = kOtherOperation; },
       manifest},
      {"context with another idempotency key", [](Json& j) { j["heartbeat_context"]["idempotency_key"] = kChallenge; },
       manifest},
      {"context of another owner", [](Json& j) { j["heartbeat_context"]["owner_id"] = kOtherUser; }, manifest},
      {"another expected generation",
       [](Json& j) {
         // The three generations move up together, from 6, 7 and 7 to 7, 8 and 8. The answer stays
         // consistent in itself, so the reader accepts it, and the comparison with the request's 6
         // is what exposes it.
         j["expected_release_generation"] = 7;
         j["owner_release_generation"] = 8;
         j["heartbeat_context"]["release_generation"] = 8;
       },
       manifest},
      {"context release generation off the owner's", [](Json& j) { j["heartbeat_context"]["release_generation"] = 6; },
       manifest},
      {"one share less, count to match",
       [](Json& j) {
         // The count is lowered together with the array, because the reader would otherwise refuse
         // the answer before requireMatches is reached.
         j["death_share_b"].erase(1);
         j["expected_material_count"] = 1;
       },
       manifest},
      {"share under an unknown child operation", shareContext(0, [](Json& c) { c["operation_id"] = uuidOf(1, 9); }),
       child},
      {"share of another material", share(0, [](Json& s) { s["material_id"] = uuidOf(3, 2); }), child},
      {"share with another child idempotency key",
       shareContext(1, [](Json& c) { c["idempotency_key"] = uuidOf(2, 1); }), child},
  };
  // Every item value the server echoes must be the one sent.
  const std::pair<std::string, Json> itemValues[] = {{"stable_pack_id", uuidOf(4, 9)},
                                                     {"beneficiary_id", uuidOf(5, 9)},
                                                     {"stable_pack_root_sha256", digestOf("x")},
                                                     {"stable_pack_byte_size", 1},
                                                     {"z7_pack_key_envelope_sha256", digestOf("x")},
                                                     {"share_b_commitment_sha256", digestOf("x")},
                                                     {"beneficiary_key_commitment_sha256", digestOf("x")}};
  // Adds one case for each value in the table, aimed at the second share. Key and value are
  // captured by copy, so the stored function does not depend on the loop variables.
  for (const auto& [key, value] : itemValues) {
    cases.push_back({"share " + key, share(1, [key, value](Json& s) { s[key] = value; }), child});
  }
  // Every bound context value of a share must be the operation's.
  const std::pair<std::string, Json> bindings[] = {{"owner_id", kOtherUser},
                                                   {"device_id", kChallenge},
                                                   {"device_generation", 3},
                                                   {"client_install_id", kChallenge},
                                                   {"authority_generation", 3},
                                                   {"release_generation", 8},
                                                   {"z7_intent_sha256", digestOf("x")},
                                                   {"authority_binding_sha256", digestOf("x")},
                                                   {"step_up_policy", "device-email-chain"},
                                                   {"email_confirmed_at", 1714557001}};
  // The replacements are well formed, such as 8 for generation 7 or a confirmation one second
  // later, so the reader accepts them and the comparison between share context and heartbeat
  // context has to notice.
  for (const auto& [key, value] : bindings) {
    cases.push_back({"share context " + key, shareContext(0, [key, value](Json& c) { c[key] = value; }), child});
  }
  const RequestInputs in;
  // The request stays the same through the table. A new answer is made for each case, and that is
  // what gets altered.
  const ZelvaneZ7PrepareHeartbeatRequest request = buildRequest(in);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json json = preparedAnswer(in);
    c.mutate(json);
    // Reading stays outside failureOf, so a mutation that the reader itself refused would throw
    // here and fail the test instead of being counted as a mismatch.
    const ZelvaneZ7PreparedHeartbeat prepared = ZelvaneZ7PreparedHeartbeat::fromJson(json);
    EXPECT_EQ(failureOf([&] { prepared.requireMatches(request, kUser); }), c.failure);
  }
  // The call's user is the owner the context must name.
  EXPECT_EQ(
      failureOf([&] { ZelvaneZ7PreparedHeartbeat::fromJson(preparedAnswer(in)).requireMatches(request, kOtherUser); }),
      manifest);
}

TEST(ZelvaneZ7PreparedHeartbeatTest, SharesAreMatchedByChildOperationAndMaterial) {
  RequestInputs in;
  // With three items the swap below leaves the middle share in its place and moves the outer two.
  in.items.push_back(validItem(3));
  const ZelvaneZ7PrepareHeartbeatRequest request = buildRequest(in);
  // The server's order need not be the request's.
  Json json = preparedAnswer(in);
  // Turns the order 1, 2, 3 into 3, 2, 1, which is why the first share read back below has the
  // material of item 3.
  std::swap(json["death_share_b"][0], json["death_share_b"][2]);
  const ZelvaneZ7PreparedHeartbeat reordered = ZelvaneZ7PreparedHeartbeat::fromJson(json);
  EXPECT_NO_THROW(reordered.requireMatches(request, kUser));
  EXPECT_EQ(reordered.deathShares[0].materialId, uuidOf(3, 3));  // kept in the server's order

  // Two shares for one item leave another item without its share although
  // the counts agree: refused, each item is prepared once.
  const std::string child = "FormatException: Z7 heartbeat child context does not match the request manifest.";
  Json repeated = preparedAnswer(in);
  // The shares now belong to items 1, 2 and 1. Their number still equals the expected count of 3,
  // so the reader accepts the answer, and item 3 is the one left without a share.
  repeated["death_share_b"][2] = repeated["death_share_b"][0];
  EXPECT_EQ(failureOf([&] { ZelvaneZ7PreparedHeartbeat::fromJson(repeated).requireMatches(request, kUser); }), child);

  // A later request item with the same child operation and material replaces
  // the earlier one in the lookup, so a share with the earlier item's values
  // does not match.
  RequestInputs twice;
  // Both items have the same index and hence the same child operation and material. Their pack
  // sizes are 4097 and, after the next line, 77.
  twice.items = {validItem(1), validItem(1)};
  twice.items[1].stablePackByteSize = 77;
  const ZelvaneZ7PrepareHeartbeatRequest twiceRequest = buildRequest(twice);
  Json answer = preparedAnswer(twice);
  // Removes the share of size 4097 and leaves the one of size 77; the next line adds 4097 again at
  // the end. The count stays at 2, and the shares now come in the order 77, 4097.
  answer["death_share_b"].erase(0);
  answer["death_share_b"].push_back(preparedShare(twice.items[0]));
  EXPECT_EQ(failureOf([&] { ZelvaneZ7PreparedHeartbeat::fromJson(answer).requireMatches(twiceRequest, kUser); }),
            child);
}

// ---------------------------------------------------------------------------
// Endpoints against the fake app server

// The shared harness; answers come from `status` and `answer`.
struct Harness : ApiTestHarness {
  // Answers `method` on `pattern` with whatever `answer` holds at that moment.
  void answerWith(const std::string& method, const std::string& pattern) {
    // The handler holds a pointer to this harness and reads status and answer on each request, so
    // a test can change them between calls without adding a new route. The harness must stay in
    // place for as long as its server can be called.
    server.route(method, pattern, FakeAppServer::Access::session,
                 [this](const FakeAppServerRequest&) { return FakeAppServer::json(status, answer); });
  }
  // Returns a reference. The tests finish with it before they make the next call and ask again
  // afterwards, when the last record is a different one.
  const FakeAppServerRecord& last() const { return lastRecord(); }

  // Keeps the value a test last set, so the steps that follow run with it until it is changed
  // again.
  int status = 200;
  Json answer;
};

const std::string kUserPath = std::string("/v1/users/") + kUser;
// Uses kUserPath, which has to stay above it: constants like these are initialized in the order in
// which the source file defines them.
const std::string kHeartbeatPath = kUserPath + "/key-authority/heartbeats/" + kOperation;

TEST(ZelvaneKeyProtocolHeartbeatEndpointsTest, SafetyHoldSendsTheBindingAndChecksTheAnswer) {
  Harness h;
  // The pattern takes any single segment as the operation id. That the right id was sent is shown
  // by comparing the full target further down.
  h.answerWith("POST", kUserPath + "/key-authority/heartbeats/[^/]+/safety-hold");
  h.answer = safetyHoldAnswer(kOperation);
  const std::string evidence = digestOf("evidence");
  // The arguments are all text, so the compiler cannot notice two of them swapped. The target,
  // header and body checks below show where the identifiers, the step-up token and the digest
  // went.
  ZelvaneZ7HeartbeatSafetyHold hold = runToCompletion(
      h.client.putZ7HeartbeatOnSafetyHold(evidence, kIdempotency, kOperation, h.token, "step.up.token", kUser));
  EXPECT_EQ(hold, (ZelvaneZ7HeartbeatSafetyHold{kOperation, "SAFETY_HOLD"}));
  const FakeAppServerRecord& record = h.last();
  EXPECT_TRUE(record.proofVerified);
  EXPECT_EQ(record.request.method, "POST");
  EXPECT_EQ(record.request.target, kHeartbeatPath + "/safety-hold");
  // The caller passes the bare token; the "Bearer " prefix is added on the way out.
  EXPECT_EQ(record.request.header("x-zelvane-supabase-step-up-authorization"), "Bearer step.up.token");
  // Comparing the whole text fixes the order of the two keys and shows that the body holds nothing
  // else.
  EXPECT_EQ(textOf(record.request.body),
            std::string(R"({"idempotency_key":")") + kIdempotency + R"(","evidence_sha256":")" + evidence + R"("})");

  // Without a step-up token no step-up header is sent.
  runToCompletion(
      h.client.putZ7HeartbeatOnSafetyHold(evidence, kIdempotency, kOperation, h.token, std::nullopt, kUser));
  EXPECT_FALSE(h.last().request.header("x-zelvane-supabase-step-up-authorization"));

  // A hold of another operation is not this one's.
  h.answer = safetyHoldAnswer(kOtherOperation);
  EXPECT_EQ(failureOf([&] {
              runToCompletion(h.client.putZ7HeartbeatOnSafetyHold(evidence, kIdempotency, kOperation, h.token,
                                                                  std::nullopt, kUser));
            }),
            "FormatException: Z7 heartbeat SAFETY_HOLD does not match the operation.");

  // Only 200 is accepted.
  h.status = 201;
  // The answer fits the operation again, so the status is the one reason left for the refusal.
  h.answer = safetyHoldAnswer(kOperation);
  EXPECT_EQ(failureOf([&] {
              runToCompletion(h.client.putZ7HeartbeatOnSafetyHold(evidence, kIdempotency, kOperation, h.token,
                                                                  std::nullopt, kUser));
            }),
            "ZelvaneApiException(201) " + kHeartbeatPath + "/safety-hold: HTTP 201");
}

TEST(ZelvaneKeyProtocolHeartbeatEndpointsTest, FinalReadbackIsBoundToTheOperationAndOwner) {
  Harness h;
  h.answerWith("GET", kUserPath + "/key-authority/heartbeats/[^/]+");
  h.answer = finalReadbackAnswer(kOperation, kUser, 1);
  ZelvaneZ7HeartbeatFinalReadback readback =
      runToCompletion(h.client.getZ7HeartbeatFinalReadback(kOperation, h.token, kUser));
  // Comparing with a separately read copy of the same answer covers the children along with the
  // other values, without listing them one by one.
  EXPECT_EQ(readback, ZelvaneZ7HeartbeatFinalReadback::fromJson(finalReadbackAnswer(kOperation, kUser, 1)));
  const FakeAppServerRecord& record = h.last();
  EXPECT_TRUE(record.proofVerified);
  EXPECT_EQ(record.request.method, "GET");
  EXPECT_EQ(record.request.target, kHeartbeatPath);  // no query
  EXPECT_TRUE(record.request.body.empty());
  EXPECT_FALSE(record.request.header("x-zelvane-supabase-step-up-authorization"));

  const std::string mismatch = "FormatException: Z7 heartbeat final readback does not match the committed operation.";
  // Both answers are complete and valid in themselves and wrong in one identifier each, so both
  // halves of the endpoint's comparison are exercised.
  const std::pair<std::string, Json> cases[] = {
      {"another operation", finalReadbackAnswer(kOtherOperation, kUser, 1)},
      {"another owner", finalReadbackAnswer(kOperation, kOtherUser, 1)},
  };
  for (const auto& [name, answer] : cases) {
    SCOPED_TRACE(name);
    h.answer = answer;
    EXPECT_EQ(failureOf([&] { runToCompletion(h.client.getZ7HeartbeatFinalReadback(kOperation, h.token, kUser)); }),
              mismatch);
  }

  h.status = 409;
  // The error text of a refused request becomes the message of the exception, as the checks in the
  // catch block expect.
  h.answer = Json::parse(R"({"error":"heartbeat_not_committed"})");
  try {
    runToCompletion(h.client.getZ7HeartbeatFinalReadback(kOperation, h.token, kUser));
    // Reached when the call returns normally. Without it the test would pass with no exception
    // thrown, since the checks sit in the catch block.
    ADD_FAILURE();
  } catch (const ZelvaneApiException& e) {
    EXPECT_EQ(e.statusCode(), 409);
    EXPECT_EQ(e.message(), "heartbeat_not_committed");
    EXPECT_EQ(e.path(), kHeartbeatPath);
  }
}

// Makes a receipt for the given step and operation, without a transition request id. The payload
// digest is that of the word "payload" and the signature is filler. This is enough because the
// endpoints compare the action and the operation id and send the rest as it is.
ZelvaneZ7LifecycleReceiptEnvelope receiptFor(ZelvaneZ7LifecycleAction action, const std::string& operation) {
  Json payload = Json::object();
  // Gives the text form of the action, for example commit_heartbeat_generation, which the finalize
  // test expects to find in the body.
  payload["action"] = std::string(wireValue(action));
  payload["operation_id"] = operation;
  payload["release_generation"] = 7;
  return ZelvaneZ7LifecycleReceiptEnvelope(action, operation, std::nullopt, payload, digestOf("payload"), kSignature,
                                           3);
}

TEST(ZelvaneKeyProtocolHeartbeatEndpointsTest, PrepareSendsTheRequestAndReturnsTheMatchingPreparation) {
  Harness h;
  h.answerWith("POST", kUserPath + "/key-authority/heartbeats");
  RequestInputs in;
  // The spaces let the last body check of this step show that the trimmed code is what goes out.
  in.emailOtp = " 246810 ";
  const ZelvaneZ7PrepareHeartbeatRequest request = buildRequest(in);
  // Comes from the same inputs as the request, so requireMatches accepts it.
  h.answer = preparedAnswer(in);
  ZelvaneZ7PreparedHeartbeat prepared =
      runToCompletion(h.client.prepareZ7Heartbeat(request, h.token, "step.up.token", kUser));
  EXPECT_EQ(prepared, ZelvaneZ7PreparedHeartbeat::fromJson(preparedAnswer(in)));
  const FakeAppServerRecord& record = h.last();
  EXPECT_TRUE(record.proofVerified);
  EXPECT_EQ(record.request.method, "POST");
  EXPECT_EQ(record.request.target, kUserPath + "/key-authority/heartbeats");
  EXPECT_EQ(record.request.header("x-zelvane-supabase-step-up-authorization"), "Bearer step.up.token");
  // The sent body equals toJson of the request, so the exact form pinned in the builder test also
  // holds for what the server receives.
  EXPECT_EQ(textOf(record.request.body), writeJson(request.toJson()));
  // The comparison above cannot tell whether the code was trimmed, because both of its sides come
  // from the request. This line states the expected digits.
  EXPECT_EQ(parseJson(textOf(record.request.body), "body")["email_otp"], "246810");

  // 201 is accepted like 200; no items, no shares; no step-up header when none is given.
  in.items.clear();
  h.status = 201;
  // Rebuilt after the items were cleared, because a preparation with two shares would no longer
  // match the request.
  h.answer = preparedAnswer(in);
  prepared = runToCompletion(h.client.prepareZ7Heartbeat(buildRequest(in), h.token, std::nullopt, kUser));
  EXPECT_TRUE(prepared.deathShares.empty());
  // Having no items is sent as an empty array; the key is not left out.
  EXPECT_EQ(parseJson(textOf(h.last().request.body), "body")["death_share_b_items"], Json::array());
  EXPECT_FALSE(h.last().request.header("x-zelvane-supabase-step-up-authorization"));

  // A preparation that is not the request's never reaches the caller.
  h.answer["heartbeat_context"]["owner_id"] = kOtherUser;
  EXPECT_EQ(
      failureOf([&] { runToCompletion(h.client.prepareZ7Heartbeat(buildRequest(in), h.token, std::nullopt, kUser)); }),
      "FormatException: Z7 heartbeat preparation does not match the request manifest.");

  // Other statuses are the server's refusal.
  h.status = 409;
  // This body has a code beside the error text, and the exception carries both.
  h.answer = Json::parse(R"({"error":"heartbeat_in_progress","code":"heartbeat_in_progress"})");
  try {
    runToCompletion(h.client.prepareZ7Heartbeat(buildRequest(in), h.token, std::nullopt, kUser));
    ADD_FAILURE();
  } catch (const ZelvaneApiException& e) {
    EXPECT_EQ(e.statusCode(), 409);
    EXPECT_EQ(e.message(), "heartbeat_in_progress");
    EXPECT_EQ(e.code(), "heartbeat_in_progress");
  }
}

TEST(ZelvaneKeyProtocolHeartbeatEndpointsTest, FinalizeHeartbeatSendsTheReceiptAndBindsTheAnswer) {
  Harness h;
  h.answerWith("POST", kUserPath + "/key-authority/heartbeats/[^/]+/commit");
  h.answer = commitAnswer();
  // Serves the later calls as well: the endpoint takes its receipt by value, so this one stays as
  // it is.
  const ZelvaneZ7LifecycleReceiptEnvelope receipt =
      receiptFor(ZelvaneZ7LifecycleAction::commitHeartbeatGeneration, kOperation);
  ZelvaneZ7HeartbeatCommit commit = runToCompletion(h.client.finalizeZ7Heartbeat(kOperation, receipt, h.token, kUser));
  EXPECT_EQ(commit, (ZelvaneZ7HeartbeatCommit{kOperation, "GENERATION_COMMITTED", 7}));
  const FakeAppServerRecord& record = h.last();
  EXPECT_TRUE(record.proofVerified);
  EXPECT_EQ(record.request.method, "POST");
  EXPECT_EQ(record.request.target, kHeartbeatPath + "/commit");
  EXPECT_FALSE(record.request.header("x-zelvane-supabase-step-up-authorization"));
  // The receipt without its transition request id.
  EXPECT_EQ(textOf(record.request.body),
            std::string(R"({"receipt_payload":{"action":"commit_heartbeat_generation","operation_id":")") + kOperation +
                R"(","release_generation":7},"receipt_payload_sha256":")" + digestOf("payload") +
                R"(","receipt_signature":")" + kSignature + R"(","receipt_signing_key_version":3})");

  // What remains is a valid commit, just for another operation, so the reader accepts it and the
  // endpoint's comparison refuses it.
  h.answer["operation_id"] = kOtherOperation;
  EXPECT_EQ(failureOf([&] { runToCompletion(h.client.finalizeZ7Heartbeat(kOperation, receipt, h.token, kUser)); }),
            "FormatException: Z7 heartbeat finalizer response does not match the operation.");
  // Puts the matching answer back before the status changes. The 409 is then refused although its
  // body reads like a success, which shows that the status is judged first.
  h.answer = commitAnswer();
  h.status = 409;
  try {
    runToCompletion(h.client.finalizeZ7Heartbeat(kOperation, receipt, h.token, kUser));
    ADD_FAILURE();
  } catch (const ZelvaneApiException& e) {
    EXPECT_EQ(e.statusCode(), 409);  // a blocked heartbeat, for the caller to classify
  }
}

TEST(ZelvaneKeyProtocolHeartbeatEndpointsTest, FinalizeDeathShareBSendsTheReceiptAndBindsTheAnswer) {
  Harness h;
  const std::string child = uuidOf(1, 1), material = uuidOf(3, 1);
  h.answerWith("POST", kUserPath + "/key-authority/operations/[^/]+/death-materials/[^/]+/share-b");
  h.answer = shareCommitAnswer(child, material);
  // The receipt names the child operation and not kOperation, which appears in this answer as the
  // parent.
  const ZelvaneZ7LifecycleReceiptEnvelope receipt = receiptFor(ZelvaneZ7LifecycleAction::prepareDeathShareB, child);
  ZelvaneZ7DeathShareCommit commit =
      runToCompletion(h.client.finalizeZ7DeathShareB(child, material, receipt, h.token, kUser));
  EXPECT_EQ(commit, (ZelvaneZ7DeathShareCommit{child, material}));
  const FakeAppServerRecord& record = h.last();
  EXPECT_TRUE(record.proofVerified);
  EXPECT_EQ(record.request.method, "POST");
  EXPECT_EQ(record.request.target,
            kUserPath + "/key-authority/operations/" + child + "/death-materials/" + material + "/share-b");
  EXPECT_FALSE(record.request.header("x-zelvane-supabase-step-up-authorization"));
  EXPECT_EQ(textOf(record.request.body), writeJson(receipt.toJson(false)));
  // The comparison above would not notice if toJson(false) itself held this key, so the key is
  // looked for separately.
  EXPECT_FALSE(parseJson(textOf(record.request.body), "body").contains("transition_request_id"));

  const std::string mismatch = "FormatException: Z7 death Share B finalizer response does not match the material.";
  // Each answer keeps one of the two ids right, so neither comparison in the endpoint can stand in
  // for the other.
  const std::pair<std::string, Json> cases[] = {
      {"another child", shareCommitAnswer(uuidOf(1, 2), material)},
      {"another material", shareCommitAnswer(child, uuidOf(3, 2))},
  };
  for (const auto& [name, answer] : cases) {
    SCOPED_TRACE(name);
    h.answer = answer;
    EXPECT_EQ(
        failureOf([&] { runToCompletion(h.client.finalizeZ7DeathShareB(child, material, receipt, h.token, kUser)); }),
        mismatch);
  }
  // The parent operation is not compared.
  h.answer = shareCommitAnswer(child, material);
  // The parent becomes another valid UUID, so the reader accepts it, and the endpoint compares
  // child and material alone.
  h.answer["parent_operation_id"] = kOtherOperation;
  EXPECT_NO_THROW(runToCompletion(h.client.finalizeZ7DeathShareB(child, material, receipt, h.token, kUser)));
}

TEST(ZelvaneKeyProtocolHeartbeatEndpointsTest, LocalChecksFailBeforeAnythingIsSent) {
  // No route is registered, since none of the calls is expected to get as far as a request.
  Harness h;
  const std::string evidence = digestOf("evidence");
  struct Case {
    std::string name;
    // The endpoints return tasks with different result types. Wrapping each call in a coroutine
    // that returns Task<void> lets one table hold them; the results can be dropped because a
    // refusal is expected.
    std::function<QCoro::Task<void>(Harness&)> call;
    std::string failure;
  };
  // Prepares a call that is run later. A lambda that is a coroutine reads its captures through the
  // closure object and does not copy them into its frame, so the closure has to outlive the task.
  // Here the table of cases keeps it alive until runToCompletion has finished.
  auto hold = [](std::string e, std::string key, std::string operation, std::string user) {
    return [=](Harness& s) -> QCoro::Task<void> {
      co_await s.client.putZ7HeartbeatOnSafetyHold(e, key, operation, s.token, std::nullopt, user);
    };
  };
  auto readback = [](std::string operation, std::string user) {
    return [=](Harness& s) -> QCoro::Task<void> {
      co_await s.client.getZ7HeartbeatFinalReadback(operation, s.token, user);
    };
  };
  auto prepare = [](std::string user) {
    return [=](Harness& s) -> QCoro::Task<void> {
      // The request built here is valid, which leaves the user id as the one wrong argument.
      const RequestInputs inputs;
      ZelvaneZ7PrepareHeartbeatRequest request = buildRequest(inputs);
      co_await s.client.prepareZ7Heartbeat(request, s.token, std::nullopt, user);
    };
  };
  // The operation of the call and the one in the receipt are separate parameters, so a case can
  // make them disagree while both are valid UUIDs.
  auto commit = [](std::string operation, ZelvaneZ7LifecycleAction action, std::string receiptOperation,
                   std::string user) {
    return [=](Harness& s) -> QCoro::Task<void> {
      ZelvaneZ7LifecycleReceiptEnvelope receipt = receiptFor(action, receiptOperation);
      co_await s.client.finalizeZ7Heartbeat(operation, receipt, s.token, user);
    };
  };
  // As with commit, the receipt's operation is given apart from the child, which lets a case pass
  // a receipt that names the parent heartbeat.
  auto shareB = [](std::string child, std::string material, ZelvaneZ7LifecycleAction action,
                   std::string receiptOperation, std::string user) {
    return [=](Harness& s) -> QCoro::Task<void> {
      ZelvaneZ7LifecycleReceiptEnvelope receipt = receiptFor(action, receiptOperation);
      co_await s.client.finalizeZ7DeathShareB(child, material, receipt, s.token, user);
    };
  };
  using A = ZelvaneZ7LifecycleAction;
  const std::string child = uuidOf(1, 1), material = uuidOf(3, 1);
  // Completes a message that begins with the name of the argument, so the cases show which one was
  // refused.
  const std::string uuid = " must be a canonical lowercase UUID.";
  const std::string heartbeatReceipt = "FormatException: Z7 heartbeat receipt does not match the finalizer.";
  const std::string shareReceipt = "FormatException: Z7 death Share B receipt does not match the finalizer.";
  // In "hold: user first" the four checked values are all wrong and the user id is reported. The
  // hold cases after it repair one value at a time, in the order of the checks, until the evidence
  // is left. One extra character makes that digest 44 characters long, which decodes to 33 bytes.
  const Case cases[] = {
      {"prepare: user", prepare(std::string(kUser) + "/x"), "FormatException: userId" + uuid},
      {"commit: user", commit(kOperation, A::commitHeartbeatGeneration, kOperation, "u"),
       "FormatException: userId" + uuid},
      {"commit: operation", commit("op", A::commitHeartbeatGeneration, kOperation, kUser),
       "FormatException: operationId" + uuid},
      {"commit: Share B receipt", commit(kOperation, A::prepareDeathShareB, kOperation, kUser), heartbeatReceipt},
      {"commit: receipt of another operation", commit(kOperation, A::commitHeartbeatGeneration, kOtherOperation, kUser),
       heartbeatReceipt},
      {"share B: user", shareB(child, material, A::prepareDeathShareB, child, "u"), "FormatException: userId" + uuid},
      {"share B: child", shareB("c", material, A::prepareDeathShareB, child, kUser),
       "FormatException: childOperationId" + uuid},
      {"share B: material", shareB(child, "m/..", A::prepareDeathShareB, child, kUser),
       "FormatException: materialId" + uuid},
      {"share B: heartbeat receipt", shareB(child, material, A::commitHeartbeatGeneration, child, kUser), shareReceipt},
      {"share B: receipt of the parent", shareB(child, material, A::prepareDeathShareB, kOperation, kUser),
       shareReceipt},
      {"hold: user first", hold("x", "x", "x", "../" + std::string(kUser)), "FormatException: userId" + uuid},
      {"hold: operation", hold("x", "x", "a/b", kUser), "FormatException: operationId" + uuid},
      {"hold: idempotency key", hold("x", "K", kOperation, kUser), "FormatException: idempotencyKey" + uuid},
      {"hold: evidence", hold(evidence + "A", kIdempotency, kOperation, kUser),
       "FormatException: evidenceSha256 must encode exactly 32 bytes."},
      {"readback: user", readback(kOperation, "user"), "FormatException: userId" + uuid},
      {"readback: operation", readback("..", kUser), "FormatException: operationId" + uuid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Creating the task and running it both happen inside failureOf, so a refusal is caught
    // whether it is raised by the call or while the task is awaited.
    EXPECT_EQ(failureOf([&] { runToCompletion(c.call(h)); }), c.failure);
  }
  // One harness serves the whole table, so an empty list here means that none of the cases sent a
  // request.
  EXPECT_TRUE(h.server.records().empty());
}

}  // namespace
}  // namespace zelvane
