// The value type of a QCoro task: TaskValue<QCoro::Task<T>>::type is T. For
// templates that run a caller's coroutine and answer what it answers.
#pragma once

#include <QCoroTask>

namespace zelvane::detail {

template <typename T>
struct TaskValue;
template <typename T>
struct TaskValue<QCoro::Task<T>> {
  using type = T;
};

}  // namespace zelvane::detail
