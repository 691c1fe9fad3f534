/*
 * Pins the receipt's transcript and digest to fixed texts, walks the reader's refusals and shows
 * that the ES256 signature covers the payload. Payloads and transcripts come from the test
 * fixtures, so the code under test is compared with a second construction of the same text. The
 * helpers build up in steps: ticket and thumbprint give a payload, the payload gives a transcript,
 * and the transcript gives the digest and, where wanted, a real signature. Tests that alter a
 * payload must therefore renew the digest, or the reader may refuse the receipt for that reason
 * alone.
 */
#include "app/records/devices/device_enrollment_receipt.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/base64.h"
#include "app/core/errors.h"
#include "app/records/devices/device_enrollment_validation.h"
#include "tests/support/app_server/device_enrollment_fixtures.h"
#include "tests/support/app_server/fake_device_enrollment_routes.h"
#include "tests/support/p256_test_signer.h"

namespace zelvane {
namespace {

using namespace zelvane::test;

constexpr const char* kUnexpected = "Device enrollment contains unexpected fields.";
constexpr const char* kBinding = "Device enrollment receipt binding is invalid.";
constexpr const char* kTimestampInvalid = "Device enrollment receipt timestamp is invalid.";
constexpr const char* kTimestampNoncanonical = "Device enrollment receipt timestamp is noncanonical.";
// The sealing key digest the receipts are bound to; it appears again in the golden transcript as
// target-sealing-key-sha256.
constexpr const char* kThumbprint = "xx0BcA-wMohw8atYDJOe6peGModklG2wRHBlXHMvl0M";
constexpr const char* kReceiptId = "0e000000-0000-4000-8000-0000000000c1";
// The last three digits are not zero, so the shared writer's short form with three digits is not
// involved; the "whole second" case covers that one.
constexpr const char* kCommittedAt = "2024-05-01T08:00:00.123456Z";
constexpr std::int64_t kKeyVersion = 3;

// Comparing the exact message shows which check refused the input; an accepted input or another
// kind of exception is reported as a failure too.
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

// The payload values that neither the ticket nor the sealing key determines. The defaults are
// those of the golden transcript.
struct Receipted {
  std::string receiptId = kReceiptId;
  std::string committedAt = kCommittedAt;
  std::int64_t keyVersion = kKeyVersion;
};

Json receiptPayload(const DeviceEnrollmentTicket& ticket, const std::string& thumbprint, const Receipted& r = {}) {
  return test::deviceEnrollmentReceiptPayload(ticket, thumbprint, r.receiptId, r.committedAt, r.keyVersion);
}

std::string transcriptOf(const Json& p) { return test::deviceEnrollmentReceiptTranscript(p); }

// Without a signature it fills in 64 bytes of value 7: the right length for the reader, which does
// not verify signatures. The digest always matches the payload given.
Json receiptJson(const Json& payload, const std::optional<std::string>& signature = std::nullopt) {
  return Json{{"payload", payload},
              {"payloadSha256", deviceEnrollmentDigest(bytesOf(transcriptOf(payload)))},
              {"signature", signature.value_or(base64UrlEncodeUnpadded(Bytes(64, 7)))}};
}

// Signs the same transcript bytes that receiptJson digests, so the result passes both the reader
// and the signature check.
Json signedReceiptJson(const Json& payload, const P256TestSigner& signer) {
  return receiptJson(payload, base64UrlEncodeUnpadded(signer.sign(bytesOf(transcriptOf(payload)))));
}

// The Key Authority runtime as the enrolment flow sees it: one pinned receipt key.
class PinnedReceiptKey final {
 public:
  // Key and version are held together because the check needs both: the right key under another
  // version is refused.
  PinnedReceiptKey(P256PublicKey key, std::int64_t version) : key_(std::move(key)), version_(version) {}
  bool verifyDeviceEnrollmentReceipt(const DeviceEnrollmentReceipt& receipt) const {
    return verifyDeviceEnrollmentReceiptSignature(receipt, key_, version_);
  }

 private:
  P256PublicKey key_;
  std::int64_t version_;
};

constexpr const char* kGoldenTranscript =
    "zelvane.z7.device-enrollment-receipt.es256.v1\n"
    "encoding:utf8-lf-fixed-v1\n"
    "audience:zelvane-key-authority\n"
    "version:z7-device-enrollment-receipt-v1\n"
    "kind:DEVICE_ENROLLED\n"
    "receipt:0e000000-0000-4000-8000-0000000000c1\n"
    "operation:0e000000-0000-4000-8000-000000000001\n"
    "idempotency:0e000000-0000-4000-8000-000000000002\n"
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
    "target-sealing-key-sha256:xx0BcA-wMohw8atYDJOe6peGModklG2wRHBlXHMvl0M\n"
    "z2-challenge:0e000000-0000-4000-8000-000000000009\n"
    "z2-transcript-sha256:cWuXA7l5vdWx0XmuuF8vYRehiHX8SAMzI8ybK9bztHY\n"
    "ticket-sha256:FPmTiUEFzi_AehwTP5r96KYtqCdCHmac7lbdhktMvtA\n"
    "intent-sha256:MENk7xZCuXVebcPUqXCDPpbjMqVHBlG6ZSCtVSBgwcw\n"
    "committed-at:2024-05-01T08:00:00.123456Z\n"
    "key-version:3\n";

TEST(DeviceEnrollmentReceipt, TranscriptAndDigestAreGolden) {
  auto ticket = signedDeviceEnrollmentTicket();
  const Json payload = receiptPayload(ticket, kThumbprint);
  // Settles first that the fixture yields the golden text, so that a later mismatch points to the
  // receipt class.
  ASSERT_EQ(transcriptOf(payload), kGoldenTranscript);
  auto receipt = DeviceEnrollmentReceipt::fromJson(receiptJson(payload), kThumbprint, ticket);
  EXPECT_EQ(receipt.transcript(), kGoldenTranscript);
  EXPECT_EQ(receipt.signingInput(), bytesOf(kGoldenTranscript));
  // A literal digest, so a change in the digest's algorithm or encoding shows even if fixture and
  // reader change alike.
  EXPECT_EQ(receipt.payloadSha256(), "2l0dr6fGP46AaSYjDcsy34NPfAaFulyqYy-XE4E4hk8");
  EXPECT_EQ(receipt.keyVersion(), kKeyVersion);
}

TEST(DeviceEnrollmentReceipt, KeepsThePayloadAsReceivedAndWritesThreeMembers) {
  auto ticket = signedDeviceEnrollmentTicket();
  const Json payload = receiptPayload(ticket, kThumbprint);
  std::vector<std::string> keys;
  for (const auto& member : payload.items()) keys.push_back(member.key());
  // Same members and values in reverse order, starting with key_version and ending with version if
  // the fixture follows the transcript order.
  Json reversed = Json::object();
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) reversed[*it] = payload[*it];
  // The digest is taken from the payload in its first order and stays valid for the reversed one,
  // because the transcript follows the field table.
  Json wire = receiptJson(payload);
  wire["payload"] = reversed;

  auto receipt = DeviceEnrollmentReceipt::fromJson(wire, kThumbprint, ticket);
  // The payload is kept in the order received, although the transcript is printed in its own.
  EXPECT_EQ(writeJson(receipt.payload()), writeJson(reversed));
  EXPECT_EQ(receipt.transcript(), kGoldenTranscript);
  EXPECT_EQ(writeJson(receipt.toJson()), writeJson(wire));
  EXPECT_EQ(receipt.toJson().begin().key(), "payload");
  // Write, read, write: identical bytes.
  auto again =
      DeviceEnrollmentReceipt::fromJson(parseJson(writeJson(receipt.toJson()), "unreadable"), kThumbprint, ticket);
  EXPECT_EQ(writeJson(again.toJson()), writeJson(receipt.toJson()));
}

TEST(DeviceEnrollmentReceipt, ReaderRefusesWhatTheRulesRefuse) {
  // One change to a valid receipt and the message it must cause.
  struct Case {
    std::string name;
    std::function<void(Json& receipt)> mutate;
    std::string message;   // empty: accepted
    bool redigest = true;  // recompute payloadSha256 after the change
  };
  // Captures key and value by copy, since the returned function runs long after this call has
  // ended.
  auto payloadSet = [](const char* key, Json value) { return [key, value](Json& r) { r["payload"][key] = value; }; };
  // The timestamp cases divide by message. "2024-05-01T08:00:00.123Z" has 24 characters instead of
  // 27 and fails the shape, while 30 February has the right shape and fails only when parsed and
  // printed again. The two accepted timestamps need the renewed digest, as committed_at is part of
  // the transcript. The two cases that alter the digest itself switch the renewal off, or it would
  // undo their change.
  std::vector<Case> cases = {
      {"extra member", [](Json& r) { r["key_version"] = 3; }, kUnexpected},
      {"missing member", [](Json& r) { r.erase("signature"); }, kUnexpected},
      {"payload is no object", [](Json& r) { r["payload"] = "payload"; }, "Device enrollment object is invalid.",
       false},
      {"payload with an extra member", payloadSet("receipt", "x"), kUnexpected, false},
      {"payload without committed_at", [](Json& r) { r["payload"].erase("committed_at"); }, kUnexpected, false},
      {"authority generation as a float", payloadSet("authority_generation", 7.0), kBinding},
      {"receipt id in upper case", payloadSet("receipt_id", "0E000000-0000-4000-8000-0000000000C1"),
       "receipt_id is invalid."},
      {"key version zero", payloadSet("key_version", 0), "key_version is invalid."},
      {"key version as a float", payloadSet("key_version", 3.0), "key_version is invalid."},
      {"key version as text", payloadSet("key_version", "3"), "key_version is invalid."},
      {"three fraction digits", payloadSet("committed_at", "2024-05-01T08:00:00.123Z"), kTimestampInvalid},
      {"seven fraction digits", payloadSet("committed_at", "2024-05-01T08:00:00.1234567Z"), kTimestampInvalid},
      {"numeric offset", payloadSet("committed_at", "2024-05-01T08:00:00.123456+00:00"), kTimestampInvalid},
      {"space separator", payloadSet("committed_at", "2024-05-01 08:00:00.123456Z"), kTimestampInvalid},
      {"timestamp as a number", payloadSet("committed_at", 1714550400), kTimestampInvalid},
      {"30 February", payloadSet("committed_at", "2024-02-30T08:00:00.000000Z"), kTimestampNoncanonical},
      {"29 February of a common year", payloadSet("committed_at", "2023-02-29T08:00:00.000000Z"),
       kTimestampNoncanonical},
      {"hour 24", payloadSet("committed_at", "2024-05-01T24:00:00.000000Z"), kTimestampNoncanonical},
      {"second 60", payloadSet("committed_at", "2024-05-01T08:00:60.000000Z"), kTimestampNoncanonical},
      {"month 13", payloadSet("committed_at", "2024-13-01T08:00:00.000000Z"), kTimestampNoncanonical},
      {"whole second", payloadSet("committed_at", "2024-05-01T08:00:00.000000Z"), ""},
      {"leap day", payloadSet("committed_at", "2024-02-29T23:59:59.999999Z"), ""},
      {"padded digest", [](Json& r) { r["payloadSha256"] = r["payloadSha256"].get<std::string>() + "="; },
       "payloadSha256 is invalid.", false},
      {"signature of 63 bytes", [](Json& r) { r["signature"] = base64UrlEncodeUnpadded(Bytes(63, 1)); },
       "signature is invalid."},
      {"digest of another text", [](Json& r) { r["payloadSha256"] = deviceEnrollmentDigest(bytesOf("x")); },
       "Device enrollment receipt digest is invalid.", false},
  };
  // These 16 text members are bound to a constant, the ticket or the sealing key. The replacement
  // is a well-formed identifier, and the answer is the binding message even for digest members,
  // because binding is compared before any form check.
  for (const char* key : {"version", "kind", "operation_id", "idempotency_key", "owner_id", "authorizing_device_id",
                          "authorizing_client_install_id", "authorizing_signing_key_sha256", "target_device_id",
                          "target_client_install_id", "target_signing_key_sha256", "target_sealing_key_sha256",
                          "source_z2_challenge_id", "z2_transcript_sha256", "ticket_sha256", "intent_sha256"}) {
    cases.push_back({std::string("another ") + key, payloadSet(key, "0e000000-0000-4000-8000-0000000000ee"), kBinding});
  }
  // The fixture's values are 7, 2 and 1, so 99 differs from each of them.
  for (const char* key : {"authority_generation", "authorizing_device_generation", "target_device_generation"}) {
    cases.push_back({std::string("another ") + key, payloadSet(key, 99), kBinding});
  }

  auto ticket = signedDeviceEnrollmentTicket();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case so that no change carries over to the next.
    Json receipt = receiptJson(receiptPayload(ticket, kThumbprint));
    c.mutate(receipt);
    // Renews the digest only while the payload is an object with 22 members and the receipt still
    // has a digest member; cases that break this structure are refused before the digest is looked
    // at.
    if (c.redigest && receipt.contains("payload") && receipt["payload"].is_object() &&
        receipt["payload"].size() == 22 && receipt.contains("payloadSha256")) {
      receipt["payloadSha256"] = deviceEnrollmentDigest(bytesOf(transcriptOf(receipt["payload"])));
    }
    if (c.message.empty()) {
      EXPECT_NO_THROW(DeviceEnrollmentReceipt::fromJson(receipt, kThumbprint, ticket));
    } else {
      expectFormatError([&] { DeviceEnrollmentReceipt::fromJson(receipt, kThumbprint, ticket); }, c.message);
    }
  }
  // An array at the top level is no receipt object and is refused before any key is read.
  expectFormatError([&] { DeviceEnrollmentReceipt::fromJson(Json::array(), kThumbprint, ticket); },
                    "Device enrollment object is invalid.");
  // The malformed thumbprint is refused while the ticket computes its intent digest, ahead of the
  // binding comparison that would also have failed.
  expectFormatError(
      [&] { DeviceEnrollmentReceipt::fromJson(receiptJson(receiptPayload(ticket, kThumbprint)), "short", ticket); },
      "recipientSha256 is invalid.");
}

// A payload field, how to change it, and what else must change with it so that
// the changed receipt is still consistent with its ticket and sealing key.
struct Tamper {
  // The payload member that has to come out different once the change is applied.
  std::string field;
  // Alters the inputs, not the finished payload, so that the copies and digests derived from them
  // follow.
  std::function<void(Json& ticket, std::string& thumbprint, Receipted& r)> change;
};

std::vector<Tamper> tampers() {
  // Covers the members whose value comes straight from one ticket member.
  auto ticketField = [](const char* key, Json value) {
    return [key, value](Json& t, std::string&, Receipted&) { t[key] = value; };
  };
  const Json otherId = "0e000000-0000-4000-8000-0000000000ee";
  // Digest members receive a digest of some other text, so the value keeps the proper form.
  const Json otherDigest = deviceEnrollmentDigest(bytesOf("another value"));
  // authority_generation is changed through the ticket's expected_current_generation, its source.
  // The target signing key goes through a fixture helper instead of a plain assignment.
  // committed_at moves by a single microsecond, from .123456 to .123457, which must be enough to
  // break the signature.
  return {
      {"receipt_id", [](Json&, std::string&, Receipted& r) { r.receiptId = "0e000000-0000-4000-8000-0000000000c2"; }},
      {"operation_id", ticketField("operation_id", otherId)},
      {"idempotency_key", ticketField("idempotency_key", otherId)},
      {"owner_id", ticketField("owner_id", otherId)},
      {"authority_generation", ticketField("expected_current_generation", kEnrollmentGeneration + 1)},
      {"authorizing_device_id", ticketField("authorizing_device_id", otherId)},
      {"authorizing_device_generation",
       ticketField("authorizing_device_generation", kEnrollmentAuthorizingGeneration + 1)},
      {"authorizing_client_install_id", ticketField("authorizing_client_install_id", otherId)},
      {"authorizing_signing_key_sha256", ticketField("authorizing_signing_key_sha256", otherDigest)},
      {"target_device_id", ticketField("target_device_id", otherId)},
      {"target_device_generation", ticketField("target_device_generation", 2)},
      {"target_client_install_id", ticketField("target_client_install_id", otherId)},
      {"target_signing_key_sha256",
       [](Json& t, std::string&, Receipted&) { setEnrollmentTargetKey(t, enrollmentTargetSigningPublicKey(0x33)); }},
      {"target_sealing_key_sha256",
       [](Json&, std::string& thumbprint, Receipted&) { thumbprint = deviceEnrollmentDigest(bytesOf("other key")); }},
      {"source_z2_challenge_id", ticketField("source_z2_challenge_id", otherId)},
      {"z2_transcript_sha256", ticketField("z2_transcript_sha256", otherDigest)},
      // ticket_sha256 and intent_sha256 follow from the ticket: every ticket change above changes them.
      {"committed_at", [](Json&, std::string&, Receipted& r) { r.committedAt = "2024-05-01T08:00:00.123457Z"; }},
      {"key_version", [](Json&, std::string&, Receipted& r) { r.keyVersion = kKeyVersion + 1; }},
  };
}

// Starts with one genuine receipt, then varies the verifier, the signature and finally each
// payload value in turn.
TEST(DeviceEnrollmentReceipt, Es256SignatureCoversEveryPayloadField) {
  const auto signer = P256TestSigner::generate();
  // A completing device's ticket, so that the target generation may change too.
  const Json baseTicket = deviceEnrollmentTicketJson(kDeviceEnrollmentZ2ModeKeyAuthority);
  auto ticket = signedDeviceEnrollmentTicket(baseTicket);
  const Json original = signedReceiptJson(receiptPayload(ticket, kThumbprint), signer);
  auto receipt = DeviceEnrollmentReceipt::fromJson(original, kThumbprint, ticket);

  const PinnedReceiptKey verifier(signer.publicKey(), kKeyVersion);
  EXPECT_TRUE(verifier.verifyDeviceEnrollmentReceipt(receipt));
  // The receipt states version 3 and the verifier holds 4, so the check fails although the key is
  // the right one.
  EXPECT_FALSE(PinnedReceiptKey(signer.publicKey(), kKeyVersion + 1).verifyDeviceEnrollmentReceipt(receipt));
  EXPECT_FALSE(
      PinnedReceiptKey(P256TestSigner::generate().publicKey(), kKeyVersion).verifyDeviceEnrollmentReceipt(receipt));

  Json flipped = original;
  Bytes signature = *base64UrlDecodeCanonical(original["signature"].get<std::string>());
  // One flipped bit in byte 10, which lies in r, the first 32 of the 64 bytes. Length and payload
  // digest are unaffected, so fromJson still accepts the receipt and the refusal comes from the
  // signature check.
  signature[10] ^= 0x01;
  flipped["signature"] = base64UrlEncodeUnpadded(signature);
  EXPECT_FALSE(verifier.verifyDeviceEnrollmentReceipt(DeviceEnrollmentReceipt::fromJson(flipped, kThumbprint, ticket)));
  Json zero = original;
  // Has the right length for the reader, but ECDSA requires r and s to be at least 1, so it cannot
  // verify.
  zero["signature"] = base64UrlEncodeUnpadded(Bytes(64, 0));
  EXPECT_FALSE(verifier.verifyDeviceEnrollmentReceipt(DeviceEnrollmentReceipt::fromJson(zero, kThumbprint, ticket)));

  ASSERT_EQ(tampers().size(), 22u - 4u);  // every payload field but the two fixed texts and two derived digests
  for (const auto& tamper : tampers()) {
    SCOPED_TRACE(tamper.field);
    // Ticket, thumbprint and receipt values start from the defaults in each round, so just one
    // tamper is in effect.
    Json ticketJson = baseTicket;
    std::string thumbprint = kThumbprint;
    Receipted values;
    tamper.change(ticketJson, thumbprint, values);
    // The ticket is made again from the changed JSON, and the payload built from it takes over the
    // new value along with new ticket and intent digests.
    auto tamperedTicket = signedDeviceEnrollmentTicket(ticketJson);
    const Json payload = receiptPayload(tamperedTicket, thumbprint, values);
    // Confirms that the change reached the named member. A ticket change also alters
    // ticket_sha256, which alone would make the old signature fail and hide a tamper that missed
    // its field.
    ASSERT_NE(writeJson(payload[tamper.field]), writeJson(original["payload"][tamper.field]));

    // Consistent and well formed, but signed over other values: the check fails.
    Json forged = receiptJson(payload, original["signature"].get<std::string>());
    // Must not throw: the payload matches the tampered ticket and its digest is renewed, so the
    // old signature is the only thing wrong.
    auto forgedReceipt = DeviceEnrollmentReceipt::fromJson(forged, thumbprint, tamperedTicket);
    // Passes the tampered key version, 4 in the key_version round, so that the version comparison
    // succeeds and the signature itself has to fail.
    EXPECT_FALSE(verifyDeviceEnrollmentReceiptSignature(forgedReceipt, signer.publicKey(), values.keyVersion));

    // The same values signed by the Key Authority verify.
    auto genuine = DeviceEnrollmentReceipt::fromJson(signedReceiptJson(payload, signer), thumbprint, tamperedTicket);
    // The counterpart to the refusal above: it shows that the changed values are acceptable in
    // themselves and that only the signature made the difference.
    EXPECT_TRUE(verifyDeviceEnrollmentReceiptSignature(genuine, signer.publicKey(), values.keyVersion));
  }
}

}  // namespace
}  // namespace zelvane
