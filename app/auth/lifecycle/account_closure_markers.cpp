/*
 * Stores each closure key it hands out as a JSON record in the preferences and later asks the
 * server about it by fingerprint. A write counts only after a reload and a matching read-back;
 * otherwise the marker waits in pending_, at most one per account, and the reading methods merge
 * it with the stored records. The coroutines that take a user id normalize it first, because
 * record names and pending_ are keyed by the normalized form. Merging goes through a map sorted by
 * record name, which puts the older marker form before the receipts.
 */
#include "app/auth/lifecycle/account_closure_markers.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "app/api/client/zelvane_api_text.h"
#include "app/core/ascii_text.h"
#include "app/core/async/when_all.h"
#include "app/core/async/with_timeout.h"
#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/core/uuid.h"

namespace zelvane {

namespace {

// 43 base64url characters: a marker's key and record id.
bool isMarkerToken(std::string_view text) { return ascii::isRunOf(text, 43, 43, ascii::isBase64Url); }

// Only A to Z are lowered, without regard to the locale, so one account leads to the same record
// names on every device setting.
std::string normalizeUserId(const std::string& userId) {
  std::string normalized = trimZelvaneText(userId);
  std::transform(normalized.begin(), normalized.end(), normalized.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
  return normalized;
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Leaves told out on purpose: a record that markTold has rewritten since is still the same send.
bool sameSend(const AccountClosureMarker& a, const AccountClosureMarker& b) {
  return a.key == b.key && a.recordId == b.recordId && a.lastSentAtMs == b.lastSentAtMs;
}

}  // namespace

AccountClosureMarkers::AccountClosureMarkers(ZelvaneClosureReceiptRecordedQuery query, PreferencesStore& preferences,
                                             const Clock& clock, SecureRandom& random, Scheduler& scheduler)
    : query_(std::move(query)), preferences_(preferences), clock_(clock), random_(random), scheduler_(scheduler) {}

// For a 36-character user id the hashed text is 43 + 1 + 36 = 80 bytes. The record id is not part
// of it, so all receipts that share a key share one fingerprint.
std::string AccountClosureMarkers::fingerprintOf(const AccountClosureMarker& marker) {
  const std::string input = marker.key + ":" + marker.userId;
  return base64UrlEncodeUnpadded(sha256(ByteView(reinterpret_cast<const std::uint8_t*>(input.data()), input.size())));
}

// With a record id an account can have many records; without one the name depends on the user id
// alone, so the older form has room for a single record per account.
std::string AccountClosureMarkers::recordNameOf(const AccountClosureMarker& marker) {
  if (marker.recordId) return std::string(receiptPrefix) + marker.userId + "." + *marker.recordId;
  return std::string(markerPrefix) + marker.userId;
}

std::string AccountClosureMarkers::encodeRecord(const AccountClosureMarker& marker) {
  Json record = Json::object();
  if (marker.recordId) record["record_id"] = *marker.recordId;
  record["key"] = marker.key;
  record["last_sent_at_ms"] = marker.lastSentAtMs;
  record["told"] = marker.told;
  return writeJson(record);
}

std::optional<AccountClosureMarker> AccountClosureMarkers::decodeRecord(const std::string& name,
                                                                        const PreferenceValue& value) {
  std::string rest;
  if (startsWith(name, receiptPrefix)) {
    rest = name.substr(std::string(receiptPrefix).size());
  } else if (startsWith(name, markerPrefix)) {
    rest = name.substr(std::string(markerPrefix).size());
  } else {
    return std::nullopt;
  }
  // A marker name has no dot after the prefix, so find gives npos and substr takes the whole rest.
  // Anything odd behind the first dot is caught by the name comparison at the end.
  const std::string userId = rest.substr(0, rest.find('.'));
  if (!isCanonicalUuid(userId)) return std::nullopt;
  const auto* text = std::get_if<std::string>(&value);
  if (!text) return std::nullopt;
  Json record;
  try {
    record = parseJsonObject(*text, "Closure marker is not a JSON object.");
  } catch (const FormatException&) {
    return std::nullopt;
  }
  AccountClosureMarker marker;
  marker.userId = userId;
  if (const auto it = record.find("record_id"); it != record.end() && !it->is_null()) {
    if (!it->is_string() || !isMarkerToken(it->get_ref<const std::string&>())) return std::nullopt;
    marker.recordId = it->get<std::string>();
  }
  const auto key = record.find("key");
  if (key == record.end() || !key->is_string() || !isMarkerToken(key->get_ref<const std::string&>())) {
    return std::nullopt;
  }
  marker.key = key->get<std::string>();
  const auto sent = record.find("last_sent_at_ms");
  if (sent == record.end() || !sent->is_number_integer()) return std::nullopt;
  // A larger unsigned value would wrap in the conversion below: 18446744073709551615 would turn
  // into -1 and pass for a very old send.
  if (sent->is_number_unsigned() && sent->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  marker.lastSentAtMs = sent->get<std::int64_t>();
  const auto told = record.find("told");
  if (told == record.end() || !told->is_boolean()) return std::nullopt;
  marker.told = told->get<bool>();
  // Rebuilding the name ties it to the content. It rejects a receipt whose record_id differs from
  // the id in its name, a receipt name without a record_id, and a marker name with one.
  if (recordNameOf(marker) != name) return std::nullopt;
  return marker;
}

// The later marker replaces an earlier one of the same name, but told is sticky: once either copy
// says the owner was told, the merged one does too.
void AccountClosureMarkers::addMarker(ByName& markers, const std::string& name, AccountClosureMarker marker) {
  if (const auto it = markers.find(name); it != markers.end() && it->second.told) marker.told = true;
  markers.insert_or_assign(name, std::move(marker));
}

// Turns a refused reload into an exception, so callers handle it in the same catch as a store that
// throws.
void AccountClosureMarkers::reloadOrThrow() {
  if (!preferences_.reload()) throw StateError("Preferences could not be reloaded.");
}

std::string AccountClosureMarkers::randomText() { return base64UrlEncodeUnpadded(random_.bytes(32)); }

// Goes by name only and decodes nothing, so holds and remove also cover records that decodeRecord
// would reject. The dot after the user id keeps the prefix from matching a longer id.
std::vector<std::string> AccountClosureMarkers::recordNamesOf(const std::string& userId) const {
  std::vector<std::string> names;
  const std::string markerName = std::string(markerPrefix) + userId;
  if (preferences_.contains(markerName)) names.push_back(markerName);
  for (auto& name : preferences_.keysWithPrefix(std::string(receiptPrefix) + userId + ".")) {
    names.push_back(std::move(name));
  }
  return names;
}

// Skips invalid records without deleting them; that is left to readAll.
std::vector<AccountClosureMarker> AccountClosureMarkers::markersIn(const std::string& userId) const {
  ByName markers;
  for (const auto& name : recordNamesOf(userId)) {
    const auto value = preferences_.get(name);
    if (!value) continue;
    if (auto marker = decodeRecord(name, *value)) addMarker(markers, name, std::move(*marker));
  }
  std::vector<AccountClosureMarker> result;
  for (auto& [name, marker] : markers) result.push_back(std::move(marker));
  return result;
}

// Each call makes a new record id but takes over the key already known for the account, so a
// repeated request carries the same key and one fingerprint answers for both sends.
QCoro::Task<std::string> AccountClosureMarkers::keyForSend(std::string userId) {
  const std::string user = normalizeUserId(userId);
  const std::int64_t nowMs = clock_.now().millisecondsSinceEpoch();
  std::optional<AccountClosureMarker> existing;
  if (const auto it = pending_.find(user); it != pending_.end()) existing = it->second;
  bool available = true;
  try {
    reloadOrThrow();
    const auto stored = markersIn(user);
    // A stored marker takes precedence over the pending one found above; the first is the older
    // form if there is one.
    if (!stored.empty()) existing = stored.front();
  } catch (...) {
    // Without a fresh reload nothing is written, but the values the store already holds may still
    // give the key to reuse, so they are tried once more.
    available = false;
    try {
      const auto stored = markersIn(user);
      if (!stored.empty()) existing = stored.front();
    } catch (...) {
      // Nothing readable: the pending marker (if any) stays the existing one.
    }
  }
  AccountClosureMarker marker;
  marker.userId = user;
  marker.recordId = randomText();
  marker.lastSentAtMs = nowMs;
  if (existing) {
    marker.key = existing->key;
    marker.told = existing->told;
  } else {
    marker.key = randomText();
  }
  if (available) {
    try {
      const std::string name = recordNameOf(marker);
      const bool written = preferences_.setString(name, encodeRecord(marker));
      // The result of setString alone is not enough: the record has to be there after a reload,
      // with the same key, record id and send time, before the pending copy is dropped.
      reloadOrThrow();
      const auto value = preferences_.get(name);
      const auto readBack = value ? decodeRecord(name, *value) : std::nullopt;
      if (written && readBack && sameSend(*readBack, marker)) {
        pending_.erase(user);
        co_return marker.key;
      }
    } catch (...) {
      // The key is kept in memory instead.
    }
  }
  // Replaces the account's earlier pending marker, so only the newest record id and send time are
  // kept in memory.
  pending_.insert_or_assign(user, marker);
  co_return marker.key;
}

// A failed query and one that passes queryLimit both become unknown. Only a definite no reaches
// forgetIfStale, so an unreachable server never costs a marker.
QCoro::Task<AccountClosureAnswer> AccountClosureMarkers::ask(AccountClosureMarker marker) {
  bool recorded = false;
  try {
    auto asking = query_(fingerprintOf(marker));
    recorded = co_await withTimeout(std::move(asking), queryLimit, scheduler_);
  } catch (...) {
    co_return AccountClosureAnswer::unknown;
  }
  if (recorded) co_return AccountClosureAnswer::recorded;
  forgetIfStale(marker);
  co_return AccountClosureAnswer::notRecorded;
}

void AccountClosureMarkers::forgetIfStale(const AccountClosureMarker& marker) {
  const std::int64_t nowMs = clock_.now().millisecondsSinceEpoch();
  // now - last sent > 86,399,999, without overflowing for extreme stored values.
  std::int64_t elapsed = 0;
  const bool overflowed = __builtin_sub_overflow(nowMs, marker.lastSentAtMs, &elapsed);
  // An age of 86,400,000 ms is stale and 86,399,999 is not. A send time in the future gives a
  // negative age and is kept. If the subtraction overflows, the order of the two times decides, so
  // a hugely negative stored time still counts as old.
  const bool stale = overflowed ? marker.lastSentAtMs < nowMs : elapsed > staleAfterMs - 1;
  if (!stale) return;
  try {
    reloadOrThrow();
    const std::string name = recordNameOf(marker);
    const auto value = preferences_.get(name);
    const auto stored = value ? decodeRecord(name, *value) : std::nullopt;
    // The record may have changed since the question was asked, so it is compared again after the
    // reload and goes only if it is still the same send.
    if (stored && sameSend(*stored, marker)) preferences_.remove(name);
  } catch (...) {
    // A record that stays is asked about again later.
  }
  // Runs even when the store failed above, since the pending copy does not depend on it.
  if (const auto it = pending_.find(marker.userId);
      it != pending_.end() && recordNameOf(it->second) == recordNameOf(marker) && it->second.key == marker.key &&
      it->second.lastSentAtMs == marker.lastSentAtMs) {
    pending_.erase(it);
  }
}

// Expects a normalized id. When the store cannot be read, the pending marker alone is the result;
// without one the exception goes on to askFor, which answers unknown rather than noKey.
std::vector<AccountClosureMarker> AccountClosureMarkers::read(const std::string& userId) {
  const auto pending = pending_.find(userId);
  ByName markers;
  try {
    reloadOrThrow();
    for (auto& marker : markersIn(userId)) {
      const std::string name = recordNameOf(marker);
      addMarker(markers, name, std::move(marker));
    }
  } catch (...) {
    if (pending == pending_.end()) throw;
    return {pending->second};
  }
  // Added last, so the pending copy wins over a stored record of the same name, apart from told.
  if (pending != pending_.end()) addMarker(markers, recordNameOf(pending->second), pending->second);
  std::vector<AccountClosureMarker> result;
  for (auto& [name, marker] : markers) result.push_back(std::move(marker));
  return result;
}

QCoro::Task<AccountClosureAnswer> AccountClosureMarkers::askFor(std::string userId) {
  const std::string user = normalizeUserId(userId);
  std::vector<AccountClosureMarker> markers;
  try {
    markers = read(user);
  } catch (...) {
    co_return AccountClosureAnswer::unknown;
  }
  if (markers.empty()) co_return AccountClosureAnswer::noKey;
  std::vector<QCoro::Task<AccountClosureAnswer>> asks;
  for (const auto& marker : markers) asks.push_back(ask(marker));
  // Waits for every ask, even when one has already said recorded, so a single hanging query holds
  // the answer back until its limit.
  const auto answers = co_await whenAll(std::move(asks));
  const auto has = [&answers](AccountClosureAnswer answer) {
    return std::find(answers.begin(), answers.end(), answer) != answers.end();
  };
  // One recorded key settles the matter. Otherwise a single unknown outweighs any number of
  // notRecorded, because that key may still turn out to be recorded.
  if (has(AccountClosureAnswer::recorded)) co_return AccountClosureAnswer::recorded;
  if (has(AccountClosureAnswer::unknown)) co_return AccountClosureAnswer::unknown;
  co_return AccountClosureAnswer::notRecorded;
}

QCoro::Task<std::vector<AccountClosureMarker>> AccountClosureMarkers::readAll() {
  ByName markers;
  try {
    reloadOrThrow();
    std::vector<std::string> names = preferences_.keysWithPrefix(markerPrefix);
    for (auto& name : preferences_.keysWithPrefix(receiptPrefix)) names.push_back(std::move(name));
    for (const auto& name : names) {
      const auto value = preferences_.get(name);
      auto marker = value ? decodeRecord(name, *value) : std::nullopt;
      if (marker) {
        addMarker(markers, name, std::move(*marker));
      } else {
        preferences_.remove(name);  // a failed removal is tried again at the next reading
      }
    }
  } catch (...) {
    // A failure midway drops the partial list, leaving just the pending markers in the result;
    // removals already made are not undone.
    markers.clear();
  }
  for (const auto& [user, marker] : pending_) addMarker(markers, recordNameOf(marker), marker);
  std::vector<AccountClosureMarker> result;
  for (auto& [name, marker] : markers) result.push_back(std::move(marker));
  co_return result;
}

// An unreadable store counts as holding, so false means that the store was read and had no record.
QCoro::Task<bool> AccountClosureMarkers::holds(std::string userId) {
  const std::string user = normalizeUserId(userId);
  if (pending_.count(user) != 0) co_return true;
  try {
    reloadOrThrow();
    co_return !recordNamesOf(user).empty();
  } catch (...) {
    co_return true;
  }
}

QCoro::Task<void> AccountClosureMarkers::markTold(std::string userId) {
  const std::string user = normalizeUserId(userId);
  // Set before the store is touched, so the pending marker is told even if the reload throws.
  if (const auto it = pending_.find(user); it != pending_.end()) it->second.told = true;
  try {
    reloadOrThrow();
    for (auto marker : markersIn(user)) {
      if (marker.told) continue;
      marker.told = true;
      preferences_.setString(recordNameOf(marker), encodeRecord(marker));
    }
  } catch (...) {
    // Records that stay untold are told again at the next reconciliation.
  }
  co_return;
}

QCoro::Task<void> AccountClosureMarkers::remove(std::string userId) {
  const std::string user = normalizeUserId(userId);
  pending_.erase(user);
  bool removed = false;
  try {
    reloadOrThrow();
    removed = true;
    // The removal stands left of the && so that it runs for each name, even after an earlier one
    // failed. An account without records counts as removed.
    for (const auto& name : recordNamesOf(user)) removed = preferences_.remove(name) && removed;
  } catch (...) {
    removed = false;
  }
  // Records that could not be deleted are at least marked told, so that a later reading does not
  // take them for news to the owner.
  if (!removed) co_await markTold(user);
}

}  // namespace zelvane
