/*
 * Answers key-authority requests in process, as the HTTP endpoint would, and signs the receipts it
 * hands out. A request enters at post(), which records it and may hold it, lose its answer or give
 * a scripted status; otherwise answer() has checkRequest() test headers and proof, looks for an
 * earlier request with the same idempotency key, and passes new ones to handle(). What handle()
 * changes is kept per owner in owners_, next to the shared devices, nonces and challenges. Order
 * counts: a bearer and a device must be known before a request passes, and a candidate is
 * reserved, completed and then advanced. PinnedKeyAuthorityReceiptKey is the checking side, which
 * rebuilds a receipt's transcript and tests digest and signature.
 */
#include "tests/support/key_authority/fake_key_authority.h"

#include <QDateTime>
#include <QString>

#include "app/core/base64.h"
#include "app/core/crypto/aes256_gcm.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/crypto/hkdf_sha256.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/crypto/sha256.h"
#include "app/core/uuid.h"
#include "app/key_authority/native/key_authority_sealed_factor_label.h"
#include "app/records/devices/device_enrollment_ticket.h"
#include "tests/support/app_server/device_enrollment_fixtures.h"
#include "tests/support/app_server/fake_device_enrollment_routes.h"

namespace zelvane::test {

namespace {

// The text form in which digests are compared and sent here: the 32 bytes of SHA-256 become 43
// base64url characters without padding.
std::string digestOf(ByteView bytes) { return base64UrlEncodeUnpadded(sha256(bytes)); }

// Share B of the level-2 split as this authority derives it from the live
// factor it holds: HKDF-SHA256 of the factor, salted with the SHA-256 of the
// three lines below, 32 bytes.
Bytes level2ShareBOf(ByteView factor, const std::string& ownerId, std::int64_t generation) {
  // Owner and generation go into the salt, so the same factor yields a different share for another
  // owner or generation. For generation 3 the text ends in "authority-generation:3" and a line
  // feed, and that last line feed is hashed too.
  const std::string saltText =
      "zelvane.z7.level2-share-b.salt.v1\n"
      "owner:" +
      ownerId + "\nauthority-generation:" + std::to_string(generation) + "\n";
  // The salt passed on is the 32-byte digest, not the text. The fixed info label keeps this output
  // apart from other keys derived from the same factor.
  return hkdfSha256(factor, sha256(bytesOf(saltText)), bytesOf("zelvane.z7.level2-owner-recovery-share-b.v1"), 32);
}

// Strings are written bare, without JSON quotes, and other values as their JSON text: "abc" gives
// abc, 7 gives 7 and null gives null. Transcripts and comparisons depend on numbers and strings
// coming out in this one form.
std::string text(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// The service's own rendering of a receipt transcript: a head line, then one
// "label:value" line per member in its table, each ending in a line feed.
std::string transcriptOf(const char* head, const std::vector<std::pair<const char*, const char*>>& lines,
                         const Json& payload) {
  // With the head "h" and a payload whose owner_id is "o1", the pair {"owner-id", "owner_id"}
  // gives "h", a line feed, "owner-id:o1" and a line feed.
  std::string out = std::string(head) + "\n";
  for (const auto& [label, member] : lines) {
    // The payload is const, so reading a member cannot create it: each member the table names must
    // be present, and one that does not apply is set to null by the code that builds the payload.
    const Json& v = payload[member];
    out += std::string(label) + ":" + (v.is_null() ? "null" : text(v)) + "\n";
  }
  return out;
}

// The first of each pair is the label in the signed text, the second the JSON member it is read
// from. The order of the rows is part of the signed bytes, so moving or renaming a row changes the
// digest and the signature of each lifecycle receipt.
const std::vector<std::pair<const char*, const char*>> kLifecycleHead = {{"version", "version"},
                                                                         {"action", "action"},
                                                                         {"receipt-id", "receipt_id"},
                                                                         {"step-up-policy", "step_up_policy"},
                                                                         {"email-confirmed-at", "email_confirmed_at"}};
// Middle part for the receipts of a candidate's state changes; the rows from from_state to
// evidence_sha256 are filled in by the branch of handle() that advances, activates or holds a
// candidate.
const std::vector<std::pair<const char*, const char*>> kCandidateLines = {
    {"from-state", "from_state"},
    {"to-state", "to_state"},
    {"operation-id", "operation_id"},
    {"idempotency-key", "idempotency_key"},
    {"owner-id", "owner_id"},
    {"device-id", "device_id"},
    {"device-generation", "device_generation"},
    {"client-install-id", "client_install_id"},
    {"current-generation", "current_generation"},
    {"proposed-generation", "proposed_generation"},
    {"factor-reference", "factor_reference"},
    {"body-sha256", "body_sha256"},
    {"evidence-sha256", "evidence_sha256"}};
// Middle part for a committed heartbeat generation. It carries both the release generation the
// request expected and the new one, so the signature covers the step and not just its result.
const std::vector<std::pair<const char*, const char*>> kHeartbeatLines = {
    {"operation-id", "operation_id"},
    {"idempotency-key", "idempotency_key"},
    {"owner-id", "owner_id"},
    {"authority-generation", "authority_generation"},
    {"expected-release-generation", "expected_release_generation"},
    {"release-generation", "release_generation"},
    {"death-share-b-manifest-sha256", "death_share_b_manifest_sha256"},
    {"expected-material-count", "expected_material_count"},
    {"body-sha256", "body_sha256"}};
// Middle part for a stored death share. The share itself is not among the rows; the text names it
// only through material_commitment_sha256.
const std::vector<std::pair<const char*, const char*>> kDeathShareLines = {
    {"operation-id", "operation_id"},
    {"idempotency-key", "idempotency_key"},
    {"owner-id", "owner_id"},
    {"authority-generation", "authority_generation"},
    {"release-generation", "release_generation"},
    {"material-id", "material_id"},
    {"stable-pack-id", "stable_pack_id"},
    {"beneficiary-id", "beneficiary_id"},
    {"stable-pack-root-sha256", "stable_pack_root_sha256"},
    {"stable-pack-byte-size", "stable_pack_byte_size"},
    {"z7-pack-key-envelope-sha256", "z7_pack_key_envelope_sha256"},
    {"material-commitment-sha256", "material_commitment_sha256"},
    {"beneficiary-key-commitment-sha256", "beneficiary_key_commitment_sha256"},
    {"body-sha256", "body_sha256"}};
// Closes the lifecycle transcript whatever the group, so the time and the version of the signing
// key are under the signature too.
const std::vector<std::pair<const char*, const char*>> kLifecycleTail = {{"committed-at", "committed_at"},
                                                                         {"key-version", "key_version"}};

// Joins head, middle and tail: a candidate receipt gets 5 + 13 + 2 = 20 lines after the head line,
// a heartbeat 5 + 9 + 2 = 16. A group other than "candidate" or "heartbeat" falls through to the
// death-share table.
std::string lifecycleTranscript(const Json& payload, const std::string& group) {
  // A copy, since the rows are appended to it and the table itself is shared by later calls.
  auto lines = kLifecycleHead;
  const auto& middle = group == "candidate"   ? kCandidateLines
                       : group == "heartbeat" ? kHeartbeatLines
                                              : kDeathShareLines;
  lines.insert(lines.end(), middle.begin(), middle.end());
  lines.insert(lines.end(), kLifecycleTail.begin(), kLifecycleTail.end());
  return transcriptOf("zelvane.z7.lifecycle-receipt.es256.v1", lines, payload);
}

// Several labels here are shorter than their members ("owner" for owner_id, "receipt" for
// receipt_id), so a label cannot be worked out from a member's name. The order comes from this
// table; the order in which the payload was filled has no effect.
std::string candidateTranscript(const Json& payload) {
  return transcriptOf("zelvane.z7.key-authority-receipt.es256.v1",
                      {{"version", "version"},
                       {"receipt", "receipt_id"},
                       {"kind", "kind"},
                       {"operation", "operation_id"},
                       {"idempotency-key", "idempotency_key"},
                       {"owner", "owner_id"},
                       {"device", "device_id"},
                       {"device-generation", "device_generation"},
                       {"client-install", "client_install_id"},
                       {"purpose", "purpose"},
                       {"authorization-class", "authorization_class"},
                       {"step-up-policy", "step_up_policy"},
                       {"email-confirmed-at", "email_confirmed_at"},
                       {"current-owner-key-sha256", "current_owner_key_sha256"},
                       {"legacy-key-id", "legacy_key_id"},
                       {"legacy-rekey-verifier-sha256", "legacy_rekey_verifier_sha256"},
                       {"expected-generation", "expected_generation"},
                       {"proposed-generation", "proposed_generation"},
                       {"generation", "generation"},
                       {"candidate-generation-id", "candidate_generation_id"},
                       {"factor-reference", "factor_reference"},
                       {"factor-commitment-sha256", "factor_commitment_sha256"},
                       {"wrapper-sha256", "wrapper_sha256"},
                       {"password-kdf-sha256", "password_kdf_sha256"},
                       {"candidate-verifier-sha256", "candidate_verifier_sha256"},
                       {"package-root-sha256", "package_root_sha256"},
                       {"death-material-root-sha256", "death_material_root_sha256"},
                       {"auth-intent-sha256", "auth_intent_sha256"},
                       {"z7-intent-sha256", "z7_intent_sha256"},
                       {"authority-binding-sha256", "authority_binding_sha256"},
                       {"complete-body-sha256", "complete_body_sha256"},
                       {"transcript-sha256", "transcript_sha256"},
                       {"committed-at", "committed_at"},
                       {"key-version", "key_version"}},
                      payload);
}

// The service's rendering of whole seconds as a six-digit microsecond text.
std::string microsText(std::int64_t seconds) {
  // The fraction is a fixed text, as the input has no part of a second: 0 gives
  // "1970-01-01T00:00:00.000000Z". Lifecycle receipts and the acknowledgement use this form.
  return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString("yyyy-MM-ddTHH:mm:ss").toStdString() + ".000000Z";
}

// Whole seconds as the candidate receipt's canonical millisecond text.
std::string millisText(std::int64_t seconds) {
  // The same instant with three digits: 0 gives "1970-01-01T00:00:00.000Z". The two forms are
  // signed as text, so swapping them changes the digest even though the time is equal.
  return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString("yyyy-MM-ddTHH:mm:ss").toStdString() + ".000Z";
}

Json errorBody(const std::string& code) {
  Json body = Json::object();
  body["error"] = code;
  return body;
}

KeyAuthorityTransportResponse jsonResponse(int status, const Json& body) {
  KeyAuthorityTransportResponse response;
  response.statusCode = status;
  response.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  response.body = bytesOf(writeJson(body));
  return response;
}

// Where the identity of a request sits: flat bodies carry it at the top,
// binding-form bodies in "binding".
const Json& identityOf(const Json& body) {
  // The result refers into the caller's body and must not outlive it. A "binding" that is not an
  // object is passed over and the top level is used.
  if (body.contains("binding") && body["binding"].is_object()) return body["binding"];
  return body;
}

// Gives the generation that goes on the "authority-generation" line of the proof transcript. The
// member that holds it depends on the action: reserve_candidate with expected_generation 4 and
// enroll_device with generation 4 both give 4. If the choice here differs from the signer's, the
// signature does not verify and the request is refused as "proof". A missing member counts as -1.
std::int64_t proofAuthorityGeneration(const std::string& action, const Json& body) {
  if (action == "reserve_candidate" || action == "complete_candidate") return body.value("expected_generation", -1);
  if (action == "reserve_factor_lease" || action == "consume_factor_lease" || action == "enroll_device") {
    return body.value("generation", -1);
  }
  if (action == "adopt_heartbeat_release_head") return body["binding"].value("authority_generation", -1);
  if (action == "complete_expired_onboarding" || action == "abandon_onboarding_candidate" ||
      action == "acknowledge_onboarding_commit") {
    // These onboarding actions are signed with generation 0 whatever the body says.
    return 0;
  }
  return body.value("authority_generation", -1);
}

// Gives the "purpose" line of the same transcript. For some actions it is a fixed word that the
// signer must use as well, whatever purpose the body carries.
std::string proofPurpose(const std::string& action, const Json& body) {
  if (action == "reserve_factor_lease" || action == "consume_factor_lease") return "live-factor";
  if (action == "recover_owner_key_share") return "level2-owner-key";
  if (action == "enroll_device") return "device-enrollment";
  if (action == "adopt_heartbeat_release_head") return "heartbeat";
  if (action == "complete_expired_onboarding" || action == "abandon_onboarding_candidate" ||
      action == "acknowledge_onboarding_commit") {
    return "candidate-lifecycle";
  }
  // The remaining actions, such as reserve_candidate, sign the body's own purpose. Without one the
  // line is just "purpose:".
  return body.value("purpose", "");
}

}  // namespace

// The transcript is rebuilt from the payload and not taken from the receipt, so a changed payload
// member shows up as a different digest. An exception from the builder goes on to the awaiting
// caller here, unlike in verifyLifecycleReceipt.
QCoro::Task<bool> PinnedKeyAuthorityReceiptKey::verify(KeyAuthorityOperationReceipt receipt) {
  co_return check(buildKeyAuthorityCandidateReceiptTranscript(receipt.payload), receipt.payloadSha256,
                  receipt.signature, receipt.signingKeyVersion);
}

QCoro::Task<bool> PinnedKeyAuthorityReceiptKey::verifyLifecycleReceipt(KeyAuthorityLifecycleReceipt receipt) {
  std::string transcript;
  try {
    transcript = buildKeyAuthorityLifecycleReceiptTranscript(receipt.receiptPayload);
  } catch (...) {
    // A payload the builder cannot render counts as a receipt that does not verify.
    co_return false;
  }
  co_return check(transcript, receipt.receiptPayloadSha256, receipt.receiptSignature, receipt.receiptSigningKeyVersion);
}

bool PinnedKeyAuthorityReceiptKey::check(const std::string& transcript, const std::string& digest,
                                         const std::string& signature, std::int64_t version) {
  // Counted before the first test, so refused receipts are in the number as well.
  ++calls_;
  if (version != version_) return false;
  // The digest must match the rebuilt transcript before the signature is looked at. The signature
  // is then checked over the transcript itself, so a receipt with a matching digest but another
  // signer still fails.
  if (digestOf(bytesOf(transcript)) != digest) return false;
  auto raw = base64UrlDecodeCanonical(signature);
  // A signature that is not canonical base64url leaves raw empty, and the result is false without
  // a verification.
  return raw && es256Verify(key_, bytesOf(transcript), *raw);
}

// Clock and scheduler are kept by reference and must outlive the fake. The signing key is
// generated for each instance, so a receipt of one fake does not verify under the key of another.
FakeKeyAuthority::FakeKeyAuthority(const Clock& clock, Scheduler& scheduler)
    : clock_(clock),
      scheduler_(scheduler),
      random_(std::make_unique<SystemSecureRandom>()),
      signer_(std::make_unique<P256TestSigner>(P256TestSigner::generate())) {}

FakeKeyAuthority::~FakeKeyAuthority() = default;

// std::move is only a cast here, so deviceId is still readable as the key; the members move in the
// assignment after that. A second call with the same id replaces the first record.
void FakeKeyAuthority::enrollDevice(FakeKeyAuthorityDevice device) { devices_[device.deviceId] = std::move(device); }

// Holds for one post only, as post() clears it after use. Without an error body the answer has
// neither headers nor body.
void FakeKeyAuthority::scriptStatus(int status, std::optional<std::string> errorBody) {
  scripted_ = std::make_pair(status, std::move(errorBody));
}

std::string FakeKeyAuthority::newUuid() { return generateUuidV4(*random_); }

std::string FakeKeyAuthority::committedAt() const { return microsText(clock_.now().secondsSinceEpoch()); }

// The order of the steps is what tests build on: hook, record, hold, answer, hook again, and only
// then the loss of the answer. A held post has therefore not changed anything yet, while a lost
// one has.
QCoro::Task<KeyAuthorityTransportResponse> FakeKeyAuthority::post(KeyAuthorityTransportRequest request) {
  // Worked out only when a hook is set. A body that is missing, is not a JSON object or has no
  // action leaves the question mark.
  std::string action = "?";
  if (postHook_) {
    const std::optional<Json> body = request.body ? tryParseJson(textOf(*request.body)) : std::nullopt;
    if (body && body->is_object()) action = body->value("action", std::string("?"));
    postHook_(action, false);
  }
  FakeKeyAuthorityPost record;
  record.request = request;
  record.bodyAtArrival = request.body ? *request.body : Bytes{};
  posts_.push_back(record);
  // An index and not a reference: while this post is held, others can append to posts_ and move
  // its elements.
  const std::size_t index = posts_.size() - 1;
  if (holdNext_) {
    // Cleared before the wait, so that just this post is held and others sent meanwhile go
    // through. released_ is reset as well, or an earlier release would end this hold at once.
    holdNext_ = false;
    holding_ = true;
    released_ = false;
    // The transport's limit: an answer held longer than that never arrives.
    Duration waited{0};
    // The release is polled once a second on the scheduler: a release 2.5 seconds into the hold is
    // noticed at second 3.
    while (!released_ && waited < kKeyAuthorityPostTimeout) {
      co_await scheduler_.sleepFor(std::chrono::seconds(1));
      waited += std::chrono::seconds(1);
    }
    holding_ = false;
    // Thrown before answer() runs, so the authority has not acted on the request, its nonce is
    // unused and a scripted status is still waiting for the next post.
    if (!released_) throw HttpTransportException(HttpTransportException::Kind::timeout, "held past the limit");
  }
  KeyAuthorityTransportResponse response;
  // ----- queued statuses -----
  if (!scripted_ && !queuedStatuses_.empty()) {
    // A status set by scriptStatus goes first and the queue waits behind it: with 503 and 500
    // queued and 429 scripted, three posts get 429, 503 and 500.
    scripted_ = queuedStatuses_.front();
    queuedStatuses_.pop_front();
  }
  // ----- end of queued statuses -----
  if (scripted_) {
    // A scripted answer bypasses answer() altogether: no header or proof is checked, no nonce is
    // used up, no state moves and nothing is stored for replay.
    response.statusCode = scripted_->first;
    if (scripted_->second) {
      response.headers = {{"content-type", "application/json"}};
      response.body = bytesOf(*scripted_->second);
    }
    scripted_.reset();
  } else {
    response = answer(request);
  }
  // Set before a possible loss, so the record shows the status even when the client gets an
  // exception in its place.
  posts_[index].answeredStatus = response.statusCode;
  if (postHook_) postHook_(action, true);
  // By now the state has changed and a 200 is stored under its idempotency key. A retry with the
  // same key and body gets that stored answer, provided its proof carries a new nonce, since
  // checkRequest() runs before the replay lookup.
  if (loseNext_) {
    loseNext_ = false;
    throw HttpTransportException(HttpTransportException::Kind::connectionFailed, "answer lost after the commit");
  }
  co_return response;
}

// Returns a short name for the first check that fails, or nothing if all pass. The request must
// have a body, which answer() makes sure of. Checks leave traces: a nonce is used up even if a
// later check refuses the request.
std::optional<std::string> FakeKeyAuthority::checkRequest(const KeyAuthorityTransportRequest& request,
                                                          const Json& body) {
  if (request.url != kFakeKeyAuthorityEndpoint) return "endpoint";
  static const std::vector<std::string> kNames = {"accept",
                                                  "authorization",
                                                  "content-type",
                                                  "x-zelvane-proof-version",
                                                  "x-zelvane-proof-algorithm",
                                                  "x-zelvane-proof-key-id",
                                                  "x-zelvane-proof-generation",
                                                  "x-zelvane-proof-created-at",
                                                  "x-zelvane-proof-nonce",
                                                  "x-zelvane-proof-body-sha256",
                                                  "x-zelvane-proof-signature",
                                                  "x-zelvane-z7-terminal-retry-mode",
                                                  "x-zelvane-z7-terminal-context-challenge-id"};
  // The enrolment client sends its own set: no accept, the first two names capitalised.
  static const std::vector<std::string> kEnrollmentNames = {"Authorization",
                                                            "Content-Type",
                                                            "x-zelvane-proof-version",
                                                            "x-zelvane-proof-algorithm",
                                                            "x-zelvane-proof-key-id",
                                                            "x-zelvane-proof-generation",
                                                            "x-zelvane-proof-created-at",
                                                            "x-zelvane-proof-nonce",
                                                            "x-zelvane-proof-body-sha256",
                                                            "x-zelvane-proof-signature"};
  // The body's action decides which set of headers is expected, so it is read before the headers
  // are looked at.
  const bool enrolling = body.value("action", "") == "enroll_device";
  const auto& received = request.headers;
  // Enrolment needs exactly 10 headers. Other requests need 11, or 13 with both terminal-retry
  // headers; 12, with just one of them, is refused.
  if (enrolling ? received.size() != kEnrollmentNames.size() : received.size() != 11 && received.size() != 13) {
    return "header count";
  }
  const auto& names = enrolling ? kEnrollmentNames : kNames;
  for (std::size_t i = 0; i < received.size(); ++i) {
    // Names are compared by position and with their case. With 11 headers the loop ends before the
    // two retry names.
    if (received[i].first != names[i]) return "header order";
  }
  // The values by name, as the enrolment set has no "accept" in front.
  HttpHeaders h(received);
  // The extra entry lines the enrolment set up with the other one, so that the fixed positions
  // below fit both: 1 bearer, 5 key id, 6 device generation, 7 time, 8 nonce, 9 body digest, 10
  // signature.
  if (enrolling) h.insert(h.begin(), {"accept", "application/json"});
  if (h[0].second != "application/json" || h[2].second != "application/json" || h[3].second != "v2" ||
      h[4].second != "ed25519") {
    return "fixed headers";
  }
  if (h.size() == 13 && h[11].second != "pending_authority_receipt_v1") return "retry mode";
  // "Bearer " has seven characters; what follows must be a token registered in bearers_.
  if (h[1].second.rfind("Bearer ", 0) != 0 || !bearers_.contains(h[1].second.substr(7))) return "bearer";
  const Bytes& bytes = *request.body;
  // Taken over the received bytes, so even a change of white space in the JSON is refused.
  if (h[9].second != digestOf(bytes)) return "body digest";
  const std::int64_t createdAt = std::stoll(h[7].second);
  const std::int64_t now = clock_.now().secondsSinceEpoch();
  // Both ends are included: at time 1000 a proof made at 700 or 1300 passes, and one made at 699
  // or 1301 does not.
  if (createdAt > now + 300 || createdAt < now - 300) return "proof time";
  // insert() reports false for a nonce that is already in the set. The set is shared by all
  // devices, so a nonce counts as used whichever device sent it.
  if (!nonces_.insert(h[8].second).second) return "nonce reuse";
  auto device = devices_.find(h[5].second);
  // A device already on record skips the ticket check, so a repeated enrolment is tested like any
  // other request. After an admission the lookup is repeated, because the first one found nothing.
  if (device == devices_.end() && enrolling) {
    if (auto refusal = admitEnrollingDevice(body, h[5].second)) return refusal;
    device = devices_.find(h[5].second);
  }
  // Compared as decimal text, so a header of "07" does not match generation 7.
  if (device == devices_.end() || std::to_string(device->second.generation) != h[6].second) return "device";
  const Json& id = identityOf(body);
  const std::string action = body.value("action", "");
  // Has to equal the text the device signed, byte for byte, including the last line feed.
  // Operation, key and owner come from the body or its binding, but the client install comes from
  // the device record, so a device that signs for another install fails the proof.
  const std::string transcript =
      "zelvane.z7.key-authority-request.ed25519.v1\nencoding:utf8-lf-fixed-v1\naudience:zelvane-key-authority\n"
      "method:POST\npath:/key-authority\naction:" +
      action + "\noperation:" + text(id["operation_id"]) + "\nidempotency:" + text(id["idempotency_key"]) +
      "\nowner:" + text(id["owner_id"]) + "\ndevice:" + h[5].second +
      "\nclient-install:" + device->second.clientInstallId + "\ndevice-generation:" + h[6].second +
      "\nauthority-generation:" + std::to_string(proofAuthorityGeneration(action, body)) +
      "\npurpose:" + proofPurpose(action, body) + "\nauth-token-sha256:" + digestOf(bytesOf(h[1].second.substr(7))) +
      "\nbody-sha256:" + h[9].second + "\ntimestamp:" + h[7].second + "\nnonce:" + h[8].second + "\n";
  auto signature = base64UrlDecodeCanonical(h[10].second);
  // Checked with the key on record for the device; the request cannot choose it.
  if (!signature || !ed25519Verify(device->second.signingPublicKey, bytesOf(transcript), *signature)) return "proof";
  return std::nullopt;
}

// A device this authority does not know yet enrols with the ticket one of
// the owner's known devices signed for it: the authorizing device must be
// the one the ticket names (owner, generation, install, key digest), its
// Ed25519 signature over the ticket transcript (the test side's rendering)
// must verify, and the ticket must name the device of the proof and the
// body with its signing key. The device is then known with that key and the
// body's sealing key as its recipient key.
std::optional<std::string> FakeKeyAuthority::admitEnrollingDevice(const Json& body, const std::string& deviceId) {
  // The detailed reason is kept in enrollmentRefusals_ and, with its prefix, in lastRefusal_. The
  // client sees only "proof_rejected".
  auto refuse = [this](const std::string& why) -> std::optional<std::string> {
    enrollmentRefusals_.push_back(why);
    return "enrolment ticket: " + why;
  };
  if (!body.contains("ticket") || !body["ticket"].is_object()) return refuse("no ticket");
  const Json& t = body["ticket"];
  // A member the ticket lacks reads as empty text and goes through the comparisons below, so none
  // of the lookups has to handle it separately.
  auto member = [&t](const char* key) { return t.contains(key) ? text(t[key]) : std::string(); };
  const auto authorizing = devices_.find(member("authorizing_device_id"));
  if (authorizing == devices_.end()) return refuse("unknown authorizing device");
  const FakeKeyAuthorityDevice& a = authorizing->second;
  // Numbers are compared as text and the key by its digest, since the ticket carries no copy of
  // the authorizing key in this check.
  if (a.ownerId != member("owner_id") || std::to_string(a.generation) != member("authorizing_device_generation") ||
      a.clientInstallId != member("authorizing_client_install_id") ||
      digestOf(a.signingPublicKey) != member("authorizing_signing_key_sha256")) {
    return refuse("authorizing device");
  }
  const auto signature = base64UrlDecodeCanonical(member("authorization_signature"));
  // Verified with the key on record for the authorizing device, so the ticket's own claims cannot
  // vouch for it.
  if (!signature || !ed25519Verify(a.signingPublicKey, bytesOf(deviceEnrollmentTicketTranscript(t)), *signature)) {
    return refuse("authorizing signature");
  }
  const auto key = base64UrlDecodeCanonical(member("target_signing_public_key"));
  // The device id must agree in three places: the ticket, the proof header and the body. The test
  // of key comes before key->size(), which would otherwise read an empty optional; 32 bytes is the
  // length of an Ed25519 public key.
  if (member("target_device_id") != deviceId || text(body["device_id"]) != deviceId ||
      text(body["device_generation"]) != member("target_device_generation") ||
      text(body["client_install_id"]) != member("target_client_install_id") || !key || key->size() != 32 ||
      digestOf(*key) != member("target_signing_key_sha256")) {
    return refuse("target device");
  }
  const Json& jwk = body["sealing_public_jwk"];
  const auto x = jwk.is_object() ? base64UrlDecodeCanonical(text(jwk["x"])) : std::nullopt;
  const auto y = jwk.is_object() ? base64UrlDecodeCanonical(text(jwk["y"])) : std::nullopt;
  if (!x || !y) return refuse("sealing key");
  const P256PublicKey recipient = P256PublicKey::fromJwkCoordinates(*x, *y);
  // The thumbprint is computed from the coordinates, so the digest that later goes into the
  // enrolment receipt belongs to the key that is stored here.
  if (base64UrlEncodeUnpadded(p256JwkThumbprint(recipient)) != text(body["sealing_key_sha256"])) {
    return refuse("sealing key");
  }
  // Stored before the request's own signature is checked, because checkRequest() looks the device
  // up again and verifies the proof with this key. The values follow the order of the struct's
  // fields: owner, id, generation, install, signing key, recipient key.
  devices_[deviceId] = {member("owner_id"),
                        deviceId,
                        std::stoll(member("target_device_generation")),
                        member("target_client_install_id"),
                        *key,
                        recipient};
  enrolledTickets_.push_back(t);
  return std::nullopt;
}

// The steps build on each other: the body must parse before its proof can be checked, and the
// proof must hold before a stored answer is given out. A replay therefore needs a valid proof of
// its own.
KeyAuthorityTransportResponse FakeKeyAuthority::answer(const KeyAuthorityTransportRequest& request) {
  if (!request.body) return jsonResponse(400, errorBody("bad_request"));
  auto body = tryParseJson(textOf(*request.body));
  if (!body || !body->is_object()) return jsonResponse(400, errorBody("bad_request"));
  if (auto refusal = checkRequest(request, *body)) {
    // Tests read the precise reason here, as the 401 has the same error code for each refused
    // check.
    lastRefusal_ = *refusal;
    return jsonResponse(401, errorBody("proof_rejected"));
  }
  // Replays are told apart per action (the lease's two requests share one
  // key) and per owner: one owner's key says nothing of another's requests.
  const Json& identity = identityOf(*body);
  // Uses find because the identity is const and may lack a member; a missing one becomes an empty
  // part of the key.
  const auto member = [&identity](const char* name) {
    const auto found = identity.find(name);
    return found == identity.end() ? std::string() : text(*found);
  };
  const std::string key = body->value("action", "") + ":" + member("owner_id") + ":" + member("idempotency_key");
  const std::string digest = digestOf(*request.body);
  auto earlier = byIdempotencyKey_.find(key);
  if (earlier != byIdempotencyKey_.end()) {
    // The same key with a different body is a conflict. With the same bytes the stored response is
    // returned and handle() does not run, so the state does not move a second time.
    if (earlier->second.first != digest) return jsonResponse(409, errorBody("key_authority_conflict"));
    return earlier->second.second;
  }
  // handle() changes this through its reference when it refuses.
  int status = 200;
  Json out = handle(body->value("action", ""), *body, status);
  // Works on the finished answer, after signing, so a changed receipt no longer matches its
  // signature. It also runs before the answer is stored, so a replay returns the changed form.
  if (tamper_ && status == 200) tamper_(out);
  auto response = jsonResponse(status, out);
  // Refusals are not stored. A request refused with 409 can be sent again under the same key and
  // succeed once the state allows it.
  if (status == 200) byIdempotencyKey_[key] = {digest, response};
  return response;
}

// Encrypts a secret so that only the holder of the recipient's private key can open it: a one-time
// key pair gives a shared secret with the recipient's key, HKDF turns it into an AES key, and
// AES-GCM encrypts under it.
Json FakeKeyAuthority::sealFor(const P256PublicKey& recipient, ByteView secret, const std::string& purpose,
                               const std::string& ownerId, const std::string& recipientId, std::int64_t generation,
                               const std::string& keyReference, const std::string& challengeId, std::int64_t expiresAt,
                               const std::string& recipientKeySha256) {
  // Used twice, as the HKDF info and as the GCM associated data. The recipient rebuilds it from
  // the members of the sealed object, so a change to the owner, generation, challenge or expiry
  // gives another key and the decryption fails.
  const std::string aad = "zelvane.z7.sealed-key.p256-hkdf-aesgcm.v1\npurpose:" + purpose + "\nowner:" + ownerId +
                          "\nrecipient:" + recipientId + "\ngeneration:" + std::to_string(generation) +
                          "\nkey-reference:" + keyReference + "\nchallenge:" + challengeId +
                          "\nexpires-at:" + std::to_string(expiresAt) + "\nrecipient-key-sha256:" + recipientKeySha256 +
                          "\n";
  auto ephemeral = P256PrivateKey::generate(*random_);
  Bytes shared = p256EcdhSharedSecret(ephemeral, recipient);
  const Bytes salt = sha256(bytesOf(kZ7SealedFactorSaltLabel));
  // 32 bytes are an AES-256 key, and the 12 bytes below the usual GCM nonce. The ephemeral pair is
  // new on each call, so sealing the same secret twice gives different keys and ciphertexts.
  const Bytes key = hkdfSha256(shared, salt, bytesOf(aad), 32);
  const Bytes nonce = random_->bytes(12);
  const Bytes ciphertext = aes256GcmEncrypt(key, nonce, secret, bytesOf(aad));
  Json jwk = Json::object();
  jwk["kty"] = "EC";
  jwk["crv"] = "P-256";
  jwk["x"] = base64UrlEncodeUnpadded(ephemeral.publicKey().x());
  jwk["y"] = base64UrlEncodeUnpadded(ephemeral.publicKey().y());
  Json sealed = Json::object();
  sealed["version"] = "z7s1";
  sealed["algorithm"] = "P256-HKDF-SHA256-A256GCM";
  sealed["purpose"] = purpose;
  sealed["owner_id"] = ownerId;
  sealed["recipient_id"] = recipientId;
  sealed["generation"] = generation;
  sealed["key_reference"] = keyReference;
  sealed["challenge_id"] = challengeId;
  sealed["expires_at"] = expiresAt;
  sealed["recipient_key_sha256"] = recipientKeySha256;
  sealed["ephemeral_public_key"] = jwk;
  sealed["nonce"] = base64UrlEncodeUnpadded(nonce);
  sealed["ciphertext"] = base64UrlEncodeUnpadded(ciphertext);
  // Lets the recipient compare its rebuilt text before it tries to decrypt.
  sealed["aad_sha256"] = digestOf(bytesOf(aad));
  return sealed;
}

Json FakeKeyAuthority::lifecycleAnswer(const Json& body, const std::string& group, Json payload,
                                       const std::string& state) {
  // Runs before the transcript is built, so the changed payload is properly signed. This tests
  // what a client checks beyond the signature, whereas tamper_ in answer() leaves the signature
  // behind.
  if (signedPayloadTamper_) signedPayloadTamper_(payload);
  const std::string transcript = lifecycleTranscript(payload, group);
  Json out = Json::object();
  out["version"] = "z7-key-authority-v1";
  out["action"] = body["action"];
  out["operation_id"] = body["operation_id"];
  out["idempotency_key"] = body["idempotency_key"];
  out["owner_id"] = body["owner_id"];
  // Taken from the payload after the change above, so the outer id and the signed one still agree.
  out["receipt_id"] = payload["receipt_id"];
  out["authority_generation"] = body["authority_generation"];
  out["release_generation"] = body["release_generation"];
  out["state"] = state;
  // Members that belong to another group are present with null and are not left out: a heartbeat
  // answer has a null material_id, and a candidate answer has null in all five.
  const bool death = group == "death-share";
  const bool heartbeat = group == "heartbeat";
  out["material_id"] = death ? body["material_id"] : Json();
  out["share_b_commitment_sha256"] = death ? body["share_b_commitment_sha256"] : Json();
  out["beneficiary_key_commitment_sha256"] = death ? body["beneficiary_key_commitment_sha256"] : Json();
  out["death_share_b_manifest_sha256"] = heartbeat ? body["death_share_b_manifest_sha256"] : Json();
  out["expected_material_count"] = heartbeat ? body["expected_material_count"] : Json();
  out["receipt_payload"] = payload;
  // Digest and signature are both made over the transcript text, not over the JSON of the payload.
  out["receipt_payload_sha256"] = digestOf(bytesOf(transcript));
  out["receipt_signature"] = base64UrlEncodeUnpadded(signer_->sign(bytesOf(transcript)));
  out["receipt_signing_key_version"] = receiptKeyVersion_;
  return out;
}

Json FakeKeyAuthority::handle(const std::string& action, const Json& body, int& status) {
  const Json& id = identityOf(body);
  // The first request of an owner creates an empty record. The reference is used throughout the
  // branches below, so their changes go straight into the stored state.
  Owner& state = owners_[text(id["owner_id"])];
  const std::int64_t now = clock_.now().secondsSinceEpoch();
  // Sets the status for answer() as well as building the body; a status left at 200 would have the
  // refusal stored as a replayable answer.
  auto refuse = [&status](int code, const std::string& error) {
    status = code;
    return errorBody(error);
  };
  auto lifecycleHead = [&](const std::string& version) {
    Json p = Json::object();
    p["version"] = version;
    p["action"] = body["action"];
    p["receipt_id"] = newUuid();
    p["step_up_policy"] = body["step_up_policy"];
    // An unconfirmed e-mail stays null, which the transcript writes as "null"; otherwise the
    // seconds of the request become microsecond text.
    p["email_confirmed_at"] = body["email_confirmed_at"].is_null()
                                  ? Json()
                                  : Json(microsText(body["email_confirmed_at"].get<std::int64_t>()));
    return p;
  };
  auto sealedResponse = [&](const Json& sealed, const std::string& reference, const std::string& commitment,
                            std::int64_t generation, const std::string& thumbprint, std::int64_t expiresAt) {
    Json out = Json::object();
    for (const char* k : {"version", "action", "operation_id", "idempotency_key", "owner_id", "device_id",
                          "device_generation", "client_install_id"}) {
      out[k] = body[k];
    }
    out["generation"] = generation;
    out["purpose"] = body["purpose"];
    out["challenge_id"] = body["challenge_id"];
    out["factor_reference"] = reference;
    out["factor_commitment_sha256"] = commitment;
    out["authoritative_device_key_thumbprint"] = thumbprint;
    out["expires_at"] = expiresAt;
    out["sealed_factor"] = sealed;
    return out;
  };

  if (action == "reserve_factor_lease") {
    // A lease can be sealed only to a key on record, so a device enrolled without a recipient key
    // is refused here and gets one later, when a candidate commits.
    auto device = devices_.find(text(body["device_id"]));
    if (device == devices_.end() || !device->second.recipientKey) return refuse(403, "unknown_recipient");
    // The whole request is kept, so that consume_factor_lease can compare nonce and operation with
    // it. A new reservation with the same challenge id takes the place of the old one.
    challenges_[text(body["challenge_id"])] = body;
    Json out = Json::object();
    for (const char* k :
         {"version", "action", "operation_id", "idempotency_key", "owner_id", "device_id", "device_generation",
          "client_install_id", "generation", "purpose", "challenge_id", "challenge_nonce", "expires_at"}) {
      out[k] = body[k];
    }
    // Computed from the key this authority holds for the device, so the client can tell whether
    // that is the key it has.
    out["authoritative_device_key_thumbprint"] =
        base64UrlEncodeUnpadded(p256JwkThumbprint(*device->second.recipientKey));
    return out;
  }
  if (action == "consume_factor_lease") {
    auto challenge = challenges_.find(text(body["challenge_id"]));
    // The test for a missing challenge comes first, since the others read through the iterator.
    // Expiry includes its own second: an expires_at of 1000 is refused at time 1000 and one of
    // 1001 is not.
    if (challenge == challenges_.end() || challenge->second["challenge_nonce"] != body["challenge_nonce"] ||
        challenge->second["operation_id"] != body["operation_id"] || body["expires_at"].get<std::int64_t>() <= now) {
      return refuse(409, "challenge_unknown");
    }
    const std::int64_t generation = body["generation"];
    // Creates an empty entry for a generation not seen before, which the next lines fill. Later
    // leases of that generation get the same factor and reference, as a live factor must stay
    // stable.
    auto& factor = state.liveFactors[generation];
    if (factor.factor.empty()) {
      factor.factor = random_->bytes(32);
      factor.reference = newUuid();
    }
    const auto& device = devices_.at(text(body["device_id"]));
    const std::string thumbprint = base64UrlEncodeUnpadded(p256JwkThumbprint(*device.recipientKey));
    const std::int64_t expiresAt = body["expires_at"];
    Json sealed =
        sealFor(*device.recipientKey, factor.factor, "live-factor", text(body["owner_id"]), text(body["device_id"]),
                generation, factor.reference, text(body["challenge_id"]), expiresAt, thumbprint);
    // A challenge works once. Repeating the very same request is still answered, from the stored
    // response in answer().
    challenges_.erase(challenge);
    return sealedResponse(sealed, factor.reference, digestOf(factor.factor), generation, thumbprint, expiresAt);
  }
  if (action == "reserve_candidate") {
    const Json& jwk = body["sealing_public_jwk"];
    // The recipient is the key sent in the request, not the one on the device record: the
    // installation proposes a new key, which goes on record only when the candidate commits.
    auto recipient = P256PublicKey::fromJwkCoordinates(*base64UrlDecodeCanonical(text(jwk["x"])),
                                                       *base64UrlDecodeCanonical(text(jwk["y"])));
    Candidate candidate;
    candidate.operationId = text(body["operation_id"]);
    candidate.purpose = text(body["purpose"]);
    candidate.expectedGeneration = body["expected_generation"];
    candidate.proposedGeneration = body["proposed_generation"];
    candidate.factorReference = newUuid();
    candidate.candidateGenerationId = newUuid();
    candidate.verifierSha256 = text(body["rekey_verifier_sha256"]);
    candidate.stepUpPolicy = text(body["step_up_policy"]);
    candidate.emailConfirmedAt = body["email_confirmed_at"];
    candidate.deviceId = text(body["device_id"]);
    candidate.sealingKey = recipient;
    // The factor is filed under the proposed generation and overwrites one already there. After a
    // reservation for generation 5, consume_factor_lease for generation 5 seals these same 32
    // bytes.
    auto& factor = state.liveFactors[candidate.proposedGeneration];
    factor.factor = random_->bytes(32);
    factor.reference = candidate.factorReference;
    candidate.factorCommitment = digestOf(factor.factor);
    const std::int64_t expiresAt = body["expires_at"];
    Json sealed = sealFor(recipient, factor.factor, "live-factor", text(body["owner_id"]), text(body["device_id"]),
                          candidate.proposedGeneration, candidate.factorReference, text(body["challenge_id"]),
                          expiresAt, text(body["sealing_key_sha256"]));
    state.candidates[candidate.operationId] = candidate;
    return sealedResponse(sealed, candidate.factorReference, candidate.factorCommitment, candidate.proposedGeneration,
                          text(body["sealing_key_sha256"]), expiresAt);
  }
  if (action == "complete_candidate") {
    auto it = state.candidates.find(text(body["operation_id"]));
    // Only a reserved candidate can be completed, and only with the factor reference its
    // reservation gave out. The state set below makes a second completion under another
    // idempotency key fail with 409.
    if (it == state.candidates.end() || it->second.state != "RESERVED" ||
        it->second.factorReference != body["factor_reference"]) {
      return refuse(409, "candidate_state");
    }
    Candidate& c = it->second;
    c.state = "KA_CANDIDATE_PREPARED";
    // Maps the purpose given at the reservation to the class named in the receipt. at() throws for
    // a purpose that is not among these four.
    static const std::map<std::string, std::string> kClass = {{"onboarding", "ONBOARDING_Z2"},
                                                              {"password-rekey", "C033_CURRENT_KEY"},
                                                              {"level1-rekey", "C033_CURRENT_KEY"},
                                                              {"level2-recovery", "LEVEL2_Z5_TIMELOCK"}};
    Json p = Json::object();
    p["version"] = "z7-key-authority-receipt-v1";
    p["receipt_id"] = newUuid();
    p["kind"] = "CANDIDATE_PREPARED";
    for (const char* k : {"operation_id", "idempotency_key", "owner_id", "device_id", "device_generation",
                          "client_install_id", "purpose"}) {
      p[k] = body[k];
    }
    p["authorization_class"] = kClass.at(c.purpose);
    p["step_up_policy"] = c.stepUpPolicy;
    p["email_confirmed_at"] =
        c.emailConfirmedAt.is_null() ? Json() : Json(millisText(c.emailConfirmedAt.get<std::int64_t>()));
    // Set to null and not left out, because the transcript table reads these members.
    p["current_owner_key_sha256"] = nullptr;
    p["legacy_key_id"] = nullptr;
    p["legacy_rekey_verifier_sha256"] = nullptr;
    p["expected_generation"] = c.expectedGeneration;
    p["proposed_generation"] = c.proposedGeneration;
    p["generation"] = c.proposedGeneration;
    p["candidate_generation_id"] = c.candidateGenerationId;
    p["factor_reference"] = c.factorReference;
    p["factor_commitment_sha256"] = c.factorCommitment;
    for (const char* k : {"wrapper_sha256", "password_kdf_sha256"}) p[k] = body[k];
    // Comes from the reservation, so the receipt ties the completed candidate to the verifier it
    // was reserved with.
    p["candidate_verifier_sha256"] = c.verifierSha256;
    for (const char* k : {"package_root_sha256", "death_material_root_sha256", "auth_intent_sha256", "z7_intent_sha256",
                          "authority_binding_sha256"}) {
      p[k] = body[k];
    }
    // Digest of the parsed body written out again by writeJson, not of the received bytes. The two
    // agree only if the client's text has the same form.
    p["complete_body_sha256"] = digestOf(bytesOf(writeJson(body)));
    p["transcript_sha256"] = digestOf(bytesOf("candidate transcript of " + c.operationId));
    p["committed_at"] = millisText(now);
    p["key_version"] = receiptKeyVersion_;
    const std::string transcript = candidateTranscript(p);
    Json out = Json::object();
    for (const char* k : {"version", "action", "operation_id", "idempotency_key", "owner_id", "device_id",
                          "device_generation", "client_install_id"}) {
      out[k] = body[k];
    }
    out["generation"] = c.proposedGeneration;
    out["purpose"] = body["purpose"];
    out["status"] = "KA_CANDIDATE_PREPARED";
    out["factor_reference"] = c.factorReference;
    out["factor_commitment_sha256"] = c.factorCommitment;
    out["transcript_sha256"] = p["transcript_sha256"];
    out["receipt_id"] = p["receipt_id"];
    out["receipt_payload"] = p;
    out["receipt_payload_sha256"] = digestOf(bytesOf(transcript));
    out["receipt_signature"] = base64UrlEncodeUnpadded(signer_->sign(bytesOf(transcript)));
    out["receipt_signing_key_version"] = receiptKeyVersion_;
    // The same instant as in the payload, but as a number of seconds instead of millisecond text.
    out["committed_at"] = now;
    return out;
  }
  // Three actions share one step, from a required state to a new one. advance_candidate takes both
  // from the body, activate_candidate has both fixed, and the safety hold takes only the required
  // state from the body.
  if (action == "advance_candidate" || action == "activate_candidate" || action == "put_candidate_on_safety_hold") {
    auto it = state.candidates.find(text(body["operation_id"]));
    if (it == state.candidates.end()) return refuse(404, "candidate_unknown");
    Candidate& c = it->second;
    const std::string from = action == "activate_candidate" ? "AUTH_COMMITTED" : text(body["expected_state"]);
    const std::string to = action == "advance_candidate"    ? text(body["next_state"])
                           : action == "activate_candidate" ? "KA_ACTIVATED"
                                                            : "SAFETY_HOLD";
    // The state moves only if it is the one the request expects, so a late request cannot push a
    // candidate back: one that expects KA_CANDIDATE_PREPARED gets 409 once the candidate has gone
    // further.
    if (c.state != from) return refuse(409, "candidate_state");
    c.state = to;
    Json p = lifecycleHead("z7-lifecycle-receipt-v1");
    p["from_state"] = from;
    p["to_state"] = to;
    for (const char* k :
         {"operation_id", "idempotency_key", "owner_id", "device_id", "device_generation", "client_install_id"}) {
      p[k] = body[k];
    }
    // Bodies without an expected_generation fall back on the reservation's. The proposed
    // generation in the receipt is always one more: 4 gives 5.
    const std::int64_t current =
        body.contains("expected_generation") ? body["expected_generation"].get<std::int64_t>() : c.expectedGeneration;
    p["current_generation"] = current;
    p["proposed_generation"] = current + 1;
    p["factor_reference"] = body["factor_reference"];
    p["body_sha256"] = digestOf(bytesOf(writeJson(body)));
    p["evidence_sha256"] = body["evidence_sha256"];
    p["committed_at"] = committedAt();
    p["key_version"] = receiptKeyVersion_;
    Json out = lifecycleAnswer(body, "candidate", p, to);
    // Reached only through advance_candidate, as the other two actions end in KA_ACTIVATED or
    // SAFETY_HOLD.
    if (to == "COMMITTED") {
      // Kept for acknowledge_onboarding_commit, which returns it. The copy is made before tamper_
      // in answer() changes the outgoing one.
      c.lastCommittedRecord = out;
      state.authorityGeneration = c.proposedGeneration;
      // The committing installation's key is the one the service seals this
      // device's live factors to from now on.
      auto device = devices_.find(c.deviceId);
      if (device != devices_.end() && c.sealingKey) device->second.recipientKey = c.sealingKey;
    }
    return out;
  }
  if (action == "commit_heartbeat_generation") {
    // The request names the release generation it builds on. With the head at 3, a request
    // expecting 3 and setting 4 moves it to 4; another that still expects 3 is then refused.
    if (body["expected_release_generation"] != state.releaseGeneration) return refuse(409, "release_generation");
    state.releaseGeneration = body["release_generation"];
    Json p = lifecycleHead("z7-lifecycle-receipt-v1");
    for (const char* k :
         {"operation_id", "idempotency_key", "owner_id", "authority_generation", "expected_release_generation",
          "release_generation", "death_share_b_manifest_sha256", "expected_material_count"}) {
      p[k] = body[k];
    }
    p["body_sha256"] = digestOf(bytesOf(writeJson(body)));
    p["committed_at"] = committedAt();
    p["key_version"] = receiptKeyVersion_;
    return lifecycleAnswer(body, "heartbeat", p, "ACTIVE");
  }
  if (action == "prepare_death_share_b") {
    auto secret = base64UrlDecodeCanonical(text(body["share_b_secret_base64"]));
    // The share must be 32 bytes and match the commitment sent with it, or nothing is stored. The
    // test for a failed decoding comes first, as the others read the decoded bytes.
    if (!secret || secret->size() != 32 || digestOf(*secret) != body["share_b_commitment_sha256"]) {
      return refuse(422, "share_b_invalid");
    }
    // Filed by material id, so a later share for the same material replaces the earlier one.
    state.deathShares[text(body["material_id"])] = *secret;
    Json p = lifecycleHead("z7-lifecycle-receipt-v1");
    for (const char* k : {"operation_id", "idempotency_key", "owner_id", "authority_generation", "release_generation",
                          "material_id", "stable_pack_id", "beneficiary_id", "stable_pack_root_sha256",
                          "stable_pack_byte_size", "z7_pack_key_envelope_sha256"}) {
      p[k] = body[k];
    }
    // The body's share_b_commitment_sha256 has another name in the signed payload;
    // lifecycleAnswer() repeats it outside the payload under its original name.
    p["material_commitment_sha256"] = body["share_b_commitment_sha256"];
    p["beneficiary_key_commitment_sha256"] = body["beneficiary_key_commitment_sha256"];
    p["body_sha256"] = digestOf(bytesOf(writeJson(body)));
    p["committed_at"] = committedAt();
    p["key_version"] = receiptKeyVersion_;
    return lifecycleAnswer(body, "death-share", p, "ACTIVE");
  }
  if (action == "acknowledge_onboarding_commit") {
    auto it = state.candidates.find(text(id["operation_id"]));
    // Only a committed candidate can be acknowledged. The state does not change, so an
    // acknowledgement under a new idempotency key succeeds again with a new receipt time.
    if (it == state.candidates.end() || it->second.state != "COMMITTED") return refuse(409, "candidate_state");
    const Json& committed = it->second.lastCommittedRecord;
    Json p = Json::object();
    p["version"] = "z7-onboarding-commit-acknowledgement-receipt-v1";
    p["action"] = "acknowledge_onboarding_commit";
    for (const char* k :
         {"owner_id", "operation_id", "idempotency_key", "device_id", "device_generation", "client_install_id",
          "authority_generation", "factor_reference", "authorization_challenge_id"}) {
      p[k] = id[k];
    }
    p["acknowledgement_body_sha256"] = digestOf(bytesOf(writeJson(body)));
    p["committed_receipt_id"] = committed["receipt_id"];
    p["committed_receipt_payload_sha256"] = committed["receipt_payload_sha256"];
    p["acknowledged_at"] = committedAt();
    p["key_version"] = receiptKeyVersion_;
    // This receipt is signed over the JSON text of the payload, not over label lines, so a
    // verifier must write the members in the same order and form.
    const std::string payloadText = writeJson(p);
    Json receipt = Json::object();
    receipt["payload"] = p;
    receipt["payloadSha256"] = digestOf(bytesOf(payloadText));
    receipt["signature"] = base64UrlEncodeUnpadded(signer_->sign(bytesOf(payloadText)));
    Json out = Json::object();
    out["version"] = "z7-key-authority-v1";
    out["action"] = "acknowledge_onboarding_commit";
    out["receipt"] = receipt;
    // The full commit answer comes along, which gives it to a client that never received the
    // original.
    out["committed"] = committed;
    return out;
  }
  if (action == "complete_expired_onboarding" || action == "abandon_onboarding_candidate" ||
      action == "adopt_heartbeat_release_head") {
    // The payload starts as a copy of the whole binding, and the members below are added to it or
    // replace its values.
    Json p = id;
    p["action"] = action;
    p["key_version"] = receiptKeyVersion_;
    if (action == "adopt_heartbeat_release_head") {
      p["closed_at"] = committedAt();
      // Moves the head by one, whereas commit_heartbeat_generation takes the new number from its
      // request.
      state.releaseGeneration += 1;
    } else {
      // An onboarding's terminal receipt: the binding, the digest of the body
      // that carried it, what the Key Authority found of the candidate and
      // when it closed it (whole seconds).
      const bool abandoning = action == "abandon_onboarding_candidate";
      const auto candidate = state.candidates.find(text(id["operation_id"]));
      // Means only that a candidate exists under this operation id, whatever its state.
      const bool prepared = candidate != state.candidates.end();
      p[abandoning ? "abandonment_body_sha256" : "terminal_body_sha256"] = digestOf(bytesOf(writeJson(body)));
      p["version"] = abandoning ? "z7-onboarding-abandonment-receipt-v1" : "z7-onboarding-terminal-receipt-v1";
      // Without a candidate the outcome is ABSENT for both actions. With one, abandoning gives
      // PRECOMMIT_ABORTED and completing an expired onboarding gives EXPIRED_PREPARED.
      p["outcome"] = !prepared ? "ABSENT" : abandoning ? "PRECOMMIT_ABORTED" : "EXPIRED_PREPARED";
      p[abandoning ? "abandoned_at" : "closed_at"] = clock_.now().secondsSinceEpoch();
      // Comes after the outcome is set, since a further request under a new idempotency key then
      // finds ABSENT. The live factor made for the candidate is not removed.
      if (prepared) state.candidates.erase(candidate);
    }
    const std::string payloadText = writeJson(p);
    Json receipt = Json::object();
    receipt["payload"] = p;
    receipt["payloadSha256"] = digestOf(bytesOf(payloadText));
    receipt["signature"] = base64UrlEncodeUnpadded(signer_->sign(bytesOf(payloadText)));
    Json out = Json::object();
    out["version"] = "z7-key-authority-v1";
    out["action"] = action;
    out["receipt"] = receipt;
    return out;
  }
  if (action == "recover_owner_key_share") {
    // Share B of the generation the body names: a share a test set wins;
    // else the one derived from the live factor this authority holds for that
    // generation; else (no factor kept, as in the share call's own tests) a
    // random one, kept.
    const std::int64_t shareGeneration = body["authority_generation"];
    // find and not the index operator, which would create an empty factor for the generation and
    // make the branch below derive a share from it.
    const auto held = state.liveFactors.find(shareGeneration);
    Bytes shareB;
    if (!state.level2ShareB.empty()) {
      shareB = state.level2ShareB;
    } else if (held != state.liveFactors.end()) {
      shareB = level2ShareBOf(held->second.factor, text(body["owner_id"]), shareGeneration);
    } else {
      // Once kept, this share wins over derived ones in later calls for the owner, whatever
      // generation they name.
      state.level2ShareB = random_->bytes(32);
      shareB = state.level2ShareB;
    }
    const Json& jwk = body["target_sealing_public_jwk"];
    auto recipient = P256PublicKey::fromJwkCoordinates(*base64UrlDecodeCanonical(text(jwk["x"])),
                                                       *base64UrlDecodeCanonical(text(jwk["y"])));
    const std::string reference = newUuid();
    Json sealed = sealFor(recipient, shareB, "level2-owner-key", text(body["owner_id"]), text(body["device_id"]),
                          body["authority_generation"], reference, text(body["challenge_id"]),
                          body["challenge_expires_at"], text(body["target_sealing_key_sha256"]));
    Json out = Json::object();
    for (const char* k :
         {"version", "action", "operation_id", "idempotency_key", "owner_id", "recovery_parent_id", "device_id",
          "device_generation", "authority_generation", "client_install_id", "material_class", "purpose"}) {
      out[k] = body[k];
    }
    out["sealed_share_b"] = sealed;
    out["share_b_reference"] = reference;
    // Has to be taken before the wipe on the next line. That clears only the local copy; a share
    // kept in the owner's state stays.
    out["share_b_commitment_sha256"] = digestOf(shareB);
    wipeBytes(shareB);
    out["sealed_share_b_sha256"] = digestOf(bytesOf(writeJson(sealed)));
    Json receipt = Json::object();
    for (const char* k :
         {"operation_id", "idempotency_key", "owner_id", "recovery_parent_id", "device_id", "device_generation",
          "client_install_id", "authority_generation", "material_class", "purpose", "target_signing_key_sha256",
          "target_sealing_key_sha256", "challenge_id", "challenge_issued_at", "challenge_expires_at"}) {
      receipt[k] = body[k];
    }
    receipt["share_b_reference"] = reference;
    // Copied from the answer, so the signed receipt and the members outside it cannot differ.
    receipt["share_b_commitment_sha256"] = out["share_b_commitment_sha256"];
    receipt["sealed_share_b_sha256"] = out["sealed_share_b_sha256"];
    // The digest is over the decoded nonce, not over its base64url text.
    receipt["challenge_nonce_sha256"] = digestOf(*base64UrlDecodeCanonical(text(body["challenge_nonce"])));
    const std::string receiptText = writeJson(receipt);
    out["receipt_payload"] = receipt;
    out["receipt_payload_sha256"] = digestOf(bytesOf(receiptText));
    out["receipt_signature"] = base64UrlEncodeUnpadded(signer_->sign(bytesOf(receiptText)));
    out["receipt_signing_key_version"] = receiptKeyVersion_;
    out["committed_at"] = millisText(now);
    return out;
  }
  if (action == "enroll_device") {
    const std::string operationId = text(body["operation_id"]);
    // A request to replay a receipt is valid only for an operation that has enrolled before. It
    // gets a receipt built anew, with its own id and time, not the earlier one.
    if (body["mode"] == "receipt_replay" && !enrolled_.contains(operationId)) {
      return refuse(409, "key_authority_conflict");
    }
    const auto ticket = DeviceEnrollmentTicket::fromJson(body["ticket"]);
    const std::string sealing = text(body["sealing_key_sha256"]);
    const Json payload = deviceEnrollmentReceiptPayload(ticket, sealing, newUuid(), committedAt(), receiptKeyVersion_);
    const std::string transcript = deviceEnrollmentReceiptTranscript(payload);
    Json receipt = Json::object();
    receipt["payload"] = payload;
    receipt["payloadSha256"] = digestOf(bytesOf(transcript));
    receipt["signature"] = base64UrlEncodeUnpadded(signer_->sign(bytesOf(transcript)));
    // Marked only after the ticket was read and the receipt signed, so an exception on the way
    // leaves the operation without a replay.
    enrolled_.insert(operationId);
    Json out = Json::object();
    out["version"] = "z7-device-enrollment-v1";
    out["action"] = "enroll_device";
    out["state"] = "COMMITTED";
    for (const char* k : {"operation_id", "idempotency_key", "owner_id", "device_id", "device_generation",
                          "client_install_id", "signing_key_sha256", "sealing_key_sha256"}) {
      out[k] = body[k];
    }
    out["receipt"] = receipt;
    return out;
  }
  return refuse(400, "unknown_action");
}

}  // namespace zelvane::test
