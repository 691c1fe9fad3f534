/*
 * Takes the process from its start to its exit code. Start-up runs under a lock held until the
 * window is open, and the decision made under it either ends the process after a hand-off or lets
 * Qt, the key storage and the host services be built in turn. The window's callbacks borrow locals
 * of `RunZelvane`, so the window is declared after them and goes first. The signal handler and the
 * event loop share one pipe, through which SIGINT and SIGTERM become an ordinary exit.
 */
#include "runner/zelvane_program.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QSocketNotifier>

#include <cstdio>

#include "app/core/secure_random.h"
#include "app/design/controls/zds_controls_style.h"
#include "runner/admission/logind_session_source.h"
#include "runner/channels/kyc_hand_off.h"
#include "runner/key_storage/file_key_storage.h"
#include "runner/key_storage/private_file.h"
#include "runner/key_storage/recipient_key_storage.h"
#include "runner/startup/host_log.h"
#include "runner/startup/linux_startup.h"
#include "runner/startup/runner_data_folder.h"
#include "runner/startup/scene_graph_backend.h"
#include "runner/startup/startup_rules.h"

namespace zelvane {

namespace {

// Global because a signal handler is given no context pointer. Index 0 is the read end, index 1
// the write end.
int quitSignalPipe[2] = {-1, -1};

// Calls nothing but `write`, which is async-signal-safe; logging and leaving the loop wait for the
// notifier. The pipe does not block, so a full one drops the byte, which costs nothing: the unread
// bytes already wake the loop.
void onQuitSignal(int) {
  const char byte = 1;
  (void)!::write(quitSignalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM end the event loop like a closed window does, so the
// channels, the hand-off socket and the engine are torn down in order.
void quitOnTerminationSignals(QObject* context) {
  // Without a pipe no handler is installed, and both signals keep the disposition they had.
  if (::pipe2(quitSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  // Owned by `context`, so it is deleted together with the application.
  auto* notifier = new QSocketNotifier(quitSignalPipe[0], QSocketNotifier::Read, context);
  QObject::connect(notifier, &QSocketNotifier::activated, context, [] {
    char byte;
    // Empties the pipe so that the notifier does not fire again for the same signals; the
    // non-blocking read ends the loop once nothing is left.
    while (::read(quitSignalPipe[0], &byte, 1) > 0) {
    }
    qCInfo(hostLog, "%lld termination signal", monotonicMilliseconds());
    QCoreApplication::exit(0);
  });
  struct sigaction action {};
  action.sa_handler = &onQuitSignal;
  sigemptyset(&action.sa_mask);
  // The time-lock library's runtime needs its signals on an alternate stack.
  action.sa_flags = SA_RESTART | SA_ONSTACK;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

// The window's hand-off socket, "<pid>.sock" in the executable's hand-off folder.
std::unique_ptr<KycReturnTarget> listenForHandOffs(const std::optional<std::filesystem::path>& runtimeFolder,
                                                   const std::string& executablePath,
                                                   std::function<bool(unsigned, unsigned long long, long long)> hook,
                                                   std::function<void()> bringToFront) {
  // The folder is derived from both values, so without either one there is no place for a socket.
  if (!runtimeFolder || executablePath.empty()) return nullptr;
  const std::filesystem::path folder = KycHandOffFolder(*runtimeFolder, executablePath);
  try {
    ensurePrivateFolder(folder);
  } catch (const std::exception& failure) {
    qWarning("The identity-verification hand-off folder is unavailable: %s", failure.what());
    return nullptr;
  }
  // The process id keeps the sockets of several instances apart in the one folder they share, for
  // example "4321.sock" beside "4377.sock".
  return std::make_unique<KycReturnListener>(folder / (std::to_string(::getpid()) + ".sock"),
                                             &KycReturnListener::IsSameProgramPeer, std::move(hook),
                                             std::move(bringToFront));
}

}  // namespace

int RunZelvane(int argc, char** argv, const AppEntryPoint& appEntryPoint,
               std::function<std::unique_ptr<AdmissionSessionSource>()> admissionSession) {
  std::vector<std::string> arguments = LaunchArguments(argc, argv);
  const std::string executablePath = ExecutablePath();
  const std::u16string hashedPath = Utf8ToUtf16(executablePath).value_or(std::u16string());
  const std::optional<std::filesystem::path> runtimeFolder = RuntimeFolder();

  // Taken before the decision below, so that a later start decides once this one can receive a
  // return. Not owning the lock is logged and start-up goes on.
  StartupLock lock(runtimeFolder, StartupLockName(hashedPath));
  qCInfo(hostLog, "%lld start-up lock %s", monotonicMilliseconds(), lock.owned() ? "taken" : "not owned");

  DesktopEntrySchemeRegistry registry(ApplicationsFolder(EnvironmentValue("XDG_DATA_HOME"), EnvironmentValue("HOME")));
  StartupPlatform platform{
      [] { return std::string(); },
      [&] { return HandOffKycReturn(runtimeFolder, executablePath); },
      [] { return false; },
      [&] { return RegisterKycUrlScheme(executablePath, kycUrlScheme, registry); },
      [](const std::string& text) { std::fputs(text.c_str(), stderr); },
  };
  StartupDecision decision = DecideStartup(std::move(arguments), platform);
  // Leaves before the application object exists, so a hand-off needs no connection to a display.
  if (decision.handedOff) {
    qCInfo(hostLog, "%lld return handed off", monotonicMilliseconds());
    return 0;
  }

  // Qt is given no launch argument of its own: the arguments belong to the app.
  int qtArgc = 1;
  // Qt keeps referring to the count and the array while the application lives, so both are locals
  // declared before it. The literal serves a process started with an empty argument list.
  char* qtArgv[] = {argc > 0 ? argv[0] : const_cast<char*>("Zelvane"), nullptr};
  QGuiApplication application(qtArgc, qtArgv);
  // Qt's own rule is switched off because quitting is left to the window, which is told to do so
  // only after it has opened.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  // Comes after the application object, since a socket notifier works through its thread's event
  // dispatcher.
  quitOnTerminationSignals(&application);
  // Qt Quick fixes its backend with the first window, so the choice has to stand before
  // `EngineWindow`.
  ApplySceneGraphBackend(ChooseSceneGraphBackend(
      EnvironmentValue, [] { return GpuDevicePresent(); }, ProbeOpenGlRenderer));
  // The toolkit's controls (and the tooltips, menus and popups it makes by
  // itself) are drawn in the design system's style, chosen before any view loads.
  ZdsControlsStyle::select();

  // From here on each object is built on earlier ones, and destruction runs in reverse order.
  // Moving a declaration below `window` would leave the window using something already destroyed.
  SystemSecureRandom random;
  const std::filesystem::path dataFolder =
      RunnerDataFolder(EnvironmentValue("XDG_DATA_HOME"), EnvironmentValue("HOME")).value_or(std::filesystem::path());
  FileDataProtection dataProtection(DataProtectionMasterKeyFile(dataFolder), random);
  FileKeyStorage keyStorage(RecipientKeyStorageFolder(dataFolder), dataProtection, random);
  OpenSslKeyChannelCrypto crypto;
  RecipientKeyStorage recipientKeys(keyStorage, crypto);
  UnavailableStoreService store;
  HostServices services{
      dataProtection, recipientKeys, crypto, store,
      [&](std::function<bool(unsigned, unsigned long long, long long)> hook, std::function<void()> bringToFront) {
        return listenForHandOffs(runtimeFolder, executablePath, std::move(hook), std::move(bringToFront));
      }};
  // An empty function counts as none given, and logind then supplies the session source.
  services.admissionSession = admissionSession ? std::move(admissionSession) : [] {
    return std::unique_ptr<AdmissionSessionSource>(std::make_unique<LogindSessionSource>());
  };

  EngineWindow window(EngineProject{AppEntryUrl(), appEntryPoint, std::move(decision.entryArguments)},
                      std::move(services));
  if (!window.OpenWindow(QString::fromUtf8(hostWindowTitle), QPoint(hostWindowX, hostWindowY),
                         QSize(hostWindowWidth, hostWindowHeight))) {
    return 1;
  }
  window.SetQuitWhenClosed(true);
  qCInfo(hostLog, "%lld start-up lock released", monotonicMilliseconds());
  // Released before `exec`, which returns only when the program quits; other starts would
  // otherwise wait for this whole run.
  lock.Release();
  // The loop's own exit code is not passed on: a closed window and a termination signal both
  // answer 0.
  application.exec();
  qCInfo(hostLog, "%lld event loop ended", monotonicMilliseconds());
  return 0;
}

}  // namespace zelvane
