#include "tools/local_services/local_services_commands.h"

#include <QSocketNotifier>

#include <cerrno>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "app/core/uuid.h"
#include "tools/local_services/local_services.h"

namespace zelvane {

namespace {

// The word of `line` up to the next space, and the rest after that space
// (none when the line has no space).
std::pair<std::string_view, std::string_view> nextWord(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return {line, std::string_view()};
  return {line.substr(0, space), line.substr(space + 1)};
}

// A whole number of one to four decimal digits from `low` to `high`, or -1.
int wholeNumber(std::string_view text, int low, int high) {
  if (text.empty() || text.size() > 4) return -1;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value >= low && value <= high ? value : -1;
}

}  // namespace

LocalServicesCommand parseLocalServicesCommand(std::string_view line) {
  const auto [command, afterCommand] = nextWord(line);
  if (command == "retain-for-release" || command == "end-retention") {
    if (!isCanonicalUuid(afterCommand)) return std::string("the beneficiary id is a canonical lower-case UUID");
    return LocalServicesRetention{std::string(afterCommand), command == "retain-for-release"};
  }
  if (command == "recovery-grace") {
    const bool oneWord = afterCommand.find(' ') == std::string_view::npos;
    const std::size_t at = afterCommand.find('@');
    if (!oneWord || at == std::string_view::npos || at == 0 || at + 1 == afterCommand.size()) {
      return std::string("the e-mail address is one word with an @");
    }
    return LocalServicesRecoveryGrace{std::string(afterCommand)};
  }
  if (command == "network") {
    if (afterCommand == "open") return LocalServicesNetwork{LocalServicesPortRelay::Network::open};
    if (afterCommand == "silent") return LocalServicesNetwork{LocalServicesPortRelay::Network::silent};
    if (afterCommand == "refused") return LocalServicesNetwork{LocalServicesPortRelay::Network::refused};
    if (afterCommand == "answers-lost") return LocalServicesNetwork{LocalServicesPortRelay::Network::answersLost};
    return std::string("the network is open, silent, refused or answers-lost");
  }
  if (command != "fail-next") {
    return std::string(
        "unknown command (the commands are fail-next, retain-for-release, end-retention, recovery-grace and "
        "network)");
  }
  const auto [kind, afterKind] = nextWord(afterCommand);
  if (kind != "package-store") return std::string("fail-next scripts package-store answers only");
  const auto [count, afterCount] = nextWord(afterKind);
  LocalServicesFailNextStore failNext;
  failNext.count = wholeNumber(count, 1, 1000);
  if (failNext.count < 0) return std::string("the count is a whole number from 1 to 1000");
  const auto [status, error] = nextWord(afterCount);
  failNext.status = wholeNumber(status, 400, 599);
  if (failNext.status < 0) return std::string("the status is a whole number from 400 to 599");
  if (error.empty()) return std::string("the error text is missing");
  failNext.error = std::string(error);
  return failNext;
}

LocalServicesCommandOutcome runLocalServicesCommand(LocalServices& services, std::string_view line) {
  const LocalServicesCommand parsed = parseLocalServicesCommand(line);
  if (const auto* refusal = std::get_if<std::string>(&parsed)) return {false, *refusal};
  if (const auto* retention = std::get_if<LocalServicesRetention>(&parsed)) {
    if (retention->retained) {
      services.ownerChanges().retainForRelease(retention->beneficiaryId);
      return {true, "scripted: beneficiary " + retention->beneficiaryId + " is retained for a release"};
    }
    services.ownerChanges().endRetention(retention->beneficiaryId);
    return {true, "scripted: beneficiary " + retention->beneficiaryId + " is no longer retained"};
  }
  if (const auto* grace = std::get_if<LocalServicesRecoveryGrace>(&parsed)) {
    const std::optional<std::string> intakeId = services.recovery().enterGrace(grace->email);
    if (!intakeId) return {false, "no requested recovery of " + grace->email + " to move into its grace period"};
    return {true, "scripted: the recovery of " + grace->email + " (intake " + *intakeId + ") is in its grace period"};
  }
  if (const auto* network = std::get_if<LocalServicesNetwork>(&parsed)) {
    services.setNetwork(network->network);
    static constexpr const char* kNames[] = {"open", "silent", "refused", "answers-lost"};
    return {true, std::string("scripted: the network is ") + kNames[static_cast<int>(network->network)]};
  }
  const LocalServicesFailNextStore& failNext = std::get<LocalServicesFailNextStore>(parsed);
  services.packages().failNext(FakeEncryptedPackageRoutes::Kind::store, failNext.count, failNext.status,
                               failNext.error);
  const bool one = failNext.count == 1;
  return {true, "scripted: the next " + std::to_string(failNext.count) +
                    (one ? " package store answers " : " package stores answer ") + std::to_string(failNext.status) +
                    " " + failNext.error};
}

LocalServicesCommandInput::LocalServicesCommandInput(int fd, std::function<void(std::string_view line)> onLine,
                                                     QObject* parent)
    : QObject(parent), fd_(fd), originalFlags_(::fcntl(fd, F_GETFL)), onLine_(std::move(onLine)) {
  if (originalFlags_ < 0 || ::fcntl(fd_, F_SETFL, originalFlags_ | O_NONBLOCK) < 0) {
    throw std::runtime_error("cannot read commands from descriptor " + std::to_string(fd));
  }
  notifier_ = new QSocketNotifier(static_cast<qintptr>(fd_), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { readAvailable(); });
}

LocalServicesCommandInput::~LocalServicesCommandInput() {
  notifier_->setEnabled(false);
  // The descriptor may be shared with the process that started this one (a
  // terminal): it gets its blocking reads back.
  ::fcntl(fd_, F_SETFL, originalFlags_);
}

void LocalServicesCommandInput::readAvailable() {
  char chunk[4096];
  while (true) {
    const ssize_t got = ::read(fd_, chunk, sizeof chunk);
    if (got > 0) {
      pending_.append(chunk, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The end of the input, or a read error: a readable descriptor at its
    // end stays readable, so the notifier must stop.
    ended_ = true;
    notifier_->setEnabled(false);
    break;
  }
  for (std::size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
    const std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    onLine_(line);
  }
  if (ended_) pending_.clear();
}

}  // namespace zelvane
