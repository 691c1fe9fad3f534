// The root's checks of the device-bound session a step started with: is it
// still the runtime's session (the pure check), the guard that repairs the
// bound state when it is not, and the form that throws. Binding the vault
// state to a session keeps the view model when only the token rotated and
// clears it when another session family or another user takes over.
#pragma once

#include <memory>
#include <vector>

#include <QString>

#include "app/auth/session/zelvane_runtime_session.h"
#include "app/root/session/root_context.h"

namespace zelvane {

class ZelvaneApiClient;

class RootRuntimeSession {
 public:
  explicit RootRuntimeSession(RootContext& context);
  RootRuntimeSession(const RootRuntimeSession&) = delete;
  RootRuntimeSession& operator=(const RootRuntimeSession&) = delete;

  // While the returned handle lives, `scoped` (the API client handle of an
  // open hydration continuation) resolves the tokens the checks compare.
  [[nodiscard]] std::shared_ptr<void> registerHydrationContinuation(const ZelvaneApiClient& scoped);

  // Whether `session` (with the token an open hydration continuation of its
  // user pins it to) is the runtime's current session; with
  // `allowVaultLocked`, also its vault-locked session. A continuation that
  // no longer resolves its token throws ZelvaneVaultSessionSupersededException.
  bool isCurrentRuntimeSession(const ZelvaneRuntimeSession& session, bool allowVaultLocked = false) const;
  // The check above; when it fails, binds to the runtime's current session
  // or, without one, drops the bound session and the authenticated state.
  bool guardCurrentRuntimeSession(const ZelvaneRuntimeSession& session, bool allowVaultLocked = false);
  // The guard; ZelvaneVaultSessionSupersededException when it fails.
  void requireCurrentRuntimeSession(const ZelvaneRuntimeSession& session, bool allowVaultLocked = false);

  // Binds the vault state and the idle lifecycle to `session`.
  void bindVaultStateToSession(const ZelvaneRuntimeSession& session);
  // Shows the runtime's e-mail as the profile e-mail, when it has one.
  void applyRuntimeProfile();
  // Shows a 60 s snack bar on the root message host while the navigator is
  // there; blank texts show nothing.
  void showSnack(const QString& text);

 private:
  void dropBoundSession();

  RootContext& context_;
  // The API client handles of the open hydration continuations.
  std::shared_ptr<std::vector<const ZelvaneApiClient*>> continuationClients_ =
      std::make_shared<std::vector<const ZelvaneApiClient*>>();
};

}  // namespace zelvane
