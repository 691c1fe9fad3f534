// A referral section with the desktop clipboard and share sheet it copies
// and shares with. The route builder hands one (onboarding flag on) to the
// onboarding screen, whose view (ReferralOnboardingScreen.qml) shows it in
// the referral slot; the profile page hosts one with the flag off, which
// offers the owner's own invite. The flag is the inputs' own.
#pragma once

#include <QObject>

#include "app/platform/sharing/clipboard.h"
#include "app/platform/sharing/share_sheet.h"
#include "app/settings/referral/referral_section.h"

namespace zelvane {

class ReferralOnboardingHost final : public QObject {
  Q_OBJECT

 public:
  // The section's clipboard and share sheet are the host's own unless the
  // inputs name others.
  explicit ReferralOnboardingHost(ReferralSectionInputs referralInputs, QObject* parent = nullptr);
  // The section goes before the clipboard and the share sheet it uses.
  ~ReferralOnboardingHost() override;

  ReferralSection* referral() const { return referral_; }
  // The route's refreshed arguments.
  void setReferralInputs(ReferralSectionInputs inputs);

 private:
  ReferralSectionInputs withPlatform(ReferralSectionInputs inputs);

  SystemClipboard clipboard_;
  DesktopShareSheet shareSheet_;
  ReferralSection* referral_ = nullptr;
};

}  // namespace zelvane
