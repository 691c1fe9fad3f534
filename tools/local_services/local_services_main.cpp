// zelvane-local-services [--first-port N] [--receipt-key FILE]
// [--commands-on-stdin]: the local stand-in services of the development build
// on 127.0.0.1 (development tooling). The Key Authority signs receipts with
// the P-256 key of FILE (a PEM private key), by default
// development_receipt_key.pem beside this source, whose thumbprint the
// development build pins. With --commands-on-stdin it reads commands that
// script its fakes' answers from its standard input, one a line
// (local_services_commands.h: a test that runs it as a child process writes
// them); without it, its standard input is not read. Stops on SIGINT or
// SIGTERM; everything it held is lost.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include "tools/local_services/local_services.h"
#include "tools/local_services/local_services_commands.h"

namespace {

int quitPipe[2] = {-1, -1};

void onQuitSignal(int) {
  const char byte = 1;
  (void)!::write(quitPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t firstPort = zelvane::kLocalServicesFirstPort;
  std::string receiptKeyFile = ZELVANE_LOCAL_SERVICES_RECEIPT_KEY_FILE;
  bool commandsOnStdin = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--first-port" && i + 1 < argc) {
      const int value = std::atoi(argv[++i]);
      if (value < 1024 || value > 65532) {
        std::fputs("zelvane-local-services: --first-port takes a port from 1024 to 65532\n", stderr);
        return 2;
      }
      firstPort = static_cast<std::uint16_t>(value);
    } else if (argument == "--receipt-key" && i + 1 < argc) {
      receiptKeyFile = argv[++i];
    } else if (argument == "--commands-on-stdin") {
      commandsOnStdin = true;
    } else {
      std::fputs("usage: zelvane-local-services [--first-port N] [--receipt-key FILE] [--commands-on-stdin]\n", stderr);
      return 2;
    }
  }

  QCoreApplication application(argc, argv);
  if (::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    auto* notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [] { QCoreApplication::exit(0); });
    std::signal(SIGINT, &onQuitSignal);
    std::signal(SIGTERM, &onQuitSignal);
  }
  std::ifstream keyFile(receiptKeyFile);
  std::stringstream receiptKeyPem;
  receiptKeyPem << keyFile.rdbuf();
  if (!keyFile || receiptKeyPem.str().empty()) {
    std::fprintf(stderr, "zelvane-local-services: cannot read the receipt key %s\n", receiptKeyFile.c_str());
    return 1;
  }
  try {
    zelvane::LocalServices services(firstPort, stdout, receiptKeyPem.str());
    std::unique_ptr<zelvane::LocalServicesCommandInput> commands;
    if (commandsOnStdin) {
      const auto run = [&services](std::string_view line) {
        const zelvane::LocalServicesCommandOutcome outcome = zelvane::runLocalServicesCommand(services, line);
        if (outcome.accepted) {
          std::fprintf(stdout, "%s\n", outcome.text.c_str());
          std::fflush(stdout);
        } else {
          std::fprintf(stderr, "zelvane-local-services: command refused: %s\n", outcome.text.c_str());
          std::fflush(stderr);
        }
      };
      commands = std::make_unique<zelvane::LocalServicesCommandInput>(STDIN_FILENO, run);
    }
    return application.exec();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "zelvane-local-services: %s\n", failure.what());
    return 1;
  }
}
