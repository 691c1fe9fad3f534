// For tests: the identity documents section over scripted services on
// virtual time. The hosted-auth answers, the runtime sessions and the
// server's answers are the rig's own literal values; each call takes one
// second. The intents go through the real store over in-memory preferences.
// The rig records what was sent, asked, opened and shown.
#pragma once

#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/secure_random_fake.h"
#include "app/platform/preferences_store_fake.h"
#include "app/settings/identity/identity_documents_section.h"

namespace zelvane::testing {

// Builds the section's services as callbacks that capture the rig, append to its record vectors,
// wait on its virtual scheduler and answer from its public fields. A test sets the fields, makes a
// section, starts an attempt and moves time on with runFor, since a sleeping callback resumes only
// when the scheduler advances. Fields read inside a callback can be changed in the middle of an
// attempt, but configured, givenSession and withPurge are read once, when services() runs, and
// must be set before makeSection. The callbacks hold a plain pointer to the rig, so the rig has to
// outlive the sections made from it.
inline constexpr char kIdentityUser[] = "3f2b1c0d-9e8f-4a7b-8c6d-5e4f3a2b1c0d";
inline constexpr char kIdentityEmail[] = "owner@example.org";
inline constexpr char kIdentityVersion[] = "5a4b3c2d-1e0f-4a9b-8c7d-6e5f4a3b2c1d";
inline constexpr char kIdentityOtherVersion[] = "6b5c4d3e-2f10-4b0c-9d8e-7f6a5b4c3d2e";
// Header {"alg":"none"}; payloads {"aal":"aal1"} and {"aal":"aal2"}.
inline constexpr char kAal1Token[] = "eyJhbGciOiJub25lIn0.eyJhYWwiOiJhYWwxIn0.c2ln";
inline constexpr char kAal2Token[] = "eyJhbGciOiJub25lIn0.eyJhYWwiOiJhYWwyIn0.c2ln";
inline constexpr char kProviderUrl[] = "https://verify.stripe.com/start/abc123";
// Noon UTC on 2026-03-10.
inline constexpr std::int64_t kIdentityNowSeconds = 1773144000;

// One scripted answer: exactly one of value and failure is set, depending on the constructor used,
// and the reader must test failure first because value is null for a refusal. The shared_ptr lets
// a refusal exist without a default T. Both constructors are implicit, so a test can push a plain
// KycProviderSession or an exception_ptr straight into the queue.
template <typename T>
struct IdentityScripted {
  IdentityScripted(T answer) : value(std::make_shared<T>(std::move(answer))) {}
  IdentityScripted(std::exception_ptr refusal) : failure(std::move(refusal)) {}
  std::shared_ptr<T> value;
  std::exception_ptr failure;
};

// Wraps the exception so that it can wait in the starts queue and be thrown later, inside the
// kycStart coroutine, where the section would meet a real refusal.
inline std::exception_ptr kycRefusal(int status, const char* message) {
  return std::make_exception_ptr(ZelvaneApiException(status, message, "/v1/users/x/kyc/start"));
}

// The user id is kIdentityUser whatever the e-mail, so a session for another address differs from
// the owner's by the address alone. With verifiedTotp false the user has no factors.
inline ZelvaneSupabaseAuthSession hostedSession(const char* email, const char* token, bool verifiedTotp) {
  ZelvaneSupabaseUser user{kIdentityUser, email, {}};
  if (verifiedTotp) user.factors.push_back({"factor-totp-1", "totp", "verified", std::string("Phone")});
  return ZelvaneSupabaseAuthSession(token, "bearer", std::string("refresh-1"), std::nullopt, user);
}

// By default the identity was reconciled one day before the rig's noon, on 2026-03-09, and its
// document expires 200 days after noon. The intent tests compare stored baselines with this
// reconciled instant.
inline OwnerIdentityCurrentState currentIdentity(const char* versionId = kIdentityVersion,
                                                 std::int64_t reconciledSeconds = kIdentityNowSeconds - 86400) {
  OwnerIdentityCurrentState current;
  current.versionId = versionId;
  current.archiveReconciledAt = UtcInstant::fromSeconds(reconciledSeconds);
  current.verifiedAt = current.archiveReconciledAt;
  current.documentExpiresAt = UtcInstant::fromSeconds(kIdentityNowSeconds + 200LL * 86400);
  current.fields = {{"legal_name", "Giulia Bianchi", OwnerIdentityFieldProvenance::verified},
                    {"document_type", "passport", OwnerIdentityFieldProvenance::verified},
                    {"residence_country", "IT", OwnerIdentityFieldProvenance::declared}};
  return current;
}

// Starts from pending() and fills in what an update needs: a CURRENT identity and the routing
// country, which later appears as IT in the recorded kyc-start line.
inline ZelvaneKycProfileState verifiedProfile() {
  ZelvaneKycProfileState profile = ZelvaneKycProfileState::pending();
  profile.status = ZelvaneKycOperationalStatus::verified;
  profile.userId = kIdentityUser;
  profile.routingCountryCode = "IT";
  profile.verificationCheckDocument = true;
  profile.verificationCheckIdNumber = true;
  profile.verificationCheckSelfie = true;
  profile.ownerIdentity.current = currentIdentity();
  return profile;
}

class IdentityDocumentsRig {
 public:
  // Keeps the pointer and not a copy of the text, so the argument must live as long as the rig; a
  // string literal does.
  explicit IdentityDocumentsRig(const char* language = "en") : language_(language) {
    // A key takes 16 bytes, so this is enough for eight new keys. Since the bytes are all equal,
    // each new key comes out as the same UUID: a test can tell a new key from a stored one, but
    // not two new keys from each other.
    random.pushRepeated(0xab, 16 * 8);
  }

  IdentityDocumentsServices services() {
    IdentityDocumentsServices out;
    out.kycProfile = [this] { return profile; };
    out.accountEmail = [this] { return accountEmail; };
    // Replaces the profile that the kycProfile callback returns, so a later attempt on the same
    // rig starts from what the previous one adopted.
    out.updateKycProfile = [this](ZelvaneKycProfileState fresh) {
      ++adopted;
      profile = std::move(fresh);
    };
    out.hostedAuthConfigured = configured;
    out.givenSession = givenSession;
    out.signInWithPassword = [this](std::string email,
                                    std::string password) -> QCoro::Task<ZelvaneSupabaseAuthSession> {
      sent.push_back("sign-in " + email + " " + password);
      co_await scheduler.sleepFor(std::chrono::seconds(1));
      if (passwordRefused) throw std::runtime_error("invalid_grant");
      // The session holds the aal1 token even when the account has a verified factor; only
      // verifyMfaChallenge hands out the aal2 token.
      co_return hostedSession(kIdentityEmail, kAal1Token, accountHasTotp);
    };
    out.createMfaHandoff = [this](ZelvaneSupabaseAuthSession session) -> QCoro::Task<ZelvaneSupabaseMfaHandoff> {
      co_await scheduler.sleepFor(std::chrono::seconds(1));
      co_return ZelvaneSupabaseMfaHandoff::fromSession(session.user(), session);
    };
    out.createMfaChallenge = [this](std::string factorId,
                                    ZelvaneSupabaseAuthSession) -> QCoro::Task<ZelvaneSupabaseMfaChallenge> {
      sent.push_back("challenge " + factorId);
      co_await scheduler.sleepFor(std::chrono::seconds(1));
      co_return ZelvaneSupabaseMfaChallenge{"challenge-1"};
    };
    out.verifyMfaChallenge = [this](std::string challengeId, std::string code, std::string factorId,
                                    ZelvaneSupabaseAuthSession) -> QCoro::Task<ZelvaneSupabaseAuthSession> {
      sent.push_back("verify " + challengeId + " " + code + " " + factorId);
      co_await scheduler.sleepFor(std::chrono::seconds(1));
      co_return hostedSession(kIdentityEmail, kAal2Token, true);
    };
    out.ensureBootstrapped = [this]() -> QCoro::Task<std::optional<ZelvaneRuntimeSession>> {
      co_await scheduler.sleepFor(std::chrono::seconds(1));
      // Tested after the wait, like heldToken on the next line, so the answer reflects the fields
      // as they stand one second after the call.
      if (!signedIn) co_return std::nullopt;
      co_return runtimeSession(heldToken);
    };
    // Compares with the token held now. A test that changes heldToken during an attempt makes the
    // session the section already has stop matching.
    out.matchesRuntimeSession = [this](const ZelvaneRuntimeSession& session) {
      return session.sessionToken() == heldToken;
    };
    out.refreshWithSupabaseStepUp = [this](std::string email, ZelvaneZ2EmailOtpResolverPtr resolver,
                                           std::string accessToken,
                                           std::string userId) -> QCoro::Task<ZelvaneRuntimeSession> {
      sent.push_back("refresh " + email + " " + accessToken + " " + userId);
      co_await scheduler.sleepFor(std::chrono::seconds(1));
      if (refreshAsksForCode) {
        const ZelvaneZ2EmailOtpRequest request{};
        // The code is asked through the resolver the section passed in, so the section's own
        // wiring to askEmailCode is exercised. A missing code throws before heldToken changes,
        // which leaves the old session in force.
        auto ask = (*resolver)(request);
        const std::optional<std::string> code = co_await std::move(ask);
        if (!code) throw ZelvaneZ2EmailOtpResolutionException(ZelvaneZ2EmailOtpFailure::cancelled);
        sent.push_back("e-mail code " + *code);
      }
      // The held token changes before the session is returned, so the new session matches at once
      // in matchesRuntimeSession.
      heldToken = "session-token-2";
      co_return runtimeSession(heldToken);
    };
    out.askEmailCode = [this](ZelvaneZ2EmailOtpRequest) -> QCoro::Task<std::optional<std::string>> {
      ++emailCodeAsks;
      co_await scheduler.sleepFor(std::chrono::seconds(1));
      std::optional<std::string> answer = emailCode;
      co_return answer;
    };
    out.kycStart = [this](std::string key, std::string locale, KycPurpose purpose, std::string sessionToken,
                          std::string userId, std::optional<std::string> routing,
                          std::optional<std::string> stepUp) -> QCoro::Task<KycProviderSession> {
      // A missing routing country or step-up token is written as "-", which keeps the number of
      // fields in the line constant.
      sent.push_back("kyc-start " + key + " " + locale + " " + std::string(wireValue(purpose)) + " " + sessionToken +
                     " " + userId + " " + routing.value_or("-") + " " + stepUp.value_or("-"));
      co_await scheduler.sleepFor(std::chrono::seconds(1));
      // Scripted answers are used up from the front, one per call. Once the queue is empty each
      // call succeeds with kProviderUrl, so a test scripts only the calls that should differ.
      if (!starts.empty()) {
        IdentityScripted<KycProviderSession> next = std::move(starts.front());
        starts.pop_front();
        if (next.failure) std::rethrow_exception(next.failure);
        co_return *next.value;
      }
      co_return KycProviderSession{"stripe_identity", "PENDING", std::string(kProviderUrl)};
    };
    out.readKycProfile = [this](std::string sessionToken, std::string userId) -> QCoro::Task<ZelvaneKycProfileState> {
      sent.push_back("kyc-profile " + sessionToken + " " + userId);
      co_await scheduler.sleepFor(std::chrono::seconds(1));
      // Works on a copy: the pending candidate reaches the rig's profile only if the section
      // passes this answer on to updateKycProfile.
      ZelvaneKycProfileState fresh = profile;
      OwnerIdentityPendingCandidateState pending;
      pending.purpose = "PROFILE_UPDATE";
      pending.intentState = "PROVIDER_PENDING";
      fresh.ownerIdentity.pending = pending;
      co_return fresh;
    };
    out.intents = &intents;
    out.random = &random;
    // The address is recorded before the answer, so a refused opening is listed too. This call
    // takes no virtual time.
    out.openUrl = [this](QUrl url) -> QCoro::Task<bool> {
      opened.push_back(url.toString().toStdString());
      co_await scheduler.sleepFor(std::chrono::seconds(0));
      co_return browserOpens;
    };
    // The generation the section is made with stays 7, while the next callback reads the field.
    // The two agree until a test changes generation, which stands for a sign-out.
    out.authenticationGeneration = 7;
    out.currentAuthenticationGeneration = [this] { return generation; };
    out.clearInvalidatedAuthenticationAttempt = [this](std::optional<std::string> userId) -> QCoro::Task<void> {
      cleared.push_back(userId.value_or("none"));
      co_return;
    };
    out.rememberHostedSession = [this](ZelvaneSupabaseAuthSession session,
                                       std::int64_t authenticationGeneration) -> QCoro::Task<void> {
      remembered.push_back(session.accessToken() + " " + std::to_string(authenticationGeneration));
      co_return;
    };
    // When withPurge is false the purge callback is left unset, which lets a test cover a section
    // that has none.
    if (withPurge) {
      out.purgeLocalAccountAfterDeletion = [this](std::string userId) -> QCoro::Task<void> {
        purged.push_back(userId);
        co_await scheduler.sleepFor(std::chrono::seconds(1));
      };
    }
    out.handleSignOut = [this]() -> QCoro::Task<void> {
      ++signOuts;
      co_return;
    };
    out.signOutLeavingMessage = [this](QString message) -> QCoro::Task<void> {
      leftMessages.push_back(message.toStdString());
      co_return;
    };
    out.showSnackBar = [this](QString text) { snacks.push_back(text.toStdString()); };
    return out;
  }

  std::unique_ptr<IdentityDocumentsSection> makeSection() {
    // The section's clock always returns the same noon and does not follow the scheduler, so
    // expiry and baseline comparisons give the same result however far runFor has moved.
    return std::make_unique<IdentityDocumentsSection>(services(), ZelvaneLocale(QString::fromLatin1(language_)),
                                                      [] { return UtcInstant::fromSeconds(kIdentityNowSeconds); });
  }

  void runFor(std::chrono::seconds duration) { scheduler.advanceBy(duration); }

  // Reads through the same store the section writes to, so a test sees what was really persisted
  // for kIdentityUser.
  std::optional<ProfileUpdateIntentState> storedIntent() { return runToCompletion(intents.read(kIdentityUser)); }
  void storeIntent(ProfileUpdateIntentState intent) {
    runToCompletion(intents.write(std::move(intent), kIdentityUser));
  }

  static ZelvaneRuntimeSession runtimeSession(const std::string& token) {
    return ZelvaneRuntimeSession(kIdentityUser, "session-1", "device-1", 1, "zelvane-api", token,
                                 UtcInstant::fromSeconds(kIdentityNowSeconds + 3600),
                                 UtcInstant::fromSeconds(kIdentityNowSeconds + 3600));
  }

  VirtualScheduler scheduler{UtcInstant::fromSeconds(kIdentityNowSeconds)};
  // Must stay declared before intents, which is constructed with a reference to it; members are
  // built in declaration order and destroyed in reverse.
  InMemoryPreferencesStore preferences;
  SharedPreferencesProfileUpdateIntentStateStore intents{preferences};
  ScriptedSecureRandom random;

  ZelvaneKycProfileState profile = verifiedProfile();
  std::optional<std::string> accountEmail = std::string(kIdentityEmail);
  bool configured = true;
  std::optional<ZelvaneSupabaseAuthSession> givenSession;
  bool accountHasTotp = false;
  bool passwordRefused = false;
  bool signedIn = true;
  std::string heldToken = "session-token-1";
  bool refreshAsksForCode = false;
  std::optional<std::string> emailCode = std::string("481516");
  std::deque<IdentityScripted<KycProviderSession>> starts;
  bool browserOpens = true;
  std::int64_t generation = 7;
  bool withPurge = true;

  int adopted = 0;
  int emailCodeAsks = 0;
  int signOuts = 0;
  // Calls from different services share this one list, so comparing the whole vector checks their
  // order as well as their arguments. Opened addresses and messages go to separate lists.
  std::vector<std::string> sent;
  std::vector<std::string> opened;
  std::vector<std::string> cleared;
  std::vector<std::string> remembered;
  std::vector<std::string> purged;
  std::vector<std::string> leftMessages;
  std::vector<std::string> snacks;

 private:
  const char* language_;
};

}  // namespace zelvane::testing
