// What the two pages before an account remember on this installation: whether
// the person has left them by a choice (then they are not shown again), and
// a short local record of the time spent on them, kept and never sent.
#pragma once

#include <QCoroTask>

#include <string>
#include <string_view>
#include <vector>

#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

class PreferencesStore;

inline constexpr std::string_view kPreAuthSeenPrequelKey = "zelvane.seen_prequel";
inline constexpr std::string_view kPreAuthDwellEventsKey = "zelvane.pre_auth_dwell_events.v1";
// The most dwell events kept; older ones are dropped first.
inline constexpr std::size_t kPreAuthDwellEventLimit = 50;

// One visit of the pages: when it began and ended, the route it entered
// through and how it ended ("login" or "register").
struct ZelvanePreAuthDwellEvent {
  UtcInstant startedAtUtc{};
  UtcInstant endedAtUtc{};
  std::string entryRoute{};
  std::string outcome{};

  // The end minus the start, zero when the end lies before the start.
  Duration duration() const;

  // {"started_at_utc","ended_at_utc","duration_seconds","entry_route","outcome"} in this order;
  // the seconds are whole (fraction dropped).
  Json toJson() const;
  // Requires the four texts (the seconds are not read); the times are ISO-8601,
  // a time without zone read as local time. FormatException otherwise.
  static ZelvanePreAuthDwellEvent fromJson(const Json& object);

  bool operator==(const ZelvanePreAuthDwellEvent&) const = default;
};

class ZelvanePreAuthPreferenceStore {
 public:
  virtual ~ZelvanePreAuthPreferenceStore() = default;
  // False when the flag was never stored.
  virtual QCoro::Task<bool> readSeenPrequel() = 0;
  // Stores true; nothing ever sets it back.
  virtual QCoro::Task<void> saveSeenPrequel() = 0;
  virtual QCoro::Task<void> appendDwellEvent(ZelvanePreAuthDwellEvent event) = 0;
  virtual QCoro::Task<std::vector<ZelvanePreAuthDwellEvent>> readDwellEvents() = 0;
};

// Over the installation's preferences store (not per user).
// readDwellEvents: a missing or blank text, or JSON that is not an array,
// reads as no events; of an array only the object elements count. A text
// that is not JSON, or an object without its four texts, fails the read, and
// the append with it: a damaged record stays as it is. A write the store
// refuses fails with a StateError. UI thread only.
class SharedPreferencesZelvanePreAuthPreferenceStore final : public ZelvanePreAuthPreferenceStore {
 public:
  // The store must outlive this object.
  explicit SharedPreferencesZelvanePreAuthPreferenceStore(PreferencesStore& preferences);

  QCoro::Task<bool> readSeenPrequel() override;
  QCoro::Task<void> saveSeenPrequel() override;
  QCoro::Task<void> appendDwellEvent(ZelvanePreAuthDwellEvent event) override;
  QCoro::Task<std::vector<ZelvanePreAuthDwellEvent>> readDwellEvents() override;

 private:
  std::vector<ZelvanePreAuthDwellEvent> storedEvents() const;

  PreferencesStore& preferences_;
};

}  // namespace zelvane
