/*
 * Fills the root's view model from the server for one session and one generation. The entry points
 * wrap their work as a step that runs inside a token continuation, and the work travels as a Run
 * that is copied from method to method. Data flows from a server read, through a check that the
 * run is still current, into the app state. Every coroutine here may outlive its root, so a copy
 * of the alive token is tested after a suspension before any member is touched. Ordinary read
 * failures stay local, while a superseded session stops the run.
 */
#include "app/root/session/hydration/root_authenticated_hydration.h"

#include <exception>
#include <utility>
#include <vector>

#include <QDateTime>
#include <QTimeZone>

#include "app/api/zelvane_api_client.h"
#include "app/auth/intents/profile_update_intent_state_store.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/auth/session/zelvane_initialization_session_continuation.h"
#include "app/core/async/when_all.h"
#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/key_authority/heartbeat/z7_heartbeat_errors.h"
#include "app/records/record_text.h"
#include "app/root/session/authentication_attempts.h"
#include "app/root/session/hydration/root_hydration_view.h"
#include "app/root/session/hydration/root_release_materials.h"
#include "app/root/session/root_runtime_session.h"
#include "app/root/zelvane_app_state.h"
#include "app/signin/vault_release/vault_release_debug_error_record.h"
#include "app/vault_crypto/recovery/vault_package_rehydration_service.h"

namespace zelvane {

namespace {

// An absent instant stays absent. The zone is passed explicitly because QDateTime would otherwise
// be in local time: 86400000 ms becomes 1970-01-02 00:00 UTC on any machine.
std::optional<QDateTime> utcTimeOf(const std::optional<UtcInstant>& at) {
  if (!at) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(at->millisecondsSinceEpoch(), QTimeZone::utc());
}

// Rebuilds the session with another token and leaves every other field as it was, both expiry
// times included, so a rotated token does not lengthen the session seen by the checks.
ZelvaneRuntimeSession withToken(const ZelvaneRuntimeSession& s, std::string token) {
  return ZelvaneRuntimeSession(s.userId(), s.sessionId(), s.deviceId(), s.deviceGeneration(), s.audience(),
                               std::move(token), s.expiresAt(), s.leaseExpiresAt());
}

}  // namespace

RootAuthenticatedHydration::RootAuthenticatedHydration(RootContext& context, RootHydrationHooks hooks)
    : context_(context), hooks_(std::move(hooks)) {}

// The hooks keep a plain pointer to the runtime session, so it has to outlive this object and any
// copy of the hooks. Only these three are set; the code that calls the others tests them first.
static RootHydrationHooks runtimeSessionHooks(RootRuntimeSession& runtimeSession) {
  RootRuntimeSession* checks = &runtimeSession;
  RootHydrationHooks hooks;
  hooks.guardCurrentRuntimeSession = [checks](const ZelvaneRuntimeSession& session, bool allowVaultLocked) {
    return checks->guardCurrentRuntimeSession(session, allowVaultLocked);
  };
  hooks.bindVaultStateToSession = [checks](const ZelvaneRuntimeSession& session) {
    checks->bindVaultStateToSession(session);
  };
  hooks.registerHydrationContinuation = [checks](const ZelvaneApiClient& scoped) {
    return checks->registerHydrationContinuation(scoped);
  };
  return hooks;
}

RootAuthenticatedHydration::RootAuthenticatedHydration(RootContext& context, RootRuntimeSession& runtimeSession)
    : RootAuthenticatedHydration(context, runtimeSessionHooks(runtimeSession)) {}

// ---- Checks

bool RootAuthenticatedHydration::isCurrentGeneration(std::int64_t generation) const {
  // The mounted flag comes on top of the generation: a root that is no longer mounted counts as
  // outdated even if its generation number has not moved.
  return context_.mounted && context_.isCurrentGeneration(generation);
}

bool RootAuthenticatedHydration::guard(const ZelvaneRuntimeSession& session, bool allowVaultLocked) const {
  return hooks_.guardCurrentRuntimeSession && hooks_.guardCurrentRuntimeSession(session, allowVaultLocked);
}

// The session in a Run keeps the token it started with, so checks must go through here. If the run
// began with token t1 and the client now resolves t2, the result is the same session carrying t2.
// The resolution can throw, and that passes through to the caller.
ZelvaneRuntimeSession RootAuthenticatedHydration::resolvedSession(const Run& run) const {
  const ZelvaneRuntimeSession& s = run.session;
  std::string token = run.client->resolveInitializationSessionToken(s.sessionToken(), s.userId());
  if (token == s.sessionToken()) return s;
  return withToken(s, std::move(token));
}

// The generation is tested first, so an outdated run gets a plain false and its token is never
// resolved. Callers must therefore expect three outcomes: true, false, or an exception from the
// resolution.
bool RootAuthenticatedHydration::isCurrent(const Run& run, bool allowVaultLocked) const {
  if (!isCurrentGeneration(run.generation)) return false;
  return guard(resolvedSession(run), allowVaultLocked);
}

// Looks at the session alone, not at the generation or the mounted flag; the callbacks that use it
// test those themselves beforehand.
void RootAuthenticatedHydration::requireCurrentRuntimeSession(const Run& run, bool allowVaultLocked) const {
  if (!guard(resolvedSession(run), allowVaultLocked)) throw ZelvaneVaultSessionSupersededException();
}

// Copies the root's client into shared ownership, so the run keeps a usable handle across
// suspensions. A missing client throws; the user and identity refreshers catch that and return,
// while the other public overloads let it reach their caller.
RootAuthenticatedHydration::Run RootAuthenticatedHydration::runOutsideContinuation(ZelvaneRuntimeSession session,
                                                                                   std::int64_t generation) const {
  if (context_.services.apiClient == nullptr) throw StateError("The API client is not available.");
  return Run{std::move(session), generation, std::make_shared<const ZelvaneApiClient>(*context_.services.apiClient)};
}

// ---- Continuation

QCoro::Task<void> RootAuthenticatedHydration::withAuthenticatedHydrationContinuation(ZelvaneRuntimeSession session,
                                                                                     Step step,
                                                                                     std::int64_t generation) {
  // Taken into locals before the first suspension, because the callbacks below may run after this
  // object is gone and must not go through it to find the alive token.
  RootContext* context = &context_;
  const std::shared_ptr<RootAliveToken> alive = context_.alive;
  ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  const ZelvaneApiClient* api = context_.services.apiClient;
  if (runtime == nullptr || api == nullptr) co_return;
  const std::shared_ptr<ZelvaneInitializationSessionContinuation> continuation =
      runtime->beginInitializationContinuation(session, /*allowHumanActivityRenewal=*/true);
  if (!continuation) co_return;

  const UtcInstant expiresAt = session.expiresAt();
  const Clock* clock = context_.services.clock;
  // The alive token is tested before the context pointer is followed, and this order must stay.
  // The time limit is the expiry of the session the run started with, so a rotation does not
  // extend the run. The comparison is strict: with an expiry of 10:00:00.000, a call at exactly
  // 10:00:00.000 already throws, and so does a missing clock.
  std::function<std::string()> resolver = [context, alive, generation, expiresAt, clock, continuation]() {
    const bool live = alive->isAlive() && context->mounted && context->isCurrentGeneration(generation);
    if (!live || clock == nullptr || !(expiresAt > clock->now())) throw ZelvaneVaultSessionSupersededException();
    const std::optional<ZelvaneRuntimeSession> current =
        continuation->resolveCurrentSession(/*includeVaultLocked=*/false);
    if (!current) throw ZelvaneVaultSessionSupersededException();
    return current->sessionToken();
  };
  const auto registrar = hooks_.registerHydrationContinuation;
  // This lambda is a coroutine, so its captures live in the closure and not in the coroutine's own
  // frame. Keeping it in a named local holds the closure across the co_await below; a temporary
  // with a shorter life would leave step and registrar dangling.
  auto operation = [step, registrar](ZelvaneApiClient scoped) -> QCoro::Task<void> {
    // The session checks resolve the pinned token through this handle while the run lasts.
    const std::shared_ptr<void> registration = registrar ? registrar(scoped) : nullptr;
    co_await step(scoped);
  };

  // The exception is stored rather than handled in place so that success and failure share the
  // same clean-up: close the continuation, let the view model follow the runtime, then rethrow.
  std::exception_ptr failure;
  bool superseded = false;
  try {
    co_await api->withInitializationSessionContinuation(session.userId(), session.sessionToken(), resolver, operation);
  } catch (const ZelvaneVaultSessionSupersededException&) {
    superseded = true;
    failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  continuation->close();
  // Called for its effect, not its answer: the hook repairs the bound state when the check fails.
  // It is skipped once the root is gone or a newer generation has begun, since the state then no
  // longer belongs to this run.
  if (superseded && alive->isAlive() && isCurrentGeneration(generation)) guard(session, false);
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> RootAuthenticatedHydration::hydrateAfterBootstrap(ZelvaneRuntimeSession session,
                                                                    std::int64_t generation) {
  RootAuthenticatedHydration* self = this;
  // The step needs a session of its own, because the original is moved into the continuation call
  // below.
  const ZelvaneRuntimeSession pinned = session;
  Step step = [self, pinned, generation](ZelvaneApiClient client) -> QCoro::Task<void> {
    co_await self->bootstrapHydrationStep(std::move(client), pinned, generation);
  };
  co_await withAuthenticatedHydrationContinuation(std::move(session), step, generation);
}

QCoro::Task<void> RootAuthenticatedHydration::hydrateAfterAuthenticatedRefresh(ZelvaneRuntimeSession session,
                                                                               std::int64_t generation) {
  RootAuthenticatedHydration* self = this;
  const ZelvaneRuntimeSession pinned = session;
  Step step = [self, pinned, generation](ZelvaneApiClient client) -> QCoro::Task<void> {
    co_await self->authenticatedRefreshHydrationStep(std::move(client), pinned, generation);
  };
  co_await withAuthenticatedHydrationContinuation(std::move(session), step, generation);
}

// ---- Hydration steps

QCoro::Task<void> RootAuthenticatedHydration::hydrateToReleaseMaterials(Run run) {
  const std::shared_ptr<RootAliveToken> alive = context_.alive;
  co_await refreshBackendUser(run);
  if (!alive->isAlive()) co_return;
  co_await refreshHomeReadyState(run, false);
  if (!alive->isAlive()) co_return;
  const bool confirmed = co_await confirmLocalVaultReleaseMaterialsIfAvailable(run);
  if (!alive->isAlive()) co_return;
  if (confirmed) co_await rehydrateEncryptedPackagesIfReady(run);
}

QCoro::Task<void> RootAuthenticatedHydration::bootstrapHydrationStep(ZelvaneApiClient client,
                                                                     ZelvaneRuntimeSession session,
                                                                     std::int64_t generation) {
  const std::shared_ptr<RootAliveToken> alive = context_.alive;
  // From here on the run is passed by value, and its copies share this one client handle, so all
  // of them resolve the token through the same continuation.
  const Run run{std::move(session), generation, std::make_shared<const ZelvaneApiClient>(std::move(client))};
  co_await hydrateToReleaseMaterials(run);
  if (!alive->isAlive() || !isCurrentGeneration(generation)) co_return;
  // The home-ready refresh has already tried this, but before the release materials and packages
  // were handled. It is tried again because those steps may have changed the state since.
  if (context_.services.appState != nullptr) completeOnboardingIfReady(*context_.services.appState);
  if (hooks_.submitPendingReferralAttribution)
    co_await hooks_.submitPendingReferralAttribution(run.session, generation);
}

QCoro::Task<void> RootAuthenticatedHydration::authenticatedRefreshHydrationStep(ZelvaneApiClient client,
                                                                                ZelvaneRuntimeSession session,
                                                                                std::int64_t generation) {
  // The bootstrap's steps, then the wait for the offline queue's flush.
  const std::shared_ptr<RootAliveToken> alive = context_.alive;
  co_await bootstrapHydrationStep(std::move(client), std::move(session), generation);
  // The step above also returns normally when it stops early on a newer generation, so its return
  // alone does not show that the run is still current.
  if (!alive->isAlive() || !isCurrentGeneration(generation)) co_return;
  if (hooks_.flushPendingOfflineSyncQueue) co_await hooks_.flushPendingOfflineSyncQueue();
}

// ---- Home-ready state

QCoro::Task<void> RootAuthenticatedHydration::refreshHomeReadyState(ZelvaneRuntimeSession session,
                                                                    std::int64_t generation, bool allowVaultLocked) {
  const Run run = runOutsideContinuation(std::move(session), generation);
  co_await refreshHomeReadyState(run, allowVaultLocked);
}

// Runs the refreshers one after another, then tries to complete onboarding. A failed read is
// swallowed inside its refresher and the next one still runs. The checks in between stand outside
// any try, so a superseded token that a refresher swallowed surfaces here and ends the run.
QCoro::Task<void> RootAuthenticatedHydration::refreshHomeReadyState(Run run, bool allowVaultLocked) {
  const std::shared_ptr<RootAliveToken> alive = context_.alive;
  if (!isCurrent(run, allowVaultLocked)) co_return;
  co_await refreshBackendKycProfile(run, allowVaultLocked);
  if (!alive->isAlive() || !isCurrent(run, allowVaultLocked)) co_return;
  co_await refreshUserPreferences(run, allowVaultLocked);
  if (!alive->isAlive() || !isCurrent(run, allowVaultLocked)) co_return;
  co_await refreshBackendHeartbeat(run, allowVaultLocked);
  if (!alive->isAlive() || !isCurrent(run, allowVaultLocked)) co_return;
  co_await refreshOnboardingCollections(run, allowVaultLocked);
  if (!alive->isAlive() || !isCurrent(run, allowVaultLocked)) co_return;
  if (context_.services.appState != nullptr) completeOnboardingIfReady(*context_.services.appState);
}

// ---- Refreshers: a failure of any kind is swallowed and changes nothing.

QCoro::Task<void> RootAuthenticatedHydration::refreshBackendKycProfile(ZelvaneRuntimeSession session,
                                                                       bool allowVaultLocked, std::int64_t generation) {
  // Held in an optional so that building the run can fail inside the try while the co_await stays
  // outside it. A missing API client then counts as one more failed refresh.
  std::optional<Run> run;
  try {
    run.emplace(runOutsideContinuation(std::move(session), generation));
  } catch (...) {
    co_return;
  }
  co_await refreshBackendKycProfile(*run, allowVaultLocked);
}

QCoro::Task<void> RootAuthenticatedHydration::refreshBackendKycProfile(Run run, bool allowVaultLocked) {
  const std::shared_ptr<RootAliveToken> alive = context_.alive;
  // Filled only when the app state accepted the profile, so an answer it turned down cannot settle
  // a pending intent. Settling has its own try below: if it fails, the profile already taken over
  // stays.
  std::optional<ZelvaneKycProfileState> adopted;
  try {
    const KycProfile profile = co_await run.client->getKycProfile(run.session.sessionToken(), run.session.userId());
    if (!alive->isAlive() || !isCurrent(run, allowVaultLocked)) co_return;
    ZelvaneAppState* state = context_.services.appState;
    if (state == nullptr) co_return;
    ZelvaneKycProfileState mapped = profile.toAppProfileState();
    if (state->updateKycProfile(mapped)) adopted = std::move(mapped);
  } catch (...) {
    co_return;
  }
  if (!adopted) co_return;
  try {
    co_await settleProfileUpdateIntent(run, allowVaultLocked, *adopted);
  } catch (...) {
  }
}

QCoro::Task<void> RootAuthenticatedHydration::settleProfileUpdateIntent(Run run, bool allowVaultLocked,
                                                                        ZelvaneKycProfileState adopted) {
  const std::shared_ptr<RootAliveToken> alive = context_.alive;
  // A reference into a by-value parameter, which lives in the coroutine frame, so it stays valid
  // across the awaits below.
  const std::optional<OwnerIdentityCurrentState>& current = adopted.ownerIdentity.current;
  if (!current || adopted.ownerIdentity.pending) co_return;
  PreferencesStore* preferences = context_.services.preferences;
  if (preferences == nullptr) co_return;
  SharedPreferencesProfileUpdateIntentStateStore intents(*preferences);
  const std::string userId = run.session.userId();

  const std::optional<ProfileUpdateIntentState> first = co_await intents.read(userId);
  if (!alive->isAlive() || !isCurrent(run, allowVaultLocked)) co_return;
  // The intent is settled only if the server shows another version and a later archive
  // reconciliation than its baseline. With baseline v1 reconciled at 10:00, v2 at 10:05 goes on;
  // v2 at 10:00 and v1 at 10:05 both leave the intent in place.
  if (!first || current->versionId == first->baselineVersionId ||
      !(current->archiveReconciledAt > first->baselineArchiveReconciledAt)) {
    co_return;
  }
  if (!isCurrent(run, allowVaultLocked)) co_return;
  // The clear below names the user and not the intent, so the stored intent is read once more
  // first. A different idempotency key means another intent took its place in the meantime, and
  // that one must be kept.
  const std::optional<ProfileUpdateIntentState> second = co_await intents.read(userId);
  if (!alive->isAlive() || !isCurrent(run, allowVaultLocked)) co_return;
  if (!second || second->idempotencyKey != first->idempotencyKey) co_return;

  RootAuthenticatedHydration* self = this;
  RootContext* context = &context_;
  const std::int64_t generation = run.generation;
  const Run pinned = run;
  // Handed to the store so it can test the run from inside its own work. The alive test must come
  // first, because self and context are plain pointers. The pinned copy of the run keeps the
  // client handle available for the token resolution.
  std::function<void()> requireCurrentSession = [self, context, alive, generation, pinned, allowVaultLocked] {
    if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
    requireCurrentAuthenticationAttempt(*context, generation);
    self->requireCurrentRuntimeSession(pinned, allowVaultLocked);
  };
  co_await intents.clear(userId, requireCurrentSession);
}

// The one form of the refreshers: read from the server with the run's
// client; apply the answer only while the run is still current; swallow every
// failure, a superseded token included.
template <typename Answer>
QCoro::Task<void> RootAuthenticatedHydration::refreshFromServer(
    Run run, bool allowVaultLocked, ServerRead<Answer> read,
    std::function<void(ZelvaneAppState&, const Answer&)> apply) {
  const std::shared_ptr<RootAliveToken> alive = context_.alive;
  try {
    // The run, read and apply are by-value parameters held in this coroutine's frame, so the
    // references given to the read stay valid while it is suspended.
    const Answer answer = co_await read(*run.client, run.session);
    if (!alive->isAlive() || !isCurrent(run, allowVaultLocked)) co_return;
    ZelvaneAppState* state = context_.services.appState;
    if (state == nullptr) co_return;
    apply(*state, answer);
  } catch (...) {
  }
}

QCoro::Task<void> RootAuthenticatedHydration::refreshUserPreferences(Run run, bool allowVaultLocked) {
  // Spelled out as a std::function type because the template deduces Answer from it; a bare lambda
  // would not match the parameter. The other refreshers do the same.
  ServerRead<ZelvaneUserPreferences> read = [](const ZelvaneApiClient& client, const ZelvaneRuntimeSession& s) {
    return client.getUserPreferences(s.sessionToken(), s.userId());
  };
  std::function<void(ZelvaneAppState&, const ZelvaneUserPreferences&)> apply =
      [](ZelvaneAppState& state, const ZelvaneUserPreferences& preferences) {
        state.setHeartbeatFrequencyDays(static_cast<int>(preferences.heartbeatFrequencyDays));
      };
  co_await refreshFromServer(run, allowVaultLocked, read, apply);
}

QCoro::Task<void> RootAuthenticatedHydration::refreshBackendHeartbeat(Run run, bool allowVaultLocked) {
  ServerRead<ZelvaneHeartbeatState> read = [](const ZelvaneApiClient& client, const ZelvaneRuntimeSession& s) {
    return client.getUserHeartbeat(s.sessionToken(), s.userId());
  };
  std::function<void(ZelvaneAppState&, const ZelvaneHeartbeatState&)> apply =
      [](ZelvaneAppState& state, const ZelvaneHeartbeatState& heartbeat) {
        // A missing check-in time is passed on as missing and not replaced by a default, so the
        // state also learns that the server has none.
        state.hydrateHeartbeat(static_cast<int>(heartbeat.heartbeatFrequencyDays), utcTimeOf(heartbeat.lastCheckInAt),
                               utcTimeOf(heartbeat.nextCheckInAt), heartbeat.ownerReleaseGeneration);
      };
  co_await refreshFromServer(run, allowVaultLocked, read, apply);
}

QCoro::Task<void> RootAuthenticatedHydration::refreshOnboardingCollections(Run run, bool allowVaultLocked) {
  // QCoro tasks start when they are called, so both refreshers are already under way when whenAll
  // begins to wait. They take their own copies of the run and write to different lists, so it does
  // not matter which ends first.
  std::vector<QCoro::Task<void>> both;
  both.push_back(refreshAuthorizedDevices(run, allowVaultLocked));
  both.push_back(refreshBeneficiaries(run, allowVaultLocked));
  try {
    co_await whenAll(std::move(both));
  } catch (...) {
  }
}

QCoro::Task<void> RootAuthenticatedHydration::refreshAuthorizedDevices(Run run, bool allowVaultLocked) {
  ServerRead<std::vector<ZelvaneDevice>> read = [](const ZelvaneApiClient& client, const ZelvaneRuntimeSession& s) {
    return client.listDevices(s.sessionToken(), s.userId());
  };
  const std::string currentDeviceId = run.session.deviceId();
  std::function<void(ZelvaneAppState&, const std::vector<ZelvaneDevice>&)> apply =
      [currentDeviceId](ZelvaneAppState& state, const std::vector<ZelvaneDevice>& devices) {
        // The list is built in full and then swapped in at once. An empty answer therefore empties
        // the shown list, whereas a failed read leaves the old one standing.
        std::vector<AuthorizedDevice> shown;
        shown.reserve(devices.size());
        for (const ZelvaneDevice& device : devices) shown.push_back(authorizedDeviceFromApi(device, currentDeviceId));
        state.replaceAuthorizedDevices(shown);
      };
  co_await refreshFromServer(run, allowVaultLocked, read, apply);
}

QCoro::Task<void> RootAuthenticatedHydration::refreshBeneficiaries(Run run, bool allowVaultLocked) {
  ServerRead<std::vector<Beneficiary>> read = [](const ZelvaneApiClient& client, const ZelvaneRuntimeSession& s) {
    return client.listBeneficiaries(s.sessionToken(), s.userId());
  };
  std::function<void(ZelvaneAppState&, const std::vector<Beneficiary>&)> apply =
      [](ZelvaneAppState& state, const std::vector<Beneficiary>& beneficiaries) {
        state.replaceBeneficiaries(beneficiaries);
        // Must follow the replacement, so that the fallback judges the state with the new
        // beneficiaries in it.
        addReviewDemoAssetFallbackIfReady(state);
      };
  co_await refreshFromServer(run, allowVaultLocked, read, apply);
}

QCoro::Task<void> RootAuthenticatedHydration::refreshBackendUser(ZelvaneRuntimeSession session,
                                                                 std::int64_t generation) {
  std::optional<Run> run;
  try {
    run.emplace(runOutsideContinuation(std::move(session), generation));
  } catch (...) {
    co_return;
  }
  co_await refreshBackendUser(*run);
}

QCoro::Task<void> RootAuthenticatedHydration::refreshBackendUser(Run run) {
  const std::shared_ptr<RootAliveToken> alive = context_.alive;
  try {
    const ZelvaneUser user = co_await run.client->getUser(run.session.sessionToken(), run.session.userId());
    if (!alive->isAlive() || !isCurrent(run, false)) co_return;
    if (ZelvaneAppState* state = context_.services.appState; state != nullptr) {
      ZelvaneUserProfileUpdate update;
      update.displayName = user.displayName;
      update.legalName = user.legalName;
      update.residence = user.residence;
      // This flag and the one for the tax code are set whatever the server's values hold, an empty
      // one included.
      update.residenceProvided = true;
      update.taxCode = user.taxCode;
      update.taxCodeProvided = true;
      state->setCurrentUserProfile(user.email, update);
    }
    // A locale that is empty after trimming counts the same as one the server did not send: the
    // tag is reset, so one left by an earlier user does not linger.
    std::optional<std::string> locale;
    if (user.locale) {
      std::string trimmed = trimText(*user.locale);
      if (!trimmed.empty()) locale = std::move(trimmed);
    }
    context_.serverProfileLocaleTag = std::move(locale);
    // The tag is stored with the user and generation it came from, and all three are written
    // before the sync hook runs, so the hook never meets a new tag beside an old owner.
    context_.profileLocaleUserId = run.session.userId();
    context_.profileLocaleGeneration = run.generation;
    if (hooks_.syncProfileLocale) hooks_.syncProfileLocale();
  } catch (...) {
  }
}

// ---- Release materials

QCoro::Task<bool> RootAuthenticatedHydration::confirmLocalVaultReleaseMaterialsIfAvailable(
    ZelvaneRuntimeSession session, std::int64_t generation) {
  const Run run = runOutsideContinuation(std::move(session), generation);
  const bool usable = co_await confirmLocalVaultReleaseMaterialsIfAvailable(run);
  co_return usable;
}

// Returns true only after the app state was told that the materials are confirmed. Unusable
// materials, or a failure while the run is current, clear the vault state and give false. A run
// that merely became outdated gives false and leaves the vault state alone, as it may belong to a
// newer run.
QCoro::Task<bool> RootAuthenticatedHydration::confirmLocalVaultReleaseMaterialsIfAvailable(Run run) {
  const std::shared_ptr<RootAliveToken> alive = context_.alive;
  std::exception_ptr failure;
  try {
    if (!isCurrent(run, false)) co_return false;
    // Binds with the token resolved now, and before the readback, so that the later confirmation
    // or clearing falls on a state already bound to this session.
    if (hooks_.bindVaultStateToSession) hooks_.bindVaultStateToSession(resolvedSession(run));
    const ZelvaneZ7RuntimeReadback readback =
        co_await run.client->getZ7RuntimeReadback(run.session.sessionToken(), run.session.userId());
    if (!alive->isAlive()) co_return false;
    SecureVaultKeyStore* keys = context_.services.vaultKeys;
    if (keys == nullptr) throw StateError("The vault key store is not available.");
    const bool usable = co_await localReleaseMaterialsUsable(readback, *keys, run.session.userId());
    if (!alive->isAlive() || !isCurrent(run, false)) co_return false;
    ZelvaneAppState* state = context_.services.appState;
    if (state == nullptr) co_return false;
    if (usable) {
      state->confirmVaultReleaseMaterials();
      co_return true;
    }
    state->clearVaultState();
    co_return false;
  } catch (...) {
    // Only stored here, because C++ does not allow co_await inside a catch handler and recording
    // the error has to suspend.
    failure = std::current_exception();
  }
  // A failure that arrives after the root was disposed must not reach its
  // services: they may be gone with it.
  if (!alive->isAlive()) co_return false;
  if (PreferencesStore* preferences = context_.services.preferences;
      preferences != nullptr && context_.services.clock != nullptr) {
    co_await maybeRecordVaultReleaseDebugError(*preferences, *context_.services.clock, failure,
                                               std::string(kReleaseMaterialsDebugStage));
  }
  if (!alive->isAlive()) co_return false;
  // This check stands outside the try on purpose of flow: if the token resolution still fails as
  // superseded, the exception leaves the method and ends the whole run, where an ordinary failure
  // ends in false.
  if (isCurrent(run, false) && context_.services.appState != nullptr) context_.services.appState->clearVaultState();
  co_return false;
}

// ---- Packages

QCoro::Task<void> RootAuthenticatedHydration::rehydrateEncryptedPackagesIfReady(ZelvaneRuntimeSession session,
                                                                                std::int64_t generation) {
  const Run run = runOutsideContinuation(std::move(session), generation);
  co_await rehydrateEncryptedPackagesIfReady(run);
}

QCoro::Task<void> RootAuthenticatedHydration::rehydrateEncryptedPackagesIfReady(Run run) {
  const std::shared_ptr<RootAliveToken> alive = context_.alive;
  ZelvaneAppState* state = context_.services.appState;
  // The confirmation is read from the app state, so a direct call obeys the same condition as the
  // full sequence: without confirmed materials nothing is fetched.
  if (state == nullptr || !isCurrent(run, false) || !state->vaultReleaseMaterialsConfirmed()) co_return;

  RootAuthenticatedHydration* self = this;
  RootContext* context = &context_;
  const std::int64_t generation = run.generation;
  const Run pinned = run;
  // Given to the rehydration so it can stop partway once the run is outdated. The alive test comes
  // before the plain pointers are used, and the mounted flag is tested separately because the
  // session check below does not cover it.
  std::function<void()> check = [self, context, alive, generation, pinned] {
    if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
    requireCurrentAuthenticationAttempt(*context, generation);
    if (!context->mounted) throw ZelvaneVaultSessionSupersededException();
    self->requireCurrentRuntimeSession(pinned, false);
  };

  bool failed = false;
  std::optional<VaultPackageRehydrationResult> result;
  try {
    // An unset function is turned into an exception so that it takes the same path as a failed
    // rehydration, with the fallback and the pending count still to follow.
    const RootPackageRehydration& rehydrate = context_.services.rehydrateEncryptedPackages;
    if (!rehydrate) throw StateError("Package rehydration is not available.");
    result.emplace(co_await rehydrate(*run.client, run.session.deviceId(), check, run.session.sessionToken(),
                                      run.session.userId()));
  } catch (...) {
    failed = true;
  }
  if (!alive->isAlive()) co_return;
  if (isCurrent(run, false)) {
    // The failed flag must be tested first, since the result is empty after a failure. An
    // incomplete result is dropped whole: neither its assets nor its time are taken over, though
    // the fallback below still runs.
    if (!failed && result->complete) {
      state->mergeVaultAssets(result->assets);
      state->noteVaultAssetsUpdatedAt(result->updatedAt);
    }
    addReviewDemoAssetFallbackIfReady(*state);
  }
  // Reached after a failed or incomplete rehydration too, so the pending count is refreshed
  // whenever the run is still current.
  if (!alive->isAlive() || !isCurrent(run, false)) co_return;
  if (hooks_.refreshPendingOfflineSyncCount) co_await hooks_.refreshPendingOfflineSyncCount();
}

}  // namespace zelvane
