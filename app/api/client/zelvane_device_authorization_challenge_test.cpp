// Decoding of the device authorization challenge, its construction from a
// pairing package, e-mail code normalisation and the authorizer's signature.
#include "app/api/client/zelvane_device_authorization_challenge.h"

#include <functional>

#include <gtest/gtest.h>

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/devices/zelvane_device_challenge_endpoints.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/iso8601.h"
#include "app/records/devices/device_pairing_authorization_package.h"
#include "tests/support/app_server/device_enrollment_fixtures.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"

namespace zelvane {
namespace {

using namespace zelvane::test;

// The valid base object that the decoding tests change. The fixture's extended form supplies both
// "issued_at" and "challenge_nonce_base64url", so a test can break the pair by clearing one of
// them.
Json keyAuthorityChallenge() {
  DeviceChallengeFields f;
  f.purpose = "key_authority";
  f.extended = true;
  return signedDeviceChallengeJson(f);
}

// Sets each step-up and e-mail member to a non-default value first, so a decoder that skipped one
// would leave its default and fail here. Kept apart from the round trip below, because toJson does
// not write the step-up members.
TEST(ZelvaneDeviceAuthorizationChallengeTest, DecodesEveryFieldAndKeepsItsOwnSigningInput) {
  Json json = keyAuthorityChallenge();
  json["email_confirmation_required"] = true;
  json["email_delivery"] = "resumed";
  json["step_up_mode"] = "email-code";
  // The transcript is rebuilt last, after every field change; decoding compares it with the fields
  // as they then stand.
  json = withDeviceChallengeSigningInput(json);
  auto challenge = ZelvaneDeviceAuthorizationChallenge::fromJson(json);
  EXPECT_EQ(challenge.challengeId(), kApiChallenge);
  EXPECT_EQ(challenge.purpose(), ZelvaneDeviceAuthorizationPurpose::keyAuthority);
  EXPECT_EQ(challenge.authorizingDeviceId(), std::string(kApiDevice));
  EXPECT_EQ(challenge.authorizingDeviceGeneration(), kApiGeneration);
  EXPECT_EQ(challenge.emailDelivery(), ZelvaneEmailCodeDelivery::resumed);
  EXPECT_EQ(challenge.stepUpMode(), ZelvaneStepUpMode::emailCode);
  // The nonce travels twice, as UUID text and as base64url of the UUID's bytes, and the two forms
  // have to agree. The refusal table below breaks that agreement from either side.
  EXPECT_EQ(challenge.challengeNonceBase64Url(), api::uuidBase64Url(kApiNonce));
  EXPECT_EQ(challenge.signingInputBase64Url(), json["signing_input"]);

  // A caller that changes its copy changes nothing for the next caller.
  Bytes copy = challenge.signingInput();
  // Flips one bit in the local copy only. If signingInput ever returned a reference to the member,
  // and the caller bound to it, the comparison below would show the altered byte.
  copy[0] ^= 1;
  EXPECT_EQ(base64UrlEncodeUnpadded(challenge.signingInput()), json["signing_input"]);

  // The 17-member server form reads back to an equal challenge (no step-up members).
  Json plain = keyAuthorityChallenge();
  // Starts from an object without step-up members, since equality after toJson and fromJson can
  // hold only when nothing is dropped on the way.
  auto original = ZelvaneDeviceAuthorizationChallenge::fromJson(plain);
  EXPECT_EQ(ZelvaneDeviceAuthorizationChallenge::fromJson(original.toJson()), original);
  // Absent values are written as null and not left out, so the count does not depend on which
  // optional fields this challenge has.
  EXPECT_EQ(original.toJson().size(), 17u);
}

// Each row spoils one valid object and expects the exact message. The decoder stops at the first
// failed rule, so the rows also pin the order of its checks: reordering them can change a message
// even when the object is still refused.
TEST(ZelvaneDeviceAuthorizationChallengeTest, RefusesInconsistentChallengesWithTheirMessages) {
  // The fixture's expiry has to fall between "soon" (now + 10 s) and "future" (now + 900 s). Rows
  // that need a time before the expiry use the first, rows that need one after it use the second;
  // a fixture with another lifetime would make these rows test something else.
  const std::string future = formatIso8601Utc(UtcInstant::fromSeconds(SystemClock().now().secondsSinceEpoch() + 900));
  const std::string soon = formatIso8601Utc(UtcInstant::fromSeconds(SystemClock().now().secondsSinceEpoch() + 10));
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    // True keeps the transcript in step with the change, so only the field rule named by the row
    // can fail. False leaves the old transcript, either because an earlier rule must answer first
    // or because the disagreement is itself the subject.
    bool resign;  // rebuild "signing_input" from the changed fields
    std::string message;
  };
  // The row that changes only "nonce" shows the order: its base64url twin no longer matches, so
  // the extended-field message comes before the transcript comparison. The row that changes only
  // "expires_at" passes the field rules and is caught by the transcript.
  const Case cases[] = {
      {"audience", [](Json& c) { c["audience"] = "zelvane-web"; }, true,
       "Session challenge audience must be zelvane-api."},
      {"purpose", [](Json& c) { c["purpose"] = "unlock"; }, false, "Unsupported device authorization purpose: unlock."},
      {"upper-case id", [](Json& c) { c["challenge_id"] = "5A4B3C2D-1E0F-4A9B-8C7D-6E5F4A3B2C1D"; }, false,
       "challengeId must be a canonical lowercase UUID."},
      {"issued_at alone", [](Json& c) { c["challenge_nonce_base64url"] = nullptr; }, true,
       "Extended challenge fields must be provided together."},
      {"nonce text of other bytes",
       [](Json& c) { c["challenge_nonce_base64url"] = api::uuidBase64Url("00000000-0000-4000-8000-000000000000"); },
       true, "Extended challenge fields do not match the challenge."},
      {"issued after expiry", [future](Json& c) { c["issued_at"] = future; }, true,
       "Extended challenge fields do not match the challenge."},
      {"authorizing generation 0", [](Json& c) { c["authorizing_device_generation"] = 0; }, false,
       "Authorizing device generation must be positive."},
      {"device generation 0", [](Json& c) { c["device_generation"] = 0; }, false,
       "Session challenge device generation must be positive."},
      {"email flag as text", [](Json& c) { c["email_confirmation_required"] = "true"; }, true,
       "Session challenge email confirmation flag is required."},
      {"access chain without expiry", [](Json& c) { c["step_up_mode"] = "access-chain"; }, true,
       "Session challenge step-up mode is inconsistent."},
      {"access-chain expiry before expiry",
       [soon](Json& c) {
         // An access-chain expiry is present here, unlike in the row above, but it ends before the
         // challenge does, and that is refused with the same message.
         c["step_up_mode"] = "access-chain";
         c["access_chain_expires_at"] = soon;
       },
       true, "Session challenge step-up mode is inconsistent."},
      {"expiry without access chain", [future](Json& c) { c["access_chain_expires_at"] = future; }, true,
       "Session challenge step-up mode is inconsistent."},
      {"access chain with e-mail",
       [future](Json& c) {
         // With a chain expiry of now + 900 s the mode alone would be consistent, so the e-mail
         // flag is the one thing left to refuse.
         c["step_up_mode"] = "access-chain";
         c["access_chain_expires_at"] = future;
         c["email_confirmation_required"] = true;
       },
       true, "Session challenge step-up mode is inconsistent."},
      {"email-code without e-mail", [](Json& c) { c["step_up_mode"] = "email-code"; }, true,
       "Session challenge step-up mode is inconsistent."},
      {"mfa-aal2 with e-mail",
       [](Json& c) {
         // This mode excludes e-mail confirmation; the mapping test below decodes the same mode
         // with the flag false.
         c["step_up_mode"] = "mfa-aal2";
         c["email_confirmation_required"] = true;
       },
       true, "Session challenge step-up mode is inconsistent."},
      {"other contract", [](Json& c) { c["access_chain_contract"] = "z2-access-chain-v2"; }, true,
       "Session challenge access-chain contract is not supported."},
      {"self authorizer missing for key_authority",
       [](Json& c) {
         // Both authorizer members are cleared together, so what fails is the purpose's own need
         // for an authorizer and not a half-filled pair.
         c["authorizing_device_id"] = nullptr;
         c["authorizing_device_generation"] = nullptr;
       },
       false, "key_authority requires the current device as authorizer."},
      {"signing input one byte off",
       [](Json& c) {
         // Changes the lowest bit of the last decoded byte and encodes again. The text stays
         // well-formed and equally long, so only a comparison of content can notice.
         Bytes bytes = *base64UrlDecodeCanonical(c["signing_input"].get<std::string>());
         bytes.back() ^= 0x01;
         c["signing_input"] = base64UrlEncodeUnpadded(bytes);
       },
       false, "Device challenge signing input does not match canonical fields."},
      {"signing input longer",
       [](Json& c) {
         // The original bytes remain intact as a prefix, so this row fails only if the comparison
         // also covers the length.
         Bytes bytes = *base64UrlDecodeCanonical(c["signing_input"].get<std::string>());
         bytes.push_back('\n');
         c["signing_input"] = base64UrlEncodeUnpadded(bytes);
       },
       false, "Device challenge signing input does not match canonical fields."},
      {"fields changed, transcript not", [](Json& c) { c["nonce"] = "11111111-2222-4333-8444-555555555555"; }, false,
       "Extended challenge fields do not match the challenge."},
      {"expiry changed, transcript not", [future](Json& c) { c["expires_at"] = future; }, false,
       "Device challenge signing input does not match canonical fields."},
      {"context not an object", [](Json& c) { c["ka_enrollment_context"] = "context"; }, true,
       "Device enrollment object is invalid."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each row keeps one row's change from leaking into the next.
    Json json = keyAuthorityChallenge();
    c.change(json);
    if (c.resign) json = withDeviceChallengeSigningInput(json);
    EXPECT_EQ(failureMessage([&json] { ZelvaneDeviceAuthorizationChallenge::fromJson(json); }), c.message);
  }
}

// Unrecognised modes and delivery values decode to "unknown" and do not raise an error, so a value
// the client does not know yet does not block the challenge.
TEST(ZelvaneDeviceAuthorizationChallengeTest, StepUpModesAndEmailDeliveryAreMappedByWireText) {
  struct Case {
    Json mode;
    bool email;
    Json delivery;
    ZelvaneStepUpMode expectedMode;
    ZelvaneEmailCodeDelivery expectedDelivery;
  };
  // The first row ignores "sent" because no confirmation is required: the flag is looked at before
  // the delivery text. The row with mode 7 shows that even a non-text mode counts as unknown, and
  // "queued" or null becomes unknown delivery once confirmation is required.
  const Case cases[] = {
      {nullptr, false, "sent", ZelvaneStepUpMode::unknown, ZelvaneEmailCodeDelivery::notRequired},
      {"mfa-aal2", false, nullptr, ZelvaneStepUpMode::mfaAal2, ZelvaneEmailCodeDelivery::notRequired},
      {"some-new-mode", true, "sent", ZelvaneStepUpMode::unknown, ZelvaneEmailCodeDelivery::sent},
      {7, true, "queued", ZelvaneStepUpMode::unknown, ZelvaneEmailCodeDelivery::unknown},
      {"d5-current-restore", true, "resumed", ZelvaneStepUpMode::d5CurrentRestore, ZelvaneEmailCodeDelivery::resumed},
      {"email-code", true, nullptr, ZelvaneStepUpMode::emailCode, ZelvaneEmailCodeDelivery::unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode.dump());
    Json json = keyAuthorityChallenge();
    json["step_up_mode"] = c.mode;
    json["email_confirmation_required"] = c.email;
    json["email_delivery"] = c.delivery;
    auto challenge = ZelvaneDeviceAuthorizationChallenge::fromJson(withDeviceChallengeSigningInput(json));
    EXPECT_EQ(challenge.stepUpMode(), c.expectedMode);
    EXPECT_EQ(challenge.emailDelivery(), c.expectedDelivery);
  }
}

// Absent and empty differ: nullopt passes through, while a given empty text is refused.
TEST(ZelvaneDeviceAuthorizationChallengeTest, EmailCodesAreTrimmedSixDigits) {
  EXPECT_EQ(normalizeZelvaneEmailCode(std::nullopt), std::nullopt);
  // The result stays text, so the leading zero of "012345" survives.
  EXPECT_EQ(normalizeZelvaneEmailCode(std::string(" 012345\n")), "012345");
  // The full-width digits look like six digits but are not ASCII, and "12 456" has six characters
  // with a space inside, which trimming the ends does not remove.
  for (const char* bad : {"", "12345", "1234567", "12a456", "１２３４５６", "12 456"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(failureMessage([bad] { normalizeZelvaneEmailCode(std::string(bad)); }),
              "Email confirmation code must contain six digits.");
  }
}

// Builds the challenge from a package twice, first without a ticket to pin the transcript, then
// with a ticket bound to that transcript.
TEST(ZelvaneDeviceAuthorizationChallengeTest, PairingPackageBuildsTheCandidateChallenge) {
  using namespace zelvane::test;
  DevicePairingAuthorizationPackage::Fields fields;
  fields.requestId = std::string(kEnrollmentCandidateRequestId);
  fields.challengeId = std::string(kEnrollmentZ2ChallengeId);
  fields.deviceId = std::string(kEnrollmentTargetDeviceId);
  fields.clientInstallId = std::string(kEnrollmentTargetInstallId);
  fields.authorizingDeviceId = std::string(kEnrollmentAuthorizingDeviceId);
  fields.authorizingDeviceGeneration = kEnrollmentAuthorizingGeneration;
  fields.nonce = std::string(kEnrollmentNonce);
  fields.expiresAt = UtcInstant::fromSeconds(kEnrollmentExpiresAt);
  fields.candidatePublicKeySha256 = deviceEnrollmentDigest(ed25519PublicKey(enrollmentTargetSeed()));
  // Requires a code, but the resulting delivery is unknown, as the assertion below shows: the
  // factory does not claim that a code was sent.
  fields.otpRequired = true;
  // A placeholder of signature length, 64 bytes; this test is about how fields are mapped, not
  // about the authorizer's signature.
  fields.authorizationSignature = base64UrlEncodeUnpadded(Bytes(64, 7));
  DevicePairingAuthorizationPackage plain(fields);
  auto challenge = ZelvaneDeviceAuthorizationChallenge::fromPairingAuthorizationPackage(plain, kEnrollmentOwnerId);
  EXPECT_EQ(challenge.purpose(), ZelvaneDeviceAuthorizationPurpose::pairDevice);
  // The candidate's generation is 1 whatever the authorizing device's is; the transcript below
  // carries 1 for the one and 2 for the other.
  EXPECT_EQ(challenge.generation(), 1);
  EXPECT_EQ(challenge.emailDelivery(), ZelvaneEmailCodeDelivery::unknown);
  EXPECT_FALSE(challenge.deviceEnrollmentTicket());
  // The literal text pins the signed bytes: line order, a newline after every line including the
  // last, "none" for the absent recovery authorization and the expiry as Unix seconds. Any change
  // here changes what device keys sign.
  EXPECT_EQ(textOf(challenge.signingInput()),
            "zelvane-device-challenge-v1\n"
            "id:0e000000-0000-4000-8000-000000000009\n"
            "purpose:pair_device\n"
            "audience:zelvane-api\n"
            "user:0e000000-0000-4000-8000-000000000004\n"
            "device:0e000000-0000-4000-8000-000000000007\n"
            "authorizing-device:0e000000-0000-4000-8000-000000000005\n"
            "authorizing-device-generation:2\n"
            "recovery-authorization:none\n"
            "generation:1\n"
            "client-install:0e000000-0000-4000-8000-000000000008\n"
            "nonce:0e000000-0000-4000-8000-00000000000a\n"
            "expires-at:1700000300\n"
            "candidate-public-key-sha256:ELpoLIrRNROXHotWiBqri9cCu4B3luyoGTLHNalNbm0\n");

  // A package ticket must name this owner and this transcript.
  Json ticket = deviceEnrollmentTicketJson();
  // The digest can come from the ticketless challenge because the ticket is not part of the
  // transcript. It is set before the ticket is signed.
  ticket["z2_transcript_sha256"] = zelvaneBodySha256Base64Url(challenge.signingInput());
  fields.deviceEnrollmentTicket = signedDeviceEnrollmentTicket(ticket);
  fields.supportsKeyAuthorityEnrollment = true;
  DevicePairingAuthorizationPackage withTicket(fields);
  EXPECT_TRUE(ZelvaneDeviceAuthorizationChallenge::fromPairingAuthorizationPackage(withTicket, kEnrollmentOwnerId)
                  .deviceEnrollmentTicket());
  // The other owner id breaks both ticket rules at once: the ticket names a different owner, and
  // the changed "user:" line gives a different transcript digest.
  EXPECT_EQ(failureMessage([&] {
              ZelvaneDeviceAuthorizationChallenge::fromPairingAuthorizationPackage(
                  withTicket, "0e000000-0000-4000-8000-0000000000ff");
            }),
            "Pairing enrollment ticket source is invalid.");
}

// Signing requires that the given user, the challenge's authorizer and the active key all agree.
TEST(ZelvaneDeviceChallengeEndpointsTest, AuthorizerSignsOnlyItsOwnChallenges) {
  DeviceApiHarness h;
  const ZelvaneApiClient& client = h.client;
  DeviceChallengeFields fields;
  fields.purpose = "key_authority";
  fields.extended = true;
  auto challenge = ZelvaneDeviceAuthorizationChallenge::fromJson(signedDeviceChallengeJson(fields));
  std::string signature = runToCompletion(client.signDeviceAuthorizationChallenge(challenge, kApiUser));
  // The signature covers the raw signing input, not its base64url text.
  EXPECT_TRUE(ed25519Verify(*base64UrlDecodeCanonical(h.publicKey), challenge.signingInput(),
                            *base64UrlDecodeCanonical(signature)));
  EXPECT_EQ(h.keys->signCount(), 1);

  struct Case {
    const char* name;
    std::function<void(DeviceApiHarness&)> arrange;
    std::string userId;
  };
  // Every mismatch gives one message, a missing key included, so a caller cannot tell the cases
  // apart by text.
  const Case cases[] = {
      {"another user", [](DeviceApiHarness&) {}, "0e000000-0000-4000-8000-000000000099"},
      {"another generation", [](DeviceApiHarness& k) { k.keys->keyOf(kApiUser)->metadata.generation = 3; }, kApiUser},
      {"unbound key",
       [](DeviceApiHarness& k) {
         // Device id and generation are cleared together to model a key that is not yet bound to a
         // device.
         k.keys->keyOf(kApiUser)->metadata.deviceId.reset();
         k.keys->keyOf(kApiUser)->metadata.generation = 0;
       },
       kApiUser},
      {"no key", [](DeviceApiHarness& k) { k.keys->keyOf(kApiUser).reset(); }, kApiUser},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs its own harness because arrange alters the stored key.
    DeviceApiHarness k;
    const ZelvaneApiClient& other = k.client;
    c.arrange(k);
    EXPECT_EQ(failureMessage([&] { runToCompletion(other.signDeviceAuthorizationChallenge(challenge, c.userId)); }),
              "Challenge authorizer does not match the active device key.");
    // A refusal has to come before the key is used, not after.
    EXPECT_EQ(k.keys->signCount(), 0);
  }

  // Pair-device signing refuses any other purpose before the key store is asked.
  DeviceApiHarness k;
  const ZelvaneApiClient& other = k.client;
  k.keys->keyOf(kApiUser).reset();  // a read would fail differently
  EXPECT_EQ(failureMessage([&] { runToCompletion(other.signPairDeviceAuthorization(challenge, kApiUser)); }),
            "Pair-device signing requires a pair_device challenge.");
  EXPECT_EQ(k.keys->signCount(), 0);
}

}  // namespace
}  // namespace zelvane
