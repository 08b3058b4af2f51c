#pragma once

#include "app/core/Log.h"

#include <QCoro/QCoroTask>

namespace kov {

// Starts a coroutine without waiting for it: the task runs on until it finishes and then
// frees itself. Use for work the caller does not await, such as handlers of events.
// An exception that escapes the task would otherwise vanish with it; it is logged as a
// warning in `category`. Escaping is still a fault: the task must leave its object sound on
// every path (see docs/coroutines.md). Long-running work belongs to a TaskOwner instead.
void spawn(QCoro::Task<>&& task, LogCategory category = lcApp);

} // namespace kov
