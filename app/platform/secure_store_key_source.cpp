#include "app/platform/secure_store_key_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <coroutine>
#include <cstdlib>
#include <cstring>

#include <qt6keychain/keychain.h>
#include <QCoreApplication>
#include <QMetaObject>
#include <QtGlobal>

#include "app/core/async/scheduler.h"
#include "app/core/crypto/secure_memory.h"
#include "app/platform/secure_store.h"

namespace zelvane {

namespace {

using Reason = SecureStorageUnavailableException::Reason;

// The outcome of one QtKeychain job, shared by the job's finished signal, the
// time limit and the awaiting coroutine (either of the first two may come
// after the other, or after the coroutine is gone).
struct KeychainJobOutcome {
  bool finished = false;
  bool timedOut = false;
  QKeychain::Error error = QKeychain::NoError;
  QString errorString;
  QByteArray data;
  std::coroutine_handle<> waiter;

  // Wipes the key bytes once this is their only holder (QtKeychain's own copy
  // lives in the job until the job deletes itself and is beyond reach).
  ~KeychainJobOutcome() {
    if (!data.isDetached()) return;
    std::memset(data.data(), 0, static_cast<std::size_t>(data.size()));
  }

  void wake() {
    if (!waiter) return;
    auto resumed = waiter;
    waiter = {};
    resumed.resume();
  }
};

// Built by a constructor, not by braces: g++ 12 destroys a brace-initialised
// temporary inside a co_await expression twice.
struct KeychainJobAwaiter {
  explicit KeychainJobAwaiter(std::shared_ptr<KeychainJobOutcome> awaited) : outcome(std::move(awaited)) {}
  std::shared_ptr<KeychainJobOutcome> outcome;
  bool await_ready() const noexcept { return outcome->finished || outcome->timedOut; }
  void await_suspend(std::coroutine_handle<> waiter) noexcept { outcome->waiter = waiter; }
  void await_resume() const noexcept {}
};

// Starts `job` (which deletes itself when done) and completes when it has
// finished or `timeout` has passed, whichever is first.
QCoro::Task<std::shared_ptr<KeychainJobOutcome>> runKeychainJob(QKeychain::Job* job, Scheduler& scheduler,
                                                                Duration timeout, bool readsData) {
  auto outcome = std::make_shared<KeychainJobOutcome>();
  job->setAutoDelete(true);
  job->setInsecureFallback(false);
  // Connected before start(): a job without a backend may finish inside start().
  QObject::connect(job, &QKeychain::Job::finished, job, [outcome, readsData](QKeychain::Job* done) {
    if (outcome->timedOut) return;
    outcome->finished = true;
    outcome->error = done->error();
    outcome->errorString = done->errorString();
    if (readsData && outcome->error == QKeychain::NoError) {
      outcome->data = static_cast<QKeychain::ReadPasswordJob*>(done)->binaryData();
    }
    outcome->wake();
  });
  ScheduledCall limit = scheduler.callAfter(timeout, [outcome] {
    if (outcome->finished) return;
    outcome->timedOut = true;
    outcome->wake();
  });
  job->start();
  co_await KeychainJobAwaiter(outcome);
  limit.cancel();
  co_return outcome;
}

[[noreturn]] void throwKeychainFailure(const KeychainJobOutcome& outcome, const char* operation) {
  if (outcome.timedOut) {
    throw SecureStorageUnavailableException(Reason::keychainUnavailable,
                                            std::string("the keychain did not answer the ") + operation + " in time");
  }
  throw SecureStorageUnavailableException(Reason::keychainUnavailable,
                                          std::string("keychain ") + operation + " failed (" +
                                              std::to_string(static_cast<int>(outcome.error)) +
                                              "): " + outcome.errorString.toStdString());
}

}  // namespace

KeychainSecureStoreKeySource::KeychainSecureStoreKeySource(Scheduler& scheduler, QString entryName, Duration timeout)
    : scheduler_(scheduler), entryName_(std::move(entryName)), timeout_(timeout) {}

QCoro::Task<std::optional<Bytes>> KeychainSecureStoreKeySource::readMasterKey() {
  auto* job = new QKeychain::ReadPasswordJob(service);
  job->setKey(entryName_);
  auto outcome = co_await runKeychainJob(job, scheduler_, timeout_, /*readsData=*/true);
  if (outcome->finished && outcome->error == QKeychain::EntryNotFound) co_return std::nullopt;
  if (!outcome->finished || outcome->error != QKeychain::NoError) throwKeychainFailure(*outcome, "read");
  if (static_cast<std::size_t>(outcome->data.size()) != secureStoreMasterKeyLength) {
    throw SecureStorageUnavailableException(
        Reason::keychainUnavailable,
        "the keychain entry is not a " + std::to_string(secureStoreMasterKeyLength) + "-byte key");
  }
  Bytes key(outcome->data.begin(), outcome->data.end());
  co_return key;
}

QCoro::Task<void> KeychainSecureStoreKeySource::storeMasterKey(Bytes key) {
  auto* job = new QKeychain::WritePasswordJob(service);
  job->setKey(entryName_);
  // QtKeychain keeps its own copy until the job is deleted; only ours can be wiped.
  QByteArray data(reinterpret_cast<const char*>(key.data()), static_cast<qsizetype>(key.size()));
  wipeBytes(key);
  job->setBinaryData(data);
  data = QByteArray();
  auto outcome = co_await runKeychainJob(job, scheduler_, timeout_, /*readsData=*/false);
  if (!outcome->finished || outcome->error != QKeychain::NoError) throwKeychainFailure(*outcome, "write");
}

QCoro::Task<void> KeychainSecureStoreKeySource::deleteMasterKey() {
  auto* job = new QKeychain::DeletePasswordJob(service);
  job->setKey(entryName_);
  auto outcome = co_await runKeychainJob(job, scheduler_, timeout_, /*readsData=*/false);
  if (outcome->finished && outcome->error == QKeychain::EntryNotFound) co_return;
  if (!outcome->finished || outcome->error != QKeychain::NoError) throwKeychainFailure(*outcome, "delete");
}

// ---------------------------------------------------------------------------

KeyFileSecureStoreKeySource::KeyFileSecureStoreKeySource(std::filesystem::path file) : file_(std::move(file)) {}

void KeyFileSecureStoreKeySource::refuse(const std::string& why) {
  const std::string detail = "key file " + file_.string() + ": " + why;
  // Each store operation asks again: the same refusal is logged once.
  if (detail != lastRefusal_) {
    lastRefusal_ = detail;
    qWarning("Secure storage is unavailable: %s", detail.c_str());
  }
  throw SecureStorageUnavailableException(Reason::keyFileInvalid, detail);
}

QCoro::Task<std::optional<Bytes>> KeyFileSecureStoreKeySource::readMasterKey() {
  // O_NOFOLLOW and fstat on the opened file: the checks apply to what is read.
  const int fd = ::open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) refuse(std::string("cannot open: ") + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) refuse(std::string("cannot inspect: ") + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) refuse("not a regular file");
  if ((info.st_mode & 07777) != 0600) refuse("mode is not 0600");
  if (info.st_uid != ::geteuid()) refuse("not owned by the current user");
  if (info.st_size != static_cast<off_t>(secureStoreMasterKeyLength)) {
    refuse("does not hold exactly " + std::to_string(secureStoreMasterKeyLength) + " bytes");
  }
  // One byte more than a key, to see that the file really ends there.
  Bytes key(secureStoreMasterKeyLength + 1);
  std::size_t filled = 0;
  while (filled < key.size()) {
    ssize_t n = ::read(fd, key.data() + filled, key.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      wipeBytes(key);
      refuse(std::string("cannot read: ") + std::strerror(errno));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled != secureStoreMasterKeyLength) {
    wipeBytes(key);
    refuse("does not hold exactly " + std::to_string(secureStoreMasterKeyLength) + " bytes");
  }
  key.resize(secureStoreMasterKeyLength);
  lastRefusal_.clear();
  co_return key;
}

QCoro::Task<void> KeyFileSecureStoreKeySource::storeMasterKey(Bytes key) {
  wipeBytes(key);
  throw SecureStorageUnavailableException(Reason::keyFileInvalid,
                                          "key file " + file_.string() + ": a key file is never written");
  co_return;
}

std::unique_ptr<SecureStoreKeySource> makeSecureStoreKeySource(const std::optional<std::string>& keyFileSetting,
                                                               Scheduler& scheduler) {
  if (keyFileSetting && !keyFileSetting->empty()) {
    return std::make_unique<KeyFileSecureStoreKeySource>(*keyFileSetting);
  }
  return std::make_unique<KeychainSecureStoreKeySource>(scheduler);
}

std::unique_ptr<SecureStoreKeySource> makeSecureStoreKeySourceFromEnvironment(Scheduler& scheduler) {
  const char* value = std::getenv(secureStoreKeyFileSetting);
  return makeSecureStoreKeySource(value ? std::optional<std::string>(value) : std::nullopt, scheduler);
}

}  // namespace zelvane
