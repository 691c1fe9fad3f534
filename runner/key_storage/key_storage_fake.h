// An in-memory key storage for tests, with failures injected at any step and
// a count of the handles still open.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runner/key_storage/key_storage.h"

namespace zelvane {

enum class KeyStorageStep {
  openProvider,
  openKey,
  createPersistedKey,
  setExportPolicy,
  finalizeKey,
  exportPublicBlob,
  importPublicBlob,
  agreeRawSecret,
  deleteKey,
};

class FakeKeyStorage final : public KeyStorage {
 public:
  FakeKeyStorage();
  ~FakeKeyStorage() override;

  std::unique_ptr<KeyStorageProvider> openProvider() override;

  // Every later call of the step answers `status` (openProvider: no provider)
  // until the failures are cleared.
  void failAt(KeyStorageStep step, KeyStorageStatus status = KeyStorageStatus::failure);
  void clearFailures();
  // What exportPublicBlob hands out instead of the key's blob.
  void overrideExportedBlob(std::optional<Bytes> blob);
  // The length agreeRawSecret cuts or pads its secret to.
  void overrideSecretLength(std::optional<std::size_t> length);
  // A finalized key with a known private scalar, as a vector's keys are.
  void importPrivateKey(const std::string& name, ByteView scalar);

  bool hasKey(const std::string& name) const;
  std::vector<std::string> keyNames() const;
  std::uint32_t exportPolicyOf(const std::string& name) const;
  // Providers and key handles not freed yet.
  int openObjects() const;
  // The steps called, in order.
  const std::vector<KeyStorageStep>& calls() const;
  void clearCalls();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zelvane
