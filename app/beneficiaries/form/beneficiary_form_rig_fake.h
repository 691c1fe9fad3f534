// For the beneficiary form's tests: an in-memory view model of the screens,
// and scripted server writes and message actions on virtual time. Every
// answer is built here from literal values: a create answers the server id
// "srv-<n>", a message save the reference "z7.vaultpkg.v1." + 64 "a" (none
// for an empty text).
#pragma once

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/beneficiaries/beneficiary_screen_model.h"
#include "app/beneficiaries/form/beneficiary_form_sheet.h"
#include "app/core/async/scheduler_fake.h"
#include "app/vault_crypto/beneficiary_message_service.h"

namespace zelvane::testing {

// Goes through QString so that lower-casing also covers letters outside ASCII, such as "É" to "é",
// which a byte-wise tolower would leave alone.
inline std::string lowerTrim(const std::string& text) {
  return QString::fromStdString(text).trimmed().toLower().toStdString();
}

// A test may fill rows and assets directly, but that tells no listener; add, update and remove
// each notify once the rows have changed, so a listener reads the new state.
class InMemoryBeneficiaryScreenModel final : public BeneficiaryScreenModel {
 public:
  std::vector<Beneficiary> rows;
  std::vector<VaultAsset> assets;
  int adds = 0;
  int updates = 0;

  std::vector<Beneficiary> beneficiaries() const override { return rows; }
  std::vector<VaultAsset> vaultAssets() const override { return assets; }
  bool hasBeneficiary() const override { return !rows.empty(); }
  // Answers the stored per cent as it stands, without working it out from the row's allocations.
  int beneficiaryVaultAllocationPercent(const Beneficiary& beneficiary) const override {
    return beneficiary.allocationPercent;
  }
  void addBeneficiary(const Beneficiary& beneficiary) override {
    ++adds;
    rows.push_back(beneficiary);
    notify();
  }
  // Looks for the row by server id, then by name without regard to case or outer blanks, and
  // appends when neither matches. An update carrying "srv-1" and the name " anna " so replaces an
  // "Anna" row that has no id yet. Just the first match is replaced.
  void updateBeneficiary(const Beneficiary& beneficiary) override {
    ++updates;
    for (Beneficiary& row : rows) {
      // The check that the update has an id comes first because two empty optionals compare equal:
      // without it, an update with no id would overwrite the first row that has none.
      if (beneficiary.beneficiaryId && row.beneficiaryId == beneficiary.beneficiaryId) {
        row = beneficiary;
        notify();
        return;
      }
    }
    for (Beneficiary& row : rows) {
      if (lowerTrim(row.name) == lowerTrim(beneficiary.name)) {
        row = beneficiary;
        notify();
        return;
      }
    }
    rows.push_back(beneficiary);
    notify();
  }
  // Listeners are told even when no row had the id.
  void remove(const std::string& id) {
    std::erase_if(rows, [&](const Beneficiary& row) { return row.beneficiaryId == id; });
    notify();
  }
  std::uint64_t addChangeListener(std::function<void()> listener) override {
    // The counter is raised before use, so ids start at 1 and a removed listener's id is not given
    // out again.
    listeners_[++next_] = std::move(listener);
    return next_;
  }
  void removeChangeListener(std::uint64_t id) override { listeners_.erase(id); }

 private:
  void notify() {
    // Calls go over a copy so that a listener may add or remove listeners without breaking the
    // loop. One removed during the round is still called in that round.
    const auto copy = listeners_;
    for (const auto& [id, listener] : copy) listener();
  }
  std::map<std::uint64_t, std::function<void()>> listeners_;
  std::uint64_t next_ = 0;
};

inline constexpr const char* kSavedMessageRef =
    "z7.vaultpkg.v1.aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

// The writes and message actions, each taking its delay of virtual time and
// failing with the next scripted failure when one is queued.
struct BeneficiaryFormRig {
  // The one clock for all the delays below: a call with a delay finishes when the test moves this
  // time forward.
  VirtualScheduler scheduler;
  std::shared_ptr<InMemoryBeneficiaryScreenModel> model = std::make_shared<InMemoryBeneficiaryScreenModel>();
  // Read at each call of the function isCurrent() hands out, so a test can flip it while a write
  // is still waiting.
  bool current = true;
  std::chrono::milliseconds createDelay{0};
  std::chrono::milliseconds updateDelay{0};
  std::chrono::milliseconds saveDelay{0};
  std::chrono::milliseconds loadDelay{0};
  // One entry is used up per call, and a null entry lets its call succeed: {nullptr, error} passes
  // the first create and fails the second.
  std::deque<std::exception_ptr> createFailures;
  std::deque<std::exception_ptr> updateFailures;
  std::deque<std::exception_ptr> saveFailures;
  // Not a queue: it stays set, failing each load until the test clears it.
  std::exception_ptr loadFailure;
  LoadedBeneficiaryMessage loadAnswer;
  std::vector<Beneficiary> created;
  std::vector<Beneficiary> updated;
  std::vector<Beneficiary> messageSaves;
  std::vector<std::string> messageTexts;
  std::vector<LoadedBeneficiaryMessage> messageLoadedGiven;
  std::vector<Beneficiary> loads;

  std::function<bool()> isCurrent() {
    return [this] { return current; };
  }
  // The lambda is no coroutine itself; it passes the rig and the beneficiary as parameters, which
  // the coroutine frame keeps across the wait, as it would not keep lambda captures. The rig must
  // stay alive, at the same address, until the calls are done.
  BeneficiaryServerWrite create() {
    return [this](Beneficiary beneficiary) { return createOn(this, std::move(beneficiary)); };
  }
  BeneficiaryServerWrite update() {
    return [this](Beneficiary beneficiary) { return updateOn(this, std::move(beneficiary)); };
  }
  BeneficiaryMessageActions actions() {
    BeneficiaryMessageActions actions;
    actions.load = [this](Beneficiary beneficiary) { return loadOn(this, std::move(beneficiary)); };
    actions.save = [this](Beneficiary beneficiary, std::string text, LoadedBeneficiaryMessage loaded) {
      return saveOn(this, std::move(beneficiary), std::move(text), std::move(loaded));
    };
    return actions;
  }

  static QCoro::Task<Beneficiary> createOn(BeneficiaryFormRig* rig, Beneficiary beneficiary) {
    // Recorded before the wait, so a test sees the call while it is pending and failed calls are
    // listed too.
    rig->created.push_back(beneficiary);
    co_await rig->scheduler.sleepFor(rig->createDelay);
    rethrowNext(rig->createFailures);
    BeneficiaryChanges changes;
    // Numbered by attempts, not successes: after one failed create, the next one answers "srv-2".
    changes.beneficiaryId = "srv-" + std::to_string(rig->created.size());
    co_return beneficiary.copyWith(changes);
  }
  static QCoro::Task<Beneficiary> updateOn(BeneficiaryFormRig* rig, Beneficiary beneficiary) {
    rig->updated.push_back(beneficiary);
    co_await rig->scheduler.sleepFor(rig->updateDelay);
    rethrowNext(rig->updateFailures);
    co_return beneficiary;
  }
  static QCoro::Task<LoadedBeneficiaryMessage> loadOn(BeneficiaryFormRig* rig, Beneficiary beneficiary) {
    rig->loads.push_back(beneficiary);
    co_await rig->scheduler.sleepFor(rig->loadDelay);
    if (rig->loadFailure) std::rethrow_exception(rig->loadFailure);
    co_return LoadedBeneficiaryMessage(rig->loadAnswer);
  }
  static QCoro::Task<Beneficiary> saveOn(BeneficiaryFormRig* rig, Beneficiary beneficiary, std::string text,
                                         LoadedBeneficiaryMessage loaded) {
    // The three lists grow together, so the same index in each belongs to the same save.
    rig->messageSaves.push_back(beneficiary);
    rig->messageTexts.push_back(text);
    rig->messageLoadedGiven.push_back(loaded);
    co_await rig->scheduler.sleepFor(rig->saveDelay);
    rethrowNext(rig->saveFailures);
    BeneficiaryChanges changes;
    // Just an exactly empty text gives no reference; one made of blanks still gets it.
    changes.personalMessageEncrypted = text.empty() ? std::string() : std::string(kSavedMessageRef);
    co_return beneficiary.copyWith(changes);
  }

 private:
  // The entry is removed before it is thrown, so the next call meets the one after it.
  static void rethrowNext(std::deque<std::exception_ptr>& failures) {
    if (failures.empty()) return;
    std::exception_ptr next = failures.front();
    failures.pop_front();
    if (next) std::rethrow_exception(next);
  }
};

}  // namespace zelvane::testing
