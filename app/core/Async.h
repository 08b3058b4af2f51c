#pragma once

#include <QCoro/QCoroTask>

namespace kov {

// Starts a coroutine without waiting for it: the task runs on until it finishes and then
// frees itself. Use for work the caller does not await, such as handlers of events.
inline void spawn(QCoro::Task<>&& task)
{
    QCoro::Task<> detached = std::move(task);
}

} // namespace kov
