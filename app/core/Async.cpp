#include "app/core/Async.h"

namespace kov {

namespace {

QCoro::Task<> logEscaped(QCoro::Task<> task, LogCategory category)
{
    try {
        co_await task;
    } catch (...) {
        qCWarning(category) << "a task nobody awaited ended with an exception:" << describeCurrentException();
    }
}

} // namespace

void spawn(QCoro::Task<>&& task, LogCategory category)
{
    // Dropping the guard's handle detaches it: the frame frees itself when it ends.
    QCoro::Task<> detached = logEscaped(std::move(task), category);
}

} // namespace kov
