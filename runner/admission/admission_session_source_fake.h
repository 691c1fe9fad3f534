// A scripted session source for tests and the test program: it reports the
// given session, registers as told, records what was registered and
// delivers injected inputs as logind would.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runner/admission/admission_core.h"

namespace zelvane {

class FakeAdmissionSessionSource final : public AdmissionSessionSource {
 public:
  struct Script {
    std::optional<std::uint32_t> session = 7;
    bool powerRegisters = true;
    bool sessionRegisters = true;
  };
  FakeAdmissionSessionSource() : FakeAdmissionSessionSource(Script{}) {}
  explicit FakeAdmissionSessionSource(Script script) : script_(script) {}

  std::optional<std::uint32_t> SessionOfProcess() override { return script_.session; }
  bool RegisterSuspendResume(Deliver deliver) override;
  bool UnregisterSuspendResume() override;
  bool RegisterSessionChanges(std::uint32_t session, Deliver deliver) override;
  bool UnregisterSessionChanges() override;

  // Delivers a power input, or a session input for `session`, when registered.
  void Inject(AdmissionInputKind kind, std::uint32_t session = 7);
  // What was registered and unregistered, in order.
  const std::vector<std::string>& log() const { return log_; }

 private:
  Script script_;
  Deliver power_;
  Deliver session_;
  std::vector<std::string> log_;
};

}  // namespace zelvane
