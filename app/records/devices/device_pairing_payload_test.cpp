/*
 * Pins the two pairing records, the candidate request and the authorization package, to golden
 * JSON texts, round trips and tables of accepted and refused input. The helpers build one valid
 * request and one valid package from shared enrollment fixtures; their ids, key digest and
 * expiries have to agree, or the untouched records would already be refused. The reader tests turn
 * such a record into JSON, change one thing, encode it again without the record classes and
 * compare the exact failure message. The later tests take built records and move the clock, the
 * expiry or one identity field to find the borders of matching and expiry.
 */
#include "app/records/devices/device_pairing_payload.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/base64.h"
#include "app/core/errors.h"
#include "app/records/devices/device_enrollment_validation.h"
#include "app/records/devices/device_pairing_authorization_package.h"
#include "app/records/devices/device_pairing_candidate_request.h"
#include "tests/support/app_server/device_enrollment_fixtures.h"

namespace zelvane {
namespace {

using namespace zelvane::test;

// One message covers a missing, an additional and a repeated member, because the reader compares
// the whole key set of the version. The case name in the trace tells which of them failed.
constexpr const char* kUnexpectedField = "device pairing payload contains an unexpected field";
// Shared by each mismatch between a ticket and its package, including a ticket that has no
// signature or comes without the v2 capability.
constexpr const char* kTicketBinding = "Device pairing enrollment ticket binding is invalid.";
// 600 seconds after the package expiry of 1700000300, so with the default records the package is
// the one that ends first.
constexpr std::int64_t kRequestExpiry = 1700000900;
constexpr std::int64_t kPackageExpiry = kEnrollmentExpiresAt;  // the ticket's expiry
// A canonical lowercase UUID that differs from the fixture ids. It passes the form check, so a
// case that uses it can only fail where two ids are compared.
constexpr const char* kOtherId = "0e000000-0000-4000-8000-0000000000ee";

// Passes only if the call throws a FormatException with exactly this message. A call that returns,
// or that throws another standard exception, is recorded as a failure with the expected text, and
// the test goes on with its next case.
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

// Encodes any object without asking a record class, so a test can produce payloads that the
// constructors would refuse.
std::string payloadOf(const Json& object) { return encodeDevicePairingPayload(object); }
// Encodes raw text, which is needed for input that a parsed object cannot carry, such as a
// repeated member or bytes that are not UTF-8.
std::string payloadOfText(const std::string& text) { return base64UrlEncodeUnpadded(bytesOf(text)); }

// The continuation that turns a request into v3. Its installation id and key digest must equal
// those of candidateRequest(), since the request refuses an intent made for another installation
// or key.
DeviceRegistrationIntent pairedIntent() {
  DeviceRegistrationIntent intent;
  intent.userId = kEnrollmentOwnerId;
  intent.challengeId = kEnrollmentZ2ChallengeId;
  intent.deviceId = kEnrollmentTargetDeviceId;
  intent.generation = 1;
  intent.clientInstallId = kEnrollmentTargetInstallId;
  // The digest is taken over the decoded key bytes, not over their base64url text. The request
  // derives the same value from its own key, and the golden texts show it as "ELpo...bm0".
  intent.publicKeySha256Base64Url =
      deviceEnrollmentDigest(*base64UrlDecodeCanonical(enrollmentTargetSigningPublicKey()));
  intent.authorizingDeviceId = std::string(kEnrollmentAuthorizingDeviceId);
  intent.authorizingDeviceGeneration = kEnrollmentAuthorizingGeneration;
  return intent;
}

// Candidate options: client OS, Key Authority enrolment support, paired intent.
DevicePairingCandidateOptions options(std::optional<std::string> clientOs, bool keyAuthority = false,
                                      std::optional<DeviceRegistrationIntent> intent = std::nullopt) {
  // The options select the version written: neither flag nor intent gives v1, the flag gives v2,
  // and the flag with an intent gives v3. An intent without the flag is passed on unchanged here
  // and refused by the request constructor.
  DevicePairingCandidateOptions o;
  o.clientOs = std::move(clientOs);
  o.supportsKeyAuthorityEnrollment = keyAuthority;
  o.pairedRegistrationIntent = std::move(intent);
  return o;
}

// The valid request that the tests start from. The client type stays "desktop" whatever the
// options say, so passing {} gives a desktop request without a client OS. The constructor's
// FormatException passes through, which the expiry and intent tests rely on.
DevicePairingCandidateRequest candidateRequest(DevicePairingCandidateOptions candidateOptions = options("windows"),
                                               std::int64_t expiresAt = kRequestExpiry) {
  return DevicePairingCandidateRequest(std::string(kEnrollmentCandidateRequestId), enrollmentTargetSigningPublicKey(),
                                       std::string(kEnrollmentTargetInstallId), "desktop",
                                       UtcInstant::fromSeconds(expiresAt), std::move(candidateOptions));
}

// The v2 request that the package from packageFields() answers. Only the expiry can be varied, to
// place it before or after that of the package.
DevicePairingCandidateRequest keyAuthorityRequest(std::int64_t expiresAt = kRequestExpiry) {
  return candidateRequest(options("windows", true), expiresAt);
}

// The fields of a package that answers candidateRequest() when the argument is false and
// keyAuthorityRequest() when it is true: same request id, installation and key digest. They are
// returned as plain fields so that a test can break one of them before the package is built and
// checked.
DevicePairingAuthorizationPackage::Fields packageFields(bool keyAuthority = true) {
  DevicePairingAuthorizationPackage::Fields f;
  f.requestId = kEnrollmentCandidateRequestId;
  f.challengeId = kEnrollmentZ2ChallengeId;
  f.deviceId = kEnrollmentTargetDeviceId;
  f.deviceGeneration = 1;
  f.clientInstallId = kEnrollmentTargetInstallId;
  f.authorizingDeviceId = kEnrollmentAuthorizingDeviceId;
  f.authorizingDeviceGeneration = kEnrollmentAuthorizingGeneration;
  f.nonce = kEnrollmentNonce;
  f.expiresAt = UtcInstant::fromSeconds(kPackageExpiry);
  f.candidatePublicKeySha256 = deviceEnrollmentDigest(*base64UrlDecodeCanonical(enrollmentTargetSigningPublicKey()));
  f.otpRequired = true;
  // 64 bytes is the exact length the package demands; 63 are refused. Each three bytes of 0x77
  // become "d3d3", and the 64th byte stands alone and becomes "dw", which is how the golden
  // signature ends.
  f.authorizationSignature = base64UrlEncodeUnpadded(Bytes(64, 0x77));
  // The ticket and the flag go together: a ticket without the flag is refused, while the flag
  // without a ticket is allowed and written as null.
  if (keyAuthority) f.deviceEnrollmentTicket = signedDeviceEnrollmentTicket();
  f.supportsKeyAuthorityEnrollment = keyAuthority;
  return f;
}

// The exact v1 text, member order included. Other tests edit it as text: one inserts a member
// right after the opening brace and one replaces the expiry digits, so it has to begin with the
// brace and contain 1700000900 once.
constexpr const char* kGoldenRequestV1 =
    R"({"version":"zelvane-device-pairing-request-v1","purpose":"pair_device",)"
    R"("request_id":"0e000000-0000-4000-8000-000000000003",)"
    R"("candidate_public_key":"0EqyMnQrtKs6E2i9RhXk5tAiSrcaAWuvhSCjMsl3hzc",)"
    R"("client_install_id":"0e000000-0000-4000-8000-000000000008","client_type":"desktop","client_os":"windows",)"
    R"("expires_at":1700000900})";

// Compares written text rather than parsed objects, since two objects with the same members in
// another order could still compare equal while their payloads differ.
TEST(DevicePairingCandidateRequest, WritesGoldenPayloadsInMemberOrder) {
  auto v1 = candidateRequest();
  EXPECT_EQ(v1.version(), "zelvane-device-pairing-request-v1");
  EXPECT_EQ(writeJson(v1.toJson()), kGoldenRequestV1);
  // Computed independently: base64url of the UTF-8 text without padding.
  EXPECT_EQ(v1.encodedPayload(),
            "eyJ2ZXJzaW9uIjoiemVsdmFuZS1kZXZpY2UtcGFpcmluZy1yZXF1ZXN0LXYxIiwicHVycG9zZSI6InBhaXJfZGV2aWNlIiwicmVxdWVz"
            "dF9pZCI6IjBlMDAwMDAwLTAwMDAtNDAwMC04MDAwLTAwMDAwMDAwMDAwMyIsImNhbmRpZGF0ZV9wdWJsaWNfa2V5IjoiMEVxeU1uUXJ0"
            "S3M2RTJpOVJoWGs1dEFpU3JjYUFXdXZoU0NqTXNsM2h6YyIsImNsaWVudF9pbnN0YWxsX2lkIjoiMGUwMDAwMDAtMDAwMC00MDAwLTgw"
            "MDAtMDAwMDAwMDAwMDA4IiwiY2xpZW50X3R5cGUiOiJkZXNrdG9wIiwiY2xpZW50X29zIjoid2luZG93cyIsImV4cGlyZXNfYXQiOjE3"
            "MDAwMDA5MDB9");

  // v2 differs from v1 in the version and in the capability member that follows it directly; the
  // other members keep their order and values.
  auto v2 = keyAuthorityRequest();
  EXPECT_EQ(
      writeJson(v2.toJson()),
      R"({"version":"zelvane-device-pairing-request-v2","ka_enrollment_context":"z7-device-enrollment-context-v1",)"
      R"("purpose":"pair_device","request_id":"0e000000-0000-4000-8000-000000000003",)"
      R"("candidate_public_key":"0EqyMnQrtKs6E2i9RhXk5tAiSrcaAWuvhSCjMsl3hzc",)"
      R"("client_install_id":"0e000000-0000-4000-8000-000000000008","client_type":"desktop","client_os":"windows",)"
      R"("expires_at":1700000900})");

  // v3 places the whole intent after the capability member. Its client_install_id and
  // public_key_sha256 repeat what the outer request states, and the constructor holds the two
  // against each other.
  auto v3 = candidateRequest(options("windows", true, pairedIntent()));
  EXPECT_EQ(
      writeJson(v3.toJson()),
      R"({"version":"zelvane-device-pairing-request-v3","ka_enrollment_context":"z7-device-enrollment-context-v1",)"
      R"("paired_registration_intent":{"version":"z2-paired-registration-intent-v1",)"
      R"("user_id":"0e000000-0000-4000-8000-000000000004","challenge_id":"0e000000-0000-4000-8000-000000000009",)"
      R"("device_id":"0e000000-0000-4000-8000-000000000007","generation":1,)"
      R"("client_install_id":"0e000000-0000-4000-8000-000000000008",)"
      R"("public_key_sha256":"ELpoLIrRNROXHotWiBqri9cCu4B3luyoGTLHNalNbm0",)"
      R"("authorizing_device_id":"0e000000-0000-4000-8000-000000000005","authorizing_device_generation":2},)"
      R"("purpose":"pair_device","request_id":"0e000000-0000-4000-8000-000000000003",)"
      R"("candidate_public_key":"0EqyMnQrtKs6E2i9RhXk5tAiSrcaAWuvhSCjMsl3hzc",)"
      R"("client_install_id":"0e000000-0000-4000-8000-000000000008","client_type":"desktop","client_os":"windows",)"
      R"("expires_at":1700000900})");

  // Without a client OS the member is left out.
  auto android = candidateRequest({}, kRequestExpiry);
  EXPECT_FALSE(android.toJson().contains("client_os"));
}

// Decoding must restore the request, and encoding the result must give the same payload again. The
// second check also catches a difference in the written form that the equality operator might not
// look at.
TEST(DevicePairingCandidateRequest, RoundTripsEveryVersion) {
  // v1 with and without a client OS, then v2 and v3. The last one uses "macos", so both desktop
  // systems that the reader accepts pass through here.
  const std::vector<DevicePairingCandidateRequest> requests = {
      candidateRequest(),
      candidateRequest({}),
      keyAuthorityRequest(),
      candidateRequest(options("macos", true, pairedIntent())),
  };
  for (const auto& request : requests) {
    SCOPED_TRACE(writeJson(request.toJson()));
    auto decoded = DevicePairingCandidateRequest::decode(request.encodedPayload());
    EXPECT_EQ(decoded, request);
    EXPECT_EQ(decoded.encodedPayload(), request.encodedPayload());
  }
}

// White space is put inside the payload as well as around it, so trimming the ends would not be
// enough to pass.
TEST(DevicePairingCandidateRequest, PastedWhiteSpaceIsIgnored) {
  const std::string payload = keyAuthorityRequest().encodedPayload();
  std::string pasted;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    pasted += payload[i];
    // Breaks after each 40 characters and alternates the kind: after index 39 come space, tab and
    // no-break space, after index 79 comes CR LF, after index 119 the first kind again. The
    // no-break space is two bytes in UTF-8, so white space cannot be removed by looking at single
    // ASCII bytes only.
    if (i % 40 == 39) pasted += (i % 80 == 79) ? "\r\n" : " \t\xc2\xa0";  // CR LF, space, tab, no-break space
  }
  EXPECT_EQ(DevicePairingCandidateRequest::decode("\n  " + pasted + "\n"), keyAuthorityRequest());
}

// Covers the layers below the record rules: the alphabet and padding, the length, the UTF-8 and
// JSON parse, and the demand for an object without repeated members.
TEST(DevicePairingCandidateRequest, PayloadsThatAreNotCompactJsonObjectsAreRefused) {
  const std::string payload = candidateRequest().encodedPayload();
  // Spare bits exist only when the byte count is no multiple of 3. The golden text has 321 bytes,
  // which is 107 times 3, so one space is added; JSON allows it after the closing brace. The 322
  // bytes then end in a group of two characters.
  std::string strayBits =
      payloadOfText(std::string(kGoldenRequestV1) + (std::string(kGoldenRequestV1).size() % 3 == 0 ? " " : ""));
  {
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // A character's place in the alphabet is its 6-bit value, so XOR with 1 flips the lowest bit,
    // which is a spare one in a final short group. The added space ends the payload in "IA"; index
    // 0 becomes 1 and the ending turns into "IB", with the decoded bytes unchanged.
    strayBits.back() = kAlphabet[kAlphabet.find(strayBits.back()) ^ 1];
  }
  // Spare bits in the transport encoding are tolerated.
  EXPECT_EQ(DevicePairingCandidateRequest::decode(strayBits), candidateRequest());

  struct Case {
    const char* name;
    std::string payload;
    std::string message;
  };
  std::string repeated = kGoldenRequestV1;
  // The second "purpose" has the same value as the first, so the refusal is about the repetition
  // and not about a conflict. A parser that silently keeps one of the two would let this payload
  // through.
  repeated.insert(1, R"("purpose":"pair_device",)");
  // Wrong characters and padding get the message about base64url, whereas a well-formed alphabet
  // with an impossible length, such as the single "A", is reported as invalid, like text that is
  // no JSON. White space alone counts as empty because it is removed before the check.
  const std::vector<Case> cases = {
      {"empty", "", "device pairing payload is required"},
      {"only white space", " \n\t ", "device pairing payload is required"},
      {"padding", payloadOfText(std::string(kGoldenRequestV1) + " ") + "=",
       "device pairing payload must be unpadded base64url"},
      {"standard alphabet", payload.substr(0, 10) + "+" + payload.substr(11),
       "device pairing payload must be unpadded base64url"},
      {"impossible length", "A", "device pairing payload is invalid"},
      {"no JSON", payloadOfText("pairing"), "device pairing payload is invalid"},
      {"not UTF-8", payloadOfText("{\"version\":\"\xff\"}"), "device pairing payload is invalid"},
      {"array", payloadOfText("[1,2]"), "device pairing payload must be an object"},
      {"repeated member", payloadOfText(repeated), kUnexpectedField},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectFormatError([&] { DevicePairingCandidateRequest::decode(c.payload); }, c.message);
  }
}

// Each case changes a request that is accepted as it stands, so the expected message belongs to
// the rule that the change breaks.
TEST(DevicePairingCandidateRequest, ReaderRefusesWhatTheRulesRefuse) {
  struct Case {
    std::string name;
    std::function<void(Json&)> mutate;
    std::string message;  // empty: accepted
    // Selects the v3 request as the starting point instead of v1, except for names that begin with
    // "v2"; see the loop below.
    bool v3 = false;
  };
  // Adds the member or replaces its value. Key and value are captured by copy because the returned
  // function runs after this call has ended.
  auto set = [](const char* key, Json value) { return [key, value](Json& r) { r[key] = value; }; };
  // Neighbouring cases mark where one rule ends. A key of 42 "A" and a "B" has the length of 32
  // bytes but a spare bit set, and gets the 32-byte message; 41 characters can encode no whole
  // number of bytes and get the other one. For the expiry, 8640000000000 is accepted and
  // 8640000000001 refused. A float is refused even when its value is whole, as with 1700000900.0.
  const std::vector<Case> cases = {
      {"extra member", set("device_name", "laptop"), kUnexpectedField},
      {"missing member", [](Json& r) { r.erase("request_id"); }, kUnexpectedField},
      {"v1 with the capability member", set("ka_enrollment_context", "z7-device-enrollment-context-v1"),
       kUnexpectedField},
      {"v2 without the capability member", [](Json& r) { r.erase("ka_enrollment_context"); }, kUnexpectedField, true},
      {"v2 with another capability", set("ka_enrollment_context", "z7-device-enrollment-context-v2"),
       "Device pairing KA capability is invalid.", true},
      {"unknown version", set("version", "zelvane-device-pairing-request-v4"), "invalid device pairing version"},
      {"version as a number", set("version", 1), "invalid device pairing version"},
      {"other purpose", set("purpose", "rebind"), "invalid device pairing purpose"},
      {"request id with a leading space", set("request_id", " 0e000000-0000-4000-8000-000000000003"),
       "request_id is required"},
      {"request id as a number", set("request_id", 3), "request_id is required"},
      {"request id in upper case", set("request_id", "0E000000-0000-4000-8000-000000000003"),
       "request_id must be a canonical lowercase UUID"},
      {"request id of any UUID version", set("request_id", "0e000000-0000-0000-0000-000000000003"), ""},
      {"candidate key of 31 bytes", set("candidate_public_key", base64UrlEncodeUnpadded(Bytes(31, 1))),
       "candidate_public_key must encode exactly 32 bytes"},
      {"candidate key with stray bits", set("candidate_public_key", std::string(42, 'A') + "B"),
       "candidate_public_key must encode exactly 32 bytes"},
      {"candidate key of impossible length", set("candidate_public_key", std::string(41, 'A')),
       "candidate_public_key must be valid base64url"},
      {"candidate key padded", set("candidate_public_key", enrollmentTargetSigningPublicKey() + "="),
       "candidate_public_key must be canonical unpadded base64url"},
      {"install id in upper case", set("client_install_id", "0E000000-0000-4000-8000-000000000008"),
       "client_install_id must be a canonical lowercase UUID"},
      {"unknown client type", set("client_type", "windows"), "client_type is not supported"},
      {"desktop on linux", set("client_os", "linux"), "client_os is not supported"},
      {"desktop on macos", set("client_os", "macos"), ""},
      {"android with an OS", set("client_type", "android"), "client_os is not supported"},
      {"desktop without an OS", [](Json& r) { r.erase("client_os"); }, ""},
      {"empty OS", set("client_os", ""), "client_os is required"},
      {"expiry zero", set("expires_at", 0), "expires_at must be positive"},
      {"expiry negative", set("expires_at", -5), "expires_at must be positive"},
      {"latest expiry", set("expires_at", kDevicePairingMaxExpirySeconds), ""},
      {"one second later", set("expires_at", kDevicePairingMaxExpirySeconds + 1),
       "expires_at is outside the supported range"},
      {"far later", set("expires_at", std::int64_t{1} << 62), "expires_at is outside the supported range"},
      {"expiry as text", set("expires_at", "1700000900"), "expires_at must be an integer"},
      {"expiry as a float", set("expires_at", 1700000900.0), "expires_at must be an integer"},
      {"intent is no object", set("paired_registration_intent", "intent"), "Pairing continuation is invalid.", true},
      {"intent of another version",
       [](Json& r) { r["paired_registration_intent"]["version"] = "z2-paired-registration-intent-v2"; },
       "Unsupported registration intent version.", true},
      {"initial intent",
       [](Json& r) {
         // Removing the two authorizing members along with the version change leaves an intent
         // that is valid as an initial one. The refusal then comes from the request, which takes
         // only a paired intent, and not from the intent's own reader.
         Json& intent = r["paired_registration_intent"];
         intent["version"] = "z2-initial-registration-intent-v1";
         intent.erase("authorizing_device_id");
         intent.erase("authorizing_device_generation");
       },
       "Pairing continuation does not match the candidate.", true},
      {"intent for another installation",
       [](Json& r) { r["paired_registration_intent"]["client_install_id"] = kOtherId; },
       "Pairing continuation does not match the candidate.", true},
      {"intent for another key",
       [](Json& r) { r["paired_registration_intent"]["public_key_sha256"] = enrollmentAuthorizingSigningKeySha256(); },
       "Pairing continuation does not match the candidate.", true},
  };
  // Both starting objects are built once and copied for each case, so a change cannot leak into
  // the next one.
  const Json v1 = candidateRequest().toJson();
  const Json v3 = candidateRequest(options("windows", true, pairedIntent())).toJson();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json request = c.v3 ? v3 : v1;
    // rfind at position 0 is a test for a prefix, so the case name decides the starting object
    // here. "v2 without the capability member" with the flag set starts from v2; renamed without
    // that prefix it would start from v3 and test something else.
    if (c.v3 && c.name.rfind("v2", 0) == 0) {
      request = keyAuthorityRequest().toJson();
    }
    c.mutate(request);
    if (c.message.empty()) {
      EXPECT_NO_THROW(DevicePairingCandidateRequest::decode(payloadOf(request)));
    } else {
      expectFormatError([&] { DevicePairingCandidateRequest::decode(payloadOf(request)); }, c.message);
    }
  }
  // A huge integer that no signed 64-bit value holds is no integer of the record.
  std::string huge = kGoldenRequestV1;
  // The digits are 2^64 - 1. Cast to a signed 64-bit value they would become -1 and give
  // "expires_at must be positive", so the message expected here shows that the range is checked
  // before any conversion.
  huge.replace(huge.find("1700000900"), 10, "18446744073709551615");
  expectFormatError([&] { DevicePairingCandidateRequest::decode(payloadOfText(huge)); },
                    "expires_at must be an integer");
}

// Builds requests directly, where the expiry is an instant with a fraction and not yet the whole
// number that the wire form carries.
TEST(DevicePairingCandidateRequest, ConstructorKeepsWholeSecondsAndChecksTheIntent) {
  auto request = DevicePairingCandidateRequest(
      std::string(kEnrollmentCandidateRequestId), enrollmentTargetSigningPublicKey(),
      std::string(kEnrollmentTargetInstallId), "ios", UtcInstant::fromSeconds(kRequestExpiry) + Duration(999999));
  // The fraction is dropped, not rounded, even just below the next second. Without the cut a
  // decoded request would not equal the one that was encoded, as the payload holds whole seconds
  // only.
  EXPECT_EQ(request.expiresAt(), UtcInstant::fromSeconds(kRequestExpiry));
  EXPECT_EQ(request.toJson()["expires_at"], kRequestExpiry);
  EXPECT_EQ(request.candidatePublicKeySha256(), "ELpoLIrRNROXHotWiBqri9cCu4B3luyoGTLHNalNbm0");

  expectFormatError([] { candidateRequest({}, 0); }, "expires_at must be positive");
  // 999999 microseconds is a positive instant but becomes 0 when cut to whole seconds, so the
  // check for a positive expiry has to come after the cut.
  expectFormatError(
      [] {
        DevicePairingCandidateRequest(std::string(kEnrollmentCandidateRequestId), enrollmentTargetSigningPublicKey(),
                                      std::string(kEnrollmentTargetInstallId), "ios",
                                      UtcInstant::fromMicroseconds(999999));
      },
      "expires_at must be positive");
  // A continuation without Key Authority enrolment cannot be a pairing continuation.
  expectFormatError([] { candidateRequest(options(std::nullopt, false, pairedIntent())); },
                    "Pairing continuation does not match the candidate.");
}

// The expiry second itself already counts as expired: one step before it the request is still
// usable, at it no longer.
TEST(DevicePairingCandidateRequest, IsExpiredFromTheSecondOfItsExpiry) {
  auto request = candidateRequest();
  EXPECT_FALSE(request.isExpired(UtcInstant::fromSeconds(kRequestExpiry) - Duration(1)));
  EXPECT_TRUE(request.isExpired(UtcInstant::fromSeconds(kRequestExpiry)));
}

// The exact v1 text of packageFields(false). It has neither a capability nor a ticket member;
// those two belong to the v2 key set.
constexpr const char* kGoldenPackageV1 =
    R"({"version":"zelvane-device-pairing-authorization-v1","purpose":"pair_device","audience":"zelvane-api",)"
    R"("request_id":"0e000000-0000-4000-8000-000000000003","challenge_id":"0e000000-0000-4000-8000-000000000009",)"
    R"("device_id":"0e000000-0000-4000-8000-000000000007","device_generation":1,)"
    R"("client_install_id":"0e000000-0000-4000-8000-000000000008",)"
    R"("authorizing_device_id":"0e000000-0000-4000-8000-000000000005","authorizing_device_generation":2,)"
    R"("nonce":"0e000000-0000-4000-8000-00000000000a","expires_at":1700000300,)"
    R"("candidate_public_key_sha256":"ELpoLIrRNROXHotWiBqri9cCu4B3luyoGTLHNalNbm0","otp_required":true,)"
    R"("authorization_signature":"d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3dw"})";

// v1 is compared as complete text. For v2 the member order and the nested ticket are compared
// separately.
TEST(DevicePairingAuthorizationPackage, WritesGoldenPayloadsAndRoundTrips) {
  DevicePairingAuthorizationPackage v1(packageFields(false));
  EXPECT_EQ(v1.version(), "zelvane-device-pairing-authorization-v1");
  EXPECT_EQ(writeJson(v1.toJson()), kGoldenPackageV1);

  DevicePairingAuthorizationPackage v2(packageFields(true));
  std::vector<std::string> keys;
  // Kept in a local so that the object outlives the loop, because items() is a view of it and
  // holds no copy.
  const Json v2Json = v2.toJson();
  for (const auto& member : v2Json.items()) keys.push_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "ka_enrollment_context", "device_enrollment_ticket", "purpose",
                                            "audience", "request_id", "challenge_id", "device_id", "device_generation",
                                            "client_install_id", "authorizing_device_id",
                                            "authorizing_device_generation", "nonce", "expires_at",
                                            "candidate_public_key_sha256", "otp_required", "authorization_signature"}));
  EXPECT_EQ(writeJson(v2.toJson()["device_enrollment_ticket"]), writeJson(signedDeviceEnrollmentTicket().toJson()));

  auto noTicketFields = packageFields(true);
  // Only the ticket is removed and the v2 flag stays, which gives the one allowed form of v2
  // without a ticket.
  noTicketFields.deviceEnrollmentTicket.reset();
  DevicePairingAuthorizationPackage v2WithoutTicket(noTicketFields);
  // The member is written as null and not left out: the v2 key set requires it, and a payload
  // without it is refused as having an unexpected field set.
  EXPECT_TRUE(v2WithoutTicket.toJson()["device_enrollment_ticket"].is_null());

  for (const auto& package : {v1, v2, v2WithoutTicket}) {
    SCOPED_TRACE(package.version());
    auto decoded = DevicePairingAuthorizationPackage::decode(package.encodedPayload());
    EXPECT_EQ(decoded, package);
    EXPECT_EQ(decoded.encodedPayload(), package.encodedPayload());
  }
}

// Covers the wire types, the rules of the package itself and the binding of the ticket, with the
// same method as the request test. Here a plain flag selects the starting object and names have no
// influence.
TEST(DevicePairingAuthorizationPackage, ReaderRefusesWhatTheRulesRefuse) {
  struct Case {
    std::string name;
    std::function<void(Json&)> mutate;
    std::string message;  // empty: accepted
    bool v2 = false;
  };
  auto set = [](const char* key, Json value) { return [key, value](Json& p) { p[key] = value; }; };
  // Changes one member of the ticket and signs it again before putting it into the package. The
  // ticket is therefore valid on its own, and a refusal can only come from comparing it with the
  // package.
  auto ticketWith = [](const char* key, Json value) {
    return [key, value](Json& p) {
      Json ticket = deviceEnrollmentTicketJson();
      ticket[key] = value;
      p["device_enrollment_ticket"] = signedDeviceEnrollmentTicket(ticket).toJson();
    };
  };
  // The ticket may end with the package but not after it: both at 1700000300 is accepted, a ticket
  // at 1700000301 is refused. A null ticket is accepted in v2, while in v1 the member itself is
  // refused even when null.
  const std::vector<Case> cases = {
      {"extra member", set("ticket", nullptr), kUnexpectedField},
      {"v1 with a ticket member", set("device_enrollment_ticket", nullptr), kUnexpectedField},
      {"v2 without the ticket member", [](Json& p) { p.erase("device_enrollment_ticket"); }, kUnexpectedField, true},
      {"v2 with another context", set("ka_enrollment_context", "z7-device-enrollment-context-v0"),
       "Device pairing KA context version is invalid.", true},
      {"unknown version", set("version", "zelvane-device-pairing-authorization-v3"), "invalid device pairing version"},
      {"other purpose", set("purpose", "rebind"), "invalid device pairing purpose"},
      {"other audience", set("audience", "zelvane-key-authority"), "invalid device pairing audience"},
      {"empty challenge id", set("challenge_id", ""), "challenge_id is required"},
      {"device generation as text", set("device_generation", "1"), "device_generation must be an integer"},
      {"authorizing generation as a float", set("authorizing_device_generation", 2.0),
       "authorizing_device_generation must be an integer"},
      {"nonce with a trailing space", set("nonce", std::string(kEnrollmentNonce) + " "), "nonce is required"},
      {"expiry beyond the range", set("expires_at", kDevicePairingMaxExpirySeconds + 1),
       "expires_at is outside the supported range"},
      {"code flag as text", set("otp_required", "true"), "otp_required must be a boolean"},
      {"signature as a number", set("authorization_signature", 7), "authorization_signature is required"},
      {"null ticket", set("device_enrollment_ticket", nullptr), "", true},
      {"ticket is no object", set("device_enrollment_ticket", "ticket"), "Device enrollment object is invalid.", true},
      {"unsigned ticket", set("device_enrollment_ticket", deviceEnrollmentTicketJson()),
       "Device enrollment contains unexpected fields.", true},
      {"ticket breaking its rules", [](Json& p) { p["device_enrollment_ticket"]["nonce"] = "n"; }, "nonce is invalid.",
       true},
      // Construction rules.
      {"request id in upper case", set("request_id", "0E000000-0000-4000-8000-000000000003"),
       "request_id must be a canonical lowercase UUID"},
      {"device generation 2", set("device_generation", 2), "device_generation must be 1 for pair_device"},
      {"authorizing device is the new device", set("authorizing_device_id", std::string(kEnrollmentTargetDeviceId)),
       "authorizing_device_id must differ from device_id"},
      {"authorizing generation 0", set("authorizing_device_generation", 0),
       "authorizing_device_generation must be positive"},
      {"nonce equal to the challenge", set("nonce", std::string(kEnrollmentZ2ChallengeId)),
       "challenge_id and nonce must differ"},
      {"candidate digest of 31 bytes", set("candidate_public_key_sha256", base64UrlEncodeUnpadded(Bytes(31, 1))),
       "candidate_public_key_sha256 must encode exactly 32 bytes"},
      {"signature of 63 bytes", set("authorization_signature", base64UrlEncodeUnpadded(Bytes(63, 1))),
       "authorization_signature must encode exactly 64 bytes"},
      // The ticket must answer exactly this pairing.
      {"ticket of a completing device", ticketWith("z2_mode", "key_authority"), kTicketBinding, true},
      {"ticket for another request", ticketWith("candidate_request_id", kOtherId), kTicketBinding, true},
      {"ticket for another device", ticketWith("target_device_id", kOtherId), kTicketBinding, true},
      {"ticket for another installation", ticketWith("target_client_install_id", kOtherId), kTicketBinding, true},
      {"ticket by another device", ticketWith("authorizing_device_id", kOtherId), kTicketBinding, true},
      {"ticket by another generation", ticketWith("authorizing_device_generation", 3), kTicketBinding, true},
      {"ticket from another challenge", ticketWith("source_z2_challenge_id", kOtherId), kTicketBinding, true},
      {"ticket for another key",
       [](Json& p) {
         // The ticket names another target key than the one whose digest the package states, and
         // is signed after the change. Id, installation and generations still agree, so only the
         // comparison of the keys can refuse it.
         Json ticket = deviceEnrollmentTicketJson();
         setEnrollmentTargetKey(ticket, enrollmentTargetSigningPublicKey(0x33));
         p["device_enrollment_ticket"] = signedDeviceEnrollmentTicket(ticket).toJson();
       },
       kTicketBinding, true},
      {"ticket outliving the package by one second", ticketWith("expires_at", kPackageExpiry + 1), kTicketBinding,
       true},
      {"ticket ending with the package", ticketWith("expires_at", kPackageExpiry), "", true},
  };
  const Json v1 = DevicePairingAuthorizationPackage(packageFields(false)).toJson();
  const Json v2 = DevicePairingAuthorizationPackage(packageFields(true)).toJson();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case; the change is applied to the JSON and reaches the package rules
    // only through decode.
    Json package = c.v2 ? v2 : v1;
    c.mutate(package);
    if (c.message.empty()) {
      EXPECT_NO_THROW(DevicePairingAuthorizationPackage::decode(payloadOf(package)));
    } else {
      expectFormatError([&] { DevicePairingAuthorizationPackage::decode(payloadOf(package)); }, c.message);
    }
  }

  // Built locally, a ticket needs the v2 capability and its signature.
  auto withoutCapability = packageFields(true);
  // The ticket stays in place while the flag is cleared. A payload cannot express this, since v1
  // has no ticket member, so the rule can only be reached through the constructor.
  withoutCapability.supportsKeyAuthorityEnrollment = false;
  // The cast to void is needed: without it the statement would be read as the declaration of a new
  // variable named withoutCapability, and the fields would never be passed to the constructor.
  expectFormatError([&] { (void)DevicePairingAuthorizationPackage(withoutCapability); }, kTicketBinding);
  auto unsignedTicket = packageFields(true);
  // With false the ticket is read without a signature. The package reader would refuse such a
  // ticket as having unexpected fields, so here again only the constructor can meet it.
  unsignedTicket.deviceEnrollmentTicket = DeviceEnrollmentTicket::fromJson(deviceEnrollmentTicketJson(), false);
  expectFormatError([&] { (void)DevicePairingAuthorizationPackage(unsignedTicket); }, kTicketBinding);
}

// requireCandidateMatch returns nothing and reports a mismatch by throwing. Package and request
// must agree on the capability, the request id, the installation and the key, and neither may have
// expired.
TEST(DevicePairingAuthorizationPackage, MatchesOnlyItsOwnUnexpiredCandidateRequest) {
  const DevicePairingAuthorizationPackage v2(packageFields(true));
  const DevicePairingAuthorizationPackage v1(packageFields(false));
  // Ten seconds after the ticket was issued, before both default expiries, so that the cases about
  // identity and capability are not refused for time.
  const UtcInstant now = UtcInstant::fromSeconds(kEnrollmentIssuedAt + 10);
  EXPECT_NO_THROW(v2.requireCandidateMatch(keyAuthorityRequest(), now));
  EXPECT_NO_THROW(v1.requireCandidateMatch(candidateRequest(), now));

  // Builds requests with the v2 capability, like the package they are held against. Otherwise the
  // capability message would hide the mismatch of id, installation or key.
  auto otherRequest = [](std::string requestId, std::string key, std::string install) {
    return DevicePairingCandidateRequest(std::move(requestId), std::move(key), std::move(install), "desktop",
                                         UtcInstant::fromSeconds(kRequestExpiry), options("windows", true));
  };
  struct Case {
    const char* name;
    // Points at one of the two packages above, which outlive the table.
    const DevicePairingAuthorizationPackage* package;
    DevicePairingCandidateRequest request;
    UtcInstant now;
    std::string message;
  };
  // The capability has to match in both directions: a v1 package cannot answer a v2 request, nor
  // the reverse. Each expiry is tested at its own second with the other record still valid; at
  // 1700000300 the package has ended while the request runs until 1700000900.
  const std::vector<Case> cases = {
      {"v1 package for a request with enrolment", &v1, keyAuthorityRequest(), now,
       "Device pairing capability downgrade is invalid."},
      {"v2 package for a request without enrolment", &v2, candidateRequest(), now,
       "Device pairing capability downgrade is invalid."},
      {"request at its expiry second", &v2, keyAuthorityRequest(kEnrollmentIssuedAt + 10), now,
       "candidate request is expired"},
      {"package at its expiry second", &v2, keyAuthorityRequest(), UtcInstant::fromSeconds(kPackageExpiry),
       "authorization package is expired"},
      {"another request id", &v2,
       otherRequest(kOtherId, enrollmentTargetSigningPublicKey(), std::string(kEnrollmentTargetInstallId)), now,
       "authorization package does not match the candidate request"},
      {"another installation", &v2,
       otherRequest(std::string(kEnrollmentCandidateRequestId), enrollmentTargetSigningPublicKey(), kOtherId), now,
       "authorization package does not match the candidate request"},
      {"another candidate key", &v2,
       otherRequest(std::string(kEnrollmentCandidateRequestId), enrollmentTargetSigningPublicKey(0x33),
                    std::string(kEnrollmentTargetInstallId)),
       now, "authorization package does not match the candidate request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectFormatError([&] { c.package->requireCandidateMatch(c.request, c.now); }, c.message);
  }
}

// The earlier of the two expiries wins, and without a request the package's own expiry stands.
// With the package at 1700000300, a request ending at 1700000295 moves the limit to 1700000295,
// and one ending at 1700000305 leaves it at 1700000300.
TEST(DevicePairingAuthorizationPackage, CompletableUntilTheEarlierExpiry) {
  const DevicePairingAuthorizationPackage package(packageFields(true));
  EXPECT_EQ(package.completableUntil(std::nullopt), UtcInstant::fromSeconds(kPackageExpiry));
  EXPECT_EQ(package.completableUntil(keyAuthorityRequest(kPackageExpiry - 5)),
            UtcInstant::fromSeconds(kPackageExpiry - 5));
  EXPECT_EQ(package.completableUntil(keyAuthorityRequest(kPackageExpiry + 5)), UtcInstant::fromSeconds(kPackageExpiry));
  // The same border as for the request: the package is still valid one step before its expiry and
  // expired at that instant.
  EXPECT_FALSE(package.isExpired(UtcInstant::fromSeconds(kPackageExpiry) - Duration(1)));
  EXPECT_TRUE(package.isExpired(UtcInstant::fromSeconds(kPackageExpiry)));
}

}  // namespace
}  // namespace zelvane
