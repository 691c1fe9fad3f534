/*
 * Exercises the request reader and the factor-body check with bodies built from fixture tickets.
 * Most cases start from a valid body, change one thing, rewrite it as compact JSON and compute a
 * matching digest, so the change itself is what gets refused. Failures are compared by exact
 * message, which also pins the order of the checks. Accepted and refused cases often sit one
 * second apart to fix the edges of the time rules.
 */
#include "app/records/devices/device_enrollment_request.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/base64.h"
#include "app/core/errors.h"
#include "app/records/devices/device_enrollment_validation.h"
#include "tests/support/app_server/device_enrollment_fixtures.h"
#include "tests/support/p256_test_signer.h"

namespace zelvane {
namespace {

using namespace zelvane::test;

// The messages are written out again here because the reader's own constants are private to its
// source file. A changed wording therefore fails these tests until both places are updated.
constexpr const char* kUnexpected = "Device enrollment contains unexpected fields.";
constexpr const char* kBinding = "Device enrollment request binding is invalid.";
constexpr const char* kFreshness = "Device enrollment request freshness is invalid.";
constexpr const char* kEmail = "Device enrollment email binding is invalid.";
constexpr const char* kMfa = "Device enrollment MFA binding is invalid.";
constexpr const char* kChanged = "Device enrollment request changed the signed ticket.";
constexpr const char* kFactorDiffers = "Compound factor and enrollment authorization differ.";

constexpr std::string_view kAuthorizationId = "0e000000-0000-4000-8000-0000000000a1";
constexpr std::string_view kChallengeId = "0e000000-0000-4000-8000-0000000000a2";
// The factor ids have to differ from the ticket's operation id and idempotency key, or
// requireFactorBody refuses even a matching body.
constexpr std::string_view kFactorOperationId = "0e000000-0000-4000-8000-0000000000b1";
constexpr std::string_view kFactorIdempotencyKey = "0e000000-0000-4000-8000-0000000000b2";
// Ten seconds after the ticket was issued. This leaves room for confirmation times between the
// ticket's issue and the request's, which the chain cases need.
constexpr std::int64_t kNow = kEnrollmentIssuedAt + 10;

// Passes only when the call throws a FormatException with exactly this message. Acceptance and
// other standard exceptions are recorded as non-fatal failures, so the remaining cases of a loop
// still run.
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

// A fixed public key, so that its thumbprint can be a constant. The member order here is the
// canonical one that the reordering test expects back.
Json generatorJwk() {
  return Json{{"kty", "EC"},
              {"crv", "P-256"},
              {"x", "axfR8uEsQkf4vOblY6RA8ncDfYEt6zOg9KE5RdiYwpY"},
              {"y", "T-NC4v4af5uO5-tKfA-eFivOM1drMV7Oy7ZAaDe_UfU"}};
}
// Belongs to generatorJwk and must change together with it, since the reader recomputes the
// thumbprint from the key.
const std::string kThumbprint = "xx0BcA-wMohw8atYDJOe6peGModklG2wRHBlXHMvl0M";

// The server's request body for the ticket, in the member order of the wire table.
Json requestBody(const DeviceEnrollmentTicket& ticket, std::int64_t now = kNow) {
  // Bound members are copied from the ticket and the digests are computed from it, so the body
  // fits whichever ticket is passed. Passing a different now moves the issue and expiry times with
  // it.
  Json b = Json::object();
  b["version"] = "z7-device-enrollment-v1";
  b["action"] = "enroll_device";
  b["mode"] = "execute";
  b["purpose"] = "device-enrollment";
  b["operation_id"] = ticket.operationId();
  b["idempotency_key"] = ticket.idempotencyKey();
  b["owner_id"] = ticket.ownerId();
  b["device_id"] = ticket.deviceId();
  b["device_generation"] = ticket.deviceGeneration();
  b["client_install_id"] = ticket.clientInstallId();
  b["generation"] = ticket.historicalGeneration();
  b["authorization_id"] = kAuthorizationId;
  b["ticket"] = ticket.toJson();
  b["signing_public_key"] = ticket.signingPublicKey();
  b["signing_key_sha256"] = ticket.signingKeySha256();
  b["sealing_public_jwk"] = generatorJwk();
  b["sealing_key_sha256"] = kThumbprint;
  b["ticket_sha256"] = deviceEnrollmentDigest(ticket.signingInput());
  b["intent_sha256"] = ticket.intentSha256(kThumbprint);
  b["challenge_id"] = kChallengeId;
  // Exactly 16 bytes, the only length the reader takes.
  b["challenge_nonce"] = base64UrlEncodeUnpadded(Bytes(16, 0x42));
  b["issued_at"] = now;
  // A lifetime of 300 s, half the allowed maximum, leaves room to shift issued_at by 60 s either
  // way without meeting the lifetime or expiry limits.
  b["expires_at"] = now + 300;
  b["step_up_policy"] = ticket.stepUpPolicy();
  // Null suits only the MFA policy. A case with an e-mail policy has to set a time, or it is
  // refused for the missing confirmation.
  b["email_confirmed_at"] = nullptr;
  return b;
}

std::string base64Of(const std::string& text) { return base64UrlEncodeUnpadded(bytesOf(text)); }

// The digest is taken from the text given, so altered bodies get past the digest check and reach
// the rule under test. A wrong digest or wrong base64url has to be tested by calling
// fromCanonicalBody directly.
DeviceEnrollmentRequest decodeText(const std::string& text, const DeviceEnrollmentTicket& pinned,
                                   std::int64_t now = kNow, const std::string& thumbprint = kThumbprint,
                                   const Json& jwk = generatorJwk()) {
  // Half a second past `now`: the records compare whole seconds.
  return DeviceEnrollmentRequest::fromCanonicalBody(base64Of(text), deviceEnrollmentDigest(bytesOf(text)), pinned,
                                                    UtcInstant::fromSeconds(now) + Duration(500000), thumbprint, jwk);
}

// Sets the policy before the ticket is signed; the caller signs the result. requestBody then
// copies the same policy into the request.
Json ticketJson(std::string_view mode, std::string_view policy) {
  Json t = deviceEnrollmentTicketJson(mode);
  t["step_up_policy"] = policy;
  return t;
}

TEST(DeviceEnrollmentRequest, AcceptsTheCanonicalBodyAndKeepsItsBytes) {
  auto ticket = signedDeviceEnrollmentTicket();
  const std::string text = writeJson(requestBody(ticket));
  auto request = decodeText(text, ticket);
  // Holds because the body was built from canonical parts. The reordering test below shows a body
  // for which the kept object and the text differ.
  EXPECT_EQ(writeJson(request.toJson()), text);
  EXPECT_EQ(request.bodyBytes(), bytesOf(text));
  EXPECT_EQ(request.bodySha256(), deviceEnrollmentDigest(bytesOf(text)));
  EXPECT_EQ(request.generation(), kEnrollmentGeneration);
  EXPECT_EQ(request.ticket(), ticket);
}

TEST(DeviceEnrollmentRequest, KeepsTheServersMemberOrderAndCanonicalizesTicketAndKey) {
  auto ticket = signedDeviceEnrollmentTicket();
  Json body = requestBody(ticket);
  // The server may order members as it likes; nested objects too.
  Json reordered = Json::object();
  std::vector<std::string> keys;
  for (const auto& member : body.items()) keys.push_back(member.key());
  // Walking the keys backwards gives an order that differs from the usual one, so an accidental
  // return to the standard order would be noticed.
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) reordered[*it] = body[*it];
  Json ticketReversed = Json::object();
  std::vector<std::string> ticketKeys;
  for (const auto& member : ticket.toJson().items()) ticketKeys.push_back(member.key());
  for (auto it = ticketKeys.rbegin(); it != ticketKeys.rend(); ++it) ticketReversed[*it] = ticket.toJson()[*it];
  reordered["ticket"] = ticketReversed;
  reordered["sealing_public_jwk"] =
      Json{{"y", generatorJwk()["y"]}, {"x", generatorJwk()["x"]}, {"crv", "P-256"}, {"kty", "EC"}};

  // Canonical refers to compact writing, not to sorted members, so this reversed text is still
  // accepted.
  const std::string text = writeJson(reordered);
  auto request = decodeText(text, ticket);
  EXPECT_EQ(request.bodyBytes(), bytesOf(text));
  std::vector<std::string> keptKeys;
  for (const auto& member : request.toJson().items()) keptKeys.push_back(member.key());
  // Top-level members stay in the server's order, while the nested ticket and key return to their
  // own canonical order. Writing the kept object would thus not reproduce the received text, and
  // only bodyBytes gives the bytes to send.
  EXPECT_EQ(keptKeys, std::vector<std::string>(keys.rbegin(), keys.rend()));
  EXPECT_EQ(writeJson(request.toJson()["ticket"]), writeJson(ticket.toJson()));
  EXPECT_EQ(writeJson(request.toJson()["sealing_public_jwk"]), writeJson(generatorJwk()));
}

TEST(DeviceEnrollmentRequest, RefusesBodiesThatAreNotExactlyCanonical) {
  auto ticket = signedDeviceEnrollmentTicket();
  const std::string text = writeJson(requestBody(ticket));
  // Changes the first occurrence only. If the searched text is absent, find returns npos and
  // replace throws, so a case cannot silently test the unchanged body.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string out = text;
    out.replace(out.find(from), from.size(), to);
    return out;
  };
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // The escaped letter parses to the same value as the plain one, and only rewriting the object
  // reveals the difference. The repeated member is reported as an unexpected field, not as
  // non-canonical text. In the UTF-8 case, a lead byte is followed by a quote instead of a
  // continuation byte.
  const std::vector<Case> cases = {
      {"space after a colon", replaced(R"("version":")", R"("version": ")"),
       "Device enrollment body must be canonical compact JSON."},
      {"escaped letter", replaced(R"("action":"enroll_device")", R"("action":"\u0065nroll_device")"),
       "Device enrollment body must be canonical compact JSON."},
      {"trailing line feed", text + "\n", "Device enrollment body must be canonical compact JSON."},
      {"repeated member",
       replaced(R"("version":"z7-device-enrollment-v1",)",
                R"("version":"z7-device-enrollment-v1","version":"z7-device-enrollment-v1",)"),
       kUnexpected},
      {"no JSON", "{\"version\":", kDeviceEnrollmentJsonInvalid.data()},
      {"not UTF-8", "{\"a\":\"\xc3\"}", kDeviceEnrollmentJsonInvalid.data()},
      {"array", "[1]", "Device enrollment object is invalid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectFormatError([&] { decodeText(c.text, ticket); }, c.message);
  }
}

// Calls the reader directly because decodeText would supply a matching digest and correct
// base64url.
TEST(DeviceEnrollmentRequest, ChecksTheBodyTextAndItsDigestFirst) {
  auto ticket = signedDeviceEnrollmentTicket();
  const std::string text = writeJson(requestBody(ticket));
  const UtcInstant now = UtcInstant::fromSeconds(kNow);
  const std::string digest = deviceEnrollmentDigest(bytesOf(text));
  // The digest is right here, so it is the added padding character that is refused, during
  // decoding.
  expectFormatError(
      [&] {
        DeviceEnrollmentRequest::fromCanonicalBody(base64Of(text) + "=", digest, ticket, now, kThumbprint,
                                                   generatorJwk());
      },
      "body is invalid.");
  expectFormatError(
      [&] { DeviceEnrollmentRequest::fromCanonicalBody("", digest, ticket, now, kThumbprint, generatorJwk()); },
      "body is invalid.");
  // The text is a valid body; only the digest, taken from other bytes, is wrong.
  expectFormatError(
      [&] {
        DeviceEnrollmentRequest::fromCanonicalBody(base64Of(text), deviceEnrollmentDigest(bytesOf("x")), ticket, now,
                                                   kThumbprint, generatorJwk());
      },
      "Device enrollment body digest is invalid.");
  // Too long even with its own digest.
  const std::string oversize(65537, ' ');
  // One byte above the limit of 65536. The digest matches, so the size alone causes the refusal,
  // and the spaces are never parsed as JSON.
  expectFormatError(
      [&] {
        DeviceEnrollmentRequest::fromCanonicalBody(base64Of(oversize), deviceEnrollmentDigest(bytesOf(oversize)),
                                                   ticket, now, kThumbprint, generatorJwk());
      },
      "Device enrollment body digest is invalid.");
}

// Cases are written as positional lists, so the field order matters. The last two fields may be
// left out.
struct RequestCase {
  std::string name;
  std::function<void(Json&)> mutate;
  std::string message;  // empty: accepted
  // Serves both as the body's issue time and as the reader's clock, so moving it keeps the request
  // itself fresh and tests only its relation to the ticket.
  std::int64_t now = kNow;
  // Unsigned JSON; the test loop signs it before building the body.
  Json ticket = deviceEnrollmentTicketJson();
};

std::vector<RequestCase> requestCases() {
  // The returned function holds a copy of the value but only the pointer to the key, which is
  // enough because the keys passed in are string literals.
  auto set = [](const char* key, Json value) { return [key, value](Json& b) { b[key] = value; }; };
  // Where a case breaks more than one rule, the expected message is that of the check that runs
  // first. With issued_at at kNow, an expiry of kNow + 600 is the last one accepted. The device
  // generation 1.0 is refused although a float can equal the integer, because types are compared
  // too.
  std::vector<RequestCase> cases = {
      {"extra member", set("step_up_mode", "x"), kUnexpected},
      {"missing member", [](Json& b) { b.erase("email_confirmed_at"); }, kUnexpected},
      {"other version", set("version", "z7-device-enrollment-v2"), "Device enrollment request protocol is invalid."},
      {"other action", set("action", "rebind"), "Device enrollment request protocol is invalid."},
      {"other purpose", set("purpose", "live-factor"), "Device enrollment request protocol is invalid."},
      {"other mode", set("mode", "dry_run"), "Device enrollment request protocol is invalid."},
      {"ticket is no object", set("ticket", "ticket"), "Device enrollment object is invalid."},
      {"ticket without signature", [](Json& b) { b["ticket"].erase("authorization_signature"); }, kUnexpected},
      {"ticket with another value",
       [](Json& b) { b["ticket"]["authorization_signature"] = base64UrlEncodeUnpadded(Bytes(64, 1)); }, kChanged},
      {"sealing key is no object", set("sealing_public_jwk", "jwk"), "Device enrollment object is invalid."},
      {"sealing key off the curve", [](Json& b) { b["sealing_public_jwk"]["y"] = b["sealing_public_jwk"]["x"]; },
       "P-256 public point is invalid."},
      {"another sealing key", [](Json& b) { b["sealing_public_jwk"] = P256TestSigner::generate().publicJwk(); },
       kBinding},
      {"another sealing key digest", set("sealing_key_sha256", deviceEnrollmentDigest(bytesOf("k"))), kBinding},
      {"generation as a float", set("device_generation", 1.0), kBinding},
      {"another ticket digest", set("ticket_sha256", deviceEnrollmentDigest(bytesOf("t"))), kBinding},
      {"another intent digest", set("intent_sha256", deviceEnrollmentDigest(bytesOf("i"))), kBinding},
      {"authorization id in upper case", set("authorization_id", "0E000000-0000-4000-8000-0000000000A1"),
       "authorization_id is invalid."},
      {"challenge id of version 0", set("challenge_id", "0e000000-0000-0000-8000-0000000000a2"),
       "challenge_id is invalid."},
      {"challenge nonce of 15 bytes", set("challenge_nonce", base64UrlEncodeUnpadded(Bytes(15, 1))),
       "challenge_nonce is invalid."},
      {"generation zero", set("generation", 0), "generation is invalid."},
      {"issued_at as a float", set("issued_at", 1.5), "issued_at is invalid."},
      {"expires_at of 2^53", set("expires_at", std::int64_t{1} << 53), "expires_at is invalid."},
      // Freshness of the request.
      {"issued 60 s ahead", set("issued_at", kNow + 60), ""},
      {"issued 61 s ahead", set("issued_at", kNow + 61), kFreshness},
      {"issued 60 s behind", set("issued_at", kNow - 60), ""},
      {"issued 61 s behind", set("issued_at", kNow - 61), kFreshness},
      {"expires now", set("expires_at", kNow), kFreshness},
      {"lifetime of 600 s", set("expires_at", kNow + 600), ""},
      {"lifetime of 601 s", set("expires_at", kNow + 601), kFreshness},
      // Execution is held to the ticket; a receipt replay is not.
      {"execute at another generation", set("generation", kEnrollmentGeneration + 1), kFreshness},
      {"replay at another generation",
       [](Json& b) {
         // The generation is compared with the ticket only for an execution. A replay just needs a
         // positive integer there.
         b["mode"] = "receipt_replay";
         b["generation"] = kEnrollmentGeneration + 1;
       },
       ""},
      {"execute after the ticket expired", [](Json&) {}, kFreshness, kEnrollmentExpiresAt},
      {"replay after the ticket expired", set("mode", "receipt_replay"), "", kEnrollmentExpiresAt},
      {"execute before the ticket is issued", [](Json&) {}, kFreshness, kEnrollmentIssuedAt - 61},
      {"execute 60 s before the ticket is issued", [](Json&) {}, "", kEnrollmentIssuedAt - 60},
      {"execute with MFA against an e-mail ticket", set("step_up_policy", "mfa-aal2"), kFreshness, kNow,
       ticketJson("pair_device", "device-email-recent")},
      {"execute with an unknown policy", set("step_up_policy", "sms"), kFreshness},
      {"replay with an unknown policy",
       [](Json& b) {
         // The replay skips the step-up class check, and the integer time passes the type test, so
         // the unknown policy is refused at the very end of the e-mail check.
         b["mode"] = "receipt_replay";
         b["step_up_policy"] = "sms";
         b["email_confirmed_at"] = kNow;
       },
       kEmail},
      // E-mail binding.
      {"MFA with a confirmation time", set("email_confirmed_at", kNow), kMfa},
      {"recent e-mail without a confirmation time", [](Json& b) { b["step_up_policy"] = "device-email-recent"; },
       kEmail, kNow, ticketJson("pair_device", "device-email-recent")},
      {"recent e-mail confirmed at issue", [](Json& b) { b["email_confirmed_at"] = kNow; }, "", kNow,
       ticketJson("pair_device", "device-email-recent")},
      {"recent e-mail confirmed before issue", [](Json& b) { b["email_confirmed_at"] = kNow - 1; }, kEmail, kNow,
       ticketJson("pair_device", "device-email-recent")},
      {"recent e-mail confirmed 61 s ahead",
       [](Json& b) {
         // The latest issue time that freshness allows. The confirmation one second later is not
         // before the issue, so only the 60 s limit on future times refuses it.
         b["issued_at"] = kNow + 60;
         b["email_confirmed_at"] = kNow + 61;
       },
       kEmail, kNow, ticketJson("pair_device", "device-email-recent")},
      {"recent e-mail confirmation as text", [](Json& b) { b["email_confirmed_at"] = std::to_string(kNow); }, kEmail,
       kNow, ticketJson("pair_device", "device-email-recent")},
      // The chain rule, for a completing device (key_authority) ...
      {"chain confirmed 14400 s before, ahead of the ticket",
       [](Json& b) {
         // The ticket says "device-email-recent", but both policies are in the e-mail class, so
         // the execution goes ahead to the chain rule.
         b["step_up_policy"] = "device-email-chain";
         // The age is exactly 14400 s from both the issue time and now, and the time lies 14390 s
         // before the ticket, as a key_authority ticket requires.
         b["email_confirmed_at"] = kNow - 14400;
       },
       "", kNow, ticketJson("key_authority", "device-email-recent")},
      {"chain confirmed 14401 s before",
       [](Json& b) {
         b["step_up_policy"] = "device-email-chain";
         // One second beyond the limit; the other chain conditions still hold.
         b["email_confirmed_at"] = kNow - 14401;
       },
       kEmail, kNow, ticketJson("key_authority", "device-email-recent")},
      {"chain confirmed after the ticket was issued",
       [](Json& b) {
         b["step_up_policy"] = "device-email-chain";
         // This is kNow - 9: recent enough and before the request's issue, so only the rule that a
         // key_authority confirmation may not follow the ticket's issue refuses it.
         b["email_confirmed_at"] = kEnrollmentIssuedAt + 1;
       },
       kEmail, kNow, ticketJson("key_authority", "device-email-recent")},
      {"chain confirmed after the request was issued",
       [](Json& b) {
         b["step_up_policy"] = "device-email-chain";
         // Moving the issue back to kNow - 30 puts the confirmation one second after it. That time
         // is still 19 s before the ticket, so the mode rule would accept it and only the
         // comparison with the request's issue refuses.
         b["issued_at"] = kNow - 30;
         b["email_confirmed_at"] = kNow - 29;
       },
       kEmail, kNow, ticketJson("key_authority", "device-email-recent")},
      {"chain confirmation at zero",
       [](Json& b) {
         // A replay is held to the e-mail rule as well. Zero is an integer and so passes the type
         // test, but the chain rule wants a positive time.
         b["mode"] = "receipt_replay";
         b["step_up_policy"] = "device-email-chain";
         b["email_confirmed_at"] = 0;
       },
       kEmail, kNow, ticketJson("key_authority", "device-email-recent")},
      // ... and for a paired device, within the ticket's lifetime.
      {"chain confirmed when the pairing ticket was issued",
       [](Json& b) {
         b["step_up_policy"] = "device-email-chain";
         // The lower bound is inclusive: a confirmation in the same second as the ticket's issue
         // counts for a paired device.
         b["email_confirmed_at"] = kEnrollmentIssuedAt;
       },
       "", kNow, ticketJson("pair_device", "device-email-recent")},
      {"chain confirmed before the pairing ticket",
       [](Json& b) {
         b["step_up_policy"] = "device-email-chain";
         // One second earlier is refused for pair_device, although a key_authority ticket would
         // accept this time.
         b["email_confirmed_at"] = kEnrollmentIssuedAt - 1;
       },
       kEmail, kNow, ticketJson("pair_device", "device-email-recent")},
  };
  // These members are compared with the ticket and have no format check of their own in the
  // reader, so a well-formed UUID that differs gives the binding message.
  for (const char* key : {"operation_id", "idempotency_key", "owner_id", "device_id", "client_install_id"}) {
    cases.push_back({std::string("another ") + key, set(key, "0e000000-0000-4000-8000-0000000000ee"), kBinding});
  }
  cases.push_back({"another device generation", set("device_generation", 2), kBinding});
  cases.push_back({"another signing key", set("signing_public_key", enrollmentTargetSigningPublicKey(0x33)), kBinding});
  cases.push_back(
      {"another signing key digest", set("signing_key_sha256", enrollmentAuthorizingSigningKeySha256()), kBinding});
  return cases;
}

// The ticket is signed and the body built before the change is applied, so a case alters the body
// while the pinned ticket keeps its original values.
TEST(DeviceEnrollmentRequest, ReaderRefusesWhatTheRulesRefuse) {
  for (const auto& c : requestCases()) {
    SCOPED_TRACE(c.name);
    auto ticket = signedDeviceEnrollmentTicket(c.ticket);
    Json body = requestBody(ticket, c.now);
    c.mutate(body);
    const std::string text = writeJson(body);
    if (c.message.empty()) {
      // An empty message marks the accepted side of a limit, so a rule that becomes too strict
      // fails here.
      EXPECT_NO_THROW(decodeText(text, ticket, c.now));
    } else {
      expectFormatError([&] { decodeText(text, ticket, c.now); }, c.message);
    }
  }
}

TEST(DeviceEnrollmentRequest, ChecksThePinnedTicketAndTheDevicesOwnSealingKey) {
  auto ticket = signedDeviceEnrollmentTicket();
  const std::string text = writeJson(requestBody(ticket));
  // Has the same values as the body's ticket but no signature, and an unsigned pin is refused
  // whatever the body holds.
  auto unsignedPin = DeviceEnrollmentTicket::fromJson(deviceEnrollmentTicketJson(), false);
  expectFormatError([&] { decodeText(text, unsignedPin); }, kChanged);
  // This pin is signed, so the refusal now comes from comparing the two tickets: their signatures
  // differ.
  auto otherPin = unsignedPin.withSignature(base64UrlEncodeUnpadded(Bytes(64, 9)));
  expectFormatError([&] { decodeText(text, otherPin); }, kChanged);

  // The body and the JWK agree with each other here; only the thumbprint that the caller expects
  // differs.
  expectFormatError([&] { decodeText(text, ticket, kNow, deviceEnrollmentDigest(bytesOf("k"))); }, kBinding);
  Json badJwk = generatorJwk();
  // The device's own key is checked before the one in the body and before the bindings, hence the
  // key message instead of the binding message.
  badJwk["crv"] = "P-384";
  expectFormatError([&] { decodeText(text, ticket, kNow, kThumbprint, badJwk); }, "P-256 public key is invalid.");
}

// Copies the shared members from the request, so the result is a valid counterpart to it. The
// order follows the list of factor keys, but requireFactorBody would accept another order too.
Json factorBody(const Json& request) {
  Json f = Json::object();
  f["version"] = "z7-key-authority-v1";
  f["action"] = "reserve_factor_lease";
  f["operation_id"] = kFactorOperationId;
  f["idempotency_key"] = kFactorIdempotencyKey;
  for (const char* key : {"owner_id", "device_id", "device_generation", "client_install_id", "generation"}) {
    f[key] = request[key];
  }
  f["purpose"] = "live-factor";
  for (const char* key :
       {"challenge_id", "challenge_nonce", "issued_at", "expires_at", "step_up_policy", "email_confirmed_at"}) {
    f[key] = request[key];
  }
  return f;
}

TEST(DeviceEnrollmentRequest, FactorBodyMustShareTheRequestsBindingAndTimes) {
  auto ticket = signedDeviceEnrollmentTicket();
  const Json body = requestBody(ticket);
  auto request = decodeText(writeJson(body), ticket);
  // Computes a matching digest, as decodeText does, so altered factor bodies reach the comparison.
  // The default ids are the ones factorBody writes.
  auto check = [&](const std::string& text, std::string_view idempotencyKey = kFactorIdempotencyKey,
                   std::string_view operationId = kFactorOperationId) {
    request.requireFactorBody(base64Of(text), deviceEnrollmentDigest(bytesOf(text)), idempotencyKey, operationId);
  };
  EXPECT_NO_THROW(check(writeJson(factorBody(body))));

  struct Case {
    std::string name;
    std::function<void(Json&)> mutate;
    std::string message;
  };
  // Added or removed members are caught by the key check, which runs before the values are
  // compared and has its own message. Wrong values all share one message, so the case name is what
  // tells them apart in a failure.
  std::vector<Case> cases = {
      {"extra member", [](Json& f) { f["mode"] = "execute"; }, kUnexpected},
      {"missing member", [](Json& f) { f.erase("purpose"); }, kUnexpected},
      {"other version", [](Json& f) { f["version"] = "z7-key-authority-v2"; }, kFactorDiffers},
      {"other action", [](Json& f) { f["action"] = "enroll_device"; }, kFactorDiffers},
      {"other purpose", [](Json& f) { f["purpose"] = "device-enrollment"; }, kFactorDiffers},
      {"another operation", [](Json& f) { f["operation_id"] = "0e000000-0000-4000-8000-0000000000ee"; },
       kFactorDiffers},
      {"another idempotency key", [](Json& f) { f["idempotency_key"] = "0e000000-0000-4000-8000-0000000000ee"; },
       kFactorDiffers},
      {"null confirmation as false", [](Json& f) { f["email_confirmed_at"] = false; }, kFactorDiffers},
      {"generation as a float", [](Json& f) { f["generation"] = 7.0; }, kFactorDiffers},
  };
  // Repeats the reader's list of shared members, so a member added there needs to be added here
  // too. The text "other" differs from the value of each one.
  for (const char* key :
       {"owner_id", "device_id", "device_generation", "client_install_id", "generation", "challenge_id",
        "challenge_nonce", "issued_at", "expires_at", "step_up_policy", "email_confirmed_at"}) {
    cases.push_back({std::string("another ") + key, [key](Json& f) { f[key] = "other"; }, kFactorDiffers});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from a fresh valid body, so changes do not carry over between cases.
    Json factor = factorBody(body);
    c.mutate(factor);
    expectFormatError([&] { check(writeJson(factor)); }, c.message);
  }

  const std::string text = writeJson(factorBody(body));
  // A space after the opening brace leaves the values equal but the text no longer compact. Unlike
  // the request body, a factor body has no separate message for this.
  expectFormatError([&] { check(std::string(text).insert(1, " ")); }, kFactorDiffers);
  std::string repeated = text;
  // Adds a second "purpose" with the same value. It is refused as an unexpected field even though
  // the two copies agree.
  repeated.insert(1, R"("purpose":"live-factor",)");
  expectFormatError([&] { check(repeated); }, kUnexpected);
  expectFormatError([&] { check("[]"); }, "Device enrollment object is invalid.");
  // The digest fits the text without the padding character, so the refusal comes from decoding.
  // The name in the message tells it apart from the same failure of the request body.
  expectFormatError(
      [&] {
        request.requireFactorBody(base64Of(text) + "=", deviceEnrollmentDigest(bytesOf(text)), kFactorIdempotencyKey,
                                  kFactorOperationId);
      },
      "factor body is invalid.");
  expectFormatError(
      [&] {
        request.requireFactorBody(base64Of(text), deviceEnrollmentDigest(bytesOf("x")), kFactorIdempotencyKey,
                                  kFactorOperationId);
      },
      "Compound factor body digest is invalid.");

  // The factor lease is its own Key Authority operation: it may not reuse the enrolment's ids.
  Json sameOperation = factorBody(body);
  // The id is changed both in the body and in the argument, so they still agree, and only the
  // comparison with the ticket's operation id can refuse.
  sameOperation["operation_id"] = kEnrollmentOperationId;
  expectFormatError([&] { check(writeJson(sameOperation), kFactorIdempotencyKey, kEnrollmentOperationId); },
                    kFactorDiffers);
  Json sameKey = factorBody(body);
  // The same check for the idempotency key, with the operation id left valid so that the two rules
  // are tested apart.
  sameKey["idempotency_key"] = kEnrollmentIdempotencyKey;
  expectFormatError([&] { check(writeJson(sameKey), kEnrollmentIdempotencyKey, kFactorOperationId); }, kFactorDiffers);
}

}  // namespace
}  // namespace zelvane
