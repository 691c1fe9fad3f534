#include "app/core/async/launch_detached.h"

#include <QString>
#include <QtDebug>

#include <exception>

#include "app/core/errors.h"

namespace zelvane {

namespace detail {

std::string currentExceptionText() {
  try {
    throw;
  } catch (const ZelvaneException& error) {
    return error.text();
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace detail

namespace {

QCoro::Task<void> runDetached(QCoro::Task<void> task, std::string label) {
  try {
    co_await task;
  } catch (...) {
    const std::string text = detail::currentExceptionText();
    qWarning().noquote() << QString::fromStdString(label) << "failed:" << QString::fromStdString(text);
  }
}

}  // namespace

void launchDetached(QCoro::Task<void> task, std::string label) {
  // The coroutine frame outlives the dropped Task and frees itself at its end.
  runDetached(std::move(task), std::move(label));
}

}  // namespace zelvane
