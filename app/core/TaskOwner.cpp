#include "app/core/TaskOwner.h"

#include "app/core/Async.h"
#include "platform/Clock.h"

#include <QCoreApplication>

#include <coroutine>
#include <vector>

namespace kov {

namespace detail {

struct TaskOwnerState {
    struct Pause {
        std::coroutine_handle<> handle;
        TimerHandle timer;
    };

    explicit TaskOwnerState(Clock& c) : clock(c) {}

    // Resumes a paused task, once: by its timer or by stop(), whichever comes first.
    void wake(const std::shared_ptr<Pause>& pause)
    {
        std::erase(pauses, pause);
        if (auto handle = std::exchange(pause->handle, {}))
            handle.resume();
    }

    Clock& clock;
    bool stopped = false;
    int running = 0;
    std::vector<std::shared_ptr<Pause>> pauses;
};

} // namespace detail

namespace {

using State = detail::TaskOwnerState;

struct PauseAwaiter {
    std::shared_ptr<State> state;
    qint64 ms;
    bool await_ready() const noexcept { return state->stopped; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        auto pause = std::make_shared<State::Pause>();
        pause->handle = handle;
        std::weak_ptr<State::Pause> weak = pause;
        // The state owns the pause and with it the timer, so the raw pointer outlives it.
        pause->timer = state->clock.singleShot(ms, [s = state.get(), weak] {
            if (auto p = weak.lock())
                s->wake(p);
        });
        state->pauses.push_back(std::move(pause));
    }
    bool await_resume() const noexcept { return !state->stopped; }
};

// Keeps the count of running tasks right however the task ends.
struct Running {
    explicit Running(std::shared_ptr<State> s) : state(std::move(s)) { ++state->running; }
    ~Running() { --state->running; }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    std::shared_ptr<State> state;
};

QCoro::Task<> counted(std::unique_ptr<Running> running, QCoro::Task<> task)
{
    co_await task; // an exception passes on to spawn, which logs it
}

} // namespace

StopToken::StopToken(std::shared_ptr<detail::TaskOwnerState> state)
    : m_state(std::move(state))
{
}

bool StopToken::stopRequested() const { return m_state->stopped; }

QCoro::Task<bool> StopToken::pause(qint64 ms) const
{
    PauseAwaiter awaiter{m_state, ms}; // named: see docs/coroutines.md
    co_return co_await awaiter;
}

TaskOwner::TaskOwner(Clock& clock, LogCategory category, QObject* parent)
    : QObject(parent)
    , m_state(std::make_shared<State>(clock))
    , m_category(category)
{
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &TaskOwner::stop);
}

TaskOwner::~TaskOwner() { stop(); }

void TaskOwner::start(const std::function<QCoro::Task<>(StopToken)>& body)
{
    if (m_state->stopped)
        return;
    // Counted from before the body runs: it starts at once and may end before it returns.
    auto running = std::make_unique<Running>(m_state);
    QCoro::Task<> task = body(StopToken(m_state));
    spawn(counted(std::move(running), std::move(task)), m_category);
}

void TaskOwner::stop()
{
    if (m_state->stopped)
        return;
    m_state->stopped = true;
    // Each woken task runs on to its end or its next wait; one may not add pauses any more.
    const std::vector<std::shared_ptr<State::Pause>> paused = std::move(m_state->pauses);
    m_state->pauses.clear();
    for (const auto& pause : paused) {
        pause->timer.reset();
        m_state->wake(pause);
    }
}

bool TaskOwner::stopped() const { return m_state->stopped; }

int TaskOwner::running() const { return m_state->running; }

} // namespace kov
