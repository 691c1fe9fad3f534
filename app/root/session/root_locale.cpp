/*
 * Keeps the app's language in step across the screen, the device store and the server profile. A
 * start applies Italian, then the hint or the stored tag, and holds the stored-tag load and the
 * one-time migration as shared tasks. A menu choice is applied and saved at once, then written as
 * a pending entry naming its owner, and a sync pass sends that entry to the server and clears it.
 * The pass waits for both start tasks before it reads the entry. Coroutines here keep their own
 * copy of the alive flag and ask it after a wait, before touching members.
 */
#include "app/root/session/root_locale.h"

#include <exception>

#include "app/api/zelvane_api_client.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/launch_detached.h"
#include "app/home/services/method_channel_locale_preference_store.h"
#include "app/key_authority/heartbeat/z7_heartbeat_run_credentials.h"
#include "app/l10n/zelvane_locale_registry.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/records/record_text.h"
#include "app/root/session/root_hosted_auth_session.h"
#include "app/root/session/root_step_up.h"
#include "app/screen_kit/close_guard_texts.h"
#include "app/screen_kit/root_navigator.h"

namespace zelvane {

namespace {

std::string canonicalTag(const ZelvaneLocale& locale) {
  return ZelvaneLocaleRegistry::toLanguageTag(locale).toStdString();
}

// The stored tag, none on failure.
QCoro::Task<std::optional<std::string>> readStoredTag(MethodChannelLocalePreferenceStore* store) {
  try {
    // Awaited inside the try, so a read that fails after suspending is still caught here.
    co_return co_await store->readLocaleTag();
  } catch (...) {
    co_return std::nullopt;
  }
}

// The tag is taken by value because the detached save can outlive the caller's string.
QCoro::Task<void> saveTagIgnoringFailure(MethodChannelLocalePreferenceStore* store, std::string tag) {
  try {
    co_await store->saveLocaleTag(std::move(tag));
  } catch (...) {
  }
}

// Waits only for the end of the task, not its success: a failed load or migration must not stop a
// sync. Without a task, as before start, it returns at once.
QCoro::Task<void> ignoringFailure(std::optional<SharedTask<void>> task) {
  if (!task) co_return;
  try {
    co_await task->get();
  } catch (...) {
  }
}

}  // namespace

RootLocale::RootLocale(RootContext& context, RootHostedAuthSession& hostedAuth, RootStepUp& stepUp)
    : context_(context),
      hostedAuth_(hostedAuth),
      stepUp_(stepUp),
      activeLocale_(ZelvaneLocalizations::lookup(ZelvaneLocalizations::italian()).locale()) {}

// Reads the flag through the context, so a coroutine resuming after a wait asks its own copy of
// the flag first and calls this second.
bool RootLocale::shown() const { return context_.alive->isAlive() && !context_.disposed && context_.mounted; }

void RootLocale::applyTo(RootNavigator& navigator) const {
  navigator.setCloseTexts(closeGuardTexts(ZelvaneLocalizations::lookup(activeLocale_)));
}

// Changes only what is shown and saves nothing. The member is set first because applyTo reads it,
// and the rebuild comes last so that the view finds the new texts.
void RootLocale::apply(const ZelvaneLocale& locale) {
  activeLocale_ = locale;
  if (context_.navigator != nullptr) applyTo(*context_.navigator);
  // The function owns its localizations, so it stays usable without referring back to this object.
  context_.localizedText = [localizations = ZelvaneLocalizations(locale)](const QString& key) {
    return localizations.text(key);
  };
  context_.rebuildView();
}

void RootLocale::saveLocale(const ZelvaneLocale& locale) {
  MethodChannelLocalePreferenceStore* store = context_.services.localePreferences;
  if (store == nullptr) return;
  launchDetached(saveTagIgnoringFailure(store, canonicalTag(locale)), "locale save");
}

void RootLocale::start(std::optional<ZelvaneLocale> hint) {
  apply(ZelvaneLocalizations::lookup(ZelvaneLocalizations::italian()).locale());
  MethodChannelLocalePreferenceStore* store = context_.services.localePreferences;
  std::optional<SharedTask<std::optional<std::string>>> previousTag;
  if (hint) {
    // The old tag is requested before saveLocale below overwrites it. With "fr" stored and a hint
    // of "de", the migration still gets "fr".
    if (store != nullptr) previousTag.emplace(readStoredTag(store));
    apply(ZelvaneLocalizations::lookup(*hint).locale());
    saveLocale(activeLocale_);
  } else {
    // The app always starts with Italian, the default initial locale: the
    // stored choice takes its place once read.
    persistedLocaleLoad_.emplace(loadPersistedLocale());
  }
  profileLocaleMigration_.emplace(migrateProfileLocaleSync(std::move(previousTag)));
}

QCoro::Task<void> RootLocale::loadPersistedLocale() {
  MethodChannelLocalePreferenceStore* store = context_.services.localePreferences;
  if (store == nullptr) co_return;
  const auto alive = context_.alive;
  try {
    const std::optional<std::string> tag = co_await store->readLocaleTag();
    // No tag or an empty one leaves Italian active and writes nothing.
    if (!alive->isAlive() || !shown() || !tag || tag->empty()) co_return;
    const std::optional<ZelvaneLocale> enabled =
        ZelvaneLocaleRegistry::resolveEnabledLocale(QString::fromStdString(*tag));
    const ZelvaneLocale locale = enabled ? *enabled : ZelvaneLocalizations::italian();
    if (canonicalTag(locale) != canonicalTag(activeLocale_)) apply(locale);
    // Rewrites a known tag in canonical form, so "EN" becomes "en". An unknown tag such as "xx"
    // stays in the store as it was.
    if (enabled && canonicalTag(*enabled) != *tag) co_await store->saveLocaleTag(canonicalTag(*enabled));
  } catch (...) {
  }
}

QCoro::Task<void> RootLocale::migrateProfileLocaleSync(
    std::optional<SharedTask<std::optional<std::string>>> previousTag) {
  MethodChannelLocalePreferenceStore* store = context_.services.localePreferences;
  if (store == nullptr) co_return;
  try {
    const bool initialized = co_await store->isProfileLocaleSyncInitialized();
    // An initialised store is left alone, so a later start cannot replace an entry that is already
    // waiting.
    if (initialized) co_return;
    std::optional<std::string> tag;
    if (previousTag) {
      tag = co_await previousTag->get();
    } else {
      tag = co_await readStoredTag(store);
    }
    const std::string trimmedTag = tag ? trimText(*tag) : std::string();
    if (trimmedTag.empty()) {
      // Without an earlier choice the store is still marked as initialised, with no entry, which
      // lets later passes tell "nothing pending" from "not migrated yet".
      co_await store->initializeProfileLocaleSync(std::nullopt);
      co_return;
    }
    const std::optional<ZelvaneLocale> enabled =
        ZelvaneLocaleRegistry::resolveEnabledLocale(QString::fromStdString(trimmedTag));
    PendingProfileLocale entry{enabled ? canonicalTag(*enabled) : std::string("it"), std::string(kPreAuthLocaleOwner)};
    co_await store->initializeProfileLocaleSync(entry);
  } catch (...) {
  }
}

void RootLocale::setLocale(const ZelvaneLocale& locale) {
  // Compares the resolved language: "de-AT" resolves to "de", so choosing it while "de" is active
  // changes nothing.
  const ZelvaneLocale resolved = ZelvaneLocalizations::lookup(locale).locale();
  if (canonicalTag(resolved) == canonicalTag(activeLocale_)) return;
  apply(resolved);
  saveLocale(resolved);
  launchDetached(recordProfileLocaleChange(canonicalTag(resolved)), "profile language change");
}

QCoro::Task<void> RootLocale::recordProfileLocaleChange(std::string tag) {
  MethodChannelLocalePreferenceStore* store = context_.services.localePreferences;
  if (store == nullptr) co_return;
  const auto alive = context_.alive;
  // The owner is settled before the first wait, so a change of session during the save cannot hand
  // this choice to another account.
  std::string owner(kPreAuthLocaleOwner);
  if (const ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime) {
    if (const auto held = runtime->heldSession()) owner = held->userId();
  }
  try {
    PendingProfileLocale entry{tag, owner};
    co_await store->savePendingProfileLocale(entry);
  } catch (...) {
  }
  if (!alive->isAlive()) co_return;
  co_await syncProfileLocale();
}

QCoro::Task<void> RootLocale::syncProfileLocale() {
  // The running loop picks up the request; this caller returns without waiting for it.
  if (profileLocaleSyncInFlight_) {
    profileLocaleSyncAgain_ = true;
    co_return;
  }
  const auto alive = context_.alive;
  profileLocaleSyncInFlight_ = true;
  while (true) {
    // Cleared before the pass, so a request arriving during the pass is kept. Several requests in
    // one pass still add just one more.
    profileLocaleSyncAgain_ = false;
    const bool passed = co_await syncProfileLocaleOnce();
    // Returns without resetting the in-flight flag, because the object holding it may be gone.
    if (!alive->isAlive()) co_return;
    if (!passed || !profileLocaleSyncAgain_ || !shown()) break;
  }
  profileLocaleSyncInFlight_ = false;
}

// True also covers passes with nothing to send or a session that changed; only an exception gives
// false.
QCoro::Task<bool> RootLocale::syncProfileLocaleOnce() {
  MethodChannelLocalePreferenceStore* store = context_.services.localePreferences;
  const ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  const ZelvaneApiClient* api = context_.services.apiClient;
  if (store == nullptr || runtime == nullptr || api == nullptr) co_return true;
  const auto alive = context_.alive;
  co_await ignoringFailure(persistedLocaleLoad_);
  co_await ignoringFailure(profileLocaleMigration_);
  if (!alive->isAlive() || !shown()) co_return true;

  const std::optional<ZelvaneRuntimeSession> session = runtime->currentSession();
  const std::int64_t generation = context_.authenticationGeneration;
  // The profile must have been read for this same user in this same generation, otherwise the
  // server's language is not known for this session.
  if (!session || context_.profileLocaleUserId != std::optional<std::string>(session->userId()) ||
      context_.profileLocaleGeneration != std::optional<std::int64_t>(generation)) {
    co_return true;
  }
  const std::string userId = session->userId();
  RootContext* context = &context_;
  // Asked after each wait below. The alive flag is tested first, since the context and runtime
  // pointers may be used only while it holds.
  auto stillCurrent = [alive, context, runtime, generation, userId] {
    if (!alive->isAlive() || context->disposed || !context->mounted || context->authenticationGeneration != generation)
      return false;
    const auto current = runtime->currentSession();
    return current && current->userId() == userId;
  };

  try {
    if (!hostedAuth_.supabaseAuthSession()) {
      if (const auto& restore = hostedAuth_.supabaseAuthSessionRestore()) co_await ignoringFailure(*restore);
      if (!stillCurrent()) co_return true;
    }

    std::optional<PendingProfileLocale> entry = co_await store->readPendingProfileLocale();
    if (!entry) {
      const bool initialized = co_await store->isProfileLocaleSyncInitialized();
      if (!initialized) co_return true;
    }
    if (!stillCurrent()) co_return true;
    if (entry && entry->owner == kPreAuthLocaleOwner) {
      const PendingProfileLocale adopted{entry->localeTag, userId};
      // The swap names the entry just read; if it is refused, the pass ends without sending.
      const bool swapped = co_await store->replacePendingProfileLocale(*entry, adopted);
      if (!swapped || !stillCurrent()) co_return true;
      entry = adopted;
    }
    if (entry && entry->owner != userId) co_return true;
    // With nothing pending, a language the server already has is left alone. If it has none, the
    // active one is sent.
    if (context_.serverProfileLocaleTag && !entry) co_return true;
    const std::string tag = entry ? entry->localeTag : canonicalTag(activeLocale_);

    const std::optional<Z7HeartbeatStepUpToken> stepUp =
        co_await stepUp_.z7HeartbeatStepUpRefresher()->fresh(kProfileUpdateStepUpValidity, userId);
    if (!stepUp || trimText(stepUp->accessToken).empty() || !stillCurrent()) co_return true;

    const ZelvaneUser user = co_await api->createUser(stepUp->accessToken, tag);
    // An answer for another user leaves both the entry and the known server language unchanged.
    if (!stillCurrent() || user.userId != userId) co_return true;
    context_.serverProfileLocaleTag = tag;
    if (entry) {
      try {
        // Names the entry that was sent, so a newer choice saved during the request stays pending
        // for the next pass. If clearing fails, the pass still counts as passed.
        co_await store->replacePendingProfileLocale(*entry, std::nullopt);
      } catch (...) {
      }
    }
    co_return true;
  } catch (...) {
    co_return false;
  }
}

}  // namespace zelvane
