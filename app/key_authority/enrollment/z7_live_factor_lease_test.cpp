// The live factor lease of the Key Authority callbacks: the real runtime,
// Key Authority client and enrolment journal, the fake Key Authority for the
// lease, a scripted enrolment transport, a scripted app server and the fake
// bridge.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/base64.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/crypto/p256.h"
#include "app/core/secure_random.h"
#include "app/key_authority/enrollment/device_enrollment_journal.h"
#include "app/key_authority/native/native_key_authority_bridge.h"
#include "app/key_authority/z7_key_authority_callbacks.h"
#include "app/platform/method_channel_fake.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/records/devices/device_enrollment_validation.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "tests/support/app_server/device_enrollment_fixtures.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"
#include "tests/support/app_server/fake_device_enrollment_routes.h"
#include "tests/support/drand/fake_time_lock_share_provider.h"
#include "tests/support/key_authority/fake_key_authority.h"
#include "tests/support/key_authority/fake_key_authority_bridge.h"
#include "tests/support/key_authority/fake_key_authority_recipient_native.h"
#include "tests/support/key_authority/key_authority_test_helpers.h"
#include "tests/support/onboarding/z7_saga_test_server.h"
#include "tests/support/p256_test_signer.h"

namespace zelvane {
namespace {

using namespace test;
using namespace std::chrono_literals;

constexpr char kSession[] = "3e000000-0000-4000-8000-000000000001";
constexpr char kAuthorizationId[] = "3e000000-0000-4000-8000-0000000000a1";
// The operation id and idempotency key have to be version 4 UUIDs, with a third group starting
// with 4; another version is refused before any authorization is asked for.
constexpr char kLeaseOperationId[] = "3e000000-0000-4000-8000-000000000011";
constexpr char kLeaseIdempotencyKey[] = "3e000000-0000-4000-8000-000000000012";
constexpr char kKaToken[] = "ka-access-token";
constexpr char kSessionToken[] = "session-token";

std::string owner() { return std::string(kEnrollmentOwnerId); }
std::string targetDevice() { return std::string(kEnrollmentTargetDeviceId); }
std::string targetInstall() { return std::string(kEnrollmentTargetInstallId); }

Json canonical(const Json& body) {
  // The body is serialised once, and the same bytes are both encoded and hashed. Writing the JSON
  // twice would leave the match of digest and body to the writer's stability.
  const Bytes bytes = bytesOf(writeJson(body));
  return Json{{"body_base64url", base64UrlEncodeUnpadded(bytes)}, {"body_sha256", deviceEnrollmentDigest(bytes)}};
}

// A second ticket for the same target with its own candidate ids.
DeviceEnrollmentTicket otherTicket(char last) {
  // Starts from the standard ticket so that owner and target stay equal, and changes three ids
  // before signing. With last = 'b' they end in 01b1, 01b2 and 01b3, so tickets made with
  // different characters never share an operation id.
  Json t = deviceEnrollmentTicketJson();
  t["operation_id"] = std::string("0e000000-0000-4000-8000-0000000001") + last + "1";
  t["idempotency_key"] = std::string("0e000000-0000-4000-8000-0000000001") + last + "2";
  t["candidate_request_id"] = std::string("0e000000-0000-4000-8000-0000000001") + last + "3";
  return signedDeviceEnrollmentTicket(t);
}

// Rebuilds the unsigned context that belongs to a signed ticket. The signature is removed, the
// rest is decoded with the signature not required, and both the digest and the encoded input are
// taken from the same signing bytes, so the context agrees with itself.
DeviceEnrollmentContext contextOf(const DeviceEnrollmentTicket& ticket) {
  Json unsignedTicket = ticket.toJson();
  unsignedTicket.erase("authorization_signature");
  const auto decoded = DeviceEnrollmentTicket::fromJson(unsignedTicket, false);
  const Bytes input = decoded.signingInput();
  return DeviceEnrollmentContext::fromJson(Json{{"version", kDeviceEnrollmentContextVersion},
                                                {"ticket", decoded.toJson()},
                                                {"ticket_sha256", deviceEnrollmentDigest(input)},
                                                {"signing_input_base64url", deviceEnrollmentBase64(input)}});
}

// The enrolment client's transport: answers each post from the script.
class ScriptedEnrollmentTransport final : public KeyAuthorityTransport {
 public:
  QCoro::Task<KeyAuthorityTransportResponse> post(KeyAuthorityTransportRequest request) override {
    // Both logs are written before the script is consulted, so a post without a scripted answer
    // still counts as sent. The body is copied because the request only shares it through a
    // pointer.
    posts.push_back(*request.body);
    requests.push_back(request);
    // An unexpected post fails with a clear error, where front() on an empty deque would be
    // undefined behaviour.
    if (answers.empty()) throw StateError("no enrolment answer scripted");
    KeyAuthorityTransportResponse answer = answers.front();
    answers.pop_front();
    co_return answer;
  }
  // Answers are used up in order, one for each post, whichever ticket the post is for. Tests with
  // two tickets therefore list them in the order the tickets were staged.
  std::deque<KeyAuthorityTransportResponse> answers;
  std::vector<Bytes> posts;
  std::vector<KeyAuthorityTransportRequest> requests;
};

KeyAuthorityTransportResponse jsonAnswer(int status, const Json& body) {
  KeyAuthorityTransportResponse response;
  response.statusCode = status;
  response.headers = {{"content-type", "application/json"}};
  response.body = bytesOf(writeJson(body));
  return response;
}

// Declared ahead because the server keeps a reference to the fixture while the fixture owns the
// server. For the same reason authorizeZ7FactorLease is defined only after the fixture, whose
// members it reads.
struct LeaseFixture;

// The app server as the callbacks see it.
class ScriptedAppServer final : public test::UnusedZ7AppServer {
 public:
  explicit ScriptedAppServer(LeaseFixture& f) : f_(f) {}

  QCoro::Task<ZelvaneDeviceAuthorizationChallenge> startKeyAuthorityChallenge(
      std::optional<ZelvaneKeyAuthorityAccessChain> accessChain, std::string, std::optional<std::string>,
      std::string) override {
    // Stored even when absent, so a test can tell a challenge requested without an access chain
    // from one that was never requested.
    chains.push_back(accessChain);
    DeviceChallengeFields fields;
    fields.purpose = "key_authority";
    fields.extended = true;
    co_return ZelvaneDeviceAuthorizationChallenge::fromJson(signedDeviceChallengeJson(fields));
  }
  QCoro::Task<std::string> signDeviceAuthorizationChallenge(ZelvaneDeviceAuthorizationChallenge, std::string) override {
    co_return base64UrlEncodeUnpadded(Bytes(64, 0x51));
  }
  QCoro::Task<ZelvaneZ7FactorLeaseAuthorization> authorizeZ7FactorLease(
      std::string, std::string challengeId, std::string mode, std::optional<DeviceEnrollmentTicket> ticket,
      std::optional<std::string>, std::string idempotencyKey, std::string operationId,
      std::optional<std::string> sealingKeySha256, std::optional<Json> sealingPublicJwk, std::string,
      std::optional<std::string>, std::string) override;
  QCoro::Task<ZelvaneZ7DeviceEnrollmentReadback> readZ7DeviceEnrollment(std::string, std::string operationId,
                                                                        std::string, std::string) override {
    // Logged before the lookup, so a read without a script shows up here too. Tests use the empty
    // list to prove that unexpired attempts are not read back.
    readbackReads.push_back(operationId);
    if (!readbacks.count(operationId)) throw StateError("no readback scripted");
    co_return readbacks.at(operationId);
  }
  QCoro::Task<void> acknowledgeZ7DeviceEnrollment(DeviceEnrollmentReceipt, std::string, std::optional<std::string>,
                                                  DeviceEnrollmentTicket ticket, std::string) override {
    // Logged before the scripted failure, so the list holds attempted acknowledgements, including
    // one that then fails with 503.
    acknowledged.push_back(ticket.operationId());
    if (acknowledgementFailure) {
      // The flag is cleared before the throw, which makes the failure happen once; the next
      // acknowledgement on this server succeeds.
      acknowledgementFailure = false;
      throw ZelvaneApiException(503, "HTTP 503", "/v1/x");
    }
    co_return;
  }

  std::vector<std::optional<ZelvaneKeyAuthorityAccessChain>> chains;
  // What a single authorizeZ7FactorLease call asked for. An absent ticketOperation marks the
  // authorization of the lease itself, a present one the enrolment of that ticket.
  struct Authorized {
    std::string mode;
    std::optional<std::string> ticketOperation;
    std::optional<std::string> sealingKeySha256;
    bool sealingJwk = false;
  };
  std::vector<Authorized> authorizations;
  // Keyed by operation id, so each staged ticket can report a state of its own.
  std::map<std::string, ZelvaneZ7DeviceEnrollmentReadback> readbacks;
  std::vector<std::string> readbackReads;
  std::vector<std::string> acknowledged;
  bool acknowledgementFailure = false;
  // Added to the lease authorization's expiry (not to the body's).
  Duration leaseExpirySkew{0};

 private:
  LeaseFixture& f_;
};

// One installation with everything around it: the runtime, its journal and the fakes it talks to,
// all driven by one virtual scheduler. The constructor gives the local side and the fake Key
// Authority the same device, signing key and recipient key; a test then alters one part and runs a
// lease. A fixture must stay where it was built, because the server and the lease opener refer
// back to it.
struct LeaseFixture {
  // With `bridgeFactory` the runtime works through that bridge instead of the fake one.
  explicit LeaseFixture(std::int64_t now = kEnrollmentIssuedAt + 10, bool purgeContext = true,
                        InMemoryPreferencesStore* sharedPreferences = nullptr,
                        std::function<std::unique_ptr<KeyAuthorityBridge>(VirtualScheduler&)> bridgeFactory = {})
      : scheduler(UtcInstant::fromSeconds(now)),
        ka(scheduler.clock(), scheduler),
        preferences(sharedPreferences ? *sharedPreferences : ownPreferences),
        journal(std::make_shared<DeviceEnrollmentJournal>(preferences)) {
    // The same recipient key in every fixture, as one installation keeps it across restarts.
    recipient.emplace(P256PrivateKey::fromScalar(Bytes(32, 0x07)));
    // The bridge starts out holding the key. Tests for a missing key reset this field, while
    // recipient itself stays set and still supplies the thumbprint.
    bridge->recipientKey = recipient->publicKey();
    // The signing key is installed for the same owner, device, generation 1 and installation that
    // the Key Authority learns in the next step and the runtime is created with.
    keys->installBoundKey(owner(), enrollmentTargetSeed(), targetDevice(), 1, kSession, targetInstall());
    ka.enrollDevice({owner(), targetDevice(), 1, targetInstall(), ed25519PublicKey(enrollmentTargetSeed()),
                     recipient->publicKey()});
    ka.acceptBearer(kKaToken);
    KeyAuthorityRuntime::Installation installation;
    installation.deviceGeneration = 1;
    installation.deviceId = targetDevice();
    installation.clientInstallId = targetInstall();
    // The key version and public key belong to the signer that committedAnswer uses for its
    // receipts. That signer is generated for each fixture, so a committed answer has to come from
    // the fixture that will receive it.
    installation.receiptVerificationKeyVersion = kTestReceiptKeyVersion;
    installation.receiptVerificationPublicJwk = receiptSigner.publicJwk();
    installation.userId = owner();
    runtime = KeyAuthorityRuntime::create(
        bridgeFactory ? bridgeFactory(scheduler) : std::make_unique<FakeKeyAuthorityBridge>(bridge, scheduler), keys,
        std::move(installation), scheduler.clock(), random);
    // An aliasing shared_ptr with an empty owner: it points at ka and never deletes it. ka is
    // declared before the runtime and the callbacks, so it is destroyed after them.
    auto kaTransport = std::shared_ptr<KeyAuthorityTransport>(std::shared_ptr<void>(), &ka);
    Z7KeyAuthorityCallbacks::Options options;
    // Enrolments go through the scripted transport and lease requests through the fake Key
    // Authority. The two are logged apart, so postsOf sees lease traffic only and
    // enrollment->posts sees enrolments only.
    options.deviceEnrollmentClient = runtime->createDeviceEnrollmentClient(kFakeKeyAuthorityEndpoint, enrollment);
    options.deviceEnrollmentJournal = journal;
    // The two key lambdas share the runtime through this copy and do not depend on the fixture's
    // address.
    auto shared = runtime;
    // The resolver may create the recipient key, the reader only looks it up. The tests expect the
    // resolver without an owner purge context and the reader with one, as ensureCalls and
    // readCalls show.
    options.installationKeyResolver = [shared] { return shared->ensureInstallationKey(); };
    options.installationKeyReader = [shared] { return shared->readInstallationKey(); };
    // Opening is routed through the fixture so that a test can still look at a lease after the
    // callbacks have finished with it.
    options.factorLeaseOpener = [this](KeyAuthoritySealedFactorResponse response,
                                       std::shared_ptr<ZelvaneAuthFlowFailureObserver> observer) {
      return openAndKeep(std::move(response), std::move(observer));
    };
    // Describes the same device, generation and signing key as the installation above. Leaving it
    // out is how a test gets the case without an owner-key generation.
    if (purgeContext) {
      Z7OwnerPurgeContext context;
      context.userId = owner();
      context.deviceId = targetDevice();
      context.deviceGeneration = 1;
      context.clientInstallId = targetInstall();
      context.publicJwk = Json{{"alg", "EdDSA"},
                               {"crv", "Ed25519"},
                               {"kty", "OKP"},
                               {"use", "sig"},
                               {"x", enrollmentTargetSigningPublicKey()}};
      options.ownerPurgeContext = std::move(context);
    }
    // Comes last, because the options are moved into the callbacks here; an option set afterwards
    // would have no effect.
    callbacks = Z7KeyAuthorityCallbacks::create(server, runtime->createClient(kFakeKeyAuthorityEndpoint, kaTransport),
                                                scheduler.clock(), scheduler, random, std::move(options));
  }

  QCoro::Task<std::shared_ptr<KeyAuthorityFactorLease>> openAndKeep(
      KeyAuthoritySealedFactorResponse response, std::shared_ptr<ZelvaneAuthFlowFailureObserver> observer) {
    // The runtime does the real opening, and a share of the result is kept. A lease that fails to
    // open throws before the push, so an empty list means that no lease was opened.
    auto lease = co_await runtime->openFactorLease(std::move(response), std::move(observer));
    leases.push_back(lease);
    co_return lease;
  }

  Z7LiveFactorLeaseRequest request() const {
    // A request that succeeds as it stands. Tests change a single field of a fresh copy, so a
    // refusal can be put down to that field.
    Z7LiveFactorLeaseRequest r;
    r.accessChainMode = ZelvaneAccessChainMode::prefer;
    r.keyAuthorityAccessToken = kKaToken;
    r.idempotencyKey = kLeaseIdempotencyKey;
    r.operationId = kLeaseOperationId;
    // Returning without a throw means the session is still current, so session checks never
    // interrupt these runs.
    r.requireCurrentSession = [] {};
    r.sessionToken = kSessionToken;
    r.stepUpAccessToken = "step-up";
    r.userId = owner();
    return r;
  }

  // Runs a lease whose action answers the lease's owner, or fails when asked to.
  std::string runLease(bool actionFails = false) {
    // A coroutine lambda reads its captures through the closure object. The action is therefore a
    // named local that lives until runTaskUntilIdle has returned.
    std::function<QCoro::Task<std::string>(KeyAuthorityFactorLease&)> action =
        [actionFails](KeyAuthorityFactorLease& lease) -> QCoro::Task<std::string> {
      if (actionFails) throw StateError("the action failed");
      co_return lease.ownerId();
    };
    return scheduler.runTaskUntilIdle(callbacks->withOpenedLiveFactorLease<std::string>(request(), action));
  }

  void stage(const DeviceEnrollmentTicket& ticket) {
    scheduler.runTaskUntilIdle(callbacks->stageDeviceEnrollmentTicket(ticket, [] {}));
  }
  std::optional<DeviceEnrollmentJournalState> journalState() {
    // Reads the journal directly instead of asking the callbacks, so it shows what was stored. The
    // result is empty while nothing has been staged.
    return scheduler.runTaskUntilIdle(journal->readState(owner(), targetInstall()));
  }
  // Taken from the fixture's own recipient key, not the bridge's field. Requests, answers and
  // receipts all use this value, so they agree with each other even after a test resets the
  // bridge's key.
  std::string thumbprint() const { return base64UrlEncodeUnpadded(p256JwkThumbprint(recipient->publicKey())); }
  Json sealingJwk() const { return FakeKeyAuthorityBridge::recordOf(recipient->publicKey()).targetSealingPublicJwk; }

  KeyAuthorityTransportResponse committedAnswer(const DeviceEnrollmentTicket& ticket) const {
    // Holds the twelve members the client requires, each taken from the ticket or this fixture's
    // recipient key, with a receipt signed by receiptSigner. Tests for refused answers start from
    // this one and change a single member or the status.
    Json a = Json::object();
    a["version"] = "z7-device-enrollment-v1";
    a["action"] = "enroll_device";
    a["state"] = "COMMITTED";
    a["operation_id"] = ticket.operationId();
    a["idempotency_key"] = ticket.idempotencyKey();
    a["owner_id"] = ticket.ownerId();
    a["device_id"] = ticket.deviceId();
    a["device_generation"] = ticket.deviceGeneration();
    a["client_install_id"] = ticket.clientInstallId();
    a["signing_key_sha256"] = ticket.signingKeySha256();
    a["sealing_key_sha256"] = thumbprint();
    a["receipt"] = signedDeviceEnrollmentReceiptJson(ticket, thumbprint(), receiptSigner);
    return jsonAnswer(200, a);
  }

  void readbackOf(const DeviceEnrollmentTicket& ticket, const std::string& state) {
    ZelvaneZ7DeviceEnrollmentReadback readback{state, contextOf(ticket), std::nullopt};
    // A prepared attempt has only its unsigned context, while the other states also carry the
    // signed ticket.
    if (state != "PREPARED") readback.ticket = ticket;
    // emplace keeps an existing entry, so a second script for the same operation id would be
    // ignored.
    server->readbacks.emplace(ticket.operationId(), readback);
  }

  // Declaration order matters here, since members are initialised in this order whatever the
  // constructor lists: the fake Key Authority needs the scheduler and its clock, and the journal
  // needs the preferences reference.
  VirtualScheduler scheduler;
  SystemSecureRandom random;
  FakeKeyAuthority ka;
  P256TestSigner receiptSigner = P256TestSigner::generate();
  std::optional<P256PrivateKey> recipient;
  std::shared_ptr<FakeKeyAuthorityBridgeState> bridge = std::make_shared<FakeKeyAuthorityBridgeState>();
  std::shared_ptr<FakeDeviceSigningKeyStore> keys = std::make_shared<FakeDeviceSigningKeyStore>();
  InMemoryPreferencesStore ownPreferences;
  // Refers either to this fixture's own store or to one passed in. Sharing the store of another
  // fixture imitates a restart, and then that other fixture has to outlive this one.
  InMemoryPreferencesStore& preferences;
  std::shared_ptr<const DeviceEnrollmentJournal> journal;
  std::shared_ptr<ScriptedEnrollmentTransport> enrollment = std::make_shared<ScriptedEnrollmentTransport>();
  // Passing *this during construction works because the server's constructor only stores the
  // reference; its members are read later, when a call arrives.
  std::shared_ptr<ScriptedAppServer> server = std::make_shared<ScriptedAppServer>(*this);
  std::shared_ptr<KeyAuthorityRuntime> runtime;
  std::shared_ptr<Z7KeyAuthorityCallbacks> callbacks;
  std::vector<std::shared_ptr<KeyAuthorityFactorLease>> leases;
};

// The app server's enrolment request body for a ticket, in the wire table's member order.
Json enrollmentRequestBody(const LeaseFixture& f, const DeviceEnrollmentTicket& ticket, const std::string& mode,
                           const std::string& challengeId, const std::string& nonce, std::int64_t now) {
  // Everything about the device is copied from the ticket, while the sealing key comes from the
  // fixture. The client compares the parsed body with both, so a body for another ticket or key
  // would not reach the signing step.
  Json b = Json::object();
  b["version"] = "z7-device-enrollment-v1";
  b["action"] = "enroll_device";
  b["mode"] = mode;
  b["purpose"] = "device-enrollment";
  b["operation_id"] = ticket.operationId();
  b["idempotency_key"] = ticket.idempotencyKey();
  b["owner_id"] = ticket.ownerId();
  b["device_id"] = ticket.deviceId();
  b["device_generation"] = ticket.deviceGeneration();
  b["client_install_id"] = ticket.clientInstallId();
  // The body's generation is the ticket's historical owner-key generation, a different value from
  // the device generation above.
  b["generation"] = ticket.historicalGeneration();
  b["authorization_id"] = kAuthorizationId;
  b["ticket"] = ticket.toJson();
  b["signing_public_key"] = ticket.signingPublicKey();
  b["signing_key_sha256"] = ticket.signingKeySha256();
  b["sealing_public_jwk"] = f.sealingJwk();
  b["sealing_key_sha256"] = f.thumbprint();
  b["ticket_sha256"] = deviceEnrollmentDigest(ticket.signingInput());
  // Depends on the ticket and on the recipient key's thumbprint, so it must be computed with the
  // same thumbprint as sealing_key_sha256.
  b["intent_sha256"] = ticket.intentSha256(f.thumbprint());
  b["challenge_id"] = challengeId;
  b["challenge_nonce"] = nonce;
  // The validity starts at the virtual time and lasts 300 seconds. Moving the clock by 301 seconds
  // therefore makes the body stale.
  b["issued_at"] = now;
  b["expires_at"] = now + 300;
  b["step_up_policy"] = ticket.stepUpPolicy();
  b["email_confirmed_at"] = nullptr;
  return b;
}

QCoro::Task<ZelvaneZ7FactorLeaseAuthorization> ScriptedAppServer::authorizeZ7FactorLease(
    std::string, std::string challengeId, std::string mode, std::optional<DeviceEnrollmentTicket> ticket,
    std::optional<std::string>, std::string idempotencyKey, std::string operationId,
    std::optional<std::string> sealingKeySha256, std::optional<Json> sealingPublicJwk, std::string,
    std::optional<std::string>, std::string) {
  // Recorded before the answer is built, so the order of this list is the order in which
  // authorizations were requested.
  authorizations.push_back({mode, ticket ? std::optional<std::string>(ticket->operationId()) : std::nullopt,
                            sealingKeySha256, sealingPublicJwk.has_value()});
  // Read from the virtual clock that the runtime uses as well, so the issued times keep up with a
  // test that moves the clock.
  const std::int64_t now = f_.scheduler.clock().now().secondsSinceEpoch();
  const std::string nonce = base64UrlEncodeUnpadded(Bytes(16, 0x4e));
  // The lease request is built on every call, also for an enrolment, because the authorization has
  // a place for it in both cases. The enrolment body is added only when a ticket is given.
  Json factor = Json::object();
  factor["version"] = "z7-key-authority-v1";
  factor["action"] = "reserve_factor_lease";
  factor["operation_id"] = operationId;
  factor["idempotency_key"] = idempotencyKey;
  factor["owner_id"] = owner();
  factor["device_id"] = targetDevice();
  factor["device_generation"] = 1;
  factor["client_install_id"] = targetInstall();
  factor["generation"] = kEnrollmentGeneration;
  factor["purpose"] = "live-factor";
  factor["challenge_id"] = challengeId;
  factor["challenge_nonce"] = nonce;
  factor["issued_at"] = now;
  factor["expires_at"] = now + 300;
  factor["step_up_policy"] = "mfa-aal2";
  factor["email_confirmed_at"] = nullptr;

  ZelvaneZ7FactorLeaseAuthorization authorization{kAuthorizationId,
                                                  operationId,
                                                  idempotencyKey,
                                                  UtcInstant::fromSeconds(now + 300),
                                                  ZelvaneZ7KeyAuthorityCanonicalRequest::fromJson(canonical(factor)),
                                                  std::nullopt};
  if (ticket) {
    const Json b = enrollmentRequestBody(f_, *ticket, mode, challengeId, nonce, now);
    authorization.deviceEnrollmentRequest = ZelvaneZ7KeyAuthorityCanonicalRequest::fromJson(canonical(b));
  } else {
    // With a skew of -1 second the authorization ends at now + 299 while the signed-for body still
    // says now + 300. Enrolment authorizations are left alone, so the mismatch hits only the
    // lease.
    authorization.expiresAt = authorization.expiresAt + leaseExpirySkew;
  }
  co_return authorization;
}

std::size_t postsOf(const FakeKeyAuthority& ka, const std::string& action) {
  std::size_t count = 0;
  for (const auto& post : ka.posts()) {
    const std::string body(post.bodyAtArrival.begin(), post.bodyAtArrival.end());
    // Searches the raw bytes for the compact form, for example "action":"consume_factor_lease"
    // with no space after the colon. It reads the body as it was on arrival, so later changes to
    // the buffer do not alter the count.
    if (body.find("\"action\":\"" + action + "\"") != std::string::npos) ++count;
  }
  return count;
}

TEST(Z7LiveFactorLease, WithoutOwnerKeyGenerationTakesTheLeaseWithTheResolverAndDisposesIt) {
  LeaseFixture f(kEnrollmentIssuedAt + 10, /*purgeContext=*/false);
  // With no key present the lease can only succeed if the resolver makes one, which the hook below
  // imitates on the first recipient call.
  f.bridge->recipientKey.reset();
  // The fake Key Authority seals to the key the resolver creates.
  f.bridge->onRecipientCall = [&f] {
    if (!f.bridge->recipientKey) f.bridge->recipientKey = f.recipient->publicKey();
  };
  EXPECT_EQ(f.runLease(), owner());
  // One ensure and no read prove that the resolver was chosen over the reader. The empty journal
  // afterwards shows that a plain lease writes no enrolment state.
  EXPECT_EQ(f.bridge->ensureCalls, 1);
  EXPECT_EQ(f.bridge->readCalls, 0);
  EXPECT_FALSE(f.journalState());
  ASSERT_EQ(f.leases.size(), 1u);
  EXPECT_TRUE(f.leases.front()->isConsumed()) << "disposed after the action";
  ASSERT_EQ(f.server->chains.size(), 1u);
  EXPECT_EQ(f.server->chains.front(), (ZelvaneKeyAuthorityAccessChain{ZelvaneAccessChainMode::prefer,
                                                                      ZelvaneKeyAuthorityChainScope::factorLease}));
  ASSERT_EQ(f.server->authorizations.size(), 1u);
  EXPECT_EQ(f.server->authorizations.front().mode, "execute");
  // A lease authorization in "execute" mode carries no sealing key; only enrolments send one.
  EXPECT_FALSE(f.server->authorizations.front().sealingKeySha256);
  EXPECT_EQ(postsOf(f.ka, "reserve_factor_lease"), 1u);
  EXPECT_EQ(postsOf(f.ka, "consume_factor_lease"), 1u);
}

TEST(Z7LiveFactorLease, AFailingActionStillDisposesTheLease) {
  // The lease opens normally and the action throws afterwards. The original error must come
  // through unchanged, and the lease must still end up consumed.
  LeaseFixture f;
  EXPECT_EQ(failureTextOf([&] { f.runLease(true); }), "Bad state: the action failed");
  ASSERT_EQ(f.leases.size(), 1u);
  EXPECT_TRUE(f.leases.front()->isConsumed());
  EXPECT_EQ(f.bridge->readCalls, 1) << "with an owner-key generation the key is only read";
  EXPECT_EQ(f.bridge->ensureCalls, 0);
}

TEST(Z7LiveFactorLease, AReservationExpiringLaterThanItsAuthorizationSendsNoConsume) {
  LeaseFixture f;
  // Makes the authorization expire at now + 299 while the reservation runs to now + 300. The
  // reservation is sent before the mismatch can be seen, so one reserve, no consume and no opened
  // lease are expected.
  f.server->leaseExpirySkew = -1s;
  EXPECT_EQ(failureTextOf([&] { f.runLease(); }),
            "FormatException: Z7 live-factor reservation does not match its authorization.");
  EXPECT_EQ(postsOf(f.ka, "reserve_factor_lease"), 1u);
  EXPECT_EQ(postsOf(f.ka, "consume_factor_lease"), 0u);
  EXPECT_TRUE(f.leases.empty());
}

TEST(Z7LiveFactorLease, RefusesIdsThatAreNotVersionFourAndAMissingRuntime) {
  LeaseFixture f;
  auto request = f.request();
  // The third group starts with 1, which makes this a well-formed UUID of version 1.
  request.operationId = "3e000000-0000-1000-8000-000000000011";
  std::function<QCoro::Task<int>(KeyAuthorityFactorLease&)> action = [](KeyAuthorityFactorLease&) -> QCoro::Task<int> {
    co_return 1;
  };
  EXPECT_EQ(failureTextOf(
                [&] { f.scheduler.runTaskUntilIdle(f.callbacks->withOpenedLiveFactorLease<int>(request, action)); }),
            "FormatException: operationId must be a canonical UUID v4.");
  // Starts again from a valid request, since the id check would otherwise fail first and hide the
  // second case. The runtime was created for a single owner, so another user id finds no runtime.
  request = f.request();
  request.userId = std::string(kEnrollmentAuthorizingDeviceId);
  EXPECT_EQ(failureTextOf(
                [&] { f.scheduler.runTaskUntilIdle(f.callbacks->withOpenedLiveFactorLease<int>(request, action)); }),
            "ZelvaneApiConfigurationException: Z7 live-factor runtime is unavailable.");
  // Both refusals have to come before the app server is asked for an authorization.
  EXPECT_TRUE(f.server->authorizations.empty());
}

TEST(Z7LiveFactorLease, AMissingRecipientKeyFailsWhenItIsOnlyRead) {
  LeaseFixture f;
  // The default fixture has an owner purge context, so the key is only read. A missing key must
  // then be an error, and the zero ensure count shows that none was created in its place.
  f.bridge->recipientKey.reset();
  EXPECT_EQ(failureTextOf([&] { f.runLease(); }),
            "KeyAuthorityRecipientKeyMissingException: The local recipient key does not exist.");
  EXPECT_EQ(f.bridge->ensureCalls, 0);
}

TEST(Z7LiveFactorLease, AnExpiredPreparedAttemptAsksNoAuthorizationAndNeedsRenewal) {
  LeaseFixture f;
  const auto ticket = signedDeviceEnrollmentTicket();
  f.stage(ticket);
  // The clock stands exactly on the expiry second, which already counts as expired. Staging is
  // done earlier, while the ticket is still valid.
  f.scheduler.clock().set(UtcInstant::fromSeconds(kEnrollmentExpiresAt));
  f.readbackOf(ticket, "PREPARED");
  // Caught by type instead of through failureTextOf, because the tickets carried by the exception
  // are checked as well as its text.
  try {
    f.runLease();
    ADD_FAILURE() << "no renewal";
  } catch (const DeviceEnrollmentRenewalRequired& renewal) {
    EXPECT_EQ(std::string(renewal.what()),
              "Fresh trusted-device authorization is required; prior enrollment attempts remain retained.");
    EXPECT_EQ(renewal.originalTicket(), ticket);
    EXPECT_EQ(renewal.attempts(), (std::vector<DeviceEnrollmentTicket>{ticket}));
  }
  // A prepared attempt was never authorized, so there is no receipt to replay: neither an
  // authorization nor a post is expected before renewal is demanded.
  EXPECT_TRUE(f.server->authorizations.empty());
  EXPECT_TRUE(f.enrollment->posts.empty());
  const auto state = f.journalState();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->attemptedTicketDigests.size(), 1u) << "the attempt is recorded before it is tried";
}

TEST(Z7LiveFactorLease, TwoExpiredConflictsNeedRenewalWithEveryTicket) {
  LeaseFixture f;
  const auto first = signedDeviceEnrollmentTicket();
  const auto second = otherTicket('b');
  f.stage(first);
  f.stage(second);
  f.scheduler.clock().set(UtcInstant::fromSeconds(kEnrollmentExpiresAt + 1));
  // Both states, authorized and acknowledged, lead to a receipt replay, because in either case the
  // Key Authority may hold a committed receipt.
  f.readbackOf(first, "AUTHORIZED");
  f.readbackOf(second, "ACKNOWLEDGED");
  const Json conflict = Json{{"error", "key_authority_conflict"}};
  // One conflict for each ticket. Renewal is demanded only once both replays have ended in a
  // conflict, and it lists the tickets in the order they were staged.
  f.enrollment->answers = {jsonAnswer(409, conflict), jsonAnswer(409, conflict)};
  try {
    f.runLease();
    ADD_FAILURE() << "no renewal";
  } catch (const DeviceEnrollmentRenewalRequired& renewal) {
    EXPECT_EQ(renewal.attempts(), (std::vector<DeviceEnrollmentTicket>{first, second}));
  }
  ASSERT_EQ(f.server->authorizations.size(), 2u);
  EXPECT_EQ(f.server->authorizations[0].mode, "receipt_replay");
  EXPECT_EQ(f.server->authorizations[0].sealingKeySha256, f.thumbprint());
  EXPECT_TRUE(f.server->authorizations[0].sealingJwk);
  EXPECT_EQ(f.server->chains[0], std::nullopt) << "a receipt replay asks for no access chain";
  EXPECT_EQ(f.enrollment->posts.size(), 2u);
  // With the enrolment unresolved no lease may be reserved.
  EXPECT_EQ(postsOf(f.ka, "reserve_factor_lease"), 0u);
}

TEST(Z7LiveFactorLease, AnExpired500AmongConflictsFailsWithTheFirstFailure) {
  LeaseFixture f;
  const auto first = signedDeviceEnrollmentTicket();
  const auto second = otherTicket('b');
  f.stage(first);
  f.stage(second);
  f.scheduler.clock().set(UtcInstant::fromSeconds(kEnrollmentExpiresAt + 1));
  f.readbackOf(first, "AUTHORIZED");
  f.readbackOf(second, "AUTHORIZED");
  // A conflict followed by a 500 is not a clean set of conflicts, so no renewal is demanded. The
  // first failure is reported, here the 409.
  f.enrollment->answers = {jsonAnswer(409, Json{{"error", "key_authority_conflict"}}),
                           jsonAnswer(500, Json{{"error", "internal"}})};
  EXPECT_EQ(failureTextOf([&] { f.runLease(); }), KeyAuthorityTransportException(409).text());

  // The same two tickets with the answers swapped, in a new fixture because the first one has
  // already recorded its attempts. Now the 500 comes first, and its "not committed" error is the
  // one reported.
  LeaseFixture g;
  g.stage(first);
  g.stage(second);
  g.scheduler.clock().set(UtcInstant::fromSeconds(kEnrollmentExpiresAt + 1));
  g.readbackOf(first, "AUTHORIZED");
  g.readbackOf(second, "AUTHORIZED");
  g.enrollment->answers = {jsonAnswer(500, Json{{"error", "internal"}}),
                           jsonAnswer(409, Json{{"error", "key_authority_conflict"}})};
  EXPECT_EQ(failureTextOf([&] { g.runLease(); }),
            "KeyAuthorityProtocolException: Device enrollment was not committed.");
}

TEST(Z7LiveFactorLease, AFailedUnexpiredAttemptThenAWinnerIsAcknowledgedClearedAndTheLeaseTaken) {
  LeaseFixture f;
  const auto first = signedDeviceEnrollmentTicket();
  const auto second = otherTicket('c');
  f.stage(first);
  f.stage(second);
  // The clock is still inside the validity, so the first ticket's 503 only moves the flow on to
  // the second ticket, whose answer commits.
  f.enrollment->answers = {jsonAnswer(503, Json{{"error", "unavailable"}}), f.committedAnswer(second)};
  EXPECT_EQ(f.runLease(), owner());
  EXPECT_TRUE(f.server->readbackReads.empty()) << "unexpired attempts are not read back";
  // Three authorizations in order: one for each enrolment attempt, then one without a ticket for
  // the lease itself.
  ASSERT_EQ(f.server->authorizations.size(), 3u);
  EXPECT_EQ(f.server->authorizations[0].ticketOperation, first.operationId());
  EXPECT_EQ(f.server->authorizations[1].ticketOperation, second.operationId());
  EXPECT_EQ(f.server->authorizations[2].ticketOperation, std::nullopt);
  EXPECT_EQ(f.server->chains[0], (ZelvaneKeyAuthorityAccessChain{ZelvaneAccessChainMode::prefer,
                                                                 ZelvaneKeyAuthorityChainScope::deviceEnrollment}));
  EXPECT_EQ(f.server->acknowledged, (std::vector<std::string>{second.operationId()}));
  const auto state = f.journalState();
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->acknowledged);
  // After the acknowledgement the journal keeps the winner alone; the failed first attempt is
  // dropped.
  EXPECT_EQ(state->attempts, (std::vector<DeviceEnrollmentTicket>{second}));
  EXPECT_EQ(postsOf(f.ka, "consume_factor_lease"), 1u);
  ASSERT_EQ(f.leases.size(), 1u);
  EXPECT_TRUE(f.leases.front()->isConsumed());
}

TEST(Z7LiveFactorLease, ARestartBetweenPromotionAndAcknowledgementResumesFromTheJournal) {
  LeaseFixture f;
  const auto ticket = signedDeviceEnrollmentTicket();
  f.stage(ticket);
  f.enrollment->answers = {f.committedAnswer(ticket)};
  // The enrolment commits and the winner is stored, but the acknowledgement fails with 503. This
  // leaves the journal in the state between the two steps.
  f.server->acknowledgementFailure = true;
  EXPECT_EQ(failureTextOf([&] { f.runLease(); }), "ZelvaneApiException(503) /v1/x: HTTP 503");
  const auto promoted = f.journalState();
  ASSERT_TRUE(promoted && promoted->winnerTicket);
  EXPECT_FALSE(promoted->acknowledged);

  // A new mount after the restart, over the same preferences.
  LeaseFixture after(kEnrollmentIssuedAt + 20, true, &f.preferences);
  EXPECT_EQ(after.runLease(), owner());
  EXPECT_TRUE(after.enrollment->posts.empty()) << "the winner is not enrolled again";
  EXPECT_EQ(after.server->acknowledged, (std::vector<std::string>{ticket.operationId()}));
  // The only authorization is the one for the lease, without a ticket, since the stored winner
  // needs no more than its acknowledgement.
  ASSERT_EQ(after.server->authorizations.size(), 1u);
  EXPECT_EQ(after.server->authorizations.front().ticketOperation, std::nullopt);
  EXPECT_TRUE(after.journalState()->acknowledged);
}

TEST(Z7LiveFactorLease, StagingChecksTheTicketTargetsThisInstallation) {
  LeaseFixture f;
  Json other = deviceEnrollmentTicketJson();
  // A correctly signed ticket whose target is another device. It must be refused before the
  // journal is touched, which the empty state below shows; the ticket for this device is then
  // accepted.
  other["target_device_id"] = "0e000000-0000-4000-8000-0000000000ee";
  EXPECT_EQ(failureTextOf([&] { f.stage(signedDeviceEnrollmentTicket(other)); }),
            "FormatException: Device enrollment ticket target is invalid.");
  EXPECT_FALSE(f.journalState());
  f.stage(signedDeviceEnrollmentTicket());
  ASSERT_TRUE(f.journalState());
  EXPECT_TRUE(f.journalState()->originalKeys);
}

// ---- end to end through the native bridge

// The host program's recipient channel and what the native bridge needs beside it.
struct NativeSide {
  std::unique_ptr<KeyAuthorityBridge> bridge(Scheduler& scheduler, const Clock& clock) {
    // The native side is attached to the channel before the bridge over that channel is created.
    // It needs the fixture's scheduler, which is why the fixture takes a factory and not a
    // finished bridge.
    native = std::make_unique<FakeKeyAuthorityRecipientNative>(channel, scheduler);
    return createKeyAuthorityBridge(channel, clock, storage, timeLock);
  }
  FakeMethodChannel channel{kZ7KeyAuthorityRecipientChannelName};
  std::unique_ptr<FakeKeyAuthorityRecipientNative> native;
  InMemorySecureStore store;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{store, lifecycle};
  FakeTimeLockShareProvider timeLock;
};

TEST(Z7KeyAuthorityEndToEnd, TheFakeKeyAuthoritySealsAFactorThatTheRuntimeOpensIntoALease) {
  NativeSide side;
  LeaseFixture f(kEnrollmentIssuedAt + 10, true, nullptr,
                 [&side](VirtualScheduler& scheduler) { return side.bridge(scheduler, scheduler.clock()); });
  // This installation's recipient key, made on the native side; the Key
  // Authority knows it from the installation's enrolment.
  const KeyAuthorityInstallationKey key = f.scheduler.runTaskUntilIdle(f.runtime->ensureInstallationKey());
  // The native side finds a key by owner, device, installation and generation, so this lookup also
  // proves that the runtime created it under the expected identity.
  const auto recipient = side.native->publicKeyOf(
      FakeKeyAuthorityRecipientNative::transcriptOf(owner(), targetDevice(), targetInstall(), 1));
  ASSERT_TRUE(recipient);
  EXPECT_EQ(key.sealingKeySha256, base64UrlEncodeUnpadded(p256JwkThumbprint(*recipient)));
  // The fixture's constructor registered its own recipient key, whose private half the native side
  // does not hold. The device is registered again with the native key, so that the factor is
  // sealed to a key that can open it.
  f.ka.enrollDevice(
      {owner(), targetDevice(), 1, targetInstall(), ed25519PublicKey(enrollmentTargetSeed()), *recipient});

  Bytes opened;
  std::function<QCoro::Task<std::string>(KeyAuthorityFactorLease&)> action =
      [&f, &opened](KeyAuthorityFactorLease& lease) -> QCoro::Task<std::string> {
    OwnerKeyContext context;
    context.ownerId = lease.ownerId();
    context.generation = lease.generation();
    context.factorReference = lease.factorReference();
    context.factorCommitmentSha256 = lease.factorCommitmentSha256();
    context.passwordKdfSha256 = deviceEnrollmentDigest(bytesOf("kdf"));
    context.purpose = OwnerKeyPurpose::liveUnlock;
    auto copy = [&opened](std::span<std::uint8_t> factor) -> QCoro::Task<void> {
      // The span is only a view of the factor, so the bytes are copied out to be compared after
      // the lease has ended.
      opened.assign(factor.begin(), factor.end());
      co_return;
    };
    // The context repeats the lease's own owner, generation, factor reference and commitment, so
    // it describes exactly the factor that is being consumed.
    co_await lease.consume(copy, context, f.scheduler.clock().now());
    co_return lease.ownerId();
  };
  EXPECT_EQ(f.scheduler.runTaskUntilIdle(f.callbacks->withOpenedLiveFactorLease<std::string>(f.request(), action)),
            owner());
  // The opened bytes must equal the factor that the fake Key Authority holds for this generation.
  // A single deriveSecret call shows that the native key was used once for it.
  const auto& live = f.ka.owner(owner()).liveFactors.at(kEnrollmentGeneration);
  EXPECT_EQ(opened, live.factor);
  EXPECT_EQ(opened.size(), 32u);
  EXPECT_EQ(side.native->callsOf("deriveSecret"), 1);
  ASSERT_EQ(f.leases.size(), 1u);
  EXPECT_TRUE(f.leases.front()->isConsumed());
}

// ---- the enrolment client on its own

TEST(KeyAuthorityDeviceEnrollmentClient, TakesHttpsOrLoopbackHttpEndpointsOnly) {
  // Covers each rule on its own: scheme, loopback host, user info, query, fragment and a relative
  // path. The plain http entry for ka.example differs from the accepted ones only in its host.
  const std::pair<const char*, bool> cases[] = {
      {"https://ka.example/any/path", true},
      {"https://ka.example", true},
      {"http://localhost:8080/x", true},
      {"http://127.0.0.1/functions/v1/key-authority", true},
      {"http://[::1]:9/y", true},
      {"http://ka.example/functions/v1/key-authority", false},
      {"https://me@ka.example/x", false},
      {"https://ka.example/x?q=1", false},
      {"https://ka.example/x#f", false},
      {"ftp://ka.example/x", false},
      {"/functions/v1/key-authority", false},
  };
  for (const auto& [endpoint, valid] : cases)
    EXPECT_EQ(isValidKeyAuthorityEnrollmentEndpoint(endpoint), valid) << endpoint;
  LeaseFixture f;
  // The same rule has to apply when a client is created through the runtime, not just in the free
  // function.
  EXPECT_EQ(failureTextOf([&] { f.runtime->createDeviceEnrollmentClient("http://ka.example/x", f.enrollment); }),
            "KeyAuthorityProtocolException: Key Authority endpoint is invalid.");
}

// Calls the enrolment client directly, without journal or lease, and returns the failure text, or
// "no failure" when the call succeeds. The ticket is a member so that a test can build the
// matching answer before run.
struct EnrollOnce {
  explicit EnrollOnce(std::string mode = "execute") : mode(std::move(mode)) {}
  std::string run(LeaseFixture& f, const std::string& bearer = kKaToken) {
    const std::int64_t now = f.scheduler.clock().now().secondsSinceEpoch();
    // Issued at the current virtual time and carrying the chosen mode, since the client takes the
    // mode from the body.
    const Json body =
        enrollmentRequestBody(f, ticket, mode, test::kApiChallenge, base64UrlEncodeUnpadded(Bytes(16, 0x4e)), now);
    const Json request = canonical(body);
    return failureTextOf([&] {
      f.scheduler.runTaskUntilIdle(f.callbacks->options().deviceEnrollmentClient->enrollFromCanonicalBody(
          bearer, request["body_base64url"], request["body_sha256"], [] {}, f.thumbprint(), f.sealingJwk(), ticket));
    });
  }
  std::string mode;
  DeviceEnrollmentTicket ticket = signedDeviceEnrollmentTicket();
};

TEST(KeyAuthorityDeviceEnrollmentClient, RefusesABearerWithWhitespaceBeforeSigning) {
  LeaseFixture f;
  EXPECT_EQ(EnrollOnce().run(f, "ka token"), "KeyAuthorityProtocolException: Key Authority bearer is invalid.");
  EXPECT_EQ(EnrollOnce().run(f, ""), "KeyAuthorityProtocolException: Key Authority bearer is invalid.");
  // No signature and no post: the bearer is refused before the proof is requested.
  EXPECT_EQ(f.keys->signCount(), 0);
  EXPECT_TRUE(f.enrollment->posts.empty());
}

TEST(KeyAuthorityDeviceEnrollmentClient, ABodyThatGoesStaleWhileSigningIsNotSent) {
  LeaseFixture f;
  // The hook moves the clock during signing, after the first check of the body has passed. The
  // body lives 300 seconds, so 301 are enough for the second check to refuse it.
  f.keys->onSign = [&f](const std::string&) { f.scheduler.clock().advance(301s); };
  // Asserts only that the call fails, without fixing the text. One signature and no post place the
  // failure between signing and sending.
  EXPECT_NE(EnrollOnce().run(f), "no failure");
  EXPECT_EQ(f.keys->signCount(), 1);
  EXPECT_TRUE(f.enrollment->posts.empty());
}

TEST(KeyAuthorityDeviceEnrollmentClient, SendsTheBodyWithItsOwnHeaderSet) {
  LeaseFixture f;
  EnrollOnce once;
  f.enrollment->answers = {f.committedAnswer(once.ticket)};
  EXPECT_EQ(once.run(f), "no failure");
  ASSERT_EQ(f.enrollment->requests.size(), 1u);
  std::vector<std::string> names;
  for (const auto& [name, value] : f.enrollment->requests.front().headers) names.push_back(name);
  // Compares the whole list in order, so an added, missing or moved header fails the test. The
  // index checks below rely on that order: 0 is the authorization, 4 the key id, which equals the
  // device id.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "Authorization", "Content-Type", "x-zelvane-proof-version", "x-zelvane-proof-algorithm",
                       "x-zelvane-proof-key-id", "x-zelvane-proof-generation", "x-zelvane-proof-created-at",
                       "x-zelvane-proof-nonce", "x-zelvane-proof-body-sha256", "x-zelvane-proof-signature"}));
  EXPECT_EQ(f.enrollment->requests.front().headers[0].second, std::string("Bearer ") + kKaToken);
  EXPECT_EQ(f.enrollment->requests.front().headers[4].second, targetDevice());
  EXPECT_EQ(f.enrollment->requests.front().url, kFakeKeyAuthorityEndpoint);
}

TEST(KeyAuthorityDeviceEnrollmentClient, TellsCommittedConflictAndFailedAnswersApart) {
  const Json conflict = Json{{"error", "key_authority_conflict"}};
  const std::string notCommitted = "KeyAuthorityProtocolException: Device enrollment was not committed.";
  struct Case {
    const char* name;
    std::string mode;
    // A function and not a finished answer, because a committed answer needs the ticket and the
    // receipt signer of the fixture made for that case.
    std::function<KeyAuthorityTransportResponse(const LeaseFixture&, const DeviceEnrollmentTicket&)> answer;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"200", "execute", [](const auto& f, const auto& t) { return f.committedAnswer(t); }, "no failure"},
      {"201", "execute",
       [](const auto& f, const auto& t) {
         auto a = f.committedAnswer(t);
         a.statusCode = 201;
         return a;
       },
       "no failure"},
      {"replay conflict", "receipt_replay", [&](const auto&, const auto&) { return jsonAnswer(409, conflict); },
       KeyAuthorityTransportException(409).text()},
      {"replay conflict with more", "receipt_replay",
       [&](const auto&, const auto&) {
         // A second member next to the right error text is enough to lose the conflict meaning,
         // even in replay mode.
         return jsonAnswer(409, Json{{"error", "key_authority_conflict"}, {"x", 1}});
       },
       notCommitted},
      {"execute conflict", "execute", [&](const auto&, const auto&) { return jsonAnswer(409, conflict); },
       notCommitted},
      {"replay conflict not JSON", "receipt_replay",
       [](const auto&, const auto&) {
         KeyAuthorityTransportResponse r;
         r.statusCode = 409;
         r.body = bytesOf("{nope");
         return r;
       },
       "KeyAuthorityProtocolException: Device enrollment conflict response is invalid."},
      {"generation as text", "execute",
       [](const auto& f, const auto& t) {
         auto a = f.committedAnswer(t);
         Json j = parseJson(std::string(a.body.begin(), a.body.end()), "x");
         // Everything else in the answer stays valid, so the failure comes from the text "1"
         // standing where the integer 1 is required.
         j["device_generation"] = "1";
         return jsonAnswer(200, j);
       },
       "KeyAuthorityProtocolException: Device enrollment response binding is invalid."},
      {"500", "execute",
       [](const auto&, const auto&) {
         return jsonAnswer(500, Json{{"error", "internal"}});
       },
       notCommitted},
  };
  for (const auto& c : cases) {
    // A new fixture for each case keeps the scripted answers, logs and clock of one case from
    // reaching the next.
    LeaseFixture f;
    EnrollOnce once(c.mode);
    f.enrollment->answers = {c.answer(f, once.ticket)};
    EXPECT_EQ(once.run(f), c.outcome) << c.name;
  }
}

TEST(KeyAuthorityDeviceEnrollmentClient, RefusesAReceiptTheRuntimeDoesNotAccept) {
  LeaseFixture f;
  // The answer itself is fully valid and bound to the ticket; only the bridge's verdict is
  // negative. The signature error therefore shows that the client acts on the runtime's verdict
  // after its own checks have passed.
  f.bridge->receiptVerdict = false;
  EnrollOnce once;
  f.enrollment->answers = {f.committedAnswer(once.ticket)};
  EXPECT_EQ(once.run(f), "KeyAuthorityProtocolException: Device enrollment receipt signature is invalid.");
}

}  // namespace
}  // namespace zelvane
