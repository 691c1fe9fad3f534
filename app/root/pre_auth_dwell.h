// The two introduction pages before an account (a welcome page and a trust
// page) as the root decides on them: whether a route shows them, the flag
// that remembers on this installation that they were seen, the time a
// visitor stays on them (one dwell event each time the visitor leaves them
// for sign-in or sign-up), and the root's answer when the pre-authentication
// window of a hosted sign-in runs out.
//
// Every store failure is ignored: an unreadable flag shows the pages, an
// unwritable one shows them again at the next start, a lost dwell event is
// not retried. The flag is set in memory before it is written, so the route
// change that follows never waits for the store.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/core/utc_instant.h"
#include "app/root/routes/launch_routes.h"
#include "app/root/session/root_context.h"
#include "app/signin/pre_auth/zelvane_pre_auth_preference_store.h"

namespace zelvane {

class RootLeaseRenewal;
class RootPairingAdmission;

class RootPreAuthDwell {
 public:
  static constexpr std::string_view kOutcomeLogin = "login";
  static constexpr std::string_view kOutcomeRegister = "register";

  RootPreAuthDwell(RootContext& context, RootPairingAdmission& admission, RootLeaseRenewal& leaseRenewal);
  RootPreAuthDwell(const RootPreAuthDwell&) = delete;
  RootPreAuthDwell& operator=(const RootPreAuthDwell&) = delete;

  // Outlives the root; null: every read fails and every write is dropped.
  void setStore(ZelvanePreAuthPreferenceStore* store) { store_ = store; }
  // Whether hosted sign-in gates the app now (the route builder's rule);
  // unset: it never does, and the pages are never shown.
  void setHostedAuthGate(std::function<bool()> gate) { hostedAuthGate_ = std::move(gate); }

  // Reads the seen flag once at start; a failed read counts as loaded (not seen).
  QCoro::Task<void> loadSeenPreAuthPrequel();
  // False while the runtime holds a session (an expired one too) or its
  // vault-unlock gate is set; else whether the hosted-auth gate applies and
  // the route is home, sign-up or the trust page.
  bool needsPreAuthDecision(ZelvanePublicRoute route) const;
  bool shouldShowPreAuthRoute(ZelvanePublicRoute route) const;
  bool seenPreAuthPrequel() const { return seenPreAuthPrequel_; }
  bool seenPreAuthPrequelLoaded() const { return seenPreAuthPrequelLoaded_; }

  // Called each time a page is built with the route's name: starts the dwell
  // once; the entry route is the first name, or the first one after "/".
  void startPreAuthDwell(const std::string& routeName);
  std::optional<UtcInstant> preAuthDwellStartedAt() const { return preAuthDwellStartedAt_; }
  const std::optional<std::string>& preAuthDwellEntryRoute() const { return preAuthDwellEntryRoute_; }

  // The welcome page's "Start": pushes the trust page.
  void openRegisterTrust();
  // Records the dwell, marks the pages seen and replaces the whole stack by
  // "/login" or "/register".
  QCoro::Task<void> completePreAuthToLogin();
  QCoro::Task<void> completePreAuthToRegister();
  // Ends the dwell with `outcome`: a dwell without a start lasts nothing and
  // enters through "/register".
  QCoro::Task<void> recordPreAuthDwell(std::string outcome);
  QCoro::Task<void> persistSeenPreAuthPrequel();

  // The lifecycle controller's pre-authentication expiry: unless a session
  // became active meanwhile, ends the pairing (its candidate discarded),
  // drops the held human activity and locks and purges without telling
  // other surfaces.
  void handlePreAuthInactivityExpired();

 private:
  bool shown() const { return !context_.disposed && context_.alive->isAlive() && context_.mounted; }
  QCoro::Task<void> completePreAuth(std::string outcome, QString route);

  RootContext& context_;
  RootPairingAdmission& admission_;
  RootLeaseRenewal& leaseRenewal_;
  ZelvanePreAuthPreferenceStore* store_ = nullptr;
  std::function<bool()> hostedAuthGate_;
  bool seenPreAuthPrequel_ = false;
  bool seenPreAuthPrequelLoaded_ = false;
  std::optional<UtcInstant> preAuthDwellStartedAt_;
  std::optional<std::string> preAuthDwellEntryRoute_;
};

}  // namespace zelvane
