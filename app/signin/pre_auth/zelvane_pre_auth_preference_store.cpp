/*
 * Keeps a seen flag and a list of page visits as two separate entries of a preferences store. The
 * list is one JSON array text. An append reads that whole text, adds the event, trims from the
 * front and writes the whole text back, so reading and appending follow the same rules in
 * storedEvents. A failure thrown while reading therefore comes before any write and leaves the
 * stored text untouched.
 */
#include "app/signin/pre_auth/zelvane_pre_auth_preference_store.h"

#include <algorithm>
#include <optional>

#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/platform/preferences_store.h"

namespace zelvane {
namespace {

const std::string kEventMessage = "Invalid pre-auth dwell event.";

UtcInstant requireTime(const Json& object, std::string_view key) {
  const std::string text = requireString(object, key, kEventMessage);
  const std::optional<UtcInstant> instant = parseIso8601(text, Iso8601ReadOptions{.allowLocalTime = true});
  if (!instant) throw FormatException(kEventMessage);
  return *instant;
}

bool isBlank(const std::string& text) {
  // The range from tab to carriage return also takes in line feed, vertical tab and form feed. An
  // empty text counts as blank, because all_of over no characters is true.
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

}  // namespace

Duration ZelvanePreAuthDwellEvent::duration() const {
  const Duration difference = endedAtUtc - startedAtUtc;
  return difference < Duration::zero() ? Duration::zero() : difference;
}

Json ZelvanePreAuthDwellEvent::toJson() const {
  Json object = Json::object();
  object["started_at_utc"] = formatIso8601Utc(startedAtUtc);
  object["ended_at_utc"] = formatIso8601Utc(endedAtUtc);
  // Counted from the clamped duration(), so an end 90 seconds before the start writes 0 and not
  // -90.
  object["duration_seconds"] = std::chrono::duration_cast<std::chrono::seconds>(duration()).count();
  object["entry_route"] = entryRoute;
  object["outcome"] = outcome;
  return object;
}

ZelvanePreAuthDwellEvent ZelvanePreAuthDwellEvent::fromJson(const Json& object) {
  requireObject(object, kEventMessage);
  ZelvanePreAuthDwellEvent event;
  event.startedAtUtc = requireTime(object, "started_at_utc");
  event.endedAtUtc = requireTime(object, "ended_at_utc");
  event.entryRoute = requireString(object, "entry_route", kEventMessage);
  event.outcome = requireString(object, "outcome", kEventMessage);
  return event;
}

SharedPreferencesZelvanePreAuthPreferenceStore::SharedPreferencesZelvanePreAuthPreferenceStore(
    PreferencesStore& preferences)
    : preferences_(preferences) {}

QCoro::Task<bool> SharedPreferencesZelvanePreAuthPreferenceStore::readSeenPrequel() {
  co_return preferences_.getBool(std::string(kPreAuthSeenPrequelKey)).value_or(false);
}

QCoro::Task<void> SharedPreferencesZelvanePreAuthPreferenceStore::saveSeenPrequel() {
  if (!preferences_.setBool(std::string(kPreAuthSeenPrequelKey), true)) {
    throw StateError("Pre-auth seen flag was not persisted.");
  }
  // With no co_await in the body, this co_return is what makes the function a coroutine. The throw
  // above then ends up in the task and comes out where the caller awaits it.
  co_return;
}

std::vector<ZelvanePreAuthDwellEvent> SharedPreferencesZelvanePreAuthPreferenceStore::storedEvents() const {
  const std::optional<std::string> text = preferences_.getString(std::string(kPreAuthDwellEventsKey));
  if (!text || isBlank(*text)) return {};
  const Json decoded = parseJson(*text, "Invalid pre-auth dwell events.");
  if (!decoded.is_array()) return {};
  std::vector<ZelvanePreAuthDwellEvent> events;
  for (const Json& element : decoded) {
    // An element skipped here also disappears from the store at the next append, which writes back
    // just what was read.
    if (element.is_object()) events.push_back(ZelvanePreAuthDwellEvent::fromJson(element));
  }
  return events;
}

QCoro::Task<std::vector<ZelvanePreAuthDwellEvent>> SharedPreferencesZelvanePreAuthPreferenceStore::readDwellEvents() {
  co_return storedEvents();
}

QCoro::Task<void> SharedPreferencesZelvanePreAuthPreferenceStore::appendDwellEvent(ZelvanePreAuthDwellEvent event) {
  std::vector<ZelvanePreAuthDwellEvent> events = storedEvents();
  events.push_back(std::move(event));
  // With 50 stored, the new event makes 51 and the first is erased. A stored list of 70 makes 71
  // and loses 21 at once. The order is that of appending, not of the times.
  if (events.size() > kPreAuthDwellEventLimit) {
    events.erase(events.begin(), events.end() - static_cast<std::ptrdiff_t>(kPreAuthDwellEventLimit));
  }
  Json array = Json::array();
  for (const ZelvanePreAuthDwellEvent& each : events) array.push_back(each.toJson());
  if (!preferences_.setString(std::string(kPreAuthDwellEventsKey), writeJson(array))) {
    throw StateError("Pre-auth dwell events were not persisted.");
  }
  co_return;
}

}  // namespace zelvane
