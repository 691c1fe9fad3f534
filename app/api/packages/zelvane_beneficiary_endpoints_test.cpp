// Beneficiaries on the server: the basis-point and asset-ref rules, the
// server and app forms, and the four endpoints against the fake app server.
#include "app/api/packages/zelvane_beneficiary_endpoints.h"

#include <functional>

#include <gtest/gtest.h>

#include "app/api/packages/zelvane_asset_ref.h"
#include "app/api/packages/zelvane_beneficiary_api_form.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"
#include "app/core/secure_random.h"
#include "tests/support/app_server/fake_owner_endpoint_routes.h"

namespace zelvane {
namespace {

constexpr char kBeneficiaryId[] = "b7c6d5e4-f3a2-4b1c-8d0e-9f8a7b6c5d4e";
constexpr char kChallengeId[] = "5a4b3c2d-1e0f-4a9b-8c7d-6e5f4a3b2c1d";

// A predictable byte source, so that a generated reference can be compared with a fixed text.
class CountingRandom final : public SecureRandom {
 public:
  void fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = next++;
  }
  // The counter carries on between calls. From 0xf0 the first 16 bytes run up to 0xff, after which
  // it wraps to 0.
  std::uint8_t next = 0xf0;
};

// Runs the call and returns the text of the ZelvaneException it raises, which includes the kind of
// error as well as the message. If nothing is raised, the placeholder text matches no expected
// failure, so the comparison fails. Exceptions of other types are not caught here.
template <typename Call>
std::string failureText(Call call) {
  try {
    call();
  } catch (const ZelvaneException& e) {
    return e.text();
  }
  return "(no failure)";
}

// A valid server answer with awkward values: padded texts, a null phone, and 2550 and 149 basis
// points, which test rounding in both directions. Each call returns a new object, so a test can
// change its copy freely.
Json serverBeneficiary() {
  return Json::parse(
      std::string(R"({"beneficiary_id":")") + kBeneficiaryId +
      R"(","name":"Anna Rossi","relationship":" sister ","allocation_bps":2550,)"
      R"("email":" anna@example.com ","phone":null,"allocations":[)"
      R"({"asset_ref":"z1.asset.casa","allocation_bps":10000},{"asset_ref":"z1.asset.car","allocation_bps":149}],)"
      R"("personal_message_package_ref":"z7.vaultpkg.v1.)" +
      std::string(64, 'a') + R"("})");
}

// An app record that needs cleaning before it is sent: padded name, e-mail and phone, and a
// relationship of blanks only, which must disappear from the body.
Beneficiary appBeneficiary() {
  Beneficiary beneficiary;
  beneficiary.name = "  Anna Rossi ";
  beneficiary.relationship = "  ";
  // Differs from kBeneficiaryId, so a test can tell the local id from the one the server returns
  // or the one given for the path.
  beneficiary.beneficiaryId = "local-id";
  beneficiary.allocationPercent = 40;
  beneficiary.email = " anna@example.com ";
  beneficiary.phone = " +39 06 1234 ";
  // The two ways to find a reference: the first allocation has none and falls back to its name,
  // the second has a padded one that must win over the name "ignored".
  beneficiary.allocations = {
      {.assetName = "Casa al mare", .percent = 50, .assetRef = std::nullopt},
      {.assetName = "ignored", .percent = 100, .assetRef = " z1.asset.car "},
  };
  beneficiary.personalMessageEncrypted = "z7.vaultpkg.v1.x";
  return beneficiary;
}

TEST(ZelvaneBeneficiaryFormTest, BasisPointsAndPercent) {
  // Values on both sides of each rounding step: 149 gives 199 / 100 = 1 and 150 gives 200 / 100 =
  // 2. At the top, 9950 already reads as 100 per cent.
  const std::pair<std::int64_t, int> rounding[] = {{0, 0},   {49, 0},     {50, 1},     {149, 1},
                                                   {150, 2}, {9950, 100}, {10000, 100}};
  for (const auto& [bps, percent] : rounding) {
    SCOPED_TRACE(bps);
    EXPECT_EQ(api::basisPointsToPercent(bps), percent);
  }
  EXPECT_EQ(failureText([] { api::basisPointsToPercent(10001); }),
            "FormatException: API response field \"allocation_bps\" is outside 0..10000: 10001");
  EXPECT_EQ(failureText([] { api::basisPointsToPercent(-1); }),
            "FormatException: API response field \"allocation_bps\" is outside 0..10000: -1");
  EXPECT_EQ(api::percentToBasisPoints(0), 0);
  EXPECT_EQ(api::percentToBasisPoints(100), 10000);
  // The nearest values outside the range. The error is caught by type here because its name and
  // message are checked separately.
  for (int percent : {-1, 101}) {
    try {
      api::percentToBasisPoints(percent);
      ADD_FAILURE() << percent;
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.name(), "percentage");
      EXPECT_EQ(e.message(), "percentage must be between 0 and 100");
    }
  }
}

TEST(ZelvaneBeneficiaryFormTest, AssetRefs) {
  // "ÉTÉ 2024" becomes "été 2024" in lower case; each "é" is outside a-z and turns into a dash,
  // and the leading dash is dropped, which leaves "t-2024". "?!..." is one run, so its single dash
  // is trimmed away and the fallback "asset" is used. In the last title the slug has 152
  // characters and loses only its "b".
  const std::pair<std::string, std::string> titles[] = {
      {"  Ma Maison à Paris!!  ", "z1.asset.ma-maison-paris"},
      {"Casa al mare", "z1.asset.casa-al-mare"},
      {"?!...", "z1.asset.asset"},
      {"ÉTÉ 2024", "z1.asset.t-2024"},
      {"Bank_Account--No.7", "z1.asset.bank-account-no-7"},
      {std::string(200, 'a'), "z1.asset." + std::string(151, 'a')},
      {std::string(150, 'a') + " b", "z1.asset." + std::string(150, 'a') + "-"},  // the cut may leave a "-"
  };
  for (const auto& [title, ref] : titles) {
    SCOPED_TRACE(title);
    EXPECT_EQ(zelvaneAssetRefFromTitle(title), ref);
  }
  CountingRandom random;
  // The title "Car" leaves no trace in the result, which is the prefix and the 16 counted bytes in
  // hexadecimal.
  EXPECT_EQ(zelvaneNewAssetRef("Car", random), "z1.asset.f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  // Empty text and text of white space only must fail alike, in both functions. The error names
  // the reference field, not the title.
  for (const std::string blank : {"", " \t\n"}) {
    EXPECT_EQ(failureText([&] { zelvaneAssetRefFromTitle(blank); }),
              "Invalid argument(s) (asset_ref): asset_ref must not be empty");
    EXPECT_EQ(failureText([&] { zelvaneNewAssetRef(blank, random); }),
              "Invalid argument(s) (asset_ref): asset_ref must not be empty");
  }
}

TEST(ZelvaneBeneficiaryFormTest, ServerFormIsReadIntoTheRecord) {
  // Reads the full answer once; the padded relationship and e-mail must come out trimmed, and the
  // null phone as no value.
  const Beneficiary beneficiary = api::beneficiaryFromApiJson(serverBeneficiary());
  EXPECT_EQ(beneficiary.beneficiaryId, kBeneficiaryId);
  EXPECT_EQ(beneficiary.name, "Anna Rossi");
  EXPECT_EQ(beneficiary.relationship, "sister");
  EXPECT_EQ(beneficiary.allocationPercent, 26);  // 2550 bps, half away from zero
  EXPECT_EQ(beneficiary.email, "anna@example.com");
  EXPECT_FALSE(beneficiary.phone);
  ASSERT_EQ(beneficiary.allocations.size(), 2u);
  // The server's reference appears as both name and reference, because its allocations carry no
  // title.
  EXPECT_EQ(beneficiary.allocations[0], (BeneficiaryAssetAllocation{"z1.asset.casa", 100, "z1.asset.casa"}));
  // 149 basis points round down to 1 per cent.
  EXPECT_EQ(beneficiary.allocations[1], (BeneficiaryAssetAllocation{"z1.asset.car", 1, "z1.asset.car"}));
  EXPECT_EQ(beneficiary.personalMessageEncrypted, "z7.vaultpkg.v1." + std::string(64, 'a'));

  // Without relationship, message ref and allocations: empty texts and no allocations.
  Json bare = serverBeneficiary();
  bare.erase("relationship");
  bare.erase("personal_message_package_ref");
  // Set to null rather than erased, to show that null is read like a missing key.
  bare["allocations"] = nullptr;
  const Beneficiary minimal = api::beneficiaryFromApiJson(bare);
  EXPECT_EQ(minimal.relationship, "");
  EXPECT_EQ(minimal.personalMessageEncrypted, "");
  EXPECT_TRUE(minimal.allocations.empty());

  // One way to spoil the valid answer, with the exact failure it must cause.
  struct Case {
    std::string name;
    std::function<void(Json&)> change;
    std::string failure;
  };
  // Each case changes one thing, so the expected text shows which check caught it. The float
  // 2500.0 is refused even though its value is whole. An allocation item reports the same field
  // name as the beneficiary's own total, because both go through basisPointsToPercent.
  const Case cases[] = {
      {"no id", [](Json& j) { j.erase("beneficiary_id"); },
       "FormatException: API response field \"beneficiary_id\" must be a non-empty string"},
      {"empty name", [](Json& j) { j["name"] = ""; },
       "FormatException: API response field \"name\" must be a non-empty string"},
      {"relationship not text", [](Json& j) { j["relationship"] = 3; },
       "FormatException: API response field \"relationship\" must be a string"},
      {"allocation as float", [](Json& j) { j["allocation_bps"] = 2500.0; },
       "FormatException: API response field \"allocation_bps\" must be an integer"},
      {"allocations an object", [](Json& j) { j["allocations"] = Json::object(); },
       "FormatException: API response field \"allocations\" must be an array"},
      {"allocation item a text", [](Json& j) { j["allocations"][1] = "z1.asset.car"; },
       "FormatException: Beneficiary allocation item must be an object"},
      {"allocation of 10001 bps", [](Json& j) { j["allocations"][0]["allocation_bps"] = 10001; },
       "FormatException: API response field \"allocation_bps\" is outside 0..10000: 10001"},
      {"allocation without ref", [](Json& j) { j["allocations"][0].erase("asset_ref"); },
       "FormatException: API response field \"asset_ref\" must be a non-empty string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh answer for each case, so that changes do not add up.
    Json json = serverBeneficiary();
    c.change(json);
    EXPECT_EQ(failureText([&] { api::beneficiaryFromApiJson(json); }), c.failure);
  }
}

TEST(ZelvaneBeneficiaryFormTest, AppFormIsWrittenInOrderWithoutLocalFields) {
  // Comparing the whole text fixes the key order and also proves what is absent: the blank
  // relationship, the local id and the message reference.
  EXPECT_EQ(writeJson(api::beneficiaryToApiJson(appBeneficiary(), true)),
            R"({"name":"Anna Rossi","email":"anna@example.com","phone":"+39 06 1234","allocation_bps":4000,)"
            R"("allocations":[{"asset_ref":"z1.asset.casa-al-mare","allocation_bps":5000},)"
            R"({"asset_ref":"z1.asset.car","allocation_bps":10000}]})");
  // The opposite choices: a relationship that is only padded is kept and trimmed, while a blank
  // e-mail and a missing phone are left out. Cleared allocations still appear as [].
  Beneficiary other = appBeneficiary();
  other.relationship = " Son ";
  other.email = "  ";
  other.phone = std::nullopt;
  other.allocations.clear();
  EXPECT_EQ(writeJson(api::beneficiaryToApiJson(other, true)),
            R"({"name":"Anna Rossi","relationship":"Son","allocation_bps":4000,"allocations":[]})");
  // The record does have an e-mail address, so its absence comes from the flag alone.
  EXPECT_EQ(writeJson(api::beneficiaryToApiJson(appBeneficiary(), false)).find("email"), std::string::npos);

  Beneficiary blank = appBeneficiary();
  blank.name = " ";
  EXPECT_EQ(failureText([&] { api::beneficiaryToApiJson(blank, true); }),
            "Invalid argument(s) (name): name must not be empty");
  // The beneficiary's own 40 per cent is valid, so the error must come from the allocation, which
  // uses the same conversion and message.
  Beneficiary badAllocation = appBeneficiary();
  badAllocation.allocations[0].percent = 101;
  EXPECT_EQ(failureText([&] { api::beneficiaryToApiJson(badAllocation, true); }),
            "Invalid argument(s) (percentage): percentage must be between 0 and 100");
  // Only the first allocation will do here: it has no reference, so its blank name is used. The
  // second one would take its reference and never look at the name.
  Beneficiary unnamed = appBeneficiary();
  unnamed.allocations[0].assetName = "  ";
  EXPECT_EQ(failureText([&] { api::beneficiaryToApiJson(unnamed, true); }),
            "Invalid argument(s) (asset_ref): asset_ref must not be empty");
}

// Shows how the two refusals are told apart. Both need status 409. The removal refusal goes by its
// exact message, while the e-mail refusal accepts either its own message or the retained code.
TEST(ZelvaneBeneficiaryReleaseExceptionsTest, MatchExactlyTheirRefusals) {
  const std::string removal(kBeneficiaryRetainedForReleaseMessage);
  const std::string email(kBeneficiaryDeliveryEmailRetainedMessage);
  struct Case {
    ZelvaneApiException error;
    // Whether each exception type claims the error; the two answers are independent and may both
    // be true.
    bool removalMatches;
    bool emailMatches;
  };
  // With the removal message and the code together, both types match, so the endpoint that made
  // the call decides which is raised. One added space is enough to break the message match, and
  // status 403 rules out both even with the right message and code.
  const Case cases[] = {
      {ZelvaneApiException(409, removal, "/p"), true, false},
      {ZelvaneApiException(409, email, "/p"), false, true},
      {ZelvaneApiException(409, "conflict", "/p", "beneficiary_retained_for_release"), false, true},
      {ZelvaneApiException(409, removal, "/p", "beneficiary_retained_for_release"), true, true},
      {ZelvaneApiException(409, removal + " ", "/p"), false, false},
      {ZelvaneApiException(403, removal, "/p", "beneficiary_retained_for_release"), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.text());
    EXPECT_EQ(BeneficiaryRetainedForReleaseException::matches(c.error), c.removalMatches);
    EXPECT_EQ(BeneficiaryDeliveryEmailRetainedForReleaseException::matches(c.error), c.emailMatches);
  }
  const BeneficiaryRetainedForReleaseException retained(ZelvaneApiException(409, removal, "/p", "code"));
  // The removal exception does not carry the code over from the error it is made from, whereas the
  // e-mail exception below keeps it.
  EXPECT_FALSE(retained.code());
  EXPECT_EQ(retained.path(), "/p");
  const BeneficiaryDeliveryEmailRetainedForReleaseException kept(ZelvaneApiException(409, email, "/p", "code"));
  EXPECT_EQ(kept.code(), "code");
}

// ---- Endpoints

TEST(ZelvaneBeneficiaryEndpointsTest, CallsAgainstTheServer) {
  // The fake server, its routes and the client under test come from one harness. A route's answer
  // must be set before the call, since runToCompletion returns only when the call has finished.
  FakeOwnerEndpointHarness h;
  const ZelvaneApiClient& client = h.client;
  const std::string list = std::string("/v1/users/") + kFakeOwnerUserId + "/beneficiaries";
  const std::string one = list + "/" + kBeneficiaryId;
  const ZelvaneOwnerChangeCodeProof proof{kChallengeId, "123456"};
  // The proof as it must appear in a body, with the challenge id before the code.
  const std::string proofJson = std::string(R"({"challenge_id":")") + kChallengeId + R"(","code":"123456"})";

  Json answer = Json::array();
  answer.push_back(serverBeneficiary());
  h.routes.answer("GET", list, FakeAppServer::json(200, answer));
  const std::vector<Beneficiary> listed = runToCompletion(client.listBeneficiaries(h.token, kFakeOwnerUserId));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "Anna Rossi");
  EXPECT_EQ(h.routes.last().method, "GET");
  EXPECT_EQ(h.routes.last().target, list);
  // Not the owner-change proof: this check holds for a list call too, which is given none.
  EXPECT_TRUE(h.lastProofVerified());

  h.routes.answer("POST", list, FakeAppServer::json(201, serverBeneficiary()));
  // The returned id is the server's, not the "local-id" of the record sent, so the result is built
  // from the answer.
  EXPECT_EQ(runToCompletion(client.createBeneficiary(appBeneficiary(), proof, h.token, kFakeOwnerUserId)).beneficiaryId,
            kBeneficiaryId);
  // The proof comes after all the beneficiary's fields, because it is added to the finished body.
  EXPECT_EQ(h.routes.last().body,
            R"({"name":"Anna Rossi","email":"anna@example.com","phone":"+39 06 1234","allocation_bps":4000,)"
            R"("allocations":[{"asset_ref":"z1.asset.casa-al-mare","allocation_bps":5000},)"
            R"({"asset_ref":"z1.asset.car","allocation_bps":10000}],"owner_change_code":)" +
                proofJson + "}");
  EXPECT_EQ(h.routes.last().contentType, "application/json; charset=utf-8");
  EXPECT_TRUE(h.lastProofVerified());

  h.routes.answer("PATCH", one, FakeAppServer::json(200, serverBeneficiary()));
  // Uses the defaults: no delivery e-mail and no proof. The record has an address, yet the body
  // must not mention it.
  runToCompletion(client.updateBeneficiary(appBeneficiary(), kBeneficiaryId, h.token, kFakeOwnerUserId));
  EXPECT_EQ(h.routes.last().method, "PATCH");
  EXPECT_EQ(h.routes.last().target, one);
  EXPECT_EQ(h.routes.last().json->contains("email"), false);
  EXPECT_EQ(h.routes.last().json->contains("owner_change_code"), false);
  // The same PATCH route answers again; this time the flag and the proof are given, so both keys
  // must be present.
  runToCompletion(client.updateBeneficiary(appBeneficiary(), kBeneficiaryId, h.token, kFakeOwnerUserId, true, proof));
  EXPECT_EQ((*h.routes.last().json)["email"], "anna@example.com");
  EXPECT_EQ((*h.routes.last().json)["owner_change_code"], Json::parse(proofJson));
  EXPECT_TRUE(h.lastProofVerified());

  h.routes.answer("DELETE", one, LoopbackHttpResponse::text(204, ""));
  runToCompletion(client.deleteBeneficiary(kBeneficiaryId, std::nullopt, h.token, kFakeOwnerUserId));
  EXPECT_EQ(h.routes.last().method, "DELETE");
  // Without a proof nothing is sent as the body, not even an empty object, and so there is no
  // content type either.
  EXPECT_EQ(h.routes.last().body, "");
  EXPECT_FALSE(h.routes.last().contentType);
  // With a proof the DELETE does carry a JSON body, which holds the proof and nothing else.
  runToCompletion(client.deleteBeneficiary(kBeneficiaryId, proof, h.token, kFakeOwnerUserId));
  EXPECT_EQ(h.routes.last().body, R"({"owner_change_code":)" + proofJson + "}");
  EXPECT_EQ(h.routes.last().contentType, "application/json; charset=utf-8");
  EXPECT_TRUE(h.lastProofVerified());

  // Ids are percent-encoded as one path segment.
  h.routes.answer("DELETE", list + "/.*", LoopbackHttpResponse::text(204, ""));
  // The slash must arrive as %2F; sent as it is, it would split the id into two path segments. The
  // route pattern accepts any id, so the target check below is what decides.
  runToCompletion(client.deleteBeneficiary("a/b c", std::nullopt, h.token, kFakeOwnerUserId));
  EXPECT_EQ(h.routes.last().target, list + "/a%2Fb%20c");
}

TEST(ZelvaneBeneficiaryEndpointsTest, RefusalsAndLocalRules) {
  FakeOwnerEndpointHarness h;
  const ZelvaneApiClient& client = h.client;
  const std::string list = std::string("/v1/users/") + kFakeOwnerUserId + "/beneficiaries";
  const std::string one = list + "/" + kBeneficiaryId;
  const std::string removal(kBeneficiaryRetainedForReleaseMessage);

  // A code-only 409 makes an update the e-mail refusal, whatever its message; a delete stays plain.
  h.routes.answer("PATCH", one, FakeAppServer::error(409, "conflict", "beneficiary_retained_for_release"));
  try {
    // The flag is true, so this update really does carry an e-mail address.
    runToCompletion(client.updateBeneficiary(appBeneficiary(), kBeneficiaryId, h.token, kFakeOwnerUserId, true));
    ADD_FAILURE();
  } catch (const BeneficiaryDeliveryEmailRetainedForReleaseException& e) {
    // The translated exception keeps the status, message, path and code of the server's error.
    EXPECT_EQ(e.statusCode(), 409);
    EXPECT_EQ(e.message(), "conflict");
    EXPECT_EQ(e.path(), one);
    EXPECT_EQ(e.code(), "beneficiary_retained_for_release");
  }
  h.routes.answer("DELETE", one, FakeAppServer::error(409, "conflict", "beneficiary_retained_for_release"));
  // The specific type is caught first and counted as a failure, so the test passes only if the
  // plain ZelvaneApiException comes through.
  try {
    runToCompletion(client.deleteBeneficiary(kBeneficiaryId, std::nullopt, h.token, kFakeOwnerUserId));
    ADD_FAILURE();
  } catch (const BeneficiaryRetainedForReleaseException&) {
    ADD_FAILURE();
  } catch (const ZelvaneApiException& e) {
    EXPECT_EQ(e.statusCode(), 409);
  }
  // Now the exact removal message without a code, which is enough for delete to raise its own
  // exception.
  h.routes.answer("DELETE", one, FakeAppServer::error(409, removal));
  try {
    runToCompletion(client.deleteBeneficiary(kBeneficiaryId, std::nullopt, h.token, kFakeOwnerUserId));
    ADD_FAILURE();
  } catch (const BeneficiaryRetainedForReleaseException& e) {
    EXPECT_EQ(e.message(), removal);
    EXPECT_EQ(e.path(), one);
  }

  // A list answer that is an object; an item that is not an object.
  h.routes.answer("GET", list, FakeAppServer::json(200, Json::object()));
  // Refused while the answer is fetched, before the loop over the items starts.
  EXPECT_EQ(failureText([&] { runToCompletion(client.listBeneficiaries(h.token, kFakeOwnerUserId)); }),
            "FormatException: API response must be a JSON array");
  // The outer array is valid here, so the failure comes from the check on each item.
  h.routes.answer("GET", list, FakeAppServer::json(200, Json::parse("[1]")));
  EXPECT_EQ(failureText([&] { runToCompletion(client.listBeneficiaries(h.token, kFakeOwnerUserId)); }),
            "FormatException: Beneficiary item must be an object");

  // Local rules fail before anything is sent.
  const std::size_t seen = h.server.records().size();
  Beneficiary tooMuch = appBeneficiary();
  // One above the limit. Create and update both fail while building the body, before they reach
  // their co_await.
  tooMuch.allocationPercent = 101;
  EXPECT_EQ(
      failureText([&] { runToCompletion(client.createBeneficiary(tooMuch, std::nullopt, h.token, kFakeOwnerUserId)); }),
      "Invalid argument(s) (percentage): percentage must be between 0 and 100");
  EXPECT_EQ(failureText(
                [&] { runToCompletion(client.updateBeneficiary(tooMuch, kBeneficiaryId, h.token, kFakeOwnerUserId)); }),
            "Invalid argument(s) (percentage): percentage must be between 0 and 100");
  // Fails while the path is built. Percent-encoding leaves dots as they are, and a ".." segment
  // would point one level up, so it is refused instead.
  EXPECT_THROW(runToCompletion(client.deleteBeneficiary("..", std::nullopt, h.token, kFakeOwnerUserId)), ArgumentError);
  EXPECT_EQ(h.server.records().size(), seen);
}

}  // namespace
}  // namespace zelvane
