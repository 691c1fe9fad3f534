/*
 * Tests the completion request and the ticket payload against fixed texts and tables of
 * deviations. The helpers build a valid challenge, wrap it in a request and encode that; a
 * matching ticket is built beside it. Most tables start from these valid objects, apply one row's
 * change and compare the complete error message, which shows the rule that refused it. The
 * request, its golden text and the ticket share ids and one transcript digest, so a change to one
 * fixture usually has to be carried into the others.
 */
#include "app/api/devices/device_key_authority_completion_request.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/core/base64.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/records/devices/device_enrollment_validation.h"
#include "app/records/devices/device_pairing_candidate_request.h"
#include "tests/support/app_server/device_enrollment_fixtures.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"

namespace zelvane {
namespace {

using namespace zelvane::test;

// The expected messages are spelled out here instead of being shared with the code under test, so
// a change of wording there makes these tests fail.
constexpr const char* kUnexpected = "Device enrollment contains unexpected fields.";
constexpr const char* kNotSelfAuthorized = "Completion requires the original self-authorized B challenge.";
constexpr const char* kTicketMismatch = "Completion ticket does not match its original public request.";
constexpr const char* kSizeInvalid = "Public device access payload size is invalid.";
constexpr const char* kChallengeId = "0e000000-0000-4000-8000-0000000000d1";
constexpr const char* kChallengeNonce = "0e000000-0000-4000-8000-0000000000d2";
constexpr const char* kOtherId = "0e000000-0000-4000-8000-0000000000ee";
constexpr std::int64_t kChallengeExpiry = kEnrollmentIssuedAt + 200;  // before the ticket's expiry
// Ten seconds after issue and 190 before the challenge expires, so time plays no part in the rows
// that use it.
const UtcInstant kNow = UtcInstant::fromSeconds(kEnrollmentIssuedAt + 10);

// Compares the whole message, because many rules throw the same exception type and only the text
// tells them apart. A call that returns normally and an exception of another type are both
// reported, and the test then goes on with its next row.
void expectFormatError(const std::function<void()>& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "accepted; expected: " << message;
  } catch (const FormatException& e) {
    EXPECT_EQ(e.message(), message);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "other failure: " << e.what() << "; expected: " << message;
  }
}

// Recomputes "signing_input" from the challenge's own fields, as the server does.
void resign(Json& c) { c = withDeviceChallengeSigningInput(c); }

// B's self-authorized key-authority challenge in its server form.
Json sourceChallengeJson() {
  Json c = Json::object();
  c["audience"] = "zelvane-api";
  c["challenge_id"] = kChallengeId;
  c["purpose"] = "key_authority";
  c["user_id"] = kEnrollmentOwnerId;
  c["device_id"] = kEnrollmentTargetDeviceId;
  c["device_generation"] = 1;
  c["client_install_id"] = kEnrollmentTargetInstallId;
  // Repeats the target device and, below, its generation. Together with the null recovery
  // authorization and the hash of no bytes, this is what lets the request constructor accept the
  // challenge as self-authorized.
  c["authorizing_device_id"] = kEnrollmentTargetDeviceId;
  c["authorizing_device_generation"] = 1;
  c["recovery_authorization_id"] = nullptr;
  c["nonce"] = kChallengeNonce;
  c["issued_at"] = formatIso8601Utc(UtcInstant::fromSeconds(kEnrollmentIssuedAt));
  // Has to encode the same value as "nonce" above: the reader refuses a text that belongs to
  // another nonce.
  c["challenge_nonce_base64url"] = "DgAAAAAAQACAAAAAAAAA0g";
  c["expires_at"] = formatIso8601Utc(UtcInstant::fromSeconds(kChallengeExpiry));
  c["candidate_public_key_sha256"] = zelvaneBodySha256Base64Url({});
  c["email_confirmation_required"] = false;
  c["signing_input"] = "";
  // Has to come after all other members are set, since the signing input is computed from them. A
  // test that later changes a signed member must call resign again to keep the challenge
  // consistent.
  resign(c);
  return c;
}

Json requestJson(const Json& challenge = sourceChallengeJson()) {
  Json r = Json::object();
  r["version"] = "zelvane-ka-completion-request-v1";
  r["purpose"] = "ka_completion";
  r["candidate_request_id"] = kEnrollmentCandidateRequestId;
  r["target_signing_public_key"] = enrollmentTargetSigningPublicKey();
  r["source_challenge"] = challenge;
  return r;
}

// Encodes whatever object it is given, without the size limit or the signature check of the real
// writers, so the tests can hand the readers payloads that those writers would not produce.
std::string payloadOf(const Json& object) { return base64UrlEncodeUnpadded(bytesOf(writeJson(object))); }

DeviceKeyAuthorityCompletionRequest completionRequest() {
  // Goes through the real reader, so each test that starts from this request also depends on
  // decode accepting the unchanged fixture.
  return DeviceKeyAuthorityCompletionRequest::decode(payloadOf(requestJson()));
}

// A ticket that A signs for this request.
Json matchingTicketJson() {
  Json t = deviceEnrollmentTicketJson(kDeviceEnrollmentZ2ModeKeyAuthority);
  // These two members tie the ticket to the default challenge: its id and the digest of its
  // signing input. The golden test checks the same digest, so a change to a signed challenge
  // member means a new value in both places.
  t["source_z2_challenge_id"] = kChallengeId;
  t["z2_transcript_sha256"] = "MT1Cny_Fw8UiMiZYMfTflvWyWHTiSSCWLrG9br-q_m4";
  return t;
}

// The exact text of the default request: compact, with the members in the order in which toJson
// writes them. The neighbouring raw strings join into one literal, so "signing_input" is a single
// unbroken value although it spans several lines.
constexpr const char* kGoldenRequest =
    R"({"version":"zelvane-ka-completion-request-v1","purpose":"ka_completion",)"
    R"("candidate_request_id":"0e000000-0000-4000-8000-000000000003",)"
    R"("target_signing_public_key":"0EqyMnQrtKs6E2i9RhXk5tAiSrcaAWuvhSCjMsl3hzc",)"
    R"("source_challenge":{"audience":"zelvane-api","challenge_id":"0e000000-0000-4000-8000-0000000000d1",)"
    R"("purpose":"key_authority","user_id":"0e000000-0000-4000-8000-000000000004",)"
    R"("device_id":"0e000000-0000-4000-8000-000000000007","device_generation":1,)"
    R"("client_install_id":"0e000000-0000-4000-8000-000000000008",)"
    R"("authorizing_device_id":"0e000000-0000-4000-8000-000000000007","authorizing_device_generation":1,)"
    R"("recovery_authorization_id":null,"nonce":"0e000000-0000-4000-8000-0000000000d2",)"
    R"("issued_at":"2023-11-14T22:13:20.000Z","challenge_nonce_base64url":"DgAAAAAAQACAAAAAAAAA0g",)"
    R"("expires_at":"2023-11-14T22:16:40.000Z",)"
    R"("candidate_public_key_sha256":"47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU",)"
    R"("email_confirmation_required":false,)"
    R"("signing_input":"emVsdmFuZS1kZXZpY2UtY2hhbGxlbmdlLXYxCmlkOjBlMDAwMDAwLTAwMDAtNDAwMC04MDAwLTAwMDAwMDAwMDBkMQpw)"
    R"(dXJwb3NlOmtleV9hdXRob3JpdHkKYXVkaWVuY2U6emVsdmFuZS1hcGkKdXNlcjowZTAwMDAwMC0wMDAwLTQwMDAtODAwMC0wMDAwMDAw)"
    R"(MDAwMDQKZGV2aWNlOjBlMDAwMDAwLTAwMDAtNDAwMC04MDAwLTAwMDAwMDAwMDAwNwphdXRob3JpemluZy1kZXZpY2U6MGUwMDAwMDAt)"
    R"(MDAwMC00MDAwLTgwMDAtMDAwMDAwMDAwMDA3CmF1dGhvcml6aW5nLWRldmljZS1nZW5lcmF0aW9uOjEKcmVjb3ZlcnktYXV0aG9yaXph)"
    R"(dGlvbjpub25lCmdlbmVyYXRpb246MQpjbGllbnQtaW5zdGFsbDowZTAwMDAwMC0wMDAwLTQwMDAtODAwMC0wMDAwMDAwMDAwMDgKbm9u)"
    R"(Y2U6MGUwMDAwMDAtMDAwMC00MDAwLTgwMDAtMDAwMDAwMDAwMGQyCmV4cGlyZXMtYXQ6MTcwMDAwMDIwMApjYW5kaWRhdGUtcHVibGlj)"
    R"(LWtleS1zaGEyNTY6NDdERVFwajhIQlNhLV9USW1XLTVKQ2V1UWVSa201Tk1wSldaRzNoU3VGVQo"}})";

TEST(DeviceKeyAuthorityCompletionRequest, WritesTheGoldenPayloadAndRoundTrips) {
  auto request = completionRequest();
  EXPECT_EQ(writeJson(request.toJson()), kGoldenRequest);
  EXPECT_EQ(request.encodedPayload(), base64UrlEncodeUnpadded(bytesOf(kGoldenRequest)));
  // The digest that matchingTicketJson carries. If this line fails, the accepted ticket in the
  // ticket test will be refused for the same cause.
  EXPECT_EQ(deviceEnrollmentDigest(request.sourceChallenge().signingInput()),
            "MT1Cny_Fw8UiMiZYMfTflvWyWHTiSSCWLrG9br-q_m4");

  auto again = DeviceKeyAuthorityCompletionRequest::decode(request.encodedPayload());
  // Equality covers the members and the next line covers the written text, so a value lost in
  // reading and a difference in writing would each show up.
  EXPECT_EQ(again, request);
  EXPECT_EQ(again.encodedPayload(), request.encodedPayload());

  // Built by B's root from the decoded challenge, it writes the same payload.
  DeviceKeyAuthorityCompletionRequest built(std::string(kEnrollmentCandidateRequestId),
                                            ZelvaneDeviceAuthorizationChallenge::fromJson(sourceChallengeJson()),
                                            enrollmentTargetSigningPublicKey());
  EXPECT_EQ(built.encodedPayload(), request.encodedPayload());
}

TEST(DeviceKeyAuthorityCompletionRequest, PublicPayloadFormIsStrict) {
  const std::string payload = completionRequest().encodedPayload();
  std::string repeated = writeJson(requestJson());
  // Index 1 is just behind the opening brace. The second "purpose" has the same value as the
  // first, so only the repetition can be the reason for the refusal. It is inserted as text
  // because a Json object would not hold the name twice.
  repeated.insert(1, R"("purpose":"ka_completion",)");
  struct Case {
    const char* name;
    std::string payload;
    std::string message;
  };
  // 16385 is one character above the limit. In the stray bits row, 43 characters carry 43 * 6 =
  // 258 bits, which is 32 bytes and 2 spare bits; the final "B" has the value 1 and so sets a
  // spare bit that must be zero.
  const std::vector<Case> cases = {
      {"empty", "", kSizeInvalid},
      {"16385 characters", std::string(16385, 'A'), kSizeInvalid},
      {"line break inside", payload.substr(0, 20) + "\n" + payload.substr(20), "device access payload is invalid."},
      {"padding", payload + "=", "device access payload is invalid."},
      {"stray bits", std::string(42, 'A') + "B", "device access payload is invalid."},
      {"no JSON", base64UrlEncodeUnpadded(bytesOf("completion")), "Device access payload JSON is invalid."},
      {"array", base64UrlEncodeUnpadded(bytesOf("[]")), "Device enrollment object is invalid."},
      {"repeated member", base64UrlEncodeUnpadded(bytesOf(repeated)), kUnexpected},
  };
  for (const auto& c : cases) {
    // Names the row in the failure output; the reporting line inside expectFormatError is the same
    // for all of them.
    SCOPED_TRACE(c.name);
    expectFormatError([&] { DeviceKeyAuthorityCompletionRequest::decode(c.payload); }, c.message);
  }
  // The longest payload is read (and then refused for what it holds).
  expectFormatError([] { DeviceKeyAuthorityCompletionRequest::decode(std::string(16384, 'A')); },
                    "Device access payload JSON is invalid.");
}

TEST(DeviceKeyAuthorityCompletionRequest, ReaderRefusesWhatTheRulesRefuse) {
  struct Case {
    std::string name;
    // Takes the request and the challenge inside it, so that a row can change either level.
    std::function<void(Json& request, Json& challenge)> mutate;
    std::string message;
    // Needed where a row changes a signed member but is meant to reach the constructor. Without it
    // the reader would stop at the signing input mismatch, and the self-authorization rule would
    // not be tested.
    bool resign = false;  // recompute the challenge's signing input after the change
  };
  // Both makers capture the key and the value by copy, because the function they return is called
  // long after their own parameters are gone.
  auto top = [](const char* key, Json value) { return [key, value](Json& r, Json&) { r[key] = value; }; };
  auto challenge = [](const char* key, Json value) { return [key, value](Json&, Json& c) { c[key] = value; }; };
  const std::vector<Case> cases = {
      {"extra member", top("client_os", "windows"), kUnexpected},
      {"missing member", [](Json& r, Json&) { r.erase("purpose"); }, kUnexpected},
      {"other version", top("version", "zelvane-ka-completion-request-v2"),
       "Device access request version is invalid."},
      {"other purpose", top("purpose", "pair_device"), "Device access request version is invalid."},
      {"challenge is no object", top("source_challenge", "challenge"), "Device enrollment object is invalid."},
      {"challenge with a step-up mode", challenge("step_up_mode", "email-code"), kUnexpected},
      {"challenge without its nonce", [](Json&, Json& c) { c.erase("nonce"); }, kUnexpected},
      {"empty request id", top("candidate_request_id", ""), "candidate_request_id is invalid."},
      {"key as a number", top("target_signing_public_key", 5), "target_signing_public_key is invalid."},
      {"request id in upper case", top("candidate_request_id", "0E000000-0000-4000-8000-000000000003"),
       "candidateRequestId must be a canonical lowercase UUID."},
      {"key of 31 bytes", top("target_signing_public_key", base64UrlEncodeUnpadded(Bytes(31, 1))),
       "targetSigningPublicKey must encode exactly 32 bytes."},
      // The challenge is read like every device authorization challenge.
      {"other audience", challenge("audience", "zelvane-web"), "Session challenge audience must be zelvane-api."},
      {"empty challenge id", challenge("challenge_id", ""),
       "API response field \"challenge_id\" must be a non-empty string"},
      {"unknown purpose", challenge("purpose", "login"), "Unsupported device authorization purpose: login."},
      {"generation as text", challenge("device_generation", "1"),
       "API response field \"device_generation\" must be an integer"},
      {"user id in upper case", challenge("user_id", "0E000000-0000-4000-8000-000000000004"),
       "userId must be a canonical lowercase UUID."},
      {"issue time without nonce text", challenge("challenge_nonce_base64url", nullptr),
       "Extended challenge fields must be provided together."},
      {"nonce text of another nonce", challenge("challenge_nonce_base64url", "DgAAAAAAQACAAAAAAAAA0w"),
       "Extended challenge fields do not match the challenge."},
      {"issued at expiry", [](Json&, Json& c) { c["issued_at"] = c["expires_at"]; },
       "Extended challenge fields do not match the challenge."},
      {"e-mail flag as text", challenge("email_confirmation_required", "false"),
       "Session challenge email confirmation flag is required."},
      {"signing input one byte off",
       [](Json&, Json& c) {
         Bytes input = *base64UrlDecodeCanonical(c["signing_input"].get<std::string>());
         // Flips the lowest bit of one byte and encodes the result again. The text stays canonical
         // base64url, so only the comparison with the challenge's members can refuse it.
         input[5] ^= 1;
         c["signing_input"] = base64UrlEncodeUnpadded(input);
       },
       "Device challenge signing input does not match canonical fields."},
      {"signing input one byte short",
       [](Json&, Json& c) {
         Bytes input = *base64UrlDecodeCanonical(c["signing_input"].get<std::string>());
         // What is left is a true prefix of the right input, so a comparison that ignored the
         // length would wrongly accept it.
         input.pop_back();
         c["signing_input"] = base64UrlEncodeUnpadded(input);
       },
       "Device challenge signing input does not match canonical fields."},
      {"another device as authorizer", challenge("authorizing_device_id", kOtherId),
       "key_authority requires the current device as authorizer."},
      // Consistent challenges that are not B's self-authorized key-authority challenge.
      {"pair-device challenge",
       [](Json&, Json& c) {
         // Two of the constructor's conditions fail here, the purpose and the authorizing device,
         // while the challenge itself still reads without error once its signing input is
         // recomputed.
         c["purpose"] = "pair_device";
         c["authorizing_device_id"] = kOtherId;
       },
       kNotSelfAuthorized, true},
      {"session challenge", challenge("purpose", "issue_session"), kNotSelfAuthorized, true},
      {"challenge with a candidate key",
       challenge("candidate_public_key_sha256", enrollmentAuthorizingSigningKeySha256()), kNotSelfAuthorized, true},
      {"challenge without the extended fields",
       [](Json&, Json& c) {
         // Both members become null together, because one alone is refused with "must be provided
         // together". The signing input still matches without being recomputed, so the challenge
         // is read and the constructor refuses it.
         c["issued_at"] = nullptr;
         c["challenge_nonce_base64url"] = nullptr;
       },
       kNotSelfAuthorized},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json request = requestJson();
    // A reference into the request, so a change made through it ends up in the payload encoded
    // below.
    Json& challengeJson = request["source_challenge"];
    c.mutate(request, challengeJson);
    // Looked up afresh, so that this step does not depend on the earlier reference surviving a
    // change to the request's members.
    if (c.resign) resign(request["source_challenge"]);
    expectFormatError([&] { DeviceKeyAuthorityCompletionRequest::decode(payloadOf(request)); }, c.message);
  }
}

TEST(DeviceKeyAuthorityCompletionRequest, CurrentTargetIsTheOriginalInstallation) {
  auto request = completionRequest();
  const std::string install(kEnrollmentTargetInstallId), device(kEnrollmentTargetDeviceId), user(kEnrollmentOwnerId),
      key = enrollmentTargetSigningPublicKey();
  // The unchanged target is accepted first, which shows that each refusal below comes from the one
  // value its row changes.
  EXPECT_NO_THROW(request.requireCurrentTarget(install, 1, device, kNow, user, key));
  struct Target {
    const char* name;
    std::string install;
    std::int64_t generation;
    std::string device;
    UtcInstant now;
    std::string user, key;
  };
  const UtcInstant expiry = UtcInstant::fromSeconds(kChallengeExpiry);
  for (const auto& t : std::vector<Target>{
           {"install", kOtherId, 1, device, kNow, user, key},
           {"generation", install, 2, device, kNow, user, key},
           {"device", install, 1, kOtherId, kNow, user, key},
           {"user", install, 1, device, kNow, kOtherId, key},
           {"key", install, 1, device, kNow, user, enrollmentTargetSigningPublicKey(0x33)},
           {"at the expiry second", install, 1, device, expiry, user, key},
       }) {
    SCOPED_TRACE(t.name);
    expectFormatError([&] { request.requireCurrentTarget(t.install, t.generation, t.device, t.now, t.user, t.key); },
                      "Completion no longer matches the original B installation.");
  }
  // The two sides of the limit: one Duration step before the expiry is still in time, and the
  // expiry itself is not.
  EXPECT_FALSE(request.isExpired(expiry - Duration(1)));
  EXPECT_TRUE(request.isExpired(expiry));
}

TEST(DeviceKeyAuthorityCompletionRequest, TicketMustAnswerExactlyThisRequest) {
  auto request = completionRequest();
  EXPECT_NO_THROW(request.requireTicketMatch(signedDeviceEnrollmentTicket(matchingTicketJson()), kNow));

  struct Case {
    const char* name;
    std::function<void(Json&)> mutate;
    UtcInstant now;
    std::string message;
    // Only the first row turns this off. Its ticket is otherwise the matching one, so the missing
    // signature alone causes the refusal.
    bool sign = true;
  };
  const UtcInstant challengeExpiry = UtcInstant::fromSeconds(kChallengeExpiry);
  // The expiry rows test each limit alone. At +200 seconds the challenge is over and the ticket is
  // not; at +100 a ticket shortened to +100 is over while the challenge still has 100 seconds.
  // Both rows use the exact expiry second, which must already be refused. The last two rows fail
  // in the ticket's own target check and so carry its message.
  const std::vector<Case> cases = {
      {"unsigned", [](Json&) {}, kNow, kTicketMismatch, false},
      {"pair-device ticket", [](Json& t) { t["z2_mode"] = "pair_device"; }, kNow, kTicketMismatch},
      {"another candidate request", [](Json& t) { t["candidate_request_id"] = kOtherId; }, kNow, kTicketMismatch},
      {"another source challenge", [](Json& t) { t["source_z2_challenge_id"] = kOtherId; }, kNow, kTicketMismatch},
      {"another transcript", [](Json& t) { t["z2_transcript_sha256"] = enrollmentZ2TranscriptSha256(); }, kNow,
       kTicketMismatch},
      {"request expired first", [](Json&) {}, challengeExpiry, kTicketMismatch},
      {"ticket expired", [](Json& t) { t["expires_at"] = kEnrollmentIssuedAt + 100; },
       UtcInstant::fromSeconds(kEnrollmentIssuedAt + 100), kTicketMismatch},
      {"ticket for another device", [](Json& t) { t["target_device_id"] = kOtherId; }, kNow,
       "Device enrollment ticket target is invalid."},
      {"ticket for another key", [](Json& t) { setEnrollmentTargetKey(t, enrollmentTargetSigningPublicKey(0x33)); },
       kNow, "Device enrollment ticket target is invalid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row so that changes do not add up. The change is made before signing, so
    // the signed ticket holds it from the start.
    Json ticketJson = matchingTicketJson();
    c.mutate(ticketJson);
    auto ticket =
        c.sign ? signedDeviceEnrollmentTicket(ticketJson) : DeviceEnrollmentTicket::fromJson(ticketJson, false);
    expectFormatError([&] { request.requireTicketMatch(ticket, c.now); }, c.message);
  }
}

TEST(DeviceKeyAuthorityCompletionRequest, SignedTicketTravelsAsAPublicPayload) {
  auto ticket = signedDeviceEnrollmentTicket(matchingTicketJson());
  const std::string payload = encodeDeviceEnrollmentTicket(ticket);
  // The expected text is encoded here from the ticket's JSON, so the writer is not measured
  // against itself.
  EXPECT_EQ(payload, base64UrlEncodeUnpadded(bytesOf(writeJson(ticket.toJson()))));
  EXPECT_EQ(decodeDeviceEnrollmentTicket(payload), ticket);

  auto unsignedTicket = DeviceEnrollmentTicket::fromJson(matchingTicketJson(), false);
  expectFormatError([&] { encodeDeviceEnrollmentTicket(unsignedTicket); },
                    "Completion ticket requires its A signature.");
  // payloadOf does not ask for a signature, so the unsigned ticket gets as far as the reader,
  // which refuses it for its set of members.
  expectFormatError([&] { decodeDeviceEnrollmentTicket(payloadOf(unsignedTicket.toJson())); }, kUnexpected);
  std::string repeated = writeJson(ticket.toJson());
  // Edits the text for the same reason as in the request test: the repeated "nonce" has to be
  // present in the encoded bytes.
  repeated.insert(1, R"("nonce":"0e000000-0000-4000-8000-00000000000a",)");
  expectFormatError([&] { decodeDeviceEnrollmentTicket(base64UrlEncodeUnpadded(bytesOf(repeated))); }, kUnexpected);
}

TEST(DeviceKeyAuthorityCompletionRequest, PayloadVersionTellsTheTwoRequestsApart) {
  EXPECT_EQ(deviceAccessPublicPayloadVersion(completionRequest().encodedPayload()), "zelvane-ka-completion-request-v1");

  DevicePairingCandidateOptions options;
  // With this option set, the pairing payload carries the version text expected below.
  options.supportsKeyAuthorityEnrollment = true;
  DevicePairingCandidateRequest pairing(std::string(kEnrollmentCandidateRequestId), enrollmentTargetSigningPublicKey(),
                                        std::string(kEnrollmentTargetInstallId), "android",
                                        UtcInstant::fromSeconds(kEnrollmentExpiresAt), options);
  EXPECT_EQ(deviceAccessPublicPayloadVersion(pairing.encodedPayload()), "zelvane-device-pairing-request-v2");
  // The member names are checked before the version, so a pairing request is refused for
  // unexpected fields and not for its version.
  expectFormatError([&] { DeviceKeyAuthorityCompletionRequest::decode(pairing.encodedPayload()); }, kUnexpected);

  // One object for each way the check can fail: an empty text, no "version" member at all, and a
  // number in place of text.
  for (const Json& object : {Json{{"version", ""}}, Json{{"purpose", "ka_completion"}}, Json{{"version", 1}}}) {
    SCOPED_TRACE(writeJson(object));
    expectFormatError([&] { deviceAccessPublicPayloadVersion(payloadOf(object)); }, "version is invalid.");
  }
}

}  // namespace
}  // namespace zelvane
