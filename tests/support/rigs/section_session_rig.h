// The world of a settings section that works with the account's session:
// the real API client against the fake app server on 127.0.0.1 on a fake
// clock, a device-bound session the server issued (a test can hold every
// lookup in flight or take the session away), the snacks collected in order
// and a count of the requests to a path under the user's.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/auth/session/zelvane_runtime_session.h"
#include "app/core/json.h"
#include "app/settings/profile_kit/section_session.h"
#include "tests/support/api_test_harness.h"

namespace zelvane::test {

// Runs the event loop until `done` holds (at most `limitMs`); whether it held.
bool settleUntil(const std::function<bool()>& done, qint64 limitMs = 5000);

struct SectionSessionRig {
  SectionSessionRig();

  // The section's session lookup over `session`, `hasSession` and `holdSession`.
  SectionSessionLookup sessionLookup();
  // The section's snack bar: each text appended to `snacks`.
  std::function<void(const QString&)> snackCollector();
  // Requests of `method` to the user's path followed by `suffix`.
  int requestsTo(const std::string& method, const std::string& suffix) const;
  // The JSON body of the last request.
  Json lastBody() const;
  void release() { holdSession = false; }

  std::unique_ptr<ApiTestHarness> h;
  std::optional<ZelvaneRuntimeSession> session;
  bool hasSession = true;
  // Holds every session lookup until release() (the flows stay in flight).
  bool holdSession = false;
  std::vector<std::string> snacks;
};

}  // namespace zelvane::test
