/*
 * Keeps the chosen locale tag in the preferences and the host's own language code in step with it,
 * and stores the pending profile entry as JSON text. Each public call wraps its work in a step and
 * hands it to serialize, which queues it on the shared chain. A read compares the native code with
 * the snapshot and any pending code to decide whether the native side changed or lags behind; a
 * save writes the native code first and then records the tag with the outcome. The open flag is
 * checked after each channel call, before the store's members are touched again.
 */
#include "app/home/services/method_channel_locale_preference_store.h"

#include <QVariantMap>

#include <coroutine>
#include <exception>
#include <functional>
#include <type_traits>

#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/records/record_text.h"

namespace zelvane {

namespace {

const std::string kTag(kLocaleTagKey);
const std::string kSnapshot(kLocaleSnapshotKey);
const std::string kPending(kLocalePendingCodeKey);
const std::string kObserved(kLocaleObservedCodeKey);
const std::string kProfileSync(kProfileLocaleSyncKey);
const char* const kChainName = "locale-preferences";
// What kObserved holds when there is no code to record: this one when the native side answered
// without a language, the next when it gave no answer and no snapshot stood in for it.
const std::string kObservedNone = "<none>";
const std::string kObservedUnknown = "<unknown>";

// Trimmed; empty or missing is none.
std::optional<std::string> trimmedOrNone(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed = trimText(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// The native reply as a text: trimmed, null or empty as none.
std::optional<std::string> nativeCode(const QVariant& reply) {
  if (!reply.isValid() || reply.isNull() || reply.typeId() != QMetaType::QString) return std::nullopt;
  return trimmedOrNone(reply.toString().toStdString());
}

QVariant writeArguments(const std::string& code) {
  return QVariantMap{{QStringLiteral("languageCode"), QString::fromStdString(code)}};
}

bool isMissingHandler(const MethodChannelException& error) {
  return error.kind() == MethodChannelException::Kind::missingPlugin;
}

// The store of an operation is gone (`open` is false): the operation ends
// here with StateError, so the chain goes on to the next one.
void requireOpen(const std::shared_ptr<const bool>& open) {
  if (!*open) throw StateError("The locale preference store is closed.");
}

// Awaited by an operation as it ends: it goes on while its store exists;
// once the store is gone it stays suspended for good, so its caller, part of
// what went with the store, is not resumed.
struct WhileOpen {
  std::shared_ptr<const bool> open;
  bool await_ready() const noexcept { return *open; }
  void await_suspend(std::coroutine_handle<>) const noexcept {}
  void await_resume() const noexcept {}
};

// `step` on the chain, started only if the store still exists when its turn
// comes, and its outcome handed on only if the store exists when it ends.
template <typename R, typename Step>
QCoro::Task<R> serializedWhileOpen(NamedLocks& chain, std::shared_ptr<const bool> open, Step step) {
  // Holds its own copy of the pointer, so the flag can still be read when the turn comes after the
  // store is destroyed; the step, which captures the store, is touched only past that check.
  auto guarded = [open, step = std::move(step)]() -> QCoro::Task<R> {
    requireOpen(open);
    if constexpr (std::is_void_v<R>) {
      co_await std::invoke(step);
    } else {
      co_return co_await std::invoke(step);
    }
  };
  auto queued = chain.runExclusive(kChainName, std::move(guarded));
  const WhileOpen whileOpen{std::move(open)};
  // co_await is not allowed inside a catch block, so the failure is kept and thrown again after
  // the wait; a gone store's StateError therefore never reaches its caller.
  std::exception_ptr failure;
  if constexpr (std::is_void_v<R>) {
    try {
      co_await queued;
    } catch (...) {
      failure = std::current_exception();
    }
    co_await whileOpen;
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<R> value;
    try {
      value.emplace(co_await queued);
    } catch (...) {
      failure = std::current_exception();
    }
    co_await whileOpen;
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*value);
  }
}

}  // namespace

std::string encodePendingProfileLocale(const std::optional<PendingProfileLocale>& entry) {
  if (!entry) return "null";
  Json object = Json::object();
  object["owner"] = entry->owner;
  object["localeTag"] = entry->localeTag;
  return writeJson(object);
}

std::optional<PendingProfileLocale> decodePendingProfileLocale(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string message(kInvalidPendingProfileLocale);
  const Json value = parseJson(*text, message);
  if (value.is_null()) return std::nullopt;
  if (!value.is_object()) throw FormatException(message);
  const auto owner = value.find("owner");
  const auto localeTag = value.find("localeTag");
  if (owner == value.end() || localeTag == value.end() || !owner->is_string() || !localeTag->is_string()) {
    throw FormatException(message);
  }
  // The fields are initialised in declaration order, tag first and owner second; both are strings,
  // so swapped arguments would still compile.
  PendingProfileLocale entry{localeTag->get<std::string>(), owner->get<std::string>()};
  // Blank texts are refused, but accepted ones are not trimmed: an owner of " u " is kept with its
  // spaces.
  if (isBlankText(entry.owner) || isBlankText(entry.localeTag)) throw FormatException(message);
  return entry;
}

std::string localeLanguageCode(std::string_view tag) {
  const std::string trimmed = trimText(tag);
  return lowerCaseText(trimmed.substr(0, trimmed.find_first_of("-_")));
}

MethodChannelLocalePreferenceStore::MethodChannelLocalePreferenceStore(std::shared_ptr<LocalePreferenceChain> chain,
                                                                       PreferencesStore& preferences,
                                                                       MethodChannel& channel)
    : chain_(std::move(chain)), preferences_(preferences), channel_(channel) {}

MethodChannelLocalePreferenceStore::~MethodChannelLocalePreferenceStore() { *open_ = false; }

template <typename Step>
auto MethodChannelLocalePreferenceStore::serialize(Step step) {
  // The chain's registry outlives this call (the queued action holds it);
  // the step, which uses this store, runs only while the store exists.
  using R = typename detail::IsQCoroTask<std::invoke_result_t<Step&>>::Value;
  return serializedWhileOpen<R>(chain_->operations, open_, std::move(step));
}

QCoro::Task<std::optional<std::string>> MethodChannelLocalePreferenceStore::readLocaleTag() {
  auto step = [this] { return reconcileLocaleTag(); };
  co_return co_await serialize(step);
}

QCoro::Task<void> MethodChannelLocalePreferenceStore::saveLocaleTag(std::string tag) {
  auto step = [this, tag] { return writeLocaleTag(tag); };
  co_await serialize(step);
}

// Makes the native code the saved tag. The snapshot is set to the same code so the next read sees
// no change, and the pending pair is removed so that an older choice is not written back over it.
void MethodChannelLocalePreferenceStore::adoptNative(const std::string& native) {
  preferences_.setString(kTag, native);
  preferences_.setString(kSnapshot, native);
  preferences_.remove(kPending);
  preferences_.remove(kObserved);
}

QCoro::Task<std::optional<std::string>> MethodChannelLocalePreferenceStore::reconcileLocaleTag() {
  // Copied into the coroutine frame because the store, and open_ with it, may be gone when the
  // channel answers.
  const std::shared_ptr<const bool> open = open_;
  const std::optional<std::string> storedRaw = preferences_.getString(kTag);
  const std::optional<std::string> stored = storedRaw ? std::optional<std::string>(trimText(*storedRaw)) : std::nullopt;
  std::optional<std::string> native;
  bool nativeAnswered = true;
  try {
    native = nativeCode(co_await channel_.invokeMethod(QStringLiteral("readLocaleCode")));
  } catch (const MethodChannelException&) {
    nativeAnswered = false;
  }
  requireOpen(open);
  if (!nativeAnswered) co_return trimmedOrNone(stored);
  if (!stored || stored->empty()) {
    if (!native) co_return std::nullopt;
    adoptNative(*native);
    co_return native;
  }

  const std::string snapshot = trimText(preferences_.getString(kSnapshot).value_or(""));
  const std::string pending = trimText(preferences_.getString(kPending).value_or(""));
  const std::optional<std::string> rawObserved = preferences_.getString(kObserved);
  const bool hasPendingWrite = !pending.empty();

  // The native side already holds the pending code. With tag "de-AT", pending "de" and native "de"
  // the snapshot becomes "de" and the full tag, region included, is returned.
  if (hasPendingWrite && native == pending) {
    preferences_.setString(kSnapshot, pending);
    preferences_.remove(kPending);
    preferences_.remove(kObserved);
    co_return stored;
  }
  const std::optional<std::string> observed =
      !rawObserved || *rawObserved == kObservedNone ? std::nullopt : std::optional<std::string>(trimText(*rawObserved));
  const bool observedKnown = rawObserved && *rawObserved != kObservedUnknown;
  // With pending "de" and observed "it", a native "es" was set elsewhere and wins, while a native
  // "it" is merely not yet overwritten and falls through to the retry. An unknown or missing
  // observation proves no change, so it falls through too.
  if (hasPendingWrite && native && *native != pending && observedKnown && native != observed) {
    adoptNative(*native);  // changed outside the app since the write was queued
    co_return native;
  }
  if (!hasPendingWrite && native && !snapshot.empty() && *native != snapshot) {
    adoptNative(*native);  // changed outside the app
    co_return native;
  }

  // The saved tag stands.
  if (native && snapshot.empty()) preferences_.setString(kSnapshot, *native);
  const std::string storedCode = localeLanguageCode(*stored);
  const std::string code = hasPendingWrite ? pending : storedCode;
  // The native code is unchanged since the snapshot but is not that of the tag: snapshot "it",
  // native "it" and tag "en" lead to a write of "en", while tag "pt-BR" with native "pt" is not
  // stale.
  const bool nativeIsStale = native && *native == snapshot && *native != storedCode;
  if (hasPendingWrite || nativeIsStale) {
    bool written = false;
    bool noNative = false;
    try {
      co_await channel_.invokeMethod(QStringLiteral("writeLocaleCode"), writeArguments(code));
      written = true;
    } catch (const MethodChannelException& error) {
      noNative = isMissingHandler(error);
    }
    requireOpen(open);
    if (written) {
      preferences_.setString(kSnapshot, code);
      preferences_.remove(kPending);
      preferences_.remove(kObserved);
    } else if (noNative) {
      preferences_.remove(kPending);
      preferences_.remove(kObserved);
    } else {
      // kObserved is left alone: an observation recorded by a save still describes the native side
      // at that time, and with none recorded the next read treats the earlier native state as
      // unknown.
      preferences_.setString(kPending, code);
    }
  }
  co_return stored;
}

QCoro::Task<void> MethodChannelLocalePreferenceStore::writeLocaleTag(std::string tag) {
  const std::shared_ptr<const bool> open = open_;
  const std::string code = localeLanguageCode(tag);
  std::optional<std::string> observed = trimmedOrNone(preferences_.getString(kSnapshot));
  bool known = observed.has_value();
  try {
    const QVariant reply = co_await channel_.invokeMethod(QStringLiteral("readLocaleCode"));
    observed = nativeCode(reply);
    known = true;
  } catch (const MethodChannelException&) {
  }
  requireOpen(open);
  enum class Outcome { written, noNative, pending };
  Outcome outcome = Outcome::written;
  try {
    co_await channel_.invokeMethod(QStringLiteral("writeLocaleCode"), writeArguments(code));
  } catch (const MethodChannelException& error) {
    outcome = isMissingHandler(error) ? Outcome::noNative : Outcome::pending;
  }
  requireOpen(open);
  // Saved whatever the outcome, but only after the last check: a store gone during either call
  // leaves the previous tag in place.
  preferences_.setString(kTag, tag);
  switch (outcome) {
    case Outcome::written:
      preferences_.setString(kSnapshot, code);
      preferences_.remove(kPending);
      preferences_.remove(kObserved);
      break;
    case Outcome::pending:
      preferences_.setString(kPending, code);
      preferences_.setString(kObserved, !known ? kObservedUnknown : observed ? *observed : kObservedNone);
      break;
    case Outcome::noNative:
      preferences_.remove(kPending);
      preferences_.remove(kObserved);
      break;
  }
}

std::optional<std::string> MethodChannelLocalePreferenceStore::readRawEntry() {
  if (chain_->reloadBeforeNextRead) {
    // A reload that fails keeps the flag, so the next read tries again.
    if (preferences_.reload()) chain_->reloadBeforeNextRead = false;
  }
  return preferences_.getString(kProfileSync);
}

void MethodChannelLocalePreferenceStore::writeEntry(const std::optional<PendingProfileLocale>& entry) {
  // Raised before the write and lowered only after success, so a refused or throwing write leaves
  // it set and the next read of the entry, by any store on the chain, reloads first.
  chain_->reloadBeforeNextRead = true;
  if (!preferences_.setString(kProfileSync, encodePendingProfileLocale(entry))) {
    throw StateError(std::string(kPendingProfileLocaleWriteRefused));
  }
  chain_->reloadBeforeNextRead = false;
}

QCoro::Task<bool> MethodChannelLocalePreferenceStore::isProfileLocaleSyncInitialized() {
  auto step = [this]() -> QCoro::Task<bool> { co_return readRawEntry().has_value(); };
  co_return co_await serialize(step);
}

QCoro::Task<std::optional<PendingProfileLocale>> MethodChannelLocalePreferenceStore::readPendingProfileLocale() {
  auto step = [this]() -> QCoro::Task<std::optional<PendingProfileLocale>> {
    co_return decodePendingProfileLocale(readRawEntry());
  };
  co_return co_await serialize(step);
}

QCoro::Task<void> MethodChannelLocalePreferenceStore::savePendingProfileLocale(PendingProfileLocale entry) {
  auto step = [this, entry]() -> QCoro::Task<void> {
    writeEntry(entry);
    co_return;
  };
  co_await serialize(step);
}

QCoro::Task<void> MethodChannelLocalePreferenceStore::initializeProfileLocaleSync(
    std::optional<PendingProfileLocale> entry) {
  auto step = [this, entry]() -> QCoro::Task<void> {
    // Any stored text counts as initialised, "null" and malformed text included, so an existing
    // entry is not overwritten.
    if (!readRawEntry()) writeEntry(entry);
    co_return;
  };
  co_await serialize(step);
}

QCoro::Task<bool> MethodChannelLocalePreferenceStore::replacePendingProfileLocale(
    PendingProfileLocale expected, std::optional<PendingProfileLocale> replacement) {
  auto step = [this, expected, replacement]() -> QCoro::Task<bool> {
    // Read, comparison and write share one step, so no other operation on the chain can change the
    // entry between them. A missing or "null" entry gives false, and malformed text throws before
    // anything is written.
    const std::optional<PendingProfileLocale> stored = decodePendingProfileLocale(readRawEntry());
    if (!stored || *stored != expected) co_return false;
    writeEntry(replacement);
    co_return true;
  };
  co_return co_await serialize(step);
}

}  // namespace zelvane
