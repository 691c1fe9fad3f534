#include "app/home/client_update/zelvane_client_update_route_observer.h"

#include <QPointer>

namespace zelvane {

PwaUpdateRouteObserver::PwaUpdateRouteObserver(FrameScheduler& frames, QObject* parent)
    : QObject(parent), frames_(frames) {}

PwaUpdateRouteObserver::~PwaUpdateRouteObserver() { *disposed_ = true; }

void PwaUpdateRouteObserver::routeChanged() {
  if (*disposed_) return;
  std::shared_ptr<bool> disposed = disposed_;
  QPointer<PwaUpdateRouteObserver> self(this);
  frames_.addPostFrameCallback([disposed, self] {
    if (*disposed || !self) return;
    emit self->changed();
  });
}

void PwaUpdateRouteObserver::dispose() {
  *disposed_ = true;
  disconnect(this, &PwaUpdateRouteObserver::changed, nullptr, nullptr);
}

}  // namespace zelvane
