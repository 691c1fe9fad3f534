// The view-model side of hydration that needs no server: the devices page's
// entry for a server device, the completion of onboarding once identity
// verification is done, and the demonstration vault item of the review
// account that the server marks by its identity-verification source.
#pragma once

#include <string>

#include <QTimeZone>

#include "app/api/devices/zelvane_device.h"
#include "app/records/devices/authorized_device.h"
#include "app/records/vault_asset.h"

namespace zelvane {

class ZelvaneAppState;

inline constexpr char kReviewDemoVaultItemTitle[] = "Review demo vault item";
inline constexpr char kReviewDemoAttachmentDigest[] = "review-demo-access-v2";
inline constexpr char kUnassignedBeneficiaryName[] = "Non assegnato";

// The devices page's entry: the last heartbeat shown in `zone` as
// "Last sync 2026-01-15 09:00:00.000" (six fraction digits when the time
// carries microseconds), or "Never synced"; the current device is the primary one.
AuthorizedDevice authorizedDeviceFromApi(const ZelvaneDevice& device, const std::string& currentDeviceId,
                                         const QTimeZone& zone = QTimeZone::systemTimeZone());

// Completes onboarding when identity verification is verified or complete.
void completeOnboardingIfReady(ZelvaneAppState& state);

// The review account's demonstration vault item, assigned to `beneficiaryName`.
VaultAsset reviewDemoVaultItem(std::string beneficiaryName);

// For the review account with confirmed release materials and a completed
// heartbeat: adds the demonstration item to an empty vault, or gives an
// unassigned demonstration item the first named beneficiary.
void addReviewDemoAssetFallbackIfReady(ZelvaneAppState& state);

}  // namespace zelvane
