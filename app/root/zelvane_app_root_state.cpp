#include "app/root/zelvane_app_root_state.h"

#include "app/l10n/zelvane_localizations.h"

namespace zelvane {

ZelvaneAppRootState::ZelvaneAppRootState(RootServices services, QObject* parent)
    : QObject(parent), context_(std::make_unique<RootContext>(std::move(services))) {
  context_->rootChanged = [this] { emit rootChanged(); };
  hostedAuthSession_ = std::make_unique<RootHostedAuthSession>(*context_);
  loginRedirect_ = std::make_unique<RootLoginRedirect>(*context_);
  closedAccountPurge_ = std::make_unique<RootClosedAccountPurge>(
      *context_, context_->services.closedAccountPurge, [session = hostedAuthSession_.get()] {
        const auto& held = session->supabaseAuthSession();
        return held ? std::optional<std::string>(held->user().id) : std::nullopt;
      });
  accountClosures_ = std::make_unique<RootAccountClosures>(*context_, *closedAccountPurge_);
  context_->localizedText = [localizations = ZelvaneLocalizations(ZelvaneLocalizations::italian())](
                                const QString& key) { return localizations.text(key); };
  pairingAdmission_ = std::make_unique<RootPairingAdmission>(*context_);
  leaseRenewal_ = std::make_unique<RootLeaseRenewal>(*context_, *pairingAdmission_);
  invalidatedAttemptCleanup_ =
      std::make_unique<RootInvalidatedAttemptCleanup>(*context_, *hostedAuthSession_, *loginRedirect_);
  referralAttribution_ = std::make_unique<RootReferralAttribution>(*context_);
  localUnlock_ = std::make_unique<RootLocalUnlock>(*context_, *hostedAuthSession_, *accountClosures_);
}

ZelvaneAppRootState::~ZelvaneAppRootState() { dispose(); }

void ZelvaneAppRootState::dispose() {
  if (context_->disposed) return;
  context_->disposed = true;
  context_->alive->end();
  context_->rootChanged = nullptr;
  leaseRenewal_->dispose();
  pairingAdmission_->dispose();
}

}  // namespace zelvane
