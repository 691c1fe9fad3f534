// The program's start-up diagnostics (category "zelvane.host", off unless
// enabled, e.g. QT_LOGGING_RULES="zelvane.host.info=true"). Every line starts
// with the monotonic clock in milliseconds, so lines of several processes can
// be put in one order.
#pragma once

#include <QLoggingCategory>

namespace zelvane {

Q_DECLARE_LOGGING_CATEGORY(hostLog)

// CLOCK_MONOTONIC in milliseconds.
long long monotonicMilliseconds();

}  // namespace zelvane
