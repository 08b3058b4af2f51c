/*
 * The first caller runs the operation in its own coroutine, while later ones park their handles in
 * the Run they share with it. Its outcome, success or exception, is stored there before the parked
 * callers resume and read it.
 */
#include "app/monitors/net/SharedAttempt.h"

#include <coroutine>
#include <exception>
#include <utility>
#include <vector>

namespace kov {

struct SharedAttempt::Run {
    bool done = false;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
};

struct SharedAttempt::Awaiter {
    std::shared_ptr<Run> run;
    bool await_ready() const noexcept { return run->done; }
    void await_suspend(std::coroutine_handle<> h) { run->waiters.push_back(h); }
    void await_resume() const
    {
        if (run->error)
            std::rethrow_exception(run->error);
    }
};

QCoro::Task<> SharedAttempt::run(std::function<QCoro::Task<>()> start)
{
    if (m_current) {
        // Named: see docs/coroutines.md.
        Awaiter awaiter{m_current};
        co_await awaiter;
        co_return;
    }
    auto current = std::make_shared<Run>();
    m_current = current;
    std::exception_ptr error;
    try {
        co_await start();
    } catch (...) {
        error = std::current_exception();
    }
    // After forget() a newer run may hold the slot and must keep it.
    if (m_current == current)
        m_current.reset();
    current->done = true;
    current->error = error;
    // resume() runs a waiter at once, so the list is detached first.
    for (auto h : std::exchange(current->waiters, {}))
        h.resume();
    if (error)
        std::rethrow_exception(error);
}

} // namespace kov
