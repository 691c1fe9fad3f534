// An in-process Key Authority for tests of the Key Authority client. It
// stands in for the transport: every post is checked the way the service
// checks it (endpoint, header set and order, bearer, body digest, proof time
// and nonce, and the Ed25519 proof over its own rebuild of the transcript
// with the device's registered key), then answered from per-owner state with
// ES256 receipts whose transcripts it writes from its own tables (enrolment
// receipts through the enrolment receipt builder of the test support). It seals
// factors and shares with an ephemeral P-256 key, ECDH, HKDF-SHA256 and
// AES-256-GCM. A repeated request (same idempotency key and body) gets the
// same answer; the same key with another body is a 409 conflict. A device it
// does not know yet may enrol (enroll_device) with a ticket that a known
// device of the owner signed for it; it is known from then on, with the
// ticket's signing key and the body's sealing key. A device that commits an
// owner-key candidate has the candidate's sealing key (its installation's
// recipient key) as its recipient key from then on.
//
// Scripts shape the next answer: a status (with or without error body), an
// answer held until released or past the post limit, a commit whose answer
// is lost, a tamper hook over the answer's JSON, and one over a lifecycle
// receipt's payload before it is signed.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/async/scheduler.h"
#include "app/core/bytes.h"
#include "app/core/clock.h"
#include "app/core/crypto/p256.h"
#include "app/core/json.h"
#include "app/core/secure_random.h"
#include "app/key_authority/client/key_authority_client.h"
#include "app/key_authority/client/key_authority_transport.h"
#include "tests/support/p256_test_signer.h"

namespace zelvane::test {

inline constexpr char kFakeKeyAuthorityEndpoint[] = "https://ka.zelvane.test/functions/v1/key-authority";

// The receipt checks of a runtime that pins one ES256 key and key version.
class PinnedKeyAuthorityReceiptKey final : public KeyAuthorityReceiptVerifier,
                                           public KeyAuthorityLifecycleReceiptVerifier {
 public:
  PinnedKeyAuthorityReceiptKey(P256PublicKey key, std::int64_t keyVersion)
      : key_(std::move(key)), version_(keyVersion) {}
  QCoro::Task<bool> verify(KeyAuthorityOperationReceipt receipt) override;
  QCoro::Task<bool> verifyLifecycleReceipt(KeyAuthorityLifecycleReceipt receipt) override;
  int calls() const { return calls_; }

 private:
  bool check(const std::string& transcript, const std::string& digest, const std::string& signature,
             std::int64_t version);
  P256PublicKey key_;
  std::int64_t version_;
  int calls_ = 0;
};

struct FakeKeyAuthorityDevice {
  std::string ownerId;
  std::string deviceId;
  std::int64_t generation = 1;
  std::string clientInstallId;
  Bytes signingPublicKey;
  // The installation's recipient key, to which live factors are sealed.
  std::optional<P256PublicKey> recipientKey;
};

struct FakeKeyAuthorityPost {
  KeyAuthorityTransportRequest request;
  // The body as it arrived (the request's own buffer may be wiped later).
  Bytes bodyAtArrival;
  int answeredStatus = 0;
};

class FakeKeyAuthority final : public KeyAuthorityTransport {
 public:
  static constexpr std::int64_t kReceiptKeyVersion = 1;

  FakeKeyAuthority(const Clock& clock, Scheduler& scheduler);
  ~FakeKeyAuthority() override;

  QCoro::Task<KeyAuthorityTransportResponse> post(KeyAuthorityTransportRequest request) override;

  void enrollDevice(FakeKeyAuthorityDevice device);
  void acceptBearer(std::string token) { bearers_.insert(std::move(token)); }
  const P256TestSigner& receiptSigner() const { return *signer_; }
  // Signs later receipts with `signer` in place of the fresh key it made.
  void setReceiptSigner(P256TestSigner signer) { signer_ = std::make_unique<P256TestSigner>(std::move(signer)); }
  // The key version later receipts name (and sign over).
  void setReceiptKeyVersion(std::int64_t version) { receiptKeyVersion_ = version; }

  struct Candidate {
    std::string operationId;
    std::string purpose;
    std::int64_t expectedGeneration = 0;
    std::int64_t proposedGeneration = 0;
    std::string state = "RESERVED";
    std::string factorReference;
    std::string factorCommitment;
    std::string candidateGenerationId;
    std::string verifierSha256;
    std::string stepUpPolicy;
    Json emailConfirmedAt;
    std::string lastCommittedReceiptId;
    std::string lastCommittedPayloadSha256;
    Json lastCommittedRecord;
    // The installation that reserved the candidate and its sealing key: once
    // the candidate commits, that key is the device's recipient key, to which
    // later live factors are sealed.
    std::string deviceId;
    std::optional<P256PublicKey> sealingKey;
  };
  struct LiveFactor {
    Bytes factor;
    std::string reference;
  };
  struct Owner {
    std::int64_t authorityGeneration = 0;
    std::int64_t releaseGeneration = 0;
    std::map<std::int64_t, LiveFactor> liveFactors;
    std::map<std::string, Candidate> candidates;
    std::map<std::string, Bytes> deathShares;
    // Level-2 Share B: when set, the share every release seals; when empty,
    // a release derives it from the live factor of the generation it names
    // (HKDF-SHA256, the published salt and info lines), or, holding no such
    // factor, seals a random share it keeps here.
    Bytes level2ShareB;
  };
  Owner& owner(const std::string& ownerId) { return owners_[ownerId]; }

  // ----- scripts, each for the next post -----
  void scriptStatus(int status, std::optional<std::string> errorBody);
  // ----- queued statuses -----
  // Answers the posts after the scripted one with these statuses, in order.
  void queueStatus(int status, std::optional<std::string> errorBody) {
    queuedStatuses_.emplace_back(status, std::move(errorBody));
  }
  // ----- end of queued statuses -----
  void holdNextAnswer() { holdNext_ = true; }
  bool isHolding() const { return holding_; }
  void releaseHeldAnswer() { released_ = true; }
  void commitThenLoseNextAnswer() { loseNext_ = true; }
  // Changes every later answer's JSON before it is sent.
  void setTamper(std::function<void(Json&)> tamper) { tamper_ = std::move(tamper); }
  // Called with the action of every later post ("?" when the body names
  // none) before it arrives (`answered` false; a throw stops the post there)
  // and once its answer is made (`answered` true; a throw loses the answer).
  void setPostHook(std::function<void(const std::string& action, bool answered)> hook) { postHook_ = std::move(hook); }
  // Changes every later lifecycle receipt's payload before its transcript is
  // written and signed: a Key Authority that signs a receipt for something
  // other than what it was asked.
  void setSignedPayloadTamper(std::function<void(Json&)> tamper) { signedPayloadTamper_ = std::move(tamper); }

  const std::vector<FakeKeyAuthorityPost>& posts() const { return posts_; }
  // The check that refused the last refused request.
  const std::string& lastRefusal() const { return lastRefusal_; }
  // The tickets with which devices unknown before enrolled, and why tickets
  // were refused, in order.
  const std::vector<Json>& enrolledTickets() const { return enrolledTickets_; }
  const std::vector<std::string>& enrollmentRefusals() const { return enrollmentRefusals_; }

 private:
  KeyAuthorityTransportResponse answer(const KeyAuthorityTransportRequest& request);
  std::optional<std::string> checkRequest(const KeyAuthorityTransportRequest& request, const Json& body);
  std::optional<std::string> admitEnrollingDevice(const Json& body, const std::string& deviceId);
  Json handle(const std::string& action, const Json& body, int& status);
  Json sealFor(const P256PublicKey& recipient, ByteView secret, const std::string& purpose, const std::string& owner,
               const std::string& recipientId, std::int64_t generation, const std::string& keyReference,
               const std::string& challengeId, std::int64_t expiresAt, const std::string& recipientKeySha256);
  Json lifecycleAnswer(const Json& body, const std::string& group, Json payload, const std::string& state);
  std::string newUuid();
  std::string committedAt() const;

  const Clock& clock_;
  Scheduler& scheduler_;
  std::unique_ptr<SecureRandom> random_;
  std::unique_ptr<P256TestSigner> signer_;
  std::map<std::string, FakeKeyAuthorityDevice> devices_;
  std::set<std::string> bearers_;
  std::set<std::string> nonces_;
  std::map<std::string, Owner> owners_;
  std::map<std::string, std::pair<std::string, KeyAuthorityTransportResponse>> byIdempotencyKey_;
  std::map<std::string, Json> challenges_;
  std::vector<FakeKeyAuthorityPost> posts_;
  std::optional<std::pair<int, std::optional<std::string>>> scripted_;
  std::deque<std::pair<int, std::optional<std::string>>> queuedStatuses_;
  bool holdNext_ = false;
  bool holding_ = false;
  bool released_ = false;
  bool loseNext_ = false;
  std::function<void(Json&)> tamper_;
  std::function<void(const std::string&, bool)> postHook_;
  std::function<void(Json&)> signedPayloadTamper_;
  std::string lastRefusal_;
  std::int64_t receiptKeyVersion_ = kReceiptKeyVersion;
  std::set<std::string> enrolled_;
  std::vector<Json> enrolledTickets_;
  std::vector<std::string> enrollmentRefusals_;
};

}  // namespace zelvane::test
