/*
 * Keeps one callback for power and one for the session and logs each registration call, so a test
 * can inject inputs and check the order of calls. A refused registration is logged too but leaves
 * the stored callback as it was.
 */
#include "runner/admission/admission_session_source_fake.h"

namespace zelvane {

bool FakeAdmissionSessionSource::RegisterSuspendResume(Deliver deliver) {
  log_.push_back(script_.powerRegisters ? "power registered" : "power refused");
  if (script_.powerRegisters) power_ = std::move(deliver);
  return script_.powerRegisters;
}

bool FakeAdmissionSessionSource::UnregisterSuspendResume() {
  log_.push_back("power unregistered");
  power_ = nullptr;
  return true;
}

bool FakeAdmissionSessionSource::RegisterSessionChanges(std::uint32_t session, Deliver deliver) {
  log_.push_back(script_.sessionRegisters ? "session " + std::to_string(session) + " registered" : "session refused");
  if (script_.sessionRegisters) session_ = std::move(deliver);
  return script_.sessionRegisters;
}

bool FakeAdmissionSessionSource::UnregisterSessionChanges() {
  log_.push_back("session unregistered");
  session_ = nullptr;
  return true;
}

void FakeAdmissionSessionSource::Inject(AdmissionInputKind kind, std::uint32_t session) {
  const bool power = kind == AdmissionInputKind::powerSuspend || kind == AdmissionInputKind::powerResume;
  // A copy, so that a callback which unregisters during the call clears the member without
  // destroying the function that is running.
  Deliver deliver = power ? power_ : session_;
  if (deliver) deliver(AdmissionInput{kind, session});
}

}  // namespace zelvane
