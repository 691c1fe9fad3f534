/*
 * Puts text messages on a snack-bar messenger while keeping the same text from waiting twice. Each
 * messenger gets one queue object, made on first use and found again through a static map. Showing
 * a message records its bar under the messenger's id, and follow() then compares these records
 * with what the messenger shows and still holds, both on its change signal and after each show.
 * The free functions at the end choose the close icon and reach for their callers.
 */
#include "app/screen_kit/readable_messages.h"

#include <QHash>
#include <QQmlEngine>

#include <utility>

namespace zelvane {
namespace {

// The queues by messenger. Everything runs on the UI thread.
QHash<const ZdsSnackBarMessenger*, ReadableMessageQueue*>& queues() {
  static QHash<const ZdsSnackBarMessenger*, ReadableMessageQueue*> byMessenger;
  return byMessenger;
}

}  // namespace

ReadableMessageQueue* ReadableMessageQueue::of(ZdsSnackBarMessenger* messenger) {
  if (messenger == nullptr) return nullptr;
  if (ReadableMessageQueue* existing = find(messenger)) return existing;
  auto* queue = new ReadableMessageQueue(messenger);
  // QML reads the queue; the messenger's destruction deletes it, never QML's collector.
  QQmlEngine::setObjectOwnership(queue, QQmlEngine::CppOwnership);
  // The key is a bare address, so an entry that outlived its messenger could be mistaken for that
  // of a later one.
  queues().insert(messenger, queue);
  // The entry goes with its messenger.
  connect(messenger, &QObject::destroyed, [messenger] { delete queues().take(messenger); });
  return queue;
}

ReadableMessageQueue* ReadableMessageQueue::find(const ZdsSnackBarMessenger* messenger) {
  return queues().value(messenger, nullptr);
}

int ReadableMessageQueue::count() { return static_cast<int>(queues().size()); }

ReadableMessageQueue::ReadableMessageQueue(ZdsSnackBarMessenger* messenger) : messenger_(messenger) {
  connect(messenger_, &ZdsSnackBarMessenger::changed, this, &ReadableMessageQueue::follow);
}

ReadableMessageQueue::~ReadableMessageQueue() = default;

void ReadableMessageQueue::show(const QString& text, bool showCloseIcon, ZdsSnackBarReach reach) {
  show(text, showCloseIcon, QString(), {}, reach);
}

void ReadableMessageQueue::show(const QString& text, bool showCloseIcon, const QString& actionLabel,
                                std::function<void()> onAction, ZdsSnackBarReach reach) {
  // A text counts as waiting only until its bar starts showing: with A on screen a second A is
  // queued, and a third is dropped together with its action.
  if (waiting_.contains(text)) return;
  waiting_.insert(text);
  // A messenger showing nothing shows the bar at once, before its id is known
  // here: follow() below sees it current.
  ZdsSnackBarRequest request{text, actionLabel, std::move(onAction)};
  request.reach = reach;
  const int id = messenger_->show(std::move(request));
  bars_[id] = Bar{text, showCloseIcon, true};
  follow();
}

void ReadableMessageQueue::clear() {
  messenger_->clear();
  // Both records are emptied together, since a text left in waiting_ without its bar would block
  // that message from being shown again.
  bars_.clear();
  waiting_.clear();
  emit changed();
}

void ReadableMessageQueue::follow() {
  const int current = messenger_->showing() ? messenger_->currentId() : 0;
  // The header has no increment because erase() already returns the next record; the other
  // branches step on themselves.
  for (auto it = bars_.begin(); it != bars_.end();) {
    Bar& bar = it->second;
    if (it->first == current) {
      // It starts showing: the same text may be queued again behind it.
      if (bar.waiting) {
        bar.waiting = false;
        waiting_.remove(bar.text);
      }
      ++it;
      continue;
    }
    // Closed, or dropped unseen (it waited too long, or its page was left).
    if (!messenger_->holds(it->first)) {
      // Only a bar that never showed still owns its text in waiting_. If A is closed while another
      // A is queued, the second one's entry must stay.
      if (bar.waiting) waiting_.remove(bar.text);
      it = bars_.erase(it);
      continue;
    }
    ++it;
  }
  emit changed();
}

QStringList ReadableMessageQueue::waitingTexts() const {
  QStringList texts;
  for (const auto& [id, bar] : bars_) {
    if (bar.waiting) texts.append(bar.text);
  }
  return texts;
}

bool ReadableMessageQueue::showCloseIcon() const {
  if (!messenger_->showing()) return false;
  const auto it = bars_.find(messenger_->currentId());
  // A bar that did not come through this queue has no record here and reports no close icon.
  return it != bars_.end() && it->second.showCloseIcon;
}

ReadableMessageQueue* ReadableMessages::queueOf(ZdsSnackBarMessenger* messenger) const {
  return ReadableMessageQueue::of(messenger);
}

void showReadableMessageOn(ZdsSnackBarMessenger& messenger, const QString& text, bool showCloseIcon,
                           ZdsSnackBarReach reach) {
  ReadableMessageQueue::of(&messenger)->show(text, showCloseIcon, reach);
}

void showReadableOutcomeOn(ZdsSnackBarMessenger& messenger, const QString& text) {
  // Dropping comes before queuing, so it cannot take the new outcome with it.
  messenger.dropPlainBars();
  showReadableMessageOn(messenger, text, true);
}

void showReadableMessageOn(ZdsSnackBarMessenger& messenger, const QString& text, const QString& actionLabel,
                           std::function<void()> onAction, bool showCloseIcon) {
  ReadableMessageQueue::of(&messenger)->show(text, showCloseIcon, actionLabel, std::move(onAction));
}

void showReadableMessage(const ReadableMessageContext& context, const QString& text) {
  ZdsSnackBarMessenger* messenger = context.messenger();
  if (messenger == nullptr) return;
  showReadableMessageOn(*messenger, text, !context.isInsidePopupRoute());
}

void clearSessionNotices(ZdsSnackBarMessenger& messenger) {
  // Looks the queue up without making one just to empty it; an existing queue clears the messenger
  // along with its own records.
  if (ReadableMessageQueue* queue = ReadableMessageQueue::find(&messenger)) {
    queue->clear();
  } else {
    messenger.clear();
  }
}

QCoro::Task<void> signOutLeavingMessage(const ReadableMessageContext& context, const QString& text,
                                        const SignOutAction& signOut) {
  // The sign-out runs up to its first wait here; it may remove the screen.
  QCoro::Task<void> signingOut = signOut();
  ZdsSnackBarMessenger* messenger = context.messenger();
  // Checked after the sign-out has begun, so a screen it already removed leaves no message.
  if (context.isMounted() && messenger != nullptr) {
    showReadableMessageOn(*messenger, text, !context.isInsidePopupRoute(), ZdsSnackBarReach::window);
  }
  // The caller gets the sign-out's own task, so awaiting it waits for the sign-out and receives
  // its failure.
  return signingOut;
}

}  // namespace zelvane
