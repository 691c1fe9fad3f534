// Release seal, release-head adoption and pack assignments against the fake
// app server, and the rules of their records.
#include "app/api/packages/zelvane_release_state_endpoints.h"

#include <functional>

#include <gtest/gtest.h>

#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"

namespace zelvane {
namespace {

using namespace zelvane::test;

// Must contain the same user id as kApiUser, which the calls pass, or the routes registered below
// would not match the requests.
constexpr char kKeyAuthorityPath[] = "/v1/users/6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f/key-authority/";
constexpr char kOperation[] = "0e000000-0000-4000-8000-0000000000a1";
constexpr char kBeneficiary[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
// Differs from kBeneficiary in the last digit only. Both are well-formed, so a mismatch test
// reaches the comparison of ids and does not stop at the UUID check.
constexpr char kOtherBeneficiary[] = "7c9e6679-7425-40de-944b-e07fc1f90ae8";

std::string digestOf(std::string_view text) { return zelvaneBodySha256Base64Url(bytesOf(text)); }

// An authorization that the reader accepts; the refusal cases each change one member of it. Both
// digests are taken from the same body, so the binding matches its request until a test changes
// one side.
Json adoptionAuthorization() {
  const std::string body = R"({"adopt":1})";
  Json binding = Json::object();
  // One UUID serves for six members, since the reader checks the form of each and does not compare
  // them.
  for (const char* key : {"owner_id", "operation_id", "idempotency_key", "device_id", "client_install_id",
                          "authorization_challenge_id"}) {
    binding[key] = kOperation;
  }
  binding["device_generation"] = 2;
  binding["authority_generation"] = 4;
  binding["expected_release_generation"] = 9;
  binding["adoption_body_sha256"] = digestOf(body);
  Json a = Json::object();
  a["version"] = "z7-release-head-adoption-authorization-v1";
  a["binding"] = binding;
  a["key_authority_request"] =
      Json{{"body_base64url", base64UrlEncodeUnpadded(bytesOf(body))}, {"body_sha256", digestOf(body)}};
  return a;
}

// The generations are written as given, without a check, so that a test can ask for a pair the
// reader must refuse.
Json adoption(std::int64_t from, std::int64_t adopted, Json superseded = Json::array()) {
  Json a = Json::object();
  a["version"] = "z7-release-head-adoption-v1";
  a["outcome"] = "ADOPTED";
  a["operation_id"] = kOperation;
  a["from_owner_release_generation"] = from;
  a["adopted_owner_release_generation"] = adopted;
  a["superseded_operation_ids"] = superseded;
  a["replayed"] = false;
  return a;
}

// The digest is made from the package id merely to have a well-formed value; the reader has no
// object bytes to compare it with. The 43 letters give the key id the length it needs.
Json assetPackage(const char* id, const char* assetRef, std::int64_t size) {
  Json p = Json::object();
  p["encrypted_package_id"] = id;
  p["asset_ref"] = assetRef;
  p["allocation_bps"] = 5000;
  p["key_id"] = "z7.kpack.v1." + std::string(43, 'A');
  p["ciphertext_object_sha256"] = digestOf(id);
  p["ciphertext_object_size_bytes"] = size;
  return p;
}

// The message id is fixed, so two of these for one beneficiary hold the same message even when
// their package ids differ. The case of a message given twice builds on that.
Json messagePackage(const char* id, const char* beneficiary, std::int64_t size) {
  Json p = assetPackage(id, "", size);
  p.erase("asset_ref");
  Json identity = BeneficiaryMessageIdentity({.ownerId = kApiUser,
                                              .beneficiaryId = beneficiary,
                                              .messageId = "16fd2706-8baf-433b-82eb-8c7fada847da",
                                              .revision = 1})
                      .toJson();
  // Copied into a new object so that content_identity stands second, where an asset package has
  // its asset_ref; adding it to `p` would put it at the end.
  Json ordered = Json::object();
  ordered["encrypted_package_id"] = p["encrypted_package_id"];
  ordered["content_identity"] = identity;
  for (const char* key : {"allocation_bps", "key_id", "ciphertext_object_sha256", "ciphertext_object_size_bytes"}) {
    ordered[key] = p[key];
  }
  return ordered;
}

// The size is in decoded bytes. Text and digest come from the same bytes, so changing the size
// tests the limits and leaves the digest right.
Json envelope(std::size_t bytes) {
  const Bytes ciphertext(bytes, 0x5a);
  Json e = Json::object();
  e["algorithm"] = "XCHACHA20-POLY1305";
  e["context_sha256"] = digestOf("context");
  e["ciphertext_base64url"] = base64UrlEncodeUnpadded(ciphertext);
  e["ciphertext_sha256"] = base64UrlEncodeUnpadded(sha256(ciphertext));
  return e;
}

// The size is passed in and not summed from the packages, so a test can make the two disagree. The
// default envelope, nullptr, becomes a JSON null, which means no envelope.
Json assignment(Json packages, std::int64_t size, Json ownerEnvelope = nullptr, const char* beneficiary = kBeneficiary,
                const char* pack = "2c7e4d3f-6a5b-4c4a-9f8e-3d2c1b0a9f8e") {
  Json a = Json::object();
  a["beneficiary_id"] = beneficiary;
  a["stable_pack_id"] = pack;
  a["stable_pack_root_sha256"] = digestOf("root");
  a["stable_pack_byte_size"] = size;
  a["packages"] = std::move(packages);
  a["owner_pack_envelope"] = std::move(ownerEnvelope);
  return a;
}

Json assignments(Json list) {
  Json a = Json::object();
  a["version"] = "z7-pack-assignments-v1";
  // The endpoint test expects this 3 back from the prepare call.
  a["owner_release_generation"] = 3;
  a["assignments"] = std::move(list);
  return a;
}

const char* kPackage1 = "0e000000-0000-4000-8000-0000000000c1";
const char* kPackage2 = "0e000000-0000-4000-8000-0000000000c2";

// Runs the five calls against the fake server. Where a call has a body, the text that arrived is
// compared whole, which fixes the names, the order and the nulls of its members.
TEST(ZelvaneReleaseStateEndpointsTest, EachEndpointSendsItsRequestAndDecodesTheAnswer) {
  DeviceApiHarness h;
  const ZelvaneApiClient& client = h.client;
  Json seal = Json::object();
  seal["version"] = "z7-release-seal-v1";
  seal["owner_release_generation"] = 7;
  seal["state"] = "SEALED";
  seal["delivery_if_triggered_now"] = "CURRENT";
  seal["unassigned_asset_count"] = 0;
  // One package of 10 bytes in a pack of 10, so that the sizes add up. Both the plain read and the
  // prepare call answer with it.
  const Json packs = assignments(Json::array({assignment(Json::array({assetPackage(kPackage1, "asset-1", 10)}), 10)}));
  h.answer("GET", std::string(kKeyAuthorityPath) + "release-seal", FakeAppServer::Access::session,
           [seal](const FakeAppServerRequest&) { return FakeAppServer::json(200, seal); });
  h.answer("POST", std::string(kKeyAuthorityPath) + "release-head-adoptions/authorizations",
           FakeAppServer::Access::session,
           [](const FakeAppServerRequest&) { return FakeAppServer::json(200, adoptionAuthorization()); });
  h.answer("POST", std::string(kKeyAuthorityPath) + "release-head-adoptions/finalize", FakeAppServer::Access::session,
           [](const FakeAppServerRequest&) { return FakeAppServer::json(200, adoption(9, 10)); });
  h.answer("GET", std::string(kKeyAuthorityPath) + "pack-assignments", FakeAppServer::Access::session,
           [packs](const FakeAppServerRequest&) { return FakeAppServer::json(200, packs); });
  h.answer("POST", std::string(kKeyAuthorityPath) + "pack-assignments/prepare", FakeAppServer::Access::session,
           [packs](const FakeAppServerRequest&) { return FakeAppServer::json(200, packs); });

  EXPECT_EQ(runToCompletion(client.getZ7ReleaseSeal(h.token, kApiUser)).ownerReleaseGeneration, 7);
  EXPECT_EQ(h.lastRequest().method, "GET");

  auto authorization = runToCompletion(client.authorizeZ7ReleaseHeadAdoption(
      "signature", kApiChallenge, std::nullopt, kOperation, kOperation, h.token, std::string("step.up"), kApiUser));
  EXPECT_EQ(authorization.binding["expected_release_generation"], 9);
  // The whole text is compared, so a member that moved or went missing would show. The absent
  // e-mail code must appear as null.
  EXPECT_EQ(textOf(h.lastRequest().body), std::string(R"({"operation_id":")") + kOperation +
                                              R"(","idempotency_key":")" + kOperation + R"(","challenge_id":")" +
                                              kApiChallenge +
                                              R"(","authorization_signature":"signature","email_otp":null})");
  // The step-up token was given without a scheme and arrives with "Bearer " in front of it.
  EXPECT_EQ(h.lastRequest().header("x-zelvane-supabase-step-up-authorization"), "Bearer step.up");

  // The values need not be real digests or signatures, as the client forwards the receipt without
  // looking into it.
  Json receipt = Json{{"payload", Json::object()}, {"payloadSha256", "d"}, {"signature", "s"}};
  auto adopted =
      runToCompletion(client.finalizeZ7ReleaseHeadAdoption(kApiChallenge, receipt, h.token, std::nullopt, kApiUser));
  // The operation id and both generations come from the server's answer, not from the arguments of
  // the call.
  EXPECT_EQ(adopted, (ZelvaneZ7ReleaseHeadAdoption{kOperation, 9, 10}));
  EXPECT_EQ(textOf(h.lastRequest().body), std::string(R"({"authorization_challenge_id":")") + kApiChallenge +
                                              R"(","receipt":)" + writeJson(receipt) + "}");

  EXPECT_EQ(runToCompletion(client.getZ7PackAssignments(h.token, kApiUser)).assignments.size(), 1u);
  EXPECT_EQ(runToCompletion(client.prepareZ7PackAssignments(h.token, kApiUser)).ownerReleaseGeneration, 3);
  EXPECT_EQ(textOf(h.lastRequest().body), "{}");
  // Looks at the requests of the whole test, not just the last one: each must have carried a proof
  // that the server verified.
  for (const FakeAppServerRecord& record : h.server.records()) EXPECT_TRUE(record.proofVerified);
}

// Each case names the message it expects; an empty one means that the record is accepted. The
// accepted cases sit at the edge of the refused ones, such as 2^53 - 1 beside 2^53.
TEST(ZelvaneReleaseStateEndpointsTest, AdoptionRecordsRefuseBindingsOutOfRange) {
  struct Case {
    const char* name;
    std::function<Json()> json;
    bool authorization;
    std::string message;
  };
  // Builds a case from the good authorization with one change applied. The inner lambda captures
  // `change` by value because it outlives this call; a reference would dangle by the time the case
  // runs.
  auto changed = [](std::function<void(Json&)> change) {
    return [change] {
      Json a = adoptionAuthorization();
      change(a);
      return a;
    };
  };
  // The two kinds of record share the table, and the flag after the JSON tells the loop which
  // reader to use. A case changes one thing, so the message shows which check refused it.
  const Case cases[] = {
      {"largest generation", changed([](Json& a) { a["binding"]["device_generation"] = 9007199254740991; }), true, ""},
      {"generation 2^53", changed([](Json& a) { a["binding"]["device_generation"] = 9007199254740992; }), true,
       "Z7 release head adoption device_generation is invalid."},
      {"upper-case owner", changed([](Json& a) { a["binding"]["owner_id"] = "0E000000-0000-4000-8000-0000000000A1"; }),
       true, "owner_id must be a canonical lowercase UUID."},
      {"numeric device id", changed([](Json& a) { a["binding"]["device_id"] = 7; }), true,
       "Z7 release head adoption device_id is invalid."},
      {"body of another digest", changed([](Json& a) { a["binding"]["adoption_body_sha256"] = digestOf("x"); }), true,
       "Z7 release head adoption binding does not match its request."},
      {"binding not an object", changed([](Json& a) { a["binding"] = "b"; }), true,
       "Z7 release head adoption authorization must carry JSON objects."},
      {"version", changed([](Json& a) { a["version"] = "v2"; }), true,
       "Z7 release head adoption authorization version is invalid."},
      {"same generation", [] { return adoption(9, 9); }, false, ""},
      {"two generations ahead", [] { return adoption(9, 11); }, false,
       "Z7 release head adoption generation is invalid."},
      {"lower generation", [] { return adoption(9, 8); }, false, "Z7 release head adoption generation is invalid."},
      {"repeated superseded id",
       [] {
         // The id is well-formed both times, so only the check for repeats can refuse the second.
         return adoption(9, 10, Json::array({kOperation, kOperation}));
       },
       false, "Z7 release head adoption superseded operations repeat."},
      {"superseded not a list", [] { return adoption(9, 10, Json::object()); }, false,
       "Z7 release head adoption superseded operations must be a list."},
      {"outcome",
       [] {
         Json a = adoption(9, 10);
         a["outcome"] = "SUPERSEDED";
         return a;
       },
       false, "Z7 release head adoption outcome is invalid."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json json = c.json();
    // The decoded record is thrown away; the test is about which message comes out, if one does.
    EXPECT_EQ(failureMessage([&] {
                if (c.authorization) {
                  ZelvaneZ7ReleaseHeadAdoptionAuthorization::fromJson(json);
                } else {
                  ZelvaneZ7ReleaseHeadAdoption::fromJson(json);
                }
              }),
              c.message);
  }
}

// Each case goes through the outermost reader, so it also shows that a failure deep in a package
// or an envelope comes out with its message unchanged.
TEST(ZelvaneReleaseStateEndpointsTest, PackAssignmentRules) {
  struct Case {
    const char* name;
    Json json;
    std::string message;
  };
  // Three spaces pass the type check and the trim then leaves an empty text, which the metadata
  // check refuses.
  Json whitespaceRef = assetPackage(kPackage1, "   ", 10);
  Json assetWithIdentity = messagePackage(kPackage1, kBeneficiary, 10);
  // Now the object has seven keys. Its identity selects the message key set, which has no
  // asset_ref, so the contract check refuses it.
  assetWithIdentity["asset_ref"] = "asset-1";
  // The order counts for the second entry: the reads after the loop use cases[1].
  const Case cases[] = {
      {"empty list", assignments(Json::array()), ""},
      {"message and asset packages",
       assignments(Json::array({assignment(
           Json::array({assetPackage(kPackage1, " asset-1 ", 10), messagePackage(kPackage2, kBeneficiary, 5)}), 15,
           envelope(49))})),
       ""},
      {"largest envelope",
       assignments(Json::array({assignment(Json::array({assetPackage(kPackage1, "a", 10)}), 10, envelope(65536))})),
       ""},
      {"sizes one byte short",
       assignments(Json::array({assignment(Json::array({assetPackage(kPackage1, "a", 10)}), 9)})),
       "Z7 pack assignment package binding is inconsistent."},
      {"same message twice",
       assignments(Json::array({assignment(
           Json::array({messagePackage(kPackage1, kBeneficiary, 5), messagePackage(kPackage2, kBeneficiary, 5)}),
           10)})),
       "Z7 pack assignment package binding is inconsistent."},
      {"message of another beneficiary",
       assignments(Json::array({assignment(Json::array({messagePackage(kPackage1, kOtherBeneficiary, 5)}), 5)})),
       "Z7 message beneficiary mismatch."},
      {"blank asset ref", assignments(Json::array({assignment(Json::array({whitespaceRef}), 10)})),
       "Z7 pack assignment package metadata is invalid."},
      {"asset package with an identity", assignments(Json::array({assignment(Json::array({assetWithIdentity}), 10)})),
       "API response fields do not match contract."},
      {"envelope of 48 bytes",
       assignments(Json::array({assignment(Json::array({assetPackage(kPackage1, "a", 10)}), 10, envelope(48))})),
       "ciphertext_base64url must be canonical base64url encoding between 49 and 65536 bytes."},
      {"envelope with an empty ciphertext",
       [] {
         // The ciphertext is emptied and its digest left alone. The message is still that of the
         // ciphertext check, since this runs before the digests are compared.
         Json e = envelope(49);
         e["ciphertext_base64url"] = "";
         return assignments(Json::array({assignment(Json::array({assetPackage(kPackage1, "a", 10)}), 10, e)}));
       }(),
       "ciphertext_base64url must be canonical base64url without padding."},
      {"envelope with a padded ciphertext",
       [] {
         Json e = envelope(49);
         // The bytes behind the text are the same; the added '=' alone is enough to refuse it.
         e["ciphertext_base64url"] = e["ciphertext_base64url"].get<std::string>() + "=";
         return assignments(Json::array({assignment(Json::array({assetPackage(kPackage1, "a", 10)}), 10, e)}));
       }(),
       "ciphertext_base64url must be canonical base64url without padding."},
      {"envelope whose ciphertext digest is of other bytes",
       [] {
         Json e = envelope(49);
         // A well-formed digest of 49 bytes of 0x5b, while the ciphertext is 49 bytes of 0x5a, so
         // the case gets past the form checks and fails at the comparison.
         e["ciphertext_sha256"] = base64UrlEncodeUnpadded(sha256(Bytes(49, 0x5b)));
         return assignments(Json::array({assignment(Json::array({assetPackage(kPackage1, "a", 10)}), 10, e)}));
       }(),
       "Z7 owner pack-envelope ciphertext digest does not match."},
      {"envelope with a ciphertext number",
       [] {
         Json e = envelope(49);
         // A number is no text, so the message comes from the field reader and not from the
         // ciphertext check.
         e["ciphertext_base64url"] = 7;
         return assignments(Json::array({assignment(Json::array({assetPackage(kPackage1, "a", 10)}), 10, e)}));
       }(),
       "API response field \"ciphertext_base64url\" must be a non-empty string"},
      {"no packages", assignments(Json::array({assignment(Json::array(), 10)})),
       "Z7 pack assignment packages must be a non-empty JSON array."},
      {"same beneficiary twice",
       assignments(Json::array({assignment(Json::array({assetPackage(kPackage1, "a", 10)}), 10),
                                assignment(Json::array({assetPackage(kPackage2, "b", 10)}), 10, nullptr, kBeneficiary,
                                           "2c7e4d3f-6a5b-4c4a-9f8e-3d2c1b0a9f8f")})),
       "Z7 pack assignments contain duplicate bindings."},
      {"envelope as text",
       assignments(Json::array({assignment(Json::array({assetPackage(kPackage1, "a", 10)}), 10, "envelope")})),
       "Z7 owner pack envelope must be an object or null."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failureMessage([&] { ZelvaneZ7PackAssignments::fromJson(c.json); }), c.message);
  }
  // Reads the accepted mixed pack again to look at its values: an asset of 10 bytes and a message
  // of 5 in a pack of 15.
  auto read = ZelvaneZ7PackAssignments::fromJson(cases[1].json);
  // The case gave " asset-1 " with a space on both sides; the record holds the trimmed text.
  EXPECT_EQ(read.assignments[0].packages[0].assetRef, "asset-1");
  EXPECT_EQ(read.assignments[0].packages[1].membershipKey(),
            std::string("message1/") + kBeneficiary + "/16fd2706-8baf-433b-82eb-8c7fada847da");
}

// Uses small limits of 2 to 4 bytes so that both sides of each can be tried with short texts.
TEST(ZelvaneReleaseStateEndpointsTest, CiphertextTextsAreCanonicalAndBounded) {
  struct Case {
    std::string text;
    std::string message;
  };
  // "AR" shows why the alphabet is not enough. A is 000000 and R is 010001, which gives the byte
  // 00000001 and four bits 0001 left over, where the canonical "AQ" leaves 0000. One byte is also
  // under the minimum, and both faults give the same message.
  const Case cases[] = {
      {base64UrlEncodeUnpadded(Bytes(4, 1)), ""},
      {"", "field must be canonical base64url without padding."},
      {"AQID==", "field must be canonical base64url without padding."},
      {"AQ+D", "field must be canonical base64url without padding."},
      {"AR", "field must be canonical base64url encoding between 2 and 4 bytes."},  // stray bits
      {base64UrlEncodeUnpadded(Bytes(1, 1)), "field must be canonical base64url encoding between 2 and 4 bytes."},
      {base64UrlEncodeUnpadded(Bytes(5, 1)), "field must be canonical base64url encoding between 2 and 4 bytes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The maximum, 4, is passed before the minimum, 2, though the message names the minimum first.
    EXPECT_EQ(failureMessage([&] { requireCanonicalZ7Ciphertext(c.text, "field", 4, 2); }), c.message);
  }
}

}  // namespace
}  // namespace zelvane
