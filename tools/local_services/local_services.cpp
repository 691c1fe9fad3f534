/*
 * Joins a fake app server, hosted authentication, Key Authority and drand relay into one set of
 * local services, so that what one of them learns reaches the others. Requests come in at fixed
 * ports through relays, and the route handlers answer from shared state: the Key Authority's
 * owners, the owner-key operations and the reservations kept by operation id. A first set-up
 * passes through completeReservation, the commit at the Key Authority, then the acknowledgement's
 * authorization and finalize, and only after that does the current-material read find it.
 * watchAppServer carries new users, devices and session tokens across, on a timer and before each
 * Key Authority request. Codes a person would otherwise receive by e-mail or from an authenticator
 * are printed through line().
 */
#include "tools/local_services/local_services.h"

#include <array>
#include <chrono>

#include <QUuid>

#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "app/core/iso8601.h"
#include "app/core/secure_random.h"
#include "app/core/uuid.h"
#include "tools/local_services/closure/local_services_closure_routes.h"

namespace zelvane {

namespace {

// Unix seconds at which round 1 starts. quicknetRoundAt counts from here, so this and the period
// must both match the drand chain whose rounds the clients compute.
constexpr std::int64_t kQuicknetGenesis = 1692803367;
constexpr std::int64_t kQuicknetPeriod = 3;
// The longest the app server's new records wait to be looked at while no Key Authority request
// arrives; such a request triggers a look at once.
constexpr std::chrono::milliseconds kWatchInterval{200};
// As long as one standard TOTP time step. The timer starts with the program and not on a step
// boundary, so a printed code may already be partly used up.
constexpr std::chrono::seconds kTotpInterval{30};
// What the app server keeps of answers it has not read to the end.
constexpr std::size_t kAnswerBufferLimit = 256 * 1024;

// A challenge's nonce: 16 fresh random bytes, unpadded base64url.
std::string freshChallengeNonce() {
  // Sixteen bytes come out as 22 base64url characters once the padding is left off.
  Bytes nonce(16);
  SystemSecureRandom().fill(nonce);
  return base64UrlEncodeUnpadded(nonce);
}

}  // namespace

// Takes the fixture's readback of an account without an owner key and swaps its receipt-key
// members for those of the given key, by editing the text. This works because the receipt-key
// members stand last in the fixture; if the marker is not found, the fixture text is returned
// unchanged.
std::string LocalServices::onboardingReadbackText(const P256PublicKey& receiptKey, std::int64_t keyVersion) {
  std::string text = test::FakeRootHydrationRoutes::readbackText("ONBOARDING_REQUIRED");
  const std::size_t members = text.find(R"("receipt_verification_public_jwk":)");
  if (members == std::string::npos) return text;
  const std::string x = base64UrlEncodeUnpadded(receiptKey.x());
  const std::string y = base64UrlEncodeUnpadded(receiptKey.y());
  // Cuts everything from the marker to the end, the closing brace included, which is why the text
  // added next ends with its own brace. A member placed after the receipt key in the fixture would
  // be lost here.
  text.erase(members);
  text += R"("receipt_verification_public_jwk":{"alg":"ES256","crv":"P-256","kty":"EC","use":"sig","x":")" + x +
          R"(","y":")" + y + R"("},"receipt_verification_key_thumbprint":")" +
          base64UrlEncodeUnpadded(p256JwkThumbprint(receiptKey)) + R"(","receipt_verification_key_version":)" +
          std::to_string(keyVersion) + "}";
  return text;
}

// Derives the readback of an account with an owner key from the onboarding one, so both carry the
// same receipt key. The replacements match exact text, with its member order and spacing, and one
// that finds no match changes nothing and reports nothing.
std::string LocalServices::currentReadbackText(std::int64_t generation, const std::string& ownerKeyId) const {
  std::string text =
      onboardingReadbackText(keyAuthority_.receiptSigner().publicKey(), test::FakeKeyAuthority::kReceiptKeyVersion);
  // Replaces the first match only, which is enough because each pattern is a whole member with its
  // old value.
  auto replace = [&text](const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
  };
  replace(R"("account_state":"ONBOARDING_REQUIRED")", R"("account_state":"CURRENT")");
  // Both members change in one step, so no readback names a generation without its key. For
  // generation 1, "current_generation":0 with a null id becomes "current_generation":1 with the
  // quoted id.
  replace(R"("current_generation":0,"current_owner_key_id":null)",
          R"("current_generation":)" + std::to_string(generation) + R"(,"current_owner_key_id":")" + ownerKeyId + "\"");
  return text;
}

// Puts every relay into the same network state, so a client sees all the services change together
// and not just one of them.
void LocalServices::setNetwork(LocalServicesPortRelay::Network network) {
  for (const std::unique_ptr<LocalServicesPortRelay>& relay : relays_) relay->setNetwork(network);
}

// The pin is the key version, a colon and the key's JWK thumbprint. It is computed from the signer
// in place at the time of the call, so a pin read before the signer is replaced would no longer
// match the receipts.
std::string LocalServices::receiptKeyPin() const {
  return std::to_string(test::FakeKeyAuthority::kReceiptKeyVersion) + ":" +
         base64UrlEncodeUnpadded(p256JwkThumbprint(keyAuthority_.receiptSigner().publicKey()));
}

// Gives the drand round current at a Unix time, counting from 1. At the genesis second and the two
// after it the result is 1, three seconds after it is 2, and an hour after it is 3600 / 3 + 1 =
// 1201. Earlier times give 1, so the result is never zero or negative.
std::int64_t LocalServices::quicknetRoundAt(std::int64_t unixSeconds) {
  if (unixSeconds < kQuicknetGenesis) return 1;
  return (unixSeconds - kQuicknetGenesis) / kQuicknetPeriod + 1;
}

// Wires the services in a fixed order: routes and callbacks first, then the ports and timers, and
// the printed addresses last. Many callbacks capture this, so the object must stay where it was
// built for as long as requests can arrive.
LocalServices::LocalServices(std::uint16_t firstPort, std::FILE* out, std::string_view receiptKeyPem)
    : firstPort_(firstPort),
      out_(out),
      appServer_(clock_),
      hydration_(appServer_),
      sessions_(appServer_, clock_),
      hostedAuth_(clock_),
      keyAuthority_(clock_, scheduler_),
      keyAuthorityFront_(keyAuthority_),
      ownerKeyOperations_(appServer_, keyAuthority_),
      checkIns_(appServer_, keyAuthority_, clock_),
      packages_(appServer_, &clock_),
      identity_(appServer_, hydration_, [this](const std::string& text) { line(text); }),
      profileUpdates_(appServer_, hydration_, [this](const std::string& text) { line(text); }),
      ownerChanges_(appServer_, clock_, [this](const std::string& text) { line(text); }),
      vault_(appServer_, hydration_, ownerChanges_),
      recovery_(
          appServer_, clock_,
          [this](const std::string& userId) { return keyAuthority_.owner(userId).authorityGeneration; },
          [this](const std::string& text) { line(text); }),
      level2_(appServer_, clock_, hostedAuth_, recovery_.routes(), sessions_),
      claims_(appServer_, [this](const std::string& text) { line(text); }),
      referral_(appServer_, hydration_, [this](const std::string& text) { line(text); }),
      channels_(appServer_, [this](const std::string& text) { line(text); }),
      assistant_(appServer_, clock_, [this](const std::string& text) { line(text); }),
      pairing_(appServer_, sessions_, clock_) {
  vault_.setMessagePackages(&packages_);
  // A recovery claim's identity verification is opened on this app server's port.
  identity_.serveClaimVerifications(recovery_.routes(), "http://127.0.0.1:" + std::to_string(appServerPort()));
  addCheckInRoutes();
  addRecoveryShareARoute();
  // Has to follow addRecoveryShareARoute(), because it watches the registrations which that route
  // takes and later releases the Share A found in them.
  level2OwnerKey_ = std::make_unique<LocalServicesLevel2OwnerKey>(appServer_, clock_, keyAuthority_, level2_);
  addCommitAcknowledgementRoutes();
  addCurrentMaterialRoute();
  addFactorLeaseRoute();
  mountLocalServicesClosureRoutes(appServer_, clock_, [this](const std::string& text) { line(text); });
  // The mounted voice routes are kept in a member because their conversation check is set just
  // below, once the assistant's conversations can be looked up.
  assistantVoice_ = mountLocalServicesAssistantVoice(appServer_, [this](const std::string& text) { line(text); });
  // A live voice session is only for the user's active conversation.
  assistantVoice_->conversationEndsAtMs = [this](const std::string& userId,
                                                 const std::string& conversationId) -> std::optional<std::int64_t> {
    // An unknown conversation and an ended one both give no end time; otherwise the answer is the
    // conversation's expiry in milliseconds since the epoch.
    const FakeAssistantRoutes::Conversation* found = assistant_.routes().conversation(userId, conversationId);
    if (found == nullptr || !found->active) return std::nullopt;
    return found->expiresAt.millisecondsSinceEpoch();
  };
  // The Key Authority knows every device the app server registered so far,
  // however soon after the registration its first request comes.
  keyAuthorityFront_.beforeRequest = [this] { watchAppServer(); };
  // Prints which check turned a request down, so that a refusal can be traced from the program's
  // output without looking at the client.
  keyAuthorityFront_.onRefusal = [this](const std::string& check) {
    line("key authority refused a request: " + check);
  };
  // The owner-key operation routes create the operation and pass it here as changeable JSON. What
  // completeReservation writes into it is therefore part of the operation that later routes read.
  ownerKeyOperations_.completeReservation = [this](const FakeAppServerRequest& request, Json& operation) {
    completeReservation(request, operation);
  };
  // Without a PEM the Key Authority keeps the signer it has. With one, the receipt key and its pin
  // stay the same for every run that uses that PEM. It is set before any port opens or the pin is
  // printed, since readbacks and pin both take the key from the signer.
  if (!receiptKeyPem.empty()) keyAuthority_.setReceiptSigner(test::P256TestSigner::fromPrivateKeyPem(receiptKeyPem));
  // A fresh e-mail code for each run, printed whenever the server sends one.
  SystemSecureRandom random;
  std::array<std::uint8_t, 4> bytes{};
  random.fill(bytes);
  // Reads the four bytes as one big-endian number and keeps its last six decimal digits. The bytes
  // 00 0F 42 4A are 1000010, which leaves 10.
  const std::uint32_t value = (std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
                               std::uint32_t(bytes[2]) << 8 | std::uint32_t(bytes[3])) %
                              1000000;
  std::string code = std::to_string(value);
  // Pads with leading zeros to six digits, so 10 becomes 000010. The value is below 1000000 and so
  // has at most six digits, which keeps the subtraction from wrapping.
  sessions_.emailCode = std::string(6 - code.size(), '0') + code;
  // Pairing gets the same code, so the one printed line serves both device registration and
  // pairing.
  pairing_.useEmailCode(sessions_.emailCode);

  // A token from the hosted authentication is used at the app server and the Key Authority as
  // well, so both are told of it as it is issued. Session tokens take another way: watchAppServer
  // collects those.
  hostedAuth_.onAccessTokenIssued = [this](const std::string& token, const std::string& userId,
                                           const std::string& email) {
    appServer_.addAccessToken(token, userId, email);
    keyAuthority_.acceptBearer(token);
    // An account that signed in can later be recovered on another installation.
    recovery_.addAccount(email, userId);
    // The level-2 routes keep their own list of accounts besides that of the current recovery, and
    // an account has to be in both.
    level2_.addAccount(email, userId);
  };
  // Set before the relays open, so that the first client to ask gets a round near the present;
  // watchAppServer moves it on afterwards.
  drandRelay_.setLatestRound(quicknetRoundAt(clock_.now().secondsSinceEpoch()));

  // Each relay listens on a port derived from the first port and passes the traffic to whatever
  // port the fake behind it uses, so clients can be configured before the fakes start.
  relays_.push_back(std::make_unique<LocalServicesPortRelay>(appServerPort(), appServer_.http().port()));
  relays_.push_back(std::make_unique<LocalServicesPortRelay>(
      hostedAuthPort(), static_cast<std::uint16_t>(std::stoi(hostedAuth_.baseUrl().substr(17))),
      [this](const std::string& id, const QByteArray& bytes) { readHostedAuthAnswer(id, bytes); }));
  // Leads to the front and not to the Key Authority itself, so that the beforeRequest hook runs
  // and a device registered a moment ago is already enrolled.
  relays_.push_back(std::make_unique<LocalServicesPortRelay>(keyAuthorityPort(), keyAuthorityFront_.port()));
  relays_.push_back(std::make_unique<LocalServicesPortRelay>(
      drandRelayPort(), static_cast<std::uint16_t>(std::stoi(drandRelay_.baseUrl().substr(17)))));

  // Both timers fire only while the thread of this object runs a Qt event loop. Passing this as
  // the context ends the connections together with the object.
  watch_.setInterval(kWatchInterval);
  connect(&watch_, &QTimer::timeout, this, [this] { watchAppServer(); });
  watch_.start();
  totp_.setInterval(kTotpInterval);
  connect(&totp_, &QTimer::timeout, this, [this] { printTotpCodes(); });
  totp_.start();

  line("app server:        http://127.0.0.1:" + std::to_string(appServerPort()));
  line("hosted auth:       http://127.0.0.1:" + std::to_string(hostedAuthPort()) + " (publishable key " +
       hostedAuth_.publishableKey() + ")");
  line("key authority:     http://127.0.0.1:" + std::to_string(keyAuthorityPort()) + " (receipt key " +
       receiptKeyPin() + ")");
  line("drand relay:       http://127.0.0.1:" + std::to_string(drandRelayPort()));
  // Printed last, when the relays, callbacks and timers are in place. A program that waits for
  // this line finds the addresses already printed above it.
  line("zelvane-local-services ready");
}

LocalServices::~LocalServices() = default;

// Flushes after every line, because someone reading the output through a pipe or a file needs a
// code when it is printed and not when the buffer fills.
void LocalServices::line(const std::string& text) {
  std::fputs((text + "\n").c_str(), out_);
  std::fflush(out_);
}

// What the app server did since the last look: new users, e-mailed codes,
// identity-verification starts, devices and sessions the Key Authority must know.
void LocalServices::watchAppServer() {
  // Done on each look, so the relay's latest round follows the clock in steps no longer than the
  // watch interval while the timer runs.
  drandRelay_.setLatestRound(quicknetRoundAt(clock_.now().secondsSinceEpoch()));
  const auto& records = appServer_.records();
  // recordsSeen_ lives on between calls, so each record is handled once however often the timer or
  // a Key Authority request leads here. The index moves on for skipped records too. This relies on
  // the record list only growing at its end.
  for (; recordsSeen_ < records.size(); ++recordsSeen_) {
    const FakeAppServerRecord& record = records[recordsSeen_];
    const std::optional<UserPath> userPath = userPathOf(record.request.path());
    if (!userPath) continue;
    const std::string& userId = userPath->userId;
    const std::string& rest = userPath->rest;
    // The first request that names a user gives that user an onboarding readback, even if the
    // request was refused. A readback already there stays, so a CURRENT one or one set up
    // beforehand is not overwritten.
    if (users_.insert(userId).second && !hydration_.readbacks.contains(userId)) {
      hydration_.readbacks[userId] =
          onboardingReadbackText(keyAuthority_.receiptSigner().publicKey(), test::FakeKeyAuthority::kReceiptKeyVersion);
    }
    // A refused request changed nothing on the app server, so it neither prints a code nor leads
    // to device enrolment.
    if (record.refusal) continue;
    if (record.request.method == "POST" && rest == "/devices/challenges") {
      line("e-mail code for user " + userId + ": " + sessions_.emailCode);
    }
    // Runs for every accepted request of the user and not just for registrations; the set of
    // enrolled devices makes the repeats harmless.
    linkKeyAuthority(userId);
  }
  // The Key Authority's generations of each user, printed as they move (the
  // first set-up makes the owner key's generation 1; each check-in moves the
  // release generation one on).
  for (const std::string& userId : users_) {
    const test::FakeKeyAuthority::Owner& owner = keyAuthority_.owner(userId);
    // The last printed pair for this user. Only a difference from it prints a line, so several
    // moves between two looks give a single line with the latest value.
    auto& [authority, release] = generations_[userId];
    if (owner.authorityGeneration != authority) {
      authority = owner.authorityGeneration;
      line("owner key of user " + userId + " at generation " + std::to_string(authority));
    }
    if (owner.releaseGeneration != release) {
      release = owner.releaseGeneration;
      line("release generation of user " + userId + ": " + std::to_string(release));
    }
  }
  // The whole token list is walked on each look, and acceptedBearers_ keeps each token from being
  // announced to the Key Authority twice.
  for (const std::string& token : sessions_.issuedTokens()) {
    if (acceptedBearers_.insert(token).second) keyAuthority_.acceptBearer(token);
  }
}

// The check-in's routes besides its own endpoints. The lifecycle intents of a
// check-in (its commit and its Share B children) go to the check-in routes,
// every other intent to the owner-key operations. The pack assignments of an
// account without beneficiaries: none, at the Key Authority's release
// generation. The heartbeat state.
void LocalServices::addCheckInRoutes() {
  // Returns true only for the two check-in actions. A missing body, a body that is not an object,
  // or an absent action (read as null) gives false, and the request goes on to the owner-key
  // operations, which answer for everything else.
  appServer_.declineUnless("POST", "/v1/users/([^/]+)/key-authority/intents", [](const FakeAppServerRequest& request) {
    if (!request.body || !request.body->is_object()) return false;
    const Json action = request.body->value("action", Json());
    return action == "commit_heartbeat_generation" || action == "prepare_death_share_b";
  });
  // One handler serves both the read and the prepare route, so the two cannot disagree about the
  // release generation or the empty list.
  const auto assignments = [this](const FakeAppServerRequest& request) {
    Json answer = Json::object();
    answer["version"] = "z7-pack-assignments-v1";
    answer["owner_release_generation"] = keyAuthority_.owner(request.session->userId).releaseGeneration;
    answer["assignments"] = Json::array();
    return FakeAppServer::json(200, answer);
  };
  appServer_.route("GET", "/v1/users/([^/]+)/key-authority/pack-assignments", FakeAppServer::Access::session,
                   assignments);
  appServer_.route("POST", "/v1/users/([^/]+)/key-authority/pack-assignments/prepare", FakeAppServer::Access::session,
                   assignments);
  // The heartbeat state follows the Key Authority and the check-ins: the
  // owner's release generation, the frequency of the preferences (30 days
  // by default), the last committed check-in and the next one due. Before
  // the owner has a release generation the read is the hydration routes' when
  // they hold one for the user, else that of a new account (generation 1,
  // no check-in yet).
  appServer_.route(
      "GET", "/v1/users/([^/]+)/heartbeat", FakeAppServer::Access::session,
      [this](const FakeAppServerRequest& request) {
        const std::string& userId = request.session->userId;
        std::int64_t generation = keyAuthority_.owner(userId).releaseGeneration;
        // Declining passes the request on to the hydration routes. Once the owner has a release
        // generation this branch is no longer taken, and a stored heartbeat no longer hides the
        // real check-ins.
        if (generation < 1 && hydration_.heartbeats.contains(userId)) return FakeAppServer::decline();
        // A new account's state names the generation its first set-up makes.
        if (generation < 1) generation = 1;
        // Stays at 30 both when the user has no preferences and when the preferences lack the
        // frequency member.
        std::int64_t days = 30;
        const auto preferences = appServer_.state().preferences.find(userId);
        if (preferences != appServer_.state().preferences.end()) {
          days = preferences->second.value("heartbeat_frequency_days", days);
        }
        // Looks for the latest committed check-in of this owner. The times are compared as text,
        // which gives the order in time only as long as every confirmedAt is written in the same
        // ISO 8601 form and zone.
        std::optional<std::string> last;
        for (const auto& [operationId, checkIn] : checkIns_.checkIns()) {
          if (checkIn.ownerId == userId && checkIn.state == "COMMITTED" && (!last || checkIn.confirmedAt > *last)) {
            last = checkIn.confirmedAt;
          }
        }
        const std::optional<UtcInstant> lastAt = last ? parseIso8601(*last) : std::nullopt;
        Json state = Json::object();
        state["user_id"] = userId;
        state["last_check_in_at"] = last ? Json(*last) : Json(nullptr);
        // The due time is the last check-in plus whole days of 86400 seconds: with 30 days, a
        // check-in on 1 January at noon UTC is next due on 31 January at noon UTC. Without a
        // check-in there is no due time.
        state["next_check_in_at"] =
            lastAt ? Json(formatIso8601Utc(UtcInstant::fromSeconds(lastAt->secondsSinceEpoch() + days * 86'400)))
                   : Json(nullptr);
        state["last_device_id"] = nullptr;
        state["heartbeat_frequency_days"] = days;
        state["owner_release_generation"] = generation;
        state["updated_at"] = nullptr;
        return FakeAppServer::json(200, state);
      });
}

// The owner-recovery Share A registration of a set-up: kept by its id; the
// receipt names the registration, its generation and the digest of its
// time-lock ciphertext. The same registration again is a replay; another
// one under a known id is refused.
void LocalServices::addRecoveryShareARoute() {
  appServer_.route("POST", "/v1/users/([^/]+)/key-authority/recovery-share-a", FakeAppServer::Access::session,
                   [this](const FakeAppServerRequest& request) {
                     // The shape is checked first because at() throws on a missing member; a
                     // malformed request gets a 400 instead.
                     if (!request.body || !request.body->is_object() || !request.body->contains("registration") ||
                         !request.body->at("registration").is_object()) {
                       return FakeAppServer::error(400, "invalid_request");
                     }
                     const Json& registration = request.body->at("registration");
                     const std::string id = registration.value("registration_id", "");
                     // Read as plain JSON so that its type can be tested: a generation sent as a
                     // string or left out is refused and not converted.
                     const Json generation = registration.value("authority_generation", Json());
                     const std::optional<Bytes> ciphertext =
                         base64UrlDecodeCanonical(registration.value("time_lock_ciphertext_base64url", ""));
                     if (id.empty() || !generation.is_number_integer() || !ciphertext) {
                       return FakeAppServer::error(400, "invalid_request");
                     }
                     // The written JSON is what gets kept and compared, so a retry must repeat
                     // every value of the registration, not just its id, to count as a replay.
                     const std::string text = writeJson(registration);
                     const auto known = shareARegistrations_.find(id);
                     if (known != shareARegistrations_.end() && known->second != text) {
                       return FakeAppServer::error(409, "registration_mismatch");
                     }
                     const bool replayed = known != shareARegistrations_.end();
                     shareARegistrations_[id] = text;
                     Json receipt = Json::object();
                     receipt["registration_id"] = id;
                     receipt["authority_generation"] = generation;
                     // The digest covers the decoded ciphertext bytes and not their base64url
                     // text, so a client must hash the bytes it locked to compare the two.
                     receipt["ciphertext_sha256"] = base64UrlEncodeUnpadded(sha256(*ciphertext));
                     receipt["replayed"] = replayed;
                     // A first registration answers 201 and a repeat answers 200 with the same id,
                     // generation and digest, so a client that lost the first answer can simply
                     // send it again.
                     return FakeAppServer::json(replayed ? 200 : 201, receipt);
                   });
}

// The acknowledgement of a committed onboarding. The authorization binds the
// operation on its installation, the candidate's factor reference at the Key
// Authority and the caller's challenge, and carries the Key Authority body
// acknowledge_onboarding_commit over that binding; the finalize takes the
// Key Authority's receipt for a known challenge and leaves the operation
// COMMITTED (revision + 1).
void LocalServices::addCommitAcknowledgementRoutes() {
  const std::string base = "/v1/users/([^/]+)/key-authority/onboarding-commit-acknowledgements/";
  appServer_.route(
      "POST", base + "authorizations", FakeAppServer::Access::session, [this](const FakeAppServerRequest& request) {
        if (!request.body || !request.body->is_object()) return FakeAppServer::error(400, "invalid_request");
        const std::string userId = request.captures.at(0);
        const std::string operationId = request.body->value("operation_id", "");
        const std::string challengeId = request.body->value("challenge_id", "");
        const auto operation = ownerKeyOperations_.operations().find(operationId);
        if (operation == ownerKeyOperations_.operations().end()) {
          return FakeAppServer::error(404, "operation_not_found");
        }
        // The Key Authority's view decides here: until it has committed the candidate there is
        // nothing to acknowledge, and the caller gets a 409. The candidate is looked up by the
        // operation's own id.
        const auto& candidates = keyAuthority_.owner(userId).candidates;
        const auto candidate = candidates.find(operationId);
        if (candidate == candidates.end() || candidate->second.state != "COMMITTED") {
          return FakeAppServer::error(409, "acknowledgement_unavailable");
        }
        const Json& op = operation->second;
        Json binding = Json::object();
        binding["owner_id"] = userId;
        binding["operation_id"] = operationId;
        binding["idempotency_key"] = op["idempotency_key"];
        binding["device_id"] = op["device_id"];
        binding["device_generation"] = op["device_generation"];
        binding["client_install_id"] = op["client_install_id"];
        // Taken from the operation, like the device and installation above it. The caller supplies
        // just the operation id and the challenge id, so it cannot bind the acknowledgement to
        // another device.
        binding["authority_generation"] = op["current_generation"];
        binding["factor_reference"] = candidate->second.factorReference;
        binding["authorization_challenge_id"] = challengeId;
        Json body = Json::object();
        body["version"] = "z7-key-authority-v1";
        body["action"] = "acknowledge_onboarding_commit";
        body["binding"] = binding;
        // The operation and the Key Authority spell the policy differently; any value other than
        // DEVICE_EMAIL_RECENT becomes mfa-aal2.
        body["step_up_policy"] = op["step_up_policy"] == "DEVICE_EMAIL_RECENT" ? "device-email-recent" : "mfa-aal2";
        body["email_confirmed_at"] = nullptr;
        const Json keyAuthorityRequest = Z7OperationFixtures::keyAuthorityRequestOf(body);
        // Added only after the body was built. The body holds a copy of the binding without this
        // digest, since a digest cannot cover itself; the binding in the answer does carry it.
        binding["acknowledgement_body_sha256"] = keyAuthorityRequest["body_sha256"];
        // Finalize names only the challenge, and this entry is its one way back to the operation.
        // Authorizing again with the same challenge id points the entry at the newer operation.
        acknowledgementChallenges_[challengeId] = operationId;
        Json authorization = Json::object();
        authorization["version"] = "z7-onboarding-commit-acknowledgement-authorization-v1";
        authorization["binding"] = binding;
        authorization["key_authority_request"] = keyAuthorityRequest;
        return FakeAppServer::json(200, authorization);
      });
  appServer_.route(
      "POST", base + "finalize", FakeAppServer::Access::session, [this](const FakeAppServerRequest& request) {
        if (!request.body || !request.body->is_object()) return FakeAppServer::error(400, "invalid_request");
        const auto challenge = acknowledgementChallenges_.find(request.body->value("authorization_challenge_id", ""));
        if (challenge == acknowledgementChallenges_.end()) return FakeAppServer::error(409, "receipt_mismatch");
        const auto operation = ownerKeyOperations_.operations().find(challenge->second);
        if (operation == ownerKeyOperations_.operations().end()) {
          return FakeAppServer::error(404, "operation_not_found");
        }
        // A reference into the stored operation, so the changes below are what the operation
        // routes and the current-material read see from now on.
        Json& op = operation->second;
        // Keeps a repeated finalize from counting twice. An operation at revision 3 goes to 4 and
        // answers replayed false; the same call again finds it COMMITTED, leaves it at 4 and
        // answers replayed true.
        const bool replayed = op["state"] == "COMMITTED";
        if (!replayed) {
          op["state"] = "COMMITTED";
          op["revision"] = op["revision"].get<std::int64_t>() + 1;
          // The account's owner key is CURRENT from now on, at the candidate's
          // generation, and its release head starts at generation 1 (the one
          // its heartbeat state names).
          test::FakeKeyAuthority::Owner& owner = keyAuthority_.owner(request.captures.at(0));
          // Only lifts a head that has not started. One that check-ins have already moved on is
          // left alone, as setting it back would undo their generations.
          if (owner.releaseGeneration < 1) owner.releaseGeneration = 1;
          const auto reservation = reservations_.find(challenge->second);
          if (reservation != reservations_.end()) {
            // Replaces the user's onboarding readback with one that names the new owner key. The
            // key's id comes from the reservation's request body, the second half of the kept
            // pair; without a reservation the old readback stays.
            hydration_.readbacks[request.captures.at(0)] =
                currentReadbackText(op.value("candidate_generation", std::int64_t{1}),
                                    reservation->second.second.value("candidate_owner_key_id", ""));
          }
        }
        Json answer = Json::object();
        answer["version"] = "z7-onboarding-commit-acknowledgement-v1";
        answer["operation_id"] = op["operation_id"];
        answer["state"] = "COMMITTED";
        answer["revision"] = op["revision"];
        answer["replayed"] = replayed;
        return FakeAppServer::json(200, answer);
      });
}

// The CURRENT owner-key material: that of the user's newest candidate the
// Key Authority committed and the app server recorded as committed (its
// operation COMMITTED: a commit whose answer the device lost is not CURRENT
// yet), from its reservation (the owner key's id, the re-key verifier) and
// the candidate the app server kept at its preparation (the wrapper and the
// digests its receipt names). 404 before any commit.
void LocalServices::addCurrentMaterialRoute() {
  appServer_.route("GET", "/v1/users/([^/]+)/key-authority/current-material", FakeAppServer::Access::session,
                   [this](const FakeAppServerRequest& request) {
                     const std::string userId = request.captures.at(0);
                     const auto& committed = keyAuthority_.owner(userId).candidates;
                     // Points into the Key Authority's own map of candidates, which this handler
                     // does not change, so the pointer holds until the answer is built.
                     const test::FakeKeyAuthority::Candidate* newest = nullptr;
                     for (const auto& [operationId, candidate] : committed) {
                       const auto reservation = reservations_.find(operationId);
                       const auto operation = ownerKeyOperations_.operations().find(operationId);
                       // The tests for a missing reservation and a missing operation stand before
                       // the members are read, since the later ones would otherwise follow an end
                       // iterator. The kept candidate is required too, because the answer takes
                       // its wrapper and digests from there.
                       if (candidate.state != "COMMITTED" || reservation == reservations_.end() ||
                           operation == ownerKeyOperations_.operations().end() ||
                           operation->second.value("state", "") != "COMMITTED" || reservation->second.first != userId ||
                           !ownerKeyOperations_.candidates().contains(operationId)) {
                         continue;
                       }
                       // The highest generation wins, whatever the order of the operation ids:
                       // with generations 1 and 2 both committed the answer is generation 2.
                       if (!newest || candidate.proposedGeneration > newest->proposedGeneration) newest = &candidate;
                     }
                     if (!newest) return FakeAppServer::error(404, "not_found");
                     const Json& reservation = reservations_.at(newest->operationId).second;
                     const Json& kept = ownerKeyOperations_.candidates().at(newest->operationId);
                     const std::string verifier = reservation.value("candidate_rekey_verifier_public_key", "");
                     const std::optional<Bytes> verifierBytes = base64UrlDecodeCanonical(verifier);
                     Json material = Json::object();
                     material["version"] = "z7-current-owner-key-material-v1";
                     material["owner_key_id"] = reservation.value("candidate_owner_key_id", "");
                     material["generation"] = newest->proposedGeneration;
                     material["head_revision"] = 1;
                     material["source_operation_id"] = newest->operationId;
                     // Copied unchanged from what the device sent at preparation, so the wrapper
                     // and its digests stay consistent with each other. A member that was not kept
                     // comes out as null.
                     for (const char* member :
                          {"wrapper_format", "wrapper_ciphertext_base64url", "wrapper_sha256", "factor_reference",
                           "factor_commitment_sha256", "password_kdf_sha256", "package_root_sha256",
                           "death_material_root_sha256", "auth_intent_sha256", "candidate_generation_id"}) {
                       material[member] = kept.value(member, Json());
                     }
                     material["rekey_verifier_public_key"] = verifier;
                     // Hashes the decoded key bytes, and is empty if the key does not decode. As
                     // the re-key verifier belongs to the owner key, equal digests across two
                     // generations show that the key itself was kept.
                     material["rekey_verifier_sha256"] =
                         verifierBytes ? base64UrlEncodeUnpadded(sha256(*verifierBytes)) : std::string();
                     return FakeAppServer::json(200, material);
                   });
}

// The authorization of a live factor lease (a check-in opens the owner key
// with it): the Key Authority body reserve_factor_lease for the caller's
// device at the owner's authority generation, with the caller's operation,
// idempotency key and challenge, valid for five minutes. A paired device's
// lease with its enrolment ticket also names the enroll_device request
// (pairing/), bound to the same authorization.
void LocalServices::addFactorLeaseRoute() {
  appServer_.route("POST", "/v1/users/([^/]+)/key-authority/factor-leases/authorizations",
                   FakeAppServer::Access::session, [this](const FakeAppServerRequest& request) {
                     if (!request.body || !request.body->is_object())
                       return FakeAppServer::error(400, "invalid_request");
                     const Json& asked = *request.body;
                     const std::string& userId = request.session->userId;
                     // The registered device supplies the installation id below, so the lease is
                     // bound to what the app server knows and not to what the caller claims. A
                     // session whose device is not registered gets a 409.
                     const FakeZ2SessionRoutes::Device* device = sessions_.deviceOf(userId, request.session->deviceId);
                     if (!device) return FakeAppServer::error(409, "device_not_registered");
                     // Read once, so that the body, the enrolment request and the answer share the
                     // same start and the same end 300 seconds later.
                     const std::int64_t now = clock_.now().secondsSinceEpoch();
                     Json body = Json::object();
                     body["version"] = "z7-key-authority-v1";
                     body["action"] = "reserve_factor_lease";
                     body["operation_id"] = asked.value("operation_id", "");
                     body["idempotency_key"] = asked.value("idempotency_key", "");
                     body["owner_id"] = userId;
                     body["device_id"] = request.session->deviceId;
                     body["device_generation"] = request.session->deviceGeneration;
                     body["client_install_id"] = device->clientInstallId;
                     body["generation"] = keyAuthority_.owner(userId).authorityGeneration;
                     body["purpose"] = "live-factor";
                     body["challenge_id"] = asked.value("challenge_id", "");
                     body["challenge_nonce"] = freshChallengeNonce();
                     body["issued_at"] = now;
                     body["expires_at"] = now + 300;
                     body["step_up_policy"] = "mfa-aal2";
                     body["email_confirmed_at"] = nullptr;
                     const std::string authorizationId =
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
                     // A paired device's first lease enrols it with the Key Authority too.
                     std::string refusal;
                     // Comes after the nonce and the authorization id are fixed, because the
                     // enrolment is bound to both of them and to the same validity period.
                     const std::optional<Json> enrollment = pairing_.enrollments().enrollmentRequestFor(
                         *request.session, asked, authorizationId, body["challenge_nonce"].get<std::string>(), now,
                         now + 300, refusal);
                     // There are three outcomes: a refusal text ends the request with a 400, an
                     // enrolment is added to the answer, and neither of the two means an ordinary
                     // lease.
                     if (!refusal.empty()) return FakeAppServer::error(400, refusal);
                     Json answer = Json::object();
                     answer["version"] = "z7-factor-lease-authorization-v1";
                     answer["authorization_id"] = authorizationId;
                     answer["operation_id"] = body["operation_id"];
                     answer["idempotency_key"] = body["idempotency_key"];
                     answer["state"] = "AUTHORIZED";
                     answer["expires_at"] = now + 300;
                     // Built once every member of the body is set, since the request carries a
                     // digest of the body and a later change would not be covered.
                     answer["key_authority_request"] = Z7OperationFixtures::keyAuthorityRequestOf(body);
                     if (enrollment) answer["device_enrollment_request"] = *enrollment;
                     // No authorization is kept here, so asking again with the same operation and
                     // idempotency key makes a new one with its own id, nonce and expiry.
                     answer["replayed"] = false;
                     return FakeAppServer::json(200, answer);
                   });
}

// A new owner-key reservation as the app server authors it: the operation on
// the caller's installation, and the reserve_candidate body the Key Authority
// is asked with, bound to the reservation's candidate keys, intent and
// binding, a fresh challenge valid for ten minutes.
void LocalServices::completeReservation(const FakeAppServerRequest& request, Json& operation) {
  // The caller must have checked that the request has a body, as it is read here without a test.
  const Json& reservation = *request.body;
  const std::string userId = request.captures.at(0);
  // Kept with its user under the operation id. Finalize takes the owner key's id from here, and
  // the current-material read takes that id, the re-key verifier and the user check.
  reservations_[operation["operation_id"].get<std::string>()] = {userId, reservation};
  // With a session, the device is the one the session belongs to; without one, the lookup goes by
  // the user alone. If no device is found, the operation keeps the installation id it came with.
  const FakeZ2SessionRoutes::Device* device =
      request.session ? sessions_.deviceOf(userId, request.session->deviceId) : sessions_.deviceOf(userId);
  if (device) operation["client_install_id"] = device->clientInstallId;
  // Gives an empty string for a member that is absent or not a string, so an incomplete
  // reservation still yields a request body instead of an exception.
  const auto text = [&reservation](const char* member) {
    const auto found = reservation.find(member);
    return found != reservation.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  // Key digests are taken over the decoded bytes, and text that does not decode gives an empty
  // digest.
  const auto digestOfDecoded = [](const std::string& value) {
    const std::optional<Bytes> bytes = base64UrlDecodeCanonical(value);
    return bytes ? base64UrlEncodeUnpadded(sha256(*bytes)) : std::string();
  };
  const std::int64_t now = clock_.now().secondsSinceEpoch();
  Json body = Json::object();
  body["version"] = "z7-key-authority-v1";
  body["action"] = "reserve_candidate";
  body["current_owner_key_sha256"] = nullptr;
  body["operation_id"] = operation["operation_id"];
  body["idempotency_key"] = operation["idempotency_key"];
  body["owner_id"] = userId;
  body["device_id"] = operation["device_id"];
  body["client_install_id"] = operation["client_install_id"];
  body["device_generation"] = operation["device_generation"];
  // These two generations come from the operation, so the Key Authority can compare the one it is
  // expected to hold with its own before it reserves the next.
  body["expected_generation"] = operation["current_generation"];
  body["proposed_generation"] = operation["candidate_generation"];
  body["purpose"] = operation["purpose"];
  body["challenge_id"] = text("challenge_id");
  body["challenge_nonce"] = freshChallengeNonce();
  body["issued_at"] = now;
  body["expires_at"] = now + 600;
  body["step_up_policy"] = operation["step_up_policy"] == "DEVICE_EMAIL_RECENT" ? "device-email-recent" : "mfa-aal2";
  // Only whether the operation's value is null counts. When the e-mail was confirmed, the body
  // states the present time in Unix seconds in place of the operation's own value.
  body["email_confirmed_at"] = operation["email_confirmed_at"].is_null() ? Json(nullptr) : Json(now);
  body["z2_authorization_proof_sha256"] = operation["z2_authorization_proof_sha256"];
  body["z7_intent_sha256"] = text("z7_intent_sha256");
  body["authority_binding_sha256"] = text("authority_binding_sha256");
  body["signing_public_key"] = text("candidate_signing_public_key");
  body["signing_key_sha256"] = digestOfDecoded(text("candidate_signing_public_key"));
  const Json jwk = reservation.value("candidate_sealing_public_jwk", Json::object());
  body["sealing_public_jwk"] = jwk;
  // Tests for an object first, because value() throws on any other JSON type; a sealing key of the
  // wrong type then just has no coordinates.
  const std::optional<Bytes> x = jwk.is_object() ? base64UrlDecodeCanonical(jwk.value("x", "")) : std::nullopt;
  const std::optional<Bytes> y = jwk.is_object() ? base64UrlDecodeCanonical(jwk.value("y", "")) : std::nullopt;
  std::string thumbprint;
  // Coordinates that decode may still not make a valid key, and the exception this raises is
  // swallowed. The thumbprint then stays empty and the reservation continues with it.
  if (x && y) {
    try {
      thumbprint = base64UrlEncodeUnpadded(p256JwkThumbprint(P256PublicKey::fromJwkCoordinates(*x, *y)));
    } catch (const std::exception&) {
    }
  }
  body["sealing_key_sha256"] = thumbprint;
  body["rekey_verifier_public_key"] = text("candidate_rekey_verifier_public_key");
  body["rekey_verifier_sha256"] = digestOfDecoded(text("candidate_rekey_verifier_public_key"));
  // Wraps the finished body as the request the device forwards to the Key Authority. It has to
  // stay the last step, as members set after it would be missing from the request.
  operation["key_authority_request"] = Z7OperationFixtures::keyAuthorityRequestOf(body);
}

// The user's registered devices become devices of the Key Authority too (a
// paired one enrols itself with the ticket its authorizing device signed).
void LocalServices::linkKeyAuthority(const std::string& userId) {
  for (const FakeZ2SessionRoutes::Device& device : sessions_.devicesOf(userId)) {
    if (sessions_.isPaired(device.deviceId)) continue;
    // The generation is part of the key, so a device registered again under a higher generation is
    // enrolled anew, while the same registration seen on a later look is skipped.
    const std::string key = userId + "/" + device.deviceId + "/" + std::to_string(device.generation);
    if (!enrolledDevices_.insert(key).second) continue;
    std::optional<Bytes> publicKey = base64UrlDecodeCanonical(device.publicKey);
    if (!publicKey) continue;
    test::FakeKeyAuthorityDevice enrolled;
    enrolled.ownerId = userId;
    enrolled.deviceId = device.deviceId;
    enrolled.generation = device.generation;
    enrolled.clientInstallId = device.clientInstallId;
    enrolled.signingPublicKey = *publicKey;
    keyAuthority_.enrollDevice(std::move(enrolled));
  }
}

// The hosted service answers a TOTP enrolment with the factor's id and secret.
void LocalServices::readHostedAuthAnswer(const std::string& connectionId, const QByteArray& bytes) {
  // An answer can arrive in several pieces, and answers of different connections can interleave,
  // so each connection collects its bytes in its own buffer.
  std::string& buffer = hostedAuthAnswers_[connectionId];
  buffer.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  std::size_t consumed = 0;
  for (const TotpEnrolment& enrolment : totpEnrolmentsIn(buffer, consumed)) {
    // The first sighting of a factor id stores its secret and prints a code at once, so the
    // enrolment can be confirmed without waiting for the timer. Later sightings of the same id
    // change nothing.
    if (totpSecrets_.emplace(enrolment.factorId, enrolment.secret).second) {
      line("TOTP factor " + enrolment.factorId + " enrolled; code now: " +
           FakeHostedAuthServer::totpCode(enrolment.secret, clock_.now().secondsSinceEpoch()));
    }
  }
  // Drops only what belongs to complete enrolments. An unfinished one at the end stays and is
  // scanned again when more bytes arrive.
  buffer.erase(0, consumed);
  // Keeps the newest bytes when the buffer grows too long, because an enrolment still arriving is
  // at the end. A buffer of 300000 bytes loses its first 37856 and keeps 262144.
  if (buffer.size() > kAnswerBufferLimit) buffer.erase(0, buffer.size() - kAnswerBufferLimit);
}

// Splits a path such as /v1/users/<id>/devices/challenges into the id and the rest, here
// /devices/challenges. Any path of another form gives no value, and the watch skips it.
std::optional<LocalServices::UserPath> LocalServices::userPathOf(std::string_view path) {
  constexpr std::string_view kUsers = "/v1/users/";
  constexpr std::size_t kUuidLength = 36;
  if (!path.starts_with(kUsers) || path.size() < kUsers.size() + kUuidLength) return std::nullopt;
  const std::string_view userId = path.substr(kUsers.size(), kUuidLength);
  const std::string_view rest = path.substr(kUsers.size() + kUuidLength);
  // The rest must be empty or begin with a slash, so a longer segment whose first 36 characters
  // happen to be a UUID is not taken for that user.
  if (!isCanonicalUuid(userId) || (!rest.empty() && rest.front() != '/') ||
      rest.find_first_of("\r\n") != std::string_view::npos) {
    return std::nullopt;
  }
  return UserPath{std::string(userId), std::string(rest)};
}

// Searches the raw bytes for TOTP enrolments without parsing them as JSON, because they may hold
// HTTP headers and stop in the middle of an object. It looks for an object that starts with an id
// and the type totp, then for the secret inside its "totp" member. On return, consumed is the
// offset just past the last complete secret, or 0 if there was none.
std::vector<LocalServices::TotpEnrolment> LocalServices::totpEnrolmentsIn(std::string_view bytes,
                                                                          std::size_t& consumed) {
  constexpr std::string_view kStart = R"({"id":")";
  constexpr std::string_view kType = R"(","type":"totp")";
  constexpr std::string_view kTotp = R"("totp":{)";
  constexpr std::string_view kSecret = R"("secret":")";
  const auto isBase32 = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'); };
  std::vector<TotpEnrolment> found;
  consumed = 0;
  std::size_t from = 0;
  while (true) {
    const std::size_t start = bytes.find(kStart, from);
    if (start == std::string_view::npos) break;
    // Moves one character past this start, so that every continue below goes on to the next
    // candidate and the loop always ends.
    from = start + 1;
    const std::size_t idStart = start + kStart.size();
    const std::size_t idEnd = bytes.find('"', idStart);
    // Rejects an id that is still arriving, an empty one, and an object whose next member is not
    // the totp type, such as a factor of another kind.
    if (idEnd == std::string_view::npos || idEnd == idStart || bytes.substr(idEnd, kType.size()) != kType) continue;
    // "totp":{ must end at the first brace after the type.
    const std::size_t afterType = idEnd + kType.size();
    // The first brace after the type has to be the one that opens "totp". A closing brace means
    // the object ended without it, and another opening brace means a different member comes first.
    // The length test keeps the comparison from reaching back into the type text.
    const std::size_t brace = bytes.find_first_of("{}", afterType);
    if (brace == std::string_view::npos || bytes[brace] != '{' || brace + 1 < afterType + kTotp.size() ||
        bytes.substr(brace + 1 - kTotp.size(), kTotp.size()) != kTotp) {
      continue;
    }
    // The last secret before the next brace (or the end of the bytes read so far).
    const std::size_t objectEnd = std::min(bytes.find_first_of("{}", brace + 1), bytes.size());
    const std::string_view object = bytes.substr(brace + 1, objectEnd - brace - 1);
    std::optional<std::pair<std::size_t, std::size_t>> secret;  // start and end within `object`
    // Goes backwards from the last "secret" and stops at the first one with a usable value. The
    // check for position 0 ends the search there, as at - 1 would wrap round and start it again
    // from the end.
    for (std::size_t at = object.rfind(kSecret); at != std::string_view::npos && !secret;
         at = at == 0 ? std::string_view::npos : object.rfind(kSecret, at - 1)) {
      const std::size_t valueStart = at + kSecret.size();
      std::size_t valueEnd = valueStart;
      while (valueEnd < object.size() && isBase32(object[valueEnd])) ++valueEnd;
      // The closing quote must have arrived. With only "secret":"ABCD read so far the value might
      // still grow, so it is not taken; once ABCDEFGH and the quote are there, the whole value is.
      if (valueEnd > valueStart && valueEnd < object.size() && object[valueEnd] == '"') {
        secret.emplace(valueStart, valueEnd);
      }
    }
    if (!secret) continue;
    found.push_back({std::string(bytes.substr(idStart, idEnd - idStart)),
                     std::string(object.substr(secret->first, secret->second - secret->first))});
    // The secret's end is counted from the start of the object, so brace + 1 turns it into an
    // offset in the whole input, and the last 1 steps over the closing quote.
    consumed = brace + 1 + secret->second + 1;
    from = consumed;
  }
  return found;
}

// Computes each known factor's code afresh for the present time, so a tester can sign in again
// long after the enrolment. Nothing is printed until a factor has been enrolled.
void LocalServices::printTotpCodes() {
  for (const auto& [factorId, secret] : totpSecrets_) {
    line("TOTP code of factor " + factorId + ": " +
         FakeHostedAuthServer::totpCode(secret, clock_.now().secondsSinceEpoch()));
  }
}

}  // namespace zelvane
