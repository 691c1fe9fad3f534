// What the beneficiary screens read and write of the signed-in account's
// view model: the beneficiaries and the vault's assets, each beneficiary's
// share of the vault, the list writes and a change subscription. It stands
// for the root's view model, which the beneficiaries folder cannot include.
// Also the shell's server writes of beneficiaries and the screens' openers,
// which the root wires together.
#pragma once

#include <QPointer>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/records/beneficiary.h"
#include "app/records/vault_asset.h"

namespace zelvane {

class BeneficiaryScreenModel {
 public:
  virtual ~BeneficiaryScreenModel() = default;
  virtual std::vector<Beneficiary> beneficiaries() const = 0;
  virtual std::vector<VaultAsset> vaultAssets() const = 0;
  virtual bool hasBeneficiary() const = 0;
  // The beneficiary's share of the whole vault in whole per cent.
  virtual int beneficiaryVaultAllocationPercent(const Beneficiary& beneficiary) const = 0;
  // The view model's own allocation check applies (StateError).
  virtual void addBeneficiary(const Beneficiary& beneficiary) = 0;
  // Replaces the row with the same server id, else the same name ignoring
  // case and outer spaces, else adds it.
  virtual void updateBeneficiary(const Beneficiary& beneficiary) = 0;
  // Runs `listener` after every change of the view model until removed; ids
  // are never 0.
  virtual std::uint64_t addChangeListener(std::function<void()> listener) = 0;
  virtual void removeChangeListener(std::uint64_t id) = 0;
};

// The model over a view model type with those members. Once the view model
// is gone it reads empty values, writes nothing and calls no listener.
template <typename AppState>
class BeneficiaryScreenAppStateModel final : public BeneficiaryScreenModel {
 public:
  explicit BeneficiaryScreenAppStateModel(AppState& state) : state_(&state) {}

  std::vector<Beneficiary> beneficiaries() const override {
    return state_ ? state_->beneficiaries() : std::vector<Beneficiary>{};
  }
  std::vector<VaultAsset> vaultAssets() const override {
    return state_ ? state_->vaultAssets() : std::vector<VaultAsset>{};
  }
  bool hasBeneficiary() const override { return state_ ? state_->hasBeneficiary() : false; }
  int beneficiaryVaultAllocationPercent(const Beneficiary& beneficiary) const override {
    return state_ ? state_->beneficiaryVaultAllocationPercent(beneficiary) : 0;
  }
  void addBeneficiary(const Beneficiary& beneficiary) override {
    if (state_) state_->addBeneficiary(beneficiary);
  }
  void updateBeneficiary(const Beneficiary& beneficiary) override {
    if (state_) state_->updateBeneficiary(beneficiary);
  }
  std::uint64_t addChangeListener(std::function<void()> listener) override {
    return state_ ? state_->addChangeListener(std::move(listener)) : 0;
  }
  void removeChangeListener(std::uint64_t id) override {
    if (state_ && id != 0) state_->removeChangeListener(id);
  }

 private:
  QPointer<AppState> state_;
};

// The home shell's server writes of beneficiaries, each behind the
// owner-change code where the server asks for one: create and update answer
// the beneficiary the server holds afterwards; remove also takes the row off
// the view model. Cancelling the code fails with
// ZelvaneOwnerChangeCancelledException.
struct BeneficiaryServerWrites {
  std::function<QCoro::Task<Beneficiary>(Beneficiary)> create;
  std::function<QCoro::Task<Beneficiary>(Beneficiary)> update;
  std::function<QCoro::Task<void>(Beneficiary)> remove;
};

// Opens the beneficiary form: to add one (none) or to edit the given one.
// True when a beneficiary was saved through it.
using BeneficiaryFormOpener = std::function<QCoro::Task<bool>(std::optional<Beneficiary> initial)>;
// Pushes the package preview of a beneficiary as a page; does not wait.
using BeneficiaryPreviewOpener = std::function<void(Beneficiary)>;

}  // namespace zelvane
