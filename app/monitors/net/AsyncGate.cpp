#include "app/monitors/net/AsyncGate.h"

namespace kov {

struct AsyncGate::Awaiter {
    AsyncGate& gate;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { gate.m_waiters.push_back(h); }
    void await_resume() const noexcept {}
};

QCoro::Task<> AsyncGate::wait()
{
    if (!m_busy) {
        m_busy = true;
        co_return;
    }
    // Resumed by signal() with the gate already ours: busy stays true in between.
    Awaiter waiting{*this}; // named: see docs/coroutines.md
    co_await waiting;
}

void AsyncGate::signal()
{
    if (m_waiters.empty()) {
        m_busy = false;
        return;
    }
    auto next = m_waiters.front();
    m_waiters.pop_front();
    next.resume();
}

} // namespace kov
