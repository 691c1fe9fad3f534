// The short stack of notices above the vault screen's content: what stands
// between the vault on this device and what beneficiaries would receive (the
// release seal), items locked on this device, uploads waiting for an
// owner-key escrow and outbox changes the server rejected, each with the
// actions that resolve it. Pure functions of the screen's state and the
// language; the screen's controller feeds them and runs the actions.
#pragma once

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/records/zelvane_z7_release_seal.h"

namespace zelvane {

enum class VaultNoticeTone { info, warning, critical };

// What a notice button starts (its "action" name in the view's map).
enum class VaultNoticeActionKind { unlockVaultKeys, unlockAndReplay, retryParked, discardParked };

enum class VaultNoticeButtonStyle { tonal, outlined };

struct VaultNoticeAction {
  QString key;  // empty when the button has no key of its own
  QString label;
  VaultNoticeButtonStyle style = VaultNoticeButtonStyle::tonal;
  bool enabled = true;
  VaultNoticeActionKind action = VaultNoticeActionKind::unlockVaultKeys;

  bool operator==(const VaultNoticeAction&) const = default;
};

struct VaultNotice {
  QString key;
  QString icon;  // a ZdsGlyphs name
  VaultNoticeTone tone = VaultNoticeTone::info;
  QString text;
  std::vector<VaultNoticeAction> actions;

  bool operator==(const VaultNotice&) const = default;
};

// What the notices are built from.
struct VaultNoticeState {
  std::optional<ZelvaneZ7ReleaseSeal> releaseSeal;
  std::int64_t lockedAssetCount = 0;
  std::int64_t pendingEscrowUploadCount = 0;
  std::int64_t parkedOperationCount = 0;
  bool outboxBusy = false;
};

// "info", "warning", "critical".
QString vaultNoticeToneName(VaultNoticeTone tone);
// "unlockVaultKeys", "unlockAndReplay", "retryParked", "discardParked".
QString vaultNoticeActionName(VaultNoticeActionKind action);
// The action of a name, none for any other text.
std::optional<VaultNoticeActionKind> vaultNoticeActionFromName(const QString& name);

// The notices in their order: the release seal's (BLOCKED always, with the
// text chosen by the delivery if triggered now; CHANGES_PENDING only with
// LAST_SEALED), locked items, uploads waiting for an escrow, rejected
// changes; each only when its count is above 0. The actions that start an
// outbox action are disabled while one runs; the locked items' Unlock never
// is. Texts in the language of the code (English for one without its own).
std::vector<VaultNotice> buildVaultNotices(const VaultNoticeState& state, std::string_view languageCode);

// The view's form: one map per notice with exactly "key", "icon", "tone",
// "text" and "actions", each action a map with exactly "key", "label",
// "style" ("tonal" or "outlined"), "enabled" and "action".
QVariantList vaultNoticesVariant(const std::vector<VaultNotice>& notices);

// The count texts and button labels on their own.
QString vaultLockedItemsText(std::int64_t count, std::string_view languageCode);
QString vaultWaitingUploadsText(std::int64_t count, std::string_view languageCode);
QString vaultRejectedChangesText(std::int64_t count, std::string_view languageCode);
QString vaultNoticeUnlockLabel(std::string_view languageCode);
QString vaultNoticeRetryLabel(std::string_view languageCode);
QString vaultNoticeDiscardLabel(std::string_view languageCode);

}  // namespace zelvane
