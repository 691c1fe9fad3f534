/*
 * Fills in the host's own clipboard and share sheet wherever the inputs name none, both at
 * construction and at each refresh of the inputs.
 */
#include "app/settings/referral/referral_onboarding_host.h"

#include <utility>

namespace zelvane {

ReferralOnboardingHost::ReferralOnboardingHost(ReferralSectionInputs referralInputs, QObject* parent)
    : QObject(parent) {
  referral_ = new ReferralSection(withPlatform(std::move(referralInputs)), this);
}

// Left to QObject's destructor, the child would go only after the members it points to.
ReferralOnboardingHost::~ReferralOnboardingHost() { delete referral_; }

void ReferralOnboardingHost::setReferralInputs(ReferralSectionInputs inputs) {
  referral_->setInputs(withPlatform(std::move(inputs)));
}

ReferralSectionInputs ReferralOnboardingHost::withPlatform(ReferralSectionInputs inputs) {
  if (inputs.clipboard == nullptr) inputs.clipboard = &clipboard_;
  if (inputs.shareSheet == nullptr) inputs.shareSheet = &shareSheet_;
  return inputs;
}

}  // namespace zelvane
