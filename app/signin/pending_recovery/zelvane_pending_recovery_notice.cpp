/*
 * Runs the caller's probe at most once, as a detached coroutine, and keeps its answer as the flag
 * that shows the notice. check() starts the probe, the answer comes back through a callback that
 * emits changed() only when the flag flips, and open() passes a press on only while the flag is
 * set. A probe that throws counts as no recovery.
 */
#include "app/signin/pending_recovery/zelvane_pending_recovery_notice.h"

#include <QPointer>

#include "app/core/async/launch_detached.h"

namespace zelvane {
namespace {

QCoro::Task<void> askPending(QPointer<ZelvanePendingRecoveryNotice> notice, std::function<QCoro::Task<bool>()> probe,
                             std::function<void(bool)> answer) {
  bool pending = false;
  try {
    pending = co_await probe();
  } catch (...) {
    pending = false;
  }
  // The notice may be destroyed while the probe is awaited; the pointer is then null and the
  // answer is dropped.
  if (notice) answer(pending);
}

}  // namespace

ZelvanePendingRecoveryNotice::ZelvanePendingRecoveryNotice(ZelvanePendingRecoveryInputs inputs, QObject* parent)
    : QObject(parent), inputs_(std::move(inputs)), texts_(ZelvaneLocalizations::lookup(inputs_.locale)) {}

void ZelvanePendingRecoveryNotice::check() {
  if (checked_ || !inputs_.pendingRecovery) return;
  // Set before the launch, so a second check() during a running probe starts nothing.
  checked_ = true;
  QPointer<ZelvanePendingRecoveryNotice> self(this);
  launchDetached(askPending(self, inputs_.pendingRecovery,
                            [self](bool pending) {
                              if (!self || self->shown_ == pending) return;
                              self->shown_ = pending;
                              emit self->changed();
                            }),
                 "Pending recovery notice");
}

void ZelvanePendingRecoveryNotice::open() {
  if (shown_ && inputs_.openRecovery) inputs_.openRecovery();
}

void ZelvanePendingRecoveryNotice::setLocale(const ZelvaneLocale& locale) {
  inputs_.locale = locale;
  texts_ = ZelvaneLocalizations::lookup(locale);
  emit changed();
}

}  // namespace zelvane
