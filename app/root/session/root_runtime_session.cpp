/*
 * Decides whether the session a step started with is still the runtime's, and brings the bound
 * session and the view model in line when it is not. The throwing check builds on the guard, and
 * the guard on the pure check; a failed guard either binds to the runtime's present session or
 * drops what was bound. The checks also read a list of continuation clients, which registration
 * fills and the returned handles empty again.
 */
#include "app/root/session/root_runtime_session.h"

#include "app/api/zelvane_api_client.h"
#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/design/components/zds_snack_bar.h"
#include "app/key_authority/heartbeat/z7_heartbeat_errors.h"
#include "app/root/zelvane_app_state.h"

namespace zelvane {

namespace {

// The empty string counts as blank too: find_first_not_of() then finds nothing and gives npos.
bool isBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

}  // namespace

RootRuntimeSession::RootRuntimeSession(RootContext& context) : context_(context) {}

// `scoped` is listed by its address, so it must stay alive and in place until the handle is gone.
std::shared_ptr<void> RootRuntimeSession::registerHydrationContinuation(const ZelvaneApiClient& scoped) {
  continuationClients_->push_back(&scoped);
  const std::weak_ptr<std::vector<const ZelvaneApiClient*>> clients = continuationClients_;
  // The handle points to nothing; it exists for its deleter, which shared_ptr runs for a null
  // pointer too. The weak reference lets a handle outlive this object: the list is then gone and
  // there is nothing to erase.
  return std::shared_ptr<void>(nullptr, [clients, client = &scoped](void*) {
    if (const auto open = clients.lock()) std::erase(*open, client);
  });
}

bool RootRuntimeSession::isCurrentRuntimeSession(const ZelvaneRuntimeSession& session, bool allowVaultLocked) const {
  const ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  if (runtime == nullptr) return false;
  // Only a continuation of the session's user that knows its token resolves
  // it to another one; every other client answers the token unchanged.
  std::vector<const ZelvaneApiClient*> clients = *continuationClients_;
  // Added last, so that an open continuation's answer is taken before that of the application's
  // own client.
  if (context_.services.apiClient != nullptr) clients.push_back(context_.services.apiClient);
  for (const ZelvaneApiClient* client : clients) {
    const std::string resolved = client->resolveInitializationSessionToken(session.sessionToken(), session.userId());
    if (resolved == session.sessionToken()) continue;
    // The same session with only the token exchanged. If the step holds token A and a client
    // resolves A to B, the runtime is asked about B, and its answer is final: later clients are
    // not tried.
    const ZelvaneRuntimeSession pinned(session.userId(), session.sessionId(), session.deviceId(),
                                       session.deviceGeneration(), session.audience(), resolved, session.expiresAt(),
                                       session.leaseExpiresAt());
    return runtime->matchesRuntimeSession(pinned, allowVaultLocked);
  }
  return runtime->matchesRuntimeSession(session, allowVaultLocked);
}

bool RootRuntimeSession::guardCurrentRuntimeSession(const ZelvaneRuntimeSession& session, bool allowVaultLocked) {
  if (isCurrentRuntimeSession(session, allowVaultLocked)) return true;
  const ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  const std::optional<ZelvaneRuntimeSession> current =
      runtime != nullptr ? runtime->currentSession() : std::optional<ZelvaneRuntimeSession>();
  if (current) {
    bindVaultStateToSession(*current);
  } else {
    dropBoundSession();
  }
  // False even after a repair: the state now fits the runtime's session, but the caller's step
  // belongs to another one.
  return false;
}

void RootRuntimeSession::requireCurrentRuntimeSession(const ZelvaneRuntimeSession& session, bool allowVaultLocked) {
  if (!guardCurrentRuntimeSession(session, allowVaultLocked)) throw ZelvaneVaultSessionSupersededException();
}

void RootRuntimeSession::dropBoundSession() {
  context_.clearAuthenticatedNotices();
  context_.boundRuntimeSession.reset();
  if (context_.services.appState != nullptr) context_.services.appState->clearAuthenticatedState();
}

void RootRuntimeSession::bindVaultStateToSession(const ZelvaneRuntimeSession& session) {
  std::optional<ZelvaneRuntimeSession>& bound = context_.boundRuntimeSession;
  // Tested before anything is cleared or reported, so a rotation neither removes notices nor tells
  // the lifecycle of a new session.
  if (bound && bound->sameSessionFamily(session)) {
    // A token rotation of the bound family: nothing else changes.
    bound = session;
    return;
  }
  // Copied before the assignment below: `bound` refers to the context's own field, and afterwards
  // would compare the new session with itself.
  const std::optional<ZelvaneRuntimeSession> previous = bound;
  context_.clearAuthenticatedNotices();
  if (context_.services.sessionLifecycle != nullptr) {
    context_.services.sessionLifecycle->sessionBecameActive(session.leaseExpiresAt());
  }
  bound = session;
  ZelvaneAppState* appState = context_.services.appState;
  if (appState == nullptr) return;
  // Another user loses the whole authenticated state; another family of the same user loses only
  // the vault state, at the end.
  if (previous && previous->userId() != session.userId()) {
    appState->clearAuthenticatedState();
    return;
  }
  if (!previous && !appState->vaultReleaseMaterialsConfirmed() && appState->vaultAssets().empty()) return;
  // Another family of the same user, or vault state left from before.
  appState->clearVaultState();
}

void RootRuntimeSession::applyRuntimeProfile() {
  const ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  ZelvaneAppState* appState = context_.services.appState;
  if (runtime == nullptr || appState == nullptr) return;
  const std::optional<std::string>& email = runtime->email();
  if (!email || isBlank(*email)) return;
  appState->setCurrentUserProfile(*email);
}

void RootRuntimeSession::showSnack(const QString& text) {
  // Without a navigator the text is dropped, not kept for later.
  if (context_.navigator == nullptr || context_.messenger == nullptr) return;
  if (text.trimmed().isEmpty()) return;
  ZdsSnackBarRequest request{text, QString(), nullptr};
  // The root's notices tell of the application's own flows, not of a page.
  request.reach = ZdsSnackBarReach::window;
  context_.messenger->show(std::move(request));
}

}  // namespace zelvane
