// Fire-and-forget start of a coroutine. An exception must never reach the Qt
// event loop, so whatever the coroutine throws is caught here and logged.
#pragma once

#include <QCoroTask>

#include <string>

namespace zelvane {

// Lets `task` run to its end without anyone awaiting it. A failure is logged
// with qWarning as "<label> failed: <text>", where the text is a
// ZelvaneException's `text()`, another std::exception's `what()`, or
// "unknown exception"; it goes no further.
void launchDetached(QCoro::Task<void> task, std::string label);

namespace detail {

// The text of the exception being handled, as `launchDetached` logs it. Call
// only inside a catch block.
std::string currentExceptionText();

}  // namespace detail

}  // namespace zelvane
