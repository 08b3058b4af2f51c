#pragma once

#include <QCoro/QCoroTask>

#include <coroutine>
#include <deque>

namespace kov {

// Lets one caller at a time through, the others in arrival order. Main thread only.
// A waiting caller cannot withdraw; it waits until it is handed the gate.
class AsyncGate {
public:
    AsyncGate() = default;
    AsyncGate(const AsyncGate&) = delete;
    AsyncGate& operator=(const AsyncGate&) = delete;

    // Returns once the caller holds the gate.
    QCoro::Task<> wait();
    // Hands the gate straight to the first waiter, or frees it.
    void signal();

    bool busy() const { return m_busy; }
    int waiting() const { return int(m_waiters.size()); }

private:
    struct Awaiter;

    bool m_busy = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};

} // namespace kov
