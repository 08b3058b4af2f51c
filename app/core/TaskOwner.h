#pragma once

#include "app/core/Log.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace kov {

class Clock;

namespace detail {
struct TaskOwnerState;
}

// Handed to a long-running task: whether its owner has stopped, and pauses that end at
// once when it does. Copies share the owner's state and stay valid after the owner is gone.
class StopToken {
public:
    bool stopRequested() const;
    // Waits `ms` on the owner's clock: true when the time has passed, false when the owner
    // stopped before or during the pause (then it returns at once).
    QCoro::Task<bool> pause(qint64 ms) const;

private:
    friend class TaskOwner;
    explicit StopToken(std::shared_ptr<detail::TaskOwnerState> state);
    std::shared_ptr<detail::TaskOwnerState> m_state;
};

// Owns the long-running tasks of one object: a polling loop, a schedule, a periodic check.
// stop() asks every task to stop and wakes those in a pause; it runs at the application's
// aboutToQuit (for an owner made after the application object) and when the owner is
// destroyed. A loop that waits in pauses,
//     for (;;) { const bool due = co_await stop.pause(ms); if (!due) break; ... }
// (awaited into a variable: docs/coroutines.md), therefore ends inside stop(), before the
// objects it uses go away. A task waiting on anything else sees the request when that wait
// ends: check stopRequested() after it.
// Declare the owner as the last member of its object, so it stops first.
class TaskOwner : public QObject {
    Q_OBJECT
public:
    explicit TaskOwner(Clock& clock, LogCategory category = lcApp, QObject* parent = nullptr);
    ~TaskOwner() override;

    // Starts body(token) at once. An exception that escapes it is logged in the owner's
    // category. After stop() nothing starts.
    void start(const std::function<QCoro::Task<>(StopToken)>& body);
    void stop();
    bool stopped() const;
    // Tasks started and not yet ended.
    int running() const;

private:
    std::shared_ptr<detail::TaskOwnerState> m_state;
    LogCategory m_category;
};

} // namespace kov
