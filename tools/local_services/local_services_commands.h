// The commands zelvane-local-services reads from its standard input when it
// is started with --commands-on-stdin: a test that runs it as a child process
// scripts the answers of its fakes with them, one command a line.
//
//   fail-next package-store <count> <status> <error>
//       The next <count> package stores (POST /v1/users/{user}/encrypted-packages)
//       answer <status> with {"error":"<error>"} instead of storing, after
//       the session and proof checks. <count> is a whole number from 1 to
//       1000, <status> one from 400 to 599, <error> the rest of the line (not
//       empty). The words are separated by one space each.
//
//   recovery-grace <email>
//       The newest requested recovery of the account <email> (one word, with
//       an "@") reaches its grace period: the claim link is printed
//       ("recovery claim link for <email>: <url>"). Refused when the account
//       has no recovery with a request receipt.
//
//   network <open|silent|refused>
//       Every service's port plays the network: silent drops what is sent and
//       answers nothing (the client waits for its timeout), refused closes
//       the ports and resets their connections, open lets bytes pass again
//       (and resets the connections held while the network was cut). The
//       services keep their state across.
//
// An accepted command is answered with one line on the output, starting with
// "scripted: " ("scripted: the next 1 package store answers 422
// invalid_request"); a refused one with one line on the error output, and it
// changes nothing.
#pragma once

#include <QObject>

#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "tools/local_services/local_services_port_relay.h"

class QSocketNotifier;

namespace zelvane {

class LocalServices;

// "fail-next package-store <count> <status> <error>".
struct LocalServicesFailNextStore {
  int count = 0;
  int status = 0;
  std::string error;

  bool operator==(const LocalServicesFailNextStore&) const = default;
};

// "retain-for-release <id>" (retained) or "end-retention <id>" (not).
struct LocalServicesRetention {
  std::string beneficiaryId;
  bool retained = true;

  bool operator==(const LocalServicesRetention&) const = default;
};

// "recovery-grace <email>".
struct LocalServicesRecoveryGrace {
  std::string email;

  bool operator==(const LocalServicesRecoveryGrace&) const = default;
};

// "network <open|silent|refused>".
struct LocalServicesNetwork {
  LocalServicesPortRelay::Network network = LocalServicesPortRelay::Network::open;

  bool operator==(const LocalServicesNetwork&) const = default;
};

using LocalServicesCommand = std::variant<LocalServicesFailNextStore, LocalServicesRetention,
                                          LocalServicesRecoveryGrace, LocalServicesNetwork, std::string>;

// The command of a line, or why it is refused (a text without the line).
LocalServicesCommand parseLocalServicesCommand(std::string_view line);

// What running one line did: the acknowledgement, or the refusal.
struct LocalServicesCommandOutcome {
  bool accepted = false;
  std::string text;
};

// Parses the line and, when it is a command, applies it to the services.
LocalServicesCommandOutcome runLocalServicesCommand(LocalServices& services, std::string_view line);

// Reads lines from a file descriptor (the program's standard input) as they
// come, from the event loop: the descriptor is made non-blocking and read
// whenever it is readable; each line ending in '\n' goes to `onLine` without
// its end. At the end of the input (or a read error) it stops reading; a last
// line without its end is dropped. The descriptor's flags are restored when
// this object goes; the descriptor itself stays open.
class LocalServicesCommandInput final : public QObject {
 public:
  // Throws std::runtime_error when the descriptor is not open.
  LocalServicesCommandInput(int fd, std::function<void(std::string_view line)> onLine, QObject* parent = nullptr);
  ~LocalServicesCommandInput() override;

  // Whether the input has ended.
  bool ended() const { return ended_; }

 private:
  void readAvailable();

  int fd_;
  int originalFlags_;
  std::function<void(std::string_view)> onLine_;
  QSocketNotifier* notifier_ = nullptr;
  std::string pending_;
  bool ended_ = false;
};

}  // namespace zelvane
