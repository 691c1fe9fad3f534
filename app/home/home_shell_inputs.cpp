/*
 * Holds the home shell's level-2 prompt logic, heartbeat readback, inline text choice and
 * authentication tests, all worked out from the latest inputs. The prompt shows while the root's
 * flag or the server's flag is set, and one dismissal hides it for both. Operations ask here
 * whether the generation they started with still holds.
 */
#include "app/home/home_shell_inputs.h"

#include <QTimeZone>

namespace zelvane {

namespace {

std::optional<QDateTime> utcTimeOf(const std::optional<UtcInstant>& at) {
  if (!at) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(at->millisecondsSinceEpoch(), QTimeZone::utc());
}

}  // namespace

bool HomeShellShared::isCurrentAuthentication(std::int64_t generation) const {
  return mounted_ && generation == inputs_.authenticationGeneration && inputs_.currentAuthenticationGeneration &&
         inputs_.currentAuthenticationGeneration() == generation;
}

std::function<bool()> HomeShellShared::captureAuthentication() const {
  const std::int64_t captured = inputs_.authenticationGeneration;
  // The number and the callback are copied into the test, so a later setInputs does not alter it.
  // An unset callback makes the test false.
  std::function<std::int64_t()> current = inputs_.currentAuthenticationGeneration;
  return [captured, current = std::move(current)] { return current && current() == captured; };
}

QString HomeShellShared::languageCode() const {
  return ZelvaneLocalizations::lookup(inputs_.locale).locale().languageCode();
}

QString HomeShellShared::localized(std::initializer_list<ZelvaneInlineText> texts) const {
  const QByteArray language = languageCode().toUtf8();
  const std::string_view wanted(language.constData(), static_cast<std::size_t>(language.size()));
  const ZelvaneInlineText* english = nullptr;
  for (const ZelvaneInlineText& entry : texts) {
    if (entry.language == wanted) {
      return QString::fromUtf8(entry.text.data(), static_cast<qsizetype>(entry.text.size()));
    }
    if (entry.language == "en") english = &entry;
  }
  // Reached only when no entry matched: "nl" against a list with "it" and "en" gives the English
  // text wherever it stands, and an empty string when there is none.
  if (english == nullptr) return {};
  return QString::fromUtf8(english->text.data(), static_cast<qsizetype>(english->text.size()));
}

bool HomeShellShared::showLevel2CheckInPrompt() const {
  if (level2CheckInPromptDismissed_) return false;
  if (inputs_.level2CheckInRecommended) return true;
  return level2CheckInRecommendedByServer_;
}

void HomeShellShared::applyLevel2CheckInRecommended(bool value) {
  // An unchanged value stops here, so a repeated true from the server does not bring back a
  // dismissed prompt. True, then false, then true does, because each change clears the dismissal.
  if (!mounted_ || value == level2CheckInRecommendedByServer_) return;
  level2CheckInRecommendedByServer_ = value;
  level2CheckInPromptDismissed_ = false;
  if (rebuild) rebuild();
}

void HomeShellShared::dismissLevel2CheckInPrompt() {
  if (mounted_) {
    level2CheckInPromptDismissed_ = true;
    if (rebuild) rebuild();
  }
  if (inputs_.clearLevel2CheckInRecommended) inputs_.clearLevel2CheckInRecommended();
}

void HomeShellShared::hydrateHeartbeatReadback(const ZelvaneHeartbeatState& state) {
  applyLevel2CheckInRecommended(state.level2CheckInRecommended);
  if (inputs_.appState) {
    inputs_.appState->hydrateHeartbeat(static_cast<int>(state.heartbeatFrequencyDays), utcTimeOf(state.lastCheckInAt),
                                       utcTimeOf(state.nextCheckInAt), state.ownerReleaseGeneration);
  }
}

void HomeShellShared::noteOwnerCheckInCommitted(const ZelvaneHeartbeatState& state) {
  applyLevel2CheckInRecommended(state.level2CheckInRecommended);
  // Must follow the apply, which clears the dismissal when the server's value changed; in the
  // other order the prompt could show again.
  if (inputs_.level2CheckInRecommended) dismissLevel2CheckInPrompt();
}

}  // namespace zelvane
