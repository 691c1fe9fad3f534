// What the settings sections that work at the server with the account's
// session have in common (the verified channels and the support tickets):
// their inputs and copy, the first load once the event loop turns, the
// change of language, the snack that only a live section shows, the session
// lookup, and the skeleton of every step: its busy flag up, the session,
// the call at the server, the failure's text, the flag down. Nothing is
// touched once the section was disposed or deleted during a step.
//
// `Section` is the QObject that derives from this one (it has a `changed()`
// signal). `Inputs` derives from SettingsSectionInputs; `Copy` has a static
// `fromLanguage(languageCode)`. UI thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <utility>

#include "app/auth/session/zelvane_runtime_session.h"
#include "app/core/async/launch_detached.h"
#include "app/core/errors.h"
#include "app/l10n/zelvane_locale.h"
#include "app/settings/profile_kit/section_session.h"

namespace zelvane {

class ZelvaneApiClient;
class ZelvaneDeviceBoundSessionRuntime;

// The inputs every such section takes; a section's own inputs add to them.
struct SettingsSectionInputs {
  const ZelvaneApiClient* apiClient = nullptr;
  ZelvaneDeviceBoundSessionRuntime* sessionRuntime = nullptr;
  // The session lookup; empty: the runtime's ensureBootstrapped.
  SectionSessionLookup ensureBootstrapped;
  // Shows one message as the page's snack.
  std::function<void(const QString&)> showSnack;
  ZelvaneLocale locale{QStringLiteral("en")};
  // Whether the section loads once (silently) after the event loop turns.
  bool loadOnStart = true;
};

template <typename Section, typename Inputs, typename Copy>
class SettingsSectionCore {
 public:
  // One call at the server: the session's client and session, and the
  // section while it lives (null or disposed once it went).
  using ServerCall =
      std::function<QCoro::Task<void>(const ZelvaneApiClient&, ZelvaneRuntimeSession, QPointer<Section>)>;

  bool disposed() const { return disposed_; }
  const Copy& copy() const { return copy_; }
  bool rightToLeft() const { return inputs_.locale.textDirection() == Qt::RightToLeft; }

  // The owner chose another language: the texts follow it.
  void setLocale(const ZelvaneLocale& locale) {
    if (inputs_.locale == locale) return;
    inputs_.locale = locale;
    copy_ = Copy::fromLanguage(locale.languageCode());
    emit section().changed();
  }

 protected:
  // `noClientMessage` is the StateError's message of a step without an API client.
  SettingsSectionCore(Inputs inputs, const char* noClientMessage)
      : inputs_(std::move(inputs)),
        copy_(Copy::fromLanguage(inputs_.locale.languageCode())),
        noClientMessage_(noClientMessage) {}
  ~SettingsSectionCore() = default;
  SettingsSectionCore(const SettingsSectionCore&) = delete;
  SettingsSectionCore& operator=(const SettingsSectionCore&) = delete;

  // With `loadOnStart`: `load` runs once after the event loop turns (the
  // first frame), unless the section was disposed by then.
  void loadOnStart(std::function<QCoro::Task<void>()> load, const char* name) {
    if (!inputs_.loadOnStart) return;
    QTimer::singleShot(0, &section(), [this, load = std::move(load), name] {
      if (!disposed_) launchDetached(load(), name);
    });
  }

  static bool mounted(const QPointer<Section>& self) { return self && !self->disposed(); }

  void snack(const QString& message) {
    if (!disposed_ && inputs_.showSnack) inputs_.showSnack(message);
  }

  QCoro::Task<std::optional<ZelvaneRuntimeSession>> session() {
    return sectionSession(inputs_.ensureBootstrapped, inputs_.sessionRuntime);
  }

  // One step: `setBusy(true)`, the session, `call` with it, `setBusy(false)`.
  // Without a session `noSession` is shown (nothing when absent); a step that
  // throws shows `failure` (nothing when absent). Once the section is gone
  // or disposed the step ends there, touching nothing.
  QCoro::Task<void> runStep(std::function<void(bool)> setBusy, std::optional<QString> noSession,
                            std::optional<QString> failure, ServerCall call) {
    QPointer<Section> self(&section());
    setBusy(true);
    bool failed = false;
    try {
      const std::optional<ZelvaneRuntimeSession> current = co_await session();
      if (!mounted(self)) co_return;
      if (!current) {
        if (noSession) snack(*noSession);
      } else {
        co_await call(client(), *current, self);
      }
    } catch (...) {
      failed = true;
    }
    if (!mounted(self)) co_return;
    if (failed && failure) snack(*failure);
    setBusy(false);
  }

  Inputs inputs_;
  Copy copy_;
  bool disposed_ = false;

 private:
  Section& section() { return static_cast<Section&>(*this); }
  const ZelvaneApiClient& client() const {
    if (inputs_.apiClient == nullptr) throw StateError(noClientMessage_);
    return *inputs_.apiClient;
  }

  const char* noClientMessage_;
};

}  // namespace zelvane
