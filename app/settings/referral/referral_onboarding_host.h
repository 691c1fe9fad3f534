// The onboarding route's screen with its referral section: holds the
// onboarding screen's controller and the section (onboarding flag on), with
// the desktop clipboard and share sheet the section copies and shares with.
// Its view (ReferralOnboardingScreen.qml) shows the onboarding screen with
// the section in its referral slot.
#pragma once

#include <QObject>
#include <QPointer>

#include "app/platform/sharing/clipboard.h"
#include "app/platform/sharing/share_sheet.h"
#include "app/settings/referral/referral_section.h"

namespace zelvane {

class ReferralOnboardingHost final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* onboarding READ onboarding CONSTANT)
  Q_PROPERTY(QObject* referral READ referral CONSTANT)

 public:
  // Takes `onboarding` as its child. The section's clipboard and share sheet
  // are the host's own unless the inputs name others.
  ReferralOnboardingHost(QObject* onboarding, ReferralSectionInputs referralInputs, QObject* parent = nullptr);
  // The section goes before the clipboard and the share sheet it uses.
  ~ReferralOnboardingHost() override;

  QObject* onboarding() const { return onboarding_; }
  ReferralSection* referral() const { return referral_; }
  // The route's refreshed arguments.
  void setReferralInputs(ReferralSectionInputs inputs);

 private:
  ReferralSectionInputs withPlatform(ReferralSectionInputs inputs);

  SystemClipboard clipboard_;
  DesktopShareSheet shareSheet_;
  QPointer<QObject> onboarding_;
  ReferralSection* referral_ = nullptr;
};

}  // namespace zelvane
