/*
 * Provides the start-up's services on Linux: environment and executable lookups, a private runtime
 * folder, a lock between starting processes, and a URL-scheme handler written as a desktop entry.
 * The folder from RuntimeFolder is where StartupLock puts its file; without one the lock is simply
 * not owned. DesktopEntrySchemeRegistry takes registry-style writes one at a time, keeps the
 * scheme, the name and the protocol mark, and writes the file when the command arrives. Missing
 * folders and failed writes are reported through return values.
 */
#include "runner/startup/linux_startup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "runner/key_storage/private_file.h"

namespace zelvane {

namespace {

// Ends the registry key that holds a scheme's launch command; what stands before it is the scheme.
constexpr char commandSuffix[] = "\\shell\\open\\command";

// A desktop entry's Exec argument: quoted, with the characters the quoting
// rules reserve escaped, then escaped once more for the entry's string value.
std::string execArgument(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    // A single "%" starts a field code in an Exec line, so a literal one is doubled.
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  // For a path with "$", the first pass gives "\$" and this one "\\$". A backslash in the path
  // becomes two and then four.
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

bool hasControlCharacter(const std::string& text) {
  // Taken as unsigned, so that the bytes of UTF-8 text from 0x80 up are not negative and mistaken
  // for control characters.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // Copied at once, because a later change of the environment may invalidate the pointer.
  return std::string(value);
}

std::string ExecutablePath() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

std::optional<std::filesystem::path> RuntimeFolder() {
  // XDG_RUNTIME_DIR, or Qt's private stand-in for it when it is not set.
  const std::string base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString();
  if (base.empty() || base.front() != '/') return std::nullopt;
  std::filesystem::path folder = std::filesystem::path(base) / "zelvane";
  try {
    ensurePrivateFolder(folder);
  } catch (const std::exception& failure) {
    qWarning("The runtime folder is unavailable: %s", failure.what());
    return std::nullopt;
  }
  return folder;
}

StartupLock::StartupLock(const std::optional<std::filesystem::path>& runtimeFolder, const std::string& lockName,
                         int waitMilliseconds) {
  if (!runtimeFolder) return;
  const std::filesystem::path file = *runtimeFolder / (lockName + ".lock");
  // O_CLOEXEC keeps the descriptor out of programs started from here, which would otherwise hold
  // the lock on after this process ended. O_NOFOLLOW makes the open fail when the file's name is a
  // symbolic link.
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
  for (;;) {
    // Asks without blocking, since a blocking flock could not observe the deadline.
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      owned_ = true;
      return;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return;
    // Looked at only after an attempt, so a wait of 0 still tries once.
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

StartupLock::~StartupLock() {
  Release();
  if (fd_ >= 0) ::close(fd_);
}

void StartupLock::Release() {
  if (!owned_) return;
  ::flock(fd_, LOCK_UN);
  // Makes a second Release do nothing, as when the destructor follows an explicit one.
  owned_ = false;
}

std::optional<std::filesystem::path> ApplicationsFolder(const std::optional<std::string>& xdgDataHome,
                                                        const std::optional<std::string>& home) {
  // A relative or empty value counts as not set and falls through to HOME. The emptiness test must
  // come before front().
  if (xdgDataHome && !xdgDataHome->empty() && xdgDataHome->front() == '/') {
    return std::filesystem::path(*xdgDataHome) / "applications";
  }
  if (home && !home->empty() && home->front() == '/') {
    return std::filesystem::path(*home) / ".local" / "share" / "applications";
  }
  return std::nullopt;
}

std::string DesktopEntryText(const std::string& scheme, const std::string& name, const std::string& executablePath) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         name +
         "\n"
         "Exec=" +
         execArgument(executablePath) +
         " %u\n"
         "MimeType=x-scheme-handler/" +
         scheme +
         ";\n"
         "NoDisplay=true\n"
         "Terminal=false\n";
}

DesktopEntrySchemeRegistry::DesktopEntrySchemeRegistry(std::optional<std::filesystem::path> applicationsFolder)
    : folder_(std::move(applicationsFolder)) {}

std::optional<std::filesystem::path> DesktopEntrySchemeRegistry::entryFile() const {
  if (!folder_) return std::nullopt;
  return *folder_ / "zelvane.desktop";
}

bool DesktopEntrySchemeRegistry::WriteRegistryString(const SchemeRegistryValue& value) {
  constexpr std::string_view classes = "Software\\Classes\\";
  // A control character is refused in any value, as a line feed in the name would start a new line
  // of the entry.
  if (!folder_ || hasControlCharacter(value.data) || value.keyPath.rfind(classes, 0) != 0) return false;
  std::string key = value.keyPath.substr(classes.size());
  const std::string_view suffix = commandSuffix;
  // Strictly longer, so that a scheme is left once the suffix is cut off.
  if (key.size() > suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0) {
    key.resize(key.size() - suffix.size());
    // The command is accepted only after the name and the protocol mark of the same scheme, as the
    // entry needs them all.
    if (key != scheme_ || value.valueName || !name_ || !urlProtocol_) return false;
    // The command is the quoted path followed by the quoted first argument.
    constexpr std::string_view argument = "\" \"%1\"";
    const std::string& command = value.data;
    if (command.size() < 2 + argument.size() || command.front() != '"' ||
        command.compare(command.size() - argument.size(), argument.size(), argument) != 0) {
      return false;
    }
    // For "/a" "%1", nine characters in all, the opening quote and the six of the ending are taken
    // off, which leaves the two of /a.
    const std::string path = command.substr(1, command.size() - 1 - argument.size());
    const std::string text = DesktopEntryText(scheme_, *name_, path);
    const std::filesystem::path file = *entryFile();
    QFile existing(QString::fromStdString(file.string()));
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == QByteArray::fromStdString(text)) {
      wroteEntry_ = false;
      return true;
    }
    existing.close();
    std::error_code error;
    std::filesystem::create_directories(*folder_, error);
    if (error) return false;
    // QSaveFile writes to a temporary file and puts it in place on commit, so a return before that
    // leaves the old entry untouched.
    QSaveFile out(QString::fromStdString(file.string()));
    if (!out.open(QIODevice::WriteOnly)) return false;
    const QByteArray bytes = QByteArray::fromStdString(text);
    if (out.write(bytes) != bytes.size() || !out.commit()) return false;
    wroteEntry_ = true;
    return true;
  }
  // A remaining backslash means a subkey other than the command, for which the entry has no place.
  if (key.empty() || key.find('\\') != std::string::npos) return false;
  if (!value.valueName) {
    scheme_ = key;
    name_ = value.data;
    // A newly named scheme has to bring its own protocol value before its command is accepted.
    urlProtocol_ = false;
    return true;
  }
  if (*value.valueName == "URL Protocol" && key == scheme_ && name_ && value.data.empty()) {
    urlProtocol_ = true;
    return true;
  }
  return false;
}

}  // namespace zelvane
