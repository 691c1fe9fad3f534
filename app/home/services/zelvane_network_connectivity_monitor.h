// Whether the app's server can be reached: the probing monitor resolves the
// API server's host name every 30 s and on demand, each lookup limited to
// 60 s; the fixed monitor always reports online (for tests and headless runs).
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/async/scheduler.h"
#include "app/core/async/shared_task.h"

namespace zelvane {

enum class ZelvaneNetworkStatus { online, offline };

class ZelvaneNetworkConnectivityMonitor : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  virtual ZelvaneNetworkStatus currentStatus() const = 0;
  // Probes now; a caller that comes while a check runs joins it.
  virtual QCoro::Task<ZelvaneNetworkStatus> checkNow() = 0;
  // Stops probing; no change is signalled afterwards.
  virtual void dispose() = 0;

 signals:
  // Once each time the status changes (only later changes, no replay).
  void statusChanged(zelvane::ZelvaneNetworkStatus status);
};

class FixedZelvaneNetworkConnectivityMonitor final : public ZelvaneNetworkConnectivityMonitor {
  Q_OBJECT

 public:
  explicit FixedZelvaneNetworkConnectivityMonitor(ZelvaneNetworkStatus status = ZelvaneNetworkStatus::online)
      : status_(status) {}
  ZelvaneNetworkStatus currentStatus() const override { return status_; }
  QCoro::Task<ZelvaneNetworkStatus> checkNow() override;
  void dispose() override {}

 private:
  ZelvaneNetworkStatus status_;
};

// The system's name resolution, one lookup at a time per id.
class HostNameResolver {
 public:
  struct Result {
    bool succeeded = false;                 // false: no network, name not found, ...
    std::vector<QHostAddress> addresses{};  // when it succeeded; may be empty
  };
  using Done = std::function<void(Result)>;

  virtual ~HostNameResolver() = default;
  // Starts a lookup; `done` runs once from the event loop unless the lookup
  // is aborted first. Answers the lookup's id.
  virtual int start(const QString& hostName, Done done) = 0;
  // Drops the lookup: its `done` never runs.
  virtual void abort(int id) = 0;
};

// QHostInfo::lookupHost on the UI thread.
class SystemHostNameResolver final : public QObject, public HostNameResolver {
  Q_OBJECT

 public:
  int start(const QString& hostName, Done done) override;
  void abort(int id) override;

 private:
  std::map<int, QPointer<QObject>> receivers_;
};

class IoZelvaneNetworkConnectivityMonitor final : public ZelvaneNetworkConnectivityMonitor {
  Q_OBJECT

 public:
  static constexpr Duration kProbePeriod = std::chrono::seconds(30);
  static constexpr Duration kLookupLimit = std::chrono::seconds(60);

  // Starts the 30 s timer and a first check at once. Resolver and scheduler
  // must outlive the monitor.
  IoZelvaneNetworkConnectivityMonitor(QString hostName, HostNameResolver& resolver, Scheduler& scheduler,
                                      QObject* parent = nullptr);
  ~IoZelvaneNetworkConnectivityMonitor() override;

  ZelvaneNetworkStatus currentStatus() const override { return status_; }
  QCoro::Task<ZelvaneNetworkStatus> checkNow() override;
  void dispose() override;

 private:
  void scheduleTick();
  QCoro::Task<void> tick();
  QCoro::Task<ZelvaneNetworkStatus> runCheck();
  QCoro::Task<ZelvaneNetworkStatus> probe();

  QString hostName_;
  HostNameResolver& resolver_;
  Scheduler& scheduler_;
  ZelvaneNetworkStatus status_ = ZelvaneNetworkStatus::online;
  ScheduledCall timer_;
  SharedTask<ZelvaneNetworkStatus> inFlight_;
  std::optional<int> lookupId_;
  bool disposed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zelvane
