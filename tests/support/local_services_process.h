// zelvane-local-services (tools/local_services) as a child process of a test.
// It is started on ports of the test's choosing (four from `firstPort`), and
// is ready once it printed "zelvane-local-services ready" and each of its
// ports accepts a connection. The lines it prints are read as they come,
// while the waits turn the test's event loop: the e-mail code of a device
// registration, the TOTP codes of enrolled factors, the identity
// verifications it marks.
//
// Its four ports are this test's while it lives (TestPortLock): a test given
// the same ports that runs beside it waits for them first.
//
// It ends with this object, in every path a test can take: SIGTERM, then
// SIGKILL when it has not ended after 5 s. The child also asks the kernel to
// kill it when the test process dies first (a crash, a time-out of CTest),
// so no run leaves it behind.
//
// Its standard input stays open: started with "--commands-on-stdin" among the
// arguments, it takes the commands of local_services_commands.h through
// command() (the next package stores refused, and so on).
//
//   LocalServicesProcess::Options options;
//   options.program = ZELVANE_LOCAL_SERVICES_FILE;
//   options.firstPort = 27360;
//   LocalServicesProcess services(options);
//   ... sign up on services.hostedAuthUrl() ...
//   std::optional<std::string> code = services.waitForEmailCode(userId);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QByteArray>
#include <QProcess>

#include "tests/support/test_port_lock.h"

namespace zelvane::test {

// One line of the program's output, as the tests read it.
struct LocalServicesLine {
  enum class Kind {
    ready,                 // "zelvane-local-services ready"
    emailCode,             // "e-mail code for user <user>: <code>"
    ownerChangeCode,       // "owner-change code for user <user>: <code>"
    totpEnrolled,          // "TOTP factor <factor> enrolled; code now: <code>"
    totpCode,              // "TOTP code of factor <factor>: <code>"
    identityVerification,  // "identity verification verified for user <user>"
    other,
  };
  Kind kind = Kind::other;
  std::string subject;  // the user or factor the line names
  std::string code;     // six digits, for the code lines
  std::string text;     // the whole line, without its end

  static LocalServicesLine parse(std::string_view line);
};

class LocalServicesProcess {
 public:
  struct Options {
    std::string program;  // the zelvane-local-services executable
    std::uint16_t firstPort = 0;
    // Extra arguments (--receipt-key FILE, --commands-on-stdin).
    std::vector<std::string> arguments;
    std::chrono::milliseconds startTimeout{15000};
  };

  // Starts the program and waits until it is ready; throws StateError with
  // what it printed when it ends or is not ready in time (it is stopped).
  explicit LocalServicesProcess(Options options);
  ~LocalServicesProcess();
  LocalServicesProcess(const LocalServicesProcess&) = delete;
  LocalServicesProcess& operator=(const LocalServicesProcess&) = delete;

  std::uint16_t appServerPort() const { return options_.firstPort; }
  std::uint16_t hostedAuthPort() const { return static_cast<std::uint16_t>(options_.firstPort + 1); }
  std::uint16_t keyAuthorityPort() const { return static_cast<std::uint16_t>(options_.firstPort + 2); }
  std::uint16_t drandRelayPort() const { return static_cast<std::uint16_t>(options_.firstPort + 3); }
  // "http://127.0.0.1:<port>" of each service.
  std::string appServerUrl() const { return urlOf(appServerPort()); }
  std::string hostedAuthUrl() const { return urlOf(hostedAuthPort()); }
  std::string keyAuthorityOrigin() const { return urlOf(keyAuthorityPort()); }
  std::string drandRelayUrl() const { return urlOf(drandRelayPort()); }

  // Every line it printed so far (reads what is pending first).
  const std::vector<LocalServicesLine>& lines();
  // The first line from line number `from` on that `matches`, turning the
  // event loop until it comes, the program ends or `timeout` passes.
  std::optional<LocalServicesLine> waitForLine(const std::function<bool(const LocalServicesLine&)>& matches,
                                               std::size_t from = 0,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The e-mail code printed for the user from line `from` on (the newest
  // one once the first has come).
  std::optional<std::string> waitForEmailCode(const std::string& userId, std::size_t from = 0,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The first TOTP code printed for the factor from line `from` on (its
  // enrolment's code, then one every 30 s).
  std::optional<std::string> waitForTotpCode(const std::string& factorId, std::size_t from = 0,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(40));

  // Writes one command line (without its end) to the program's standard
  // input and waits for its acknowledgement, the next line from the program
  // that starts with "scripted: ". False when the program refuses it (a new
  // line on its error output), ends, or `timeout` passes first.
  bool command(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  bool running() const { return process_ && process_->state() != QProcess::NotRunning; }
  qint64 processId() const { return process_ ? process_->processId() : 0; }
  // What it wrote to its error output so far.
  std::string errorOutput();
  // Stops it (SIGTERM, then SIGKILL after 5 s). Whether it ended by itself
  // on SIGTERM with exit code 0; false when it was not running.
  bool stop();

 private:
  static std::string urlOf(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }
  void readPending();
  bool portsAnswer() const;

  // First in, last out: the ports stay this test's until the program is gone.
  TestPortLock ports_;
  Options options_;
  std::unique_ptr<QProcess> process_;
  QByteArray pending_;
  QByteArray errors_;
  std::vector<LocalServicesLine> lines_;
};

}  // namespace zelvane::test
