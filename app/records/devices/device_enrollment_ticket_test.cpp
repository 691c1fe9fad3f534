/*
 * Pins the exact bytes that enrollment tickets produce and the exact message each refused input
 * gives. Fixture helpers supply a valid ticket, unsigned or signed; golden texts fix its
 * transcript, JSON form and digests, and the table-driven tests change a fresh valid object and
 * expect one particular error. Since messages are compared in full, the tables also fix the order
 * in which the reader runs its checks. The later tests cover the context envelope, the P-256 JWK
 * helpers and the JSON parser's handling of repeated names.
 */
#include "app/records/devices/device_enrollment_ticket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "app/core/base64.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/crypto/p256.h"
#include "app/core/errors.h"
#include "app/core/hex.h"
#include "app/records/devices/device_enrollment_validation.h"
#include "tests/support/app_server/device_enrollment_fixtures.h"

namespace zelvane {
namespace {

using namespace zelvane::test;

// These texts repeat the thrown messages word for word; rewording one in the reader means changing
// it here too.
constexpr const char* kUnexpected = "Device enrollment contains unexpected fields.";
constexpr const char* kProtocol = "Device enrollment ticket protocol is invalid.";
constexpr const char* kIdentities = "Device enrollment identities are invalid.";
constexpr const char* kLifetime = "Device enrollment ticket lifetime is invalid.";

// Passes only if the call throws FormatException with exactly this message. A normal return and
// another exception type are reported as different failures, so a wrong kind of error cannot pass
// as a refusal.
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

// The text with the lowest bit of its last base64url character flipped: it
// still decodes, but a spare bit is set (or a data bit changes).
std::string withStrayBit(const std::string& text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out = text;
  // Flipping the lowest bit swaps neighbours in the alphabet: a digest ending in "Y" (index 24)
  // then ends in "Z" (25). 32 bytes fill 43 characters with two bits left over, so for such values
  // the flipped bit carries no data. The text must not be empty, and its last character must be in
  // the alphabet.
  out.back() = kAlphabet[kAlphabet.find(out.back()) ^ 1];
  return out;
}

// Well-formed base64url of a chosen size, so that a refusal can only come from the length: 31
// bytes give 42 characters, 32 give 43, 33 give 44 and 64 give 86.
std::string base64OfLength(std::size_t bytes) { return base64UrlEncodeUnpadded(Bytes(bytes, 0x5a)); }

// Written out in full and not built from the field table, so a change of label, order or header in
// the code shows up as a difference. It has five header lines and 21 field lines; the version, the
// raw target key and the signature have none.
constexpr const char* kGoldenTranscript =
    "zelvane.z7.device-enrollment-authorization.ed25519.v1\n"
    "encoding:utf8-lf-fixed-v1\n"
    "audience:zelvane-key-authority\n"
    "action:enroll_device\n"
    "purpose:device-enrollment\n"
    "operation:0e000000-0000-4000-8000-000000000001\n"
    "idempotency:0e000000-0000-4000-8000-000000000002\n"
    "request:0e000000-0000-4000-8000-000000000003\n"
    "owner:0e000000-0000-4000-8000-000000000004\n"
    "authority-generation:7\n"
    "authorizing-device:0e000000-0000-4000-8000-000000000005\n"
    "authorizing-device-generation:2\n"
    "authorizing-client-install:0e000000-0000-4000-8000-000000000006\n"
    "authorizing-signing-key-sha256:EyW4UMKHGRbq4gPw78PImH9k5ePNsnZ55tH6l4CDV-Y\n"
    "target-device:0e000000-0000-4000-8000-000000000007\n"
    "target-device-generation:1\n"
    "target-client-install:0e000000-0000-4000-8000-000000000008\n"
    "target-signing-key-sha256:ELpoLIrRNROXHotWiBqri9cCu4B3luyoGTLHNalNbm0\n"
    "recipient-selection:first-p256-bound-by-target-ed25519\n"
    "z2-mode:pair_device\n"
    "z2-challenge:0e000000-0000-4000-8000-000000000009\n"
    "z2-transcript-sha256:cWuXA7l5vdWx0XmuuF8vYRehiHX8SAMzI8ybK9bztHY\n"
    "step-up-policy:mfa-aal2\n"
    "nonce:0e000000-0000-4000-8000-00000000000a\n"
    "issued-at:1700000000\n"
    "expires-at:1700000300\n";

// The canonical member order as compact JSON, with integers unquoted. The closing brace must stay
// the last character, because the signed form is made by cutting it off and appending one member.
constexpr const char* kGoldenUnsignedJson =
    R"({"version":"z7-device-enrollment-authorization-v1","operation_id":"0e000000-0000-4000-8000-000000000001",)"
    R"("idempotency_key":"0e000000-0000-4000-8000-000000000002","candidate_request_id":"0e000000-0000-4000-8000-000000000003",)"
    R"("owner_id":"0e000000-0000-4000-8000-000000000004","expected_current_generation":7,)"
    R"("authorizing_device_id":"0e000000-0000-4000-8000-000000000005","authorizing_device_generation":2,)"
    R"("authorizing_client_install_id":"0e000000-0000-4000-8000-000000000006",)"
    R"("authorizing_signing_key_sha256":"EyW4UMKHGRbq4gPw78PImH9k5ePNsnZ55tH6l4CDV-Y",)"
    R"("target_device_id":"0e000000-0000-4000-8000-000000000007","target_device_generation":1,)"
    R"("target_client_install_id":"0e000000-0000-4000-8000-000000000008",)"
    R"("target_signing_public_key":"0EqyMnQrtKs6E2i9RhXk5tAiSrcaAWuvhSCjMsl3hzc",)"
    R"("target_signing_key_sha256":"ELpoLIrRNROXHotWiBqri9cCu4B3luyoGTLHNalNbm0",)"
    R"("recipient_selection":"first-p256-bound-by-target-ed25519","z2_mode":"pair_device",)"
    R"("source_z2_challenge_id":"0e000000-0000-4000-8000-000000000009",)"
    R"("z2_transcript_sha256":"cWuXA7l5vdWx0XmuuF8vYRehiHX8SAMzI8ybK9bztHY","step_up_policy":"mfa-aal2",)"
    R"("nonce":"0e000000-0000-4000-8000-00000000000a","issued_at":1700000000,"expires_at":1700000300})";

// The P-256 base point G as a JWK, and its RFC 7638 thumbprint.
Json generatorJwk() {
  // The order kty, crv, x, y matters here: a later test compares the written text of this object
  // with what deviceEnrollmentP256PublicJwk returns.
  return Json{{"kty", "EC"},
              {"crv", "P-256"},
              {"x", "axfR8uEsQkf4vOblY6RA8ncDfYEt6zOg9KE5RdiYwpY"},
              {"y", "T-NC4v4af5uO5-tKfA-eFivOM1drMV7Oy7ZAaDe_UfU"}};
}
constexpr const char* kGeneratorThumbprint = "xx0BcA-wMohw8atYDJOe6peGModklG2wRHBlXHMvl0M";

// Fixed digests catch a change in the transcript or in the hashing that a comparison of two
// computed values would miss.
TEST(DeviceEnrollmentTicket, TranscriptSigningInputAndDigestsAreGolden) {
  auto ticket = DeviceEnrollmentTicket::fromJson(deviceEnrollmentTicketJson(), /*requireSignature=*/false);
  EXPECT_EQ(ticket.transcript(), kGoldenTranscript);
  EXPECT_EQ(ticket.signingInput(), bytesOf(kGoldenTranscript));
  EXPECT_EQ(deviceEnrollmentDigest(ticket.signingInput()), "FPmTiUEFzi_AehwTP5r96KYtqCdCHmac7lbdhktMvtA");
  // The intent digest is the transcript with one more line.
  EXPECT_EQ(ticket.intentSha256(kGeneratorThumbprint), "MENk7xZCuXVebcPUqXCDPpbjMqVHBlG6ZSCtVSBgwcw");
  // Repeats the digest from its parts, which shows exactly what is hashed: the transcript, the
  // label, the thumbprint and a final line feed.
  EXPECT_EQ(ticket.intentSha256(kGeneratorThumbprint),
            deviceEnrollmentDigest(
                bytesOf(std::string(kGoldenTranscript) + "target-sealing-key-sha256:" + kGeneratorThumbprint + "\n")));

  // A caller may wipe its copy of the signing input without touching the ticket.
  Bytes copy = ticket.signingInput();
  // Zeroes the returned bytes. Had signingInput() handed out shared storage, the next call would
  // no longer match the golden text.
  std::fill(copy.begin(), copy.end(), 0);
  EXPECT_EQ(ticket.signingInput(), bytesOf(kGoldenTranscript));
}

TEST(DeviceEnrollmentTicket, WritesCanonicalOrderWhateverTheInputOrder) {
  const Json canonical = deviceEnrollmentTicketJson();
  std::vector<std::pair<std::string, Json>> members;
  for (const auto& member : canonical.items()) members.emplace_back(member.key(), member.value());
  // Inserts the members back to front, so nonce comes long before operation_id and the
  // signature-free ticket starts with expires_at.
  Json reversed = Json::object();
  for (auto it = members.rbegin(); it != members.rend(); ++it) reversed[it->first] = it->second;
  // Guards the test itself: if writing the reversed object already gave the canonical text, the
  // comparison below would prove nothing about reordering.
  ASSERT_NE(writeJson(reversed), kGoldenUnsignedJson);

  auto ticket = DeviceEnrollmentTicket::fromJson(reversed, /*requireSignature=*/false);
  EXPECT_EQ(writeJson(ticket.toJson()), kGoldenUnsignedJson);
  EXPECT_FALSE(ticket.isSigned());

  // Signed: the signature comes last, and a round trip gives the same bytes.
  auto signedTicket = signedDeviceEnrollmentTicket(reversed);
  const std::string signature = signedTicket.toJson()["authorization_signature"].get<std::string>();
  std::string expected = kGoldenUnsignedJson;
  // Removes the closing brace so that the signature can follow as the 24th member; the appended
  // text closes the object again.
  expected.pop_back();
  expected += R"(,"authorization_signature":")" + signature + "\"}";
  const std::string signedText = writeJson(signedTicket.toJson());
  EXPECT_EQ(signedText, expected);
  auto again = DeviceEnrollmentTicket::fromJson(parseJson(signedText, "unreadable"));
  EXPECT_EQ(writeJson(again.toJson()), signedText);
  EXPECT_EQ(again, signedTicket);
}

// Compares the accessors with the fixture's own constants, so one that reads a neighbouring key,
// such as the authorizing device for the target, is noticed.
TEST(DeviceEnrollmentTicket, AccessorsReadTheirFields) {
  auto t = signedDeviceEnrollmentTicket();
  EXPECT_EQ(t.ownerId(), kEnrollmentOwnerId);
  EXPECT_EQ(t.deviceId(), kEnrollmentTargetDeviceId);
  EXPECT_EQ(t.deviceGeneration(), 1);
  EXPECT_EQ(t.clientInstallId(), kEnrollmentTargetInstallId);
  EXPECT_EQ(t.signingPublicKey(), enrollmentTargetSigningPublicKey());
  EXPECT_EQ(t.signingKeySha256(), "ELpoLIrRNROXHotWiBqri9cCu4B3luyoGTLHNalNbm0");
  EXPECT_EQ(t.historicalGeneration(), kEnrollmentGeneration);
  EXPECT_EQ(t.z2Mode(), "pair_device");
  // The signature is the authorizing device's Ed25519 signature of the signing input.
  auto signature = base64UrlDecodeCanonical(t.toJson()["authorization_signature"].get<std::string>());
  // Stops the test when the signature does not decode, because the next line dereferences the
  // optional.
  ASSERT_TRUE(signature);
  EXPECT_TRUE(ed25519Verify(ed25519PublicKey(enrollmentAuthorizingSeed()), t.signingInput(), *signature));
}

// One change to a valid ticket and the outcome expected from it. The flag is passed on to fromJson
// and also selects whether the signed or the unsigned fixture is changed.
struct TicketCase {
  std::string name;
  std::function<void(Json&)> mutate;
  std::string message;  // empty: accepted
  bool requireSignature = false;
};

// A case starts from a ticket that would be accepted, so its message can be traced to the change
// it makes. Where a change breaks several rules, the expected message is that of the check that
// runs first.
std::vector<TicketCase> ticketCases() {
  std::vector<TicketCase> cases = {
      {"extra member", [](Json& t) { t["step_up_mode"] = "x"; }, kUnexpected},
      {"missing member", [](Json& t) { t.erase("nonce"); }, kUnexpected},
      {"signature on an unsigned ticket", [](Json& t) { t["authorization_signature"] = base64OfLength(64); },
       kUnexpected},
      {"no signature where one is required", [](Json&) {}, kUnexpected, true},
      {"other version", [](Json& t) { t["version"] = "z7-device-enrollment-authorization-v2"; }, kProtocol},
      {"version as a number", [](Json& t) { t["version"] = 1; }, kProtocol},
      {"other recipient selection", [](Json& t) { t["recipient_selection"] = "first-p256"; }, kProtocol},
      {"unknown z2 mode", [](Json& t) { t["z2_mode"] = "rebind"; }, kProtocol},
      {"chain policy is not a ticket policy", [](Json& t) { t["step_up_policy"] = "device-email-chain"; }, kProtocol},
      {"uuid version digit 0", [](Json& t) { t["operation_id"] = "0e000000-0000-0000-8000-000000000001"; },
       "operation_id is invalid."},
      {"uuid version digit 9", [](Json& t) { t["operation_id"] = "0e000000-0000-9000-8000-000000000001"; },
       "operation_id is invalid."},
      {"uuid variant digit c", [](Json& t) { t["operation_id"] = "0e000000-0000-4000-c000-000000000001"; },
       "operation_id is invalid."},
      {"uuid as a number", [](Json& t) { t["nonce"] = 7; }, "nonce is invalid."},
      {"same authorizing and target device",
       [](Json& t) { t["authorizing_device_id"] = std::string(kEnrollmentTargetDeviceId); }, kIdentities},
      {"pair_device target generation 2", [](Json& t) { t["target_device_generation"] = 2; }, kIdentities},
      {"key_authority target generation 2",
       [](Json& t) {
         // Generation 2 is the value refused in the previous case; changing the mode as well shows
         // that the generation-1 rule belongs to pair_device alone.
         t["z2_mode"] = "key_authority";
         t["target_device_generation"] = 2;
       },
       ""},
      {"target key digest differs",
       [](Json& t) { t["target_signing_key_sha256"] = enrollmentAuthorizingSigningKeySha256(); },
       "Device enrollment signing-key digest is invalid."},
      {"lifetime of exactly 600 s", [](Json& t) { t["expires_at"] = kEnrollmentIssuedAt + 600; }, ""},
      {"lifetime of 601 s", [](Json& t) { t["expires_at"] = kEnrollmentIssuedAt + 601; }, kLifetime},
      {"expiry equal to issue", [](Json& t) { t["expires_at"] = kEnrollmentIssuedAt; }, kLifetime},
      {"expiry before issue", [](Json& t) { t["issued_at"] = kEnrollmentExpiresAt + 1; }, kLifetime},
      {"largest integer", [](Json& t) { t["expected_current_generation"] = (std::int64_t{1} << 53) - 1; }, ""},
      {"signature of 63 bytes", [](Json& t) { t["authorization_signature"] = base64OfLength(63); },
       "authorization_signature is invalid.", true},
      {"padded signature", [](Json& t) { t["authorization_signature"] = base64OfLength(64) + "=="; },
       "authorization_signature is invalid.", true},
      {"signature of 64 bytes", [](Json& t) { t["authorization_signature"] = base64OfLength(64); }, "", true},
  };
  // The lambdas run long after the loop has ended, so they capture the key by value. The pointer
  // stays valid because it refers to a string literal.
  for (const char* key : {"operation_id", "idempotency_key", "candidate_request_id", "owner_id",
                          "authorizing_device_id", "authorizing_client_install_id", "target_device_id",
                          "target_client_install_id", "source_z2_challenge_id", "nonce"}) {
    cases.push_back({std::string(key) + " in upper case",
                     [key](Json& t) {
                       // Works because the fixture ids contain a hex letter: "0e000000" becomes
                       // "0E000000". An id made of digits only would come out unchanged and be
                       // accepted.
                       std::string text = t[key].get<std::string>();
                       std::transform(text.begin(), text.end(), text.begin(), ::toupper);
                       t[key] = text;
                     },
                     std::string(key) + " is invalid."});
  }
  // The expected message names the field and not the lifetime or the identities, although a zero
  // issued_at or target generation would break those rules too. This holds because the integer
  // checks run before both.
  for (const char* key : {"expected_current_generation", "authorizing_device_generation", "target_device_generation",
                          "issued_at", "expires_at"}) {
    const std::string message = std::string(key) + " is invalid.";
    cases.push_back({std::string(key) + " zero", [key](Json& t) { t[key] = 0; }, message});
    cases.push_back({std::string(key) + " negative", [key](Json& t) { t[key] = -1; }, message});
    // The first value past the accepted range: 2^53 is 9007199254740992, while the "largest
    // integer" case accepts 9007199254740991.
    cases.push_back({std::string(key) + " 2^53", [key](Json& t) { t[key] = std::int64_t{1} << 53; }, message});
    // A whole value is not enough; the JSON number itself must be an integer, so 5.0 is refused
    // where 5 would pass.
    cases.push_back({std::string(key) + " as 5.0", [key](Json& t) { t[key] = 5.0; }, message});
    cases.push_back({std::string(key) + " as text", [key](Json& t) { t[key] = "5"; }, message});
  }
  // The field's own message is expected even for the target key and its digest, since the form of
  // these four values is checked before the key is hashed and compared.
  for (const char* key : {"authorizing_signing_key_sha256", "target_signing_public_key", "target_signing_key_sha256",
                          "z2_transcript_sha256"}) {
    const std::string message = std::string(key) + " is invalid.";
    cases.push_back(
        {std::string(key) + " padded", [key](Json& t) { t[key] = t[key].get<std::string>() + "="; }, message});
    // The last character's spare bits must be zero. Otherwise two different texts would stand for
    // the same 32 bytes, and the transcript, which carries the text, would differ between them.
    cases.push_back({std::string(key) + " stray bits",
                     [key](Json& t) { t[key] = withStrayBit(t[key].get<std::string>()); }, message});
    // Valid encodings on either side of the required 32 bytes, so it is the decoded length that is
    // refused.
    cases.push_back({std::string(key) + " 31 bytes", [key](Json& t) { t[key] = base64OfLength(31); }, message});
    cases.push_back({std::string(key) + " 33 bytes", [key](Json& t) { t[key] = base64OfLength(33); }, message});
    cases.push_back(
        {std::string(key) + " 87385 characters", [key](Json& t) { t[key] = std::string(87385, 'A'); }, message});
    // 42 characters and a "+" make 43, the right count for 32 bytes, so the length does not give
    // it away. "+" belongs to standard base64, where base64url has "-".
    cases.push_back(
        {std::string(key) + " standard alphabet", [key](Json& t) { t[key] = std::string(42, 'A') + "+"; }, message});
  }
  return cases;
}

TEST(DeviceEnrollmentTicket, ReaderRefusesWhatTheRulesRefuse) {
  for (const auto& c : ticketCases()) {
    SCOPED_TRACE(c.name);
    Json object = deviceEnrollmentTicketJson();
    // Signature cases need a signed ticket to spoil. The exception, found by its name, has to
    // start unsigned because the absent signature is its whole point; renaming that case means
    // changing this text as well.
    if (c.requireSignature && c.name != "no signature where one is required") {
      object = signedDeviceEnrollmentTicket().toJson();
    }
    c.mutate(object);
    // An empty message marks an accepted ticket, used for boundary values such as a lifetime of
    // exactly 600 seconds.
    if (c.message.empty()) {
      EXPECT_NO_THROW(DeviceEnrollmentTicket::fromJson(object, c.requireSignature));
    } else {
      expectFormatError([&] { DeviceEnrollmentTicket::fromJson(object, c.requireSignature); }, c.message);
    }
  }
}

TEST(DeviceEnrollmentTicket, RefusesAValueThatIsNoObject) {
  // An empty array has no members either, but it is refused for its type before the member set is
  // looked at.
  expectFormatError([] { DeviceEnrollmentTicket::fromJson(Json::array()); }, "Device enrollment object is invalid.");
}

TEST(DeviceEnrollmentTicket, WithSignatureSignsOnceAndChecksTheSignature) {
  auto unsignedTicket = DeviceEnrollmentTicket::fromJson(deviceEnrollmentTicketJson(), false);
  // 64 arbitrary bytes are enough here, because withSignature checks the form of the signature and
  // does not verify it against a key.
  auto signedTicket = unsignedTicket.withSignature(base64OfLength(64));
  EXPECT_TRUE(signedTicket.isSigned());
  EXPECT_FALSE(unsignedTicket.isSigned());
  EXPECT_EQ(unsignedTicket.toJson().size(), 23u);
  EXPECT_EQ(signedTicket.toJson().size(), 24u);
  // The signature is not part of what is signed.
  EXPECT_EQ(signedTicket.transcript(), unsignedTicket.transcript());

  // Signing again is refused even with the very same value, so a signature once set cannot be
  // replaced through this method.
  expectFormatError([&] { signedTicket.withSignature(base64OfLength(64)); },
                    "Device enrollment ticket is already signed.");
  // The copy with the extra member is parsed by fromJson, so the error is the reader's own and
  // names the signature field.
  expectFormatError([&] { unsignedTicket.withSignature(base64OfLength(63)); }, "authorization_signature is invalid.");
}

TEST(DeviceEnrollmentTicket, IntentDigestNeedsA32ByteRecipientDigest) {
  auto ticket = signedDeviceEnrollmentTicket();
  // Too short, correct but padded, and empty. Each must fail before hashing, so that no intent
  // digest is made for text that is no 32-byte digest.
  for (const std::string& recipient : {base64OfLength(31), base64OfLength(32) + "=", std::string()}) {
    SCOPED_TRACE(recipient);
    expectFormatError([&] { ticket.intentSha256(recipient); }, "recipientSha256 is invalid.");
  }
}

TEST(DeviceEnrollmentTicket, RequireTargetMatchesEveryTargetValue) {
  auto t = signedDeviceEnrollmentTicket();
  const std::string install(kEnrollmentTargetInstallId), device(kEnrollmentTargetDeviceId), owner(kEnrollmentOwnerId),
      key = enrollmentTargetSigningPublicKey();
  // The matching call comes first; without it, the refusals below could come from a fixture that
  // never matched at all.
  EXPECT_NO_THROW(t.requireTarget(install, 1, device, owner, key));
  const std::string other = "0e000000-0000-4000-8000-0000000000ff";
  struct Target {
    const char* name;
    std::string install;
    std::int64_t generation;
    std::string device, owner, key;
  };
  // Each row departs from the matching call in a single value, so leaving one comparison out of
  // requireTarget makes exactly that row fail.
  for (const auto& target : std::vector<Target>{
           {"install", other, 1, device, owner, key},
           {"generation", install, 2, device, owner, key},
           {"device", install, 1, other, owner, key},
           {"owner", install, 1, device, other, key},
           {"key", install, 1, device, owner, enrollmentTargetSigningPublicKey(0x33)},
       }) {
    SCOPED_TRACE(target.name);
    expectFormatError(
        [&] { t.requireTarget(target.install, target.generation, target.device, target.owner, target.key); },
        "Device enrollment ticket target is invalid.");
  }
}

// Builds a consistent envelope around the given ticket by computing both derived values from the
// parsed form. It throws if the ticket itself is invalid, so the tests spoil the envelope only
// after it is built.
Json contextJson(const Json& ticket) {
  auto decoded = DeviceEnrollmentTicket::fromJson(ticket, false);
  return Json{{"version", "z7-device-enrollment-context-v1"},
              {"ticket", ticket},
              {"ticket_sha256", deviceEnrollmentDigest(decoded.signingInput())},
              {"signing_input_base64url", deviceEnrollmentBase64(decoded.signingInput())}};
}

TEST(DeviceEnrollmentContext, KeepsTheCheckedUnsignedTicket) {
  auto context = DeviceEnrollmentContext::fromJson(contextJson(deviceEnrollmentTicketJson()));
  EXPECT_FALSE(context.ticket().isSigned());
  // The context keeps the ticket in canonical form; the version and the two derived values of the
  // envelope are not part of it.
  EXPECT_EQ(writeJson(context.ticket().toJson()), kGoldenUnsignedJson);
}

TEST(DeviceEnrollmentContext, ReaderRefusesWhatTheRulesRefuse) {
  struct Case {
    const char* name;
    std::function<void(Json&)> mutate;
    std::string message;
  };
  // The order of checks matters in two rows. The signed ticket has the same transcript as the
  // unsigned one, so it is the member set that refuses it. The 601-second ticket no longer matches
  // its digest either, but its lifetime error comes first.
  const std::vector<Case> cases = {
      {"extra member", [](Json& c) { c["extra"] = true; }, kUnexpected},
      {"missing member", [](Json& c) { c.erase("ticket_sha256"); }, kUnexpected},
      {"other version", [](Json& c) { c["version"] = "z7-device-enrollment-context-v2"; },
       "Device enrollment context version is invalid."},
      {"ticket is no object", [](Json& c) { c["ticket"] = "ticket"; }, "Device enrollment object is invalid."},
      {"signed ticket", [](Json& c) { c["ticket"] = signedDeviceEnrollmentTicket().toJson(); }, kUnexpected},
      {"ticket breaks its own rules", [](Json& c) { c["ticket"]["expires_at"] = kEnrollmentIssuedAt + 601; },
       kLifetime},
      {"digest of another text", [](Json& c) { c["ticket_sha256"] = deviceEnrollmentDigest(bytesOf("x")); },
       "Device enrollment context bytes are invalid."},
      {"signing input of another text",
       [](Json& c) { c["signing_input_base64url"] = deviceEnrollmentBase64(bytesOf("x")); },
       "Device enrollment context bytes are invalid."},
      {"digest as a number", [](Json& c) { c["ticket_sha256"] = 1; }, "Device enrollment context bytes are invalid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new envelope for each case keeps one case's change from reaching the next.
    Json context = contextJson(deviceEnrollmentTicketJson());
    c.mutate(context);
    expectFormatError([&] { DeviceEnrollmentContext::fromJson(context); }, c.message);
  }
}

TEST(DeviceEnrollmentP256Jwk, ValidatesAndCanonicalizesThePublicKey) {
  // The same key with its members in the reverse order, which must not affect the written form or
  // the thumbprint.
  Json shuffled{{"y", generatorJwk()["y"]}, {"x", generatorJwk()["x"]}, {"crv", "P-256"}, {"kty", "EC"}};
  Json canonical = deviceEnrollmentP256PublicJwk(shuffled);
  EXPECT_EQ(writeJson(canonical), writeJson(generatorJwk()));
  // Member order does not change the thumbprint; it matches the core RFC 7638 helper.
  EXPECT_EQ(deviceEnrollmentP256Thumbprint(shuffled), kGeneratorThumbprint);
  EXPECT_EQ(deviceEnrollmentP256Thumbprint(generatorJwk()), kGeneratorThumbprint);
  // Reaches the thumbprint by a second route, through the decoded coordinates and the core key
  // type, so both implementations have to agree on the constant.
  auto key = P256PublicKey::fromJwkCoordinates(*base64UrlDecodeCanonical(generatorJwk()["x"].get<std::string>()),
                                               *base64UrlDecodeCanonical(generatorJwk()["y"].get<std::string>()));
  EXPECT_EQ(base64UrlEncodeUnpadded(p256JwkThumbprint(key)), kGeneratorThumbprint);
}

TEST(DeviceEnrollmentP256Jwk, RefusesWhatTheRulesRefuse) {
  // The field prime p of P-256. It fits in 32 bytes and so passes the length check, but a
  // coordinate must be smaller than p, which leaves the refusal to the point check.
  const std::string prime =
      base64UrlEncodeUnpadded(*hexDecodeLowerCase("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff"));
  Bytes yPlusOne = *base64UrlDecodeCanonical(generatorJwk()["y"].get<std::string>());
  // Adding one to the last byte keeps y at 32 bytes, so the encoding and length stay valid and
  // only the curve equation fails.
  yPlusOne.back() += 1;
  struct Case {
    const char* name;
    std::function<void(Json&)> mutate;
    std::string message;
  };
  // The messages show which stage refuses: the member set, the key type and curve, the form of a
  // coordinate, or the point as a whole.
  const std::vector<Case> cases = {
      {"fifth member", [](Json& j) { j["alg"] = "ES256"; }, kUnexpected},
      {"missing y", [](Json& j) { j.erase("y"); }, kUnexpected},
      {"other key type", [](Json& j) { j["kty"] = "RSA"; }, "P-256 public key is invalid."},
      {"other curve", [](Json& j) { j["crv"] = "P-384"; }, "P-256 public key is invalid."},
      {"x of 31 bytes", [](Json& j) { j["x"] = base64OfLength(31); }, "x is invalid."},
      {"padded y", [](Json& j) { j["y"] = j["y"].get<std::string>() + "="; }, "y is invalid."},
      {"point off the curve", [&](Json& j) { j["y"] = base64UrlEncodeUnpadded(yPlusOne); },
       "P-256 public point is invalid."},
      {"coordinate equal to p", [&](Json& j) { j["x"] = prime; }, "P-256 public point is invalid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json jwk = generatorJwk();
    c.mutate(jwk);
    expectFormatError([&] { deviceEnrollmentP256PublicJwk(jwk); }, c.message);
    // The thumbprint function must refuse the same keys with the same messages, so that no
    // thumbprint is ever returned for a key the validator rejects.
    expectFormatError([&] { deviceEnrollmentP256Thumbprint(jwk); }, c.message);
  }
}

TEST(DeviceEnrollmentJson, RepeatedMemberNamesAreAWrongMemberSet) {
  expectFormatError([] { deviceEnrollmentParseJson(R"({"a":1,"a":1})", "bad json"); }, kUnexpected);
  // The repetition sits in a nested object, so checking only the top-level names would not be
  // enough.
  expectFormatError([] { deviceEnrollmentParseJson(R"({"a":{"b":1,"b":2}})", "bad json"); }, kUnexpected);
  // The closing brace is missing. Malformed text gives the caller's own message, unlike a repeated
  // name, which gives the fixed member-set message.
  expectFormatError([] { deviceEnrollmentParseJson(R"({"a":1)", "bad json"); }, "bad json");
  // The byte 0xff never occurs in valid UTF-8. An ordinary literal is used here because a raw
  // string would keep the escape as four plain characters.
  expectFormatError([] { deviceEnrollmentParseJson("{\"a\":\"\xff\"}", "bad json"); }, "bad json");
  // The name "b" appears twice, but in different objects, which is allowed: names have to be
  // unique only within their own object.
  EXPECT_EQ(deviceEnrollmentParseJson(R"({"a":{"b":1},"b":2})", "bad json")["b"], 2);
}

}  // namespace
}  // namespace zelvane
