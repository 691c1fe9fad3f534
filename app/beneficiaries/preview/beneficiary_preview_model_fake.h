// An in-memory stand-in for the view model as the beneficiary screens see it,
// for the preview's tests: plain lists, a change call that runs every
// listener, and counts of the listeners added and removed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "app/beneficiaries/beneficiary_screen_model.h"

namespace zelvane::beneficiary_preview_test {

class FakeBeneficiaryPreviewModel final : public BeneficiaryScreenModel {
 public:
  std::vector<Beneficiary> rows;
  std::vector<VaultAsset> assets;

  std::vector<Beneficiary> beneficiaries() const override { return rows; }
  std::vector<VaultAsset> vaultAssets() const override { return assets; }
  bool hasBeneficiary() const override { return !rows.empty(); }
  int beneficiaryVaultAllocationPercent(const Beneficiary& beneficiary) const override {
    return beneficiary.allocationPercent;
  }
  void addBeneficiary(const Beneficiary& beneficiary) override {
    rows.push_back(beneficiary);
    changed();
  }
  void updateBeneficiary(const Beneficiary& beneficiary) override {
    rows.push_back(beneficiary);
    changed();
  }
  std::uint64_t addChangeListener(std::function<void()> listener) override {
    listeners_[++lastId_] = std::move(listener);
    return lastId_;
  }
  void removeChangeListener(std::uint64_t id) override { listeners_.erase(id); }

  // Runs every listener, as the view model does after a change.
  void changed() {
    const auto listeners = listeners_;
    for (const auto& [id, listener] : listeners) listener();
  }
  std::size_t listenerCount() const { return listeners_.size(); }

 private:
  std::map<std::uint64_t, std::function<void()>> listeners_;
  std::uint64_t lastId_ = 0;
};

}  // namespace zelvane::beneficiary_preview_test
