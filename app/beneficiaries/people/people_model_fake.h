// An in-memory view model for the people screens' tests: beneficiaries and
// vault assets set by the test, each beneficiary's share of the vault read
// from its own allocationPercent, and the change listeners called by
// notifyChanged().
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "app/beneficiaries/beneficiary_screen_model.h"

namespace zelvane::people_test {

class FakeBeneficiaryScreenModel final : public BeneficiaryScreenModel {
 public:
  std::vector<Beneficiary> list;
  std::vector<VaultAsset> assets;

  std::vector<Beneficiary> beneficiaries() const override { return list; }
  std::vector<VaultAsset> vaultAssets() const override { return assets; }
  bool hasBeneficiary() const override { return !list.empty(); }
  int beneficiaryVaultAllocationPercent(const Beneficiary& beneficiary) const override {
    return beneficiary.allocationPercent;
  }
  void addBeneficiary(const Beneficiary& beneficiary) override {
    list.push_back(beneficiary);
    notifyChanged();
  }
  void updateBeneficiary(const Beneficiary& beneficiary) override {
    for (Beneficiary& existing : list) {
      if (existing.beneficiaryId == beneficiary.beneficiaryId) {
        existing = beneficiary;
        notifyChanged();
        return;
      }
    }
    addBeneficiary(beneficiary);
  }
  std::uint64_t addChangeListener(std::function<void()> listener) override {
    listeners_[++nextId_] = std::move(listener);
    return nextId_;
  }
  void removeChangeListener(std::uint64_t id) override { listeners_.erase(id); }

  void notifyChanged() {
    const auto copy = listeners_;
    for (const auto& [id, listener] : copy) listener();
  }
  std::size_t listenerCount() const { return listeners_.size(); }

 private:
  std::map<std::uint64_t, std::function<void()>> listeners_;
  std::uint64_t nextId_ = 0;
};

}  // namespace zelvane::people_test
