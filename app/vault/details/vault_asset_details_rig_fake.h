// What the details step's and the sheet's tests share: a write model with a
// fixed list of beneficiaries, a message context that records the texts its
// snack bars show, and pickers, submissions and documents scripted on
// virtual time.
#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/design/components/zds_snack_bar.h"
#include "app/screen_kit/readable_messages.h"
#include "app/vault/details/vault_asset_details_controller.h"
#include "app/vault/vault_asset_write_types.h"
#include "app/vault/vault_write_model.h"

namespace zelvane::testing {

class FixedVaultWriteModel final : public VaultWriteModel {
 public:
  std::vector<VaultAsset> vaultAssets() const override { return {}; }
  std::vector<Beneficiary> beneficiaries() const override { return people; }
  void addVaultAsset(const VaultAsset&) override {}
  bool replaceVaultAsset(const VaultAsset&, const VaultAsset&) override { return false; }
  bool removeVaultAsset(const VaultAsset&) override { return false; }
  void updateBeneficiary(const Beneficiary&) override {}
  void noteOwnerVaultChange(bool) override {}
  bool vaultReleaseMaterialsConfirmed() const override { return false; }
  void confirmVaultReleaseMaterials() override {}
  PackageSyncObservation packageSyncObservation() const override { return {}; }
  void updatePackageSyncObservation(const PackageSyncObservation&, std::int64_t, std::int64_t,
                                    const std::string&) override {}
  void setParkedSyncOperationCount(std::int64_t) override {}

  std::vector<Beneficiary> people;
};

inline Beneficiary beneficiaryNamed(const char* name, std::optional<std::string> id) {
  Beneficiary person;
  person.name = name;
  person.beneficiaryId = std::move(id);
  return person;
}

// Records the text of every snack bar its messenger starts showing.
class RecordingMessages final : public ReadableMessageContext {
 public:
  RecordingMessages() {
    QObject::connect(&messenger_, &ZdsSnackBarMessenger::changed, [this] {
      if (messenger_.showing() && messenger_.currentId() != lastId_) {
        lastId_ = messenger_.currentId();
        shown.push_back(messenger_.message().toStdString());
        messenger_.hideCurrent();
      }
    });
  }
  ZdsSnackBarMessenger* messenger() const override { return &messenger_; }
  bool isMounted() const override { return true; }
  bool isInsidePopupRoute() const override { return false; }

  std::vector<std::string> shown;

 private:
  mutable ZdsSnackBarMessenger messenger_;
  int lastId_ = -1;
};

// A document whose recorded size and bytes are as given.
inline VaultDocumentAttachmentDraft documentOf(const char* name, std::int64_t sizeBytes, std::size_t byteCount,
                                               std::uint8_t fill = 0x5A) {
  const std::vector<std::uint8_t> content(byteCount, fill);
  VaultDocumentAttachmentDraft draft;
  draft.name = name;
  draft.sizeBytes = sizeBytes;
  draft.bytes = std::make_shared<SensitiveBytes>(ByteView(content));
  draft.byteCount = static_cast<std::int64_t>(byteCount);
  return draft;
}

// One scripted answer of the document picker: a document, a cancel (none)
// or a failure, each after `delay` of virtual time.
struct PickAnswer {
  std::optional<VaultDocumentAttachmentDraft> document;
  std::exception_ptr failure;
};

struct ScriptedPicks {
  VirtualScheduler* scheduler = nullptr;
  std::chrono::milliseconds delay{200};
  std::deque<PickAnswer> answers;
  int calls = 0;
};

inline VaultDocumentPicker scriptedPicker(std::shared_ptr<ScriptedPicks> script) {
  return [script]() -> QCoro::Task<std::optional<VaultDocumentAttachmentDraft>> {
    ++script->calls;
    if (script->answers.empty()) throw StateError("no scripted pick");
    PickAnswer next = script->answers.front();
    script->answers.pop_front();
    co_await script->scheduler->sleepFor(script->delay);
    if (next.failure) std::rethrow_exception(next.failure);
    co_return next.document;
  };
}

// The submissions a test receives: each payload as sent, each answered
// after `delay` of virtual time with the next scripted failure (or none).
struct ScriptedSubmits {
  VirtualScheduler* scheduler = nullptr;
  std::chrono::milliseconds delay{500};
  std::deque<std::exception_ptr> failures;
  std::vector<VaultAssetDraftPayload> received;
  // Wipes the attachment's bytes once "packed", as the form flow does.
  bool wipeAttachment = false;
};

inline VaultAssetDraftSubmit scriptedSubmit(std::shared_ptr<ScriptedSubmits> script) {
  return [script](VaultAssetDraftPayload payload) -> QCoro::Task<void> {
    script->received.push_back(payload);
    co_await script->scheduler->sleepFor(script->delay);
    if (script->wipeAttachment && payload.attachment && payload.attachment->bytes) {
      payload.attachment->bytes->dispose();
    }
    std::exception_ptr failure;
    if (!script->failures.empty()) {
      failure = script->failures.front();
      script->failures.pop_front();
    }
    if (failure) std::rethrow_exception(failure);
  };
}

// The UTF-8 text a holder keeps (read by borrowing it).
inline std::string heldText(SensitiveBytes& held) {
  std::string text;
  auto read = [&text](std::span<std::uint8_t> bytes) -> QCoro::Task<void> {
    text.assign(bytes.begin(), bytes.end());
    co_return;
  };
  auto task = held.use(read);
  observe(std::move(task));
  return text;
}

}  // namespace zelvane::testing
