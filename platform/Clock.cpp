/*
 * Runs callbacks after a delay, either on Qt timers or in virtual time that moves only through
 * advance. Both clocks hand back a handle that owns the wait: dropping it clears the callback, so
 * a caller keeps it as long as the callback is wanted. Posting and sleeping use only singleShot
 * and so work on either clock. A callback is copied before it runs, because it may drop its own
 * handle.
 */
#include "platform/Clock.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace kov {

void Clock::post(std::function<void()> fn)
{
    // Drop handles whose timers already fired so the list stays short.
    std::erase_if(m_posted, [](const TimerHandle& t) { return !t->isActive(); });
    // The clock keeps the handle itself, since dropping it here would cancel the callback before
    // it ran.
    m_posted.push_back(singleShot(0, std::move(fn)));
}

namespace {

// Lives in the sleeping coroutine's frame and owns the timer there, so destroying the frame
// cancels the wait and a dead coroutine is not resumed.
struct SleepAwaiter {
    Clock* clock;
    qint64 ms;
    TimerHandle timer;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h)
    {
        timer = clock->singleShot(ms, [h]() mutable { h.resume(); });
    }
    void await_resume() noexcept {}
};

} // namespace

QCoro::Task<> Clock::sleep(qint64 ms)
{
    co_await SleepAwaiter{this, ms, nullptr};
}

// ---- SystemClock ---------------------------------------------------------

namespace {

class QtTimer final : public Timer {
public:
    QtTimer(qint64 ms, bool repeat, std::function<void()> fn)
        : m_timer(new QTimer)
        , m_fn(std::make_shared<std::function<void()>>(std::move(fn)))
    {
        m_timer->setTimerType(Qt::PreciseTimer);
        m_timer->setSingleShot(!repeat);
        QObject::connect(m_timer, &QTimer::timeout, [fn = m_fn] {
            // Run a copy: the callback may destroy this timer and with it the original.
            const std::function<void()> f = *fn;
            if (f)
                f();
        });
        // A negative wait becomes 0, and one beyond INT_MAX ms (about 24.8 days) is cut to that.
        m_timer->start(int(std::clamp<qint64>(ms, 0, INT_MAX)));
    }
    ~QtTimer() override
    {
        // The owner may drop the handle from inside the callback; the QTimer goes later.
        *m_fn = nullptr;
        m_timer->stop();
        m_timer->deleteLater();
    }
    void cancel() override
    {
        m_timer->stop();
        *m_fn = nullptr;
    }
    bool isActive() const override { return m_timer->isActive(); }

private:
    QTimer* m_timer;
    std::shared_ptr<std::function<void()>> m_fn;
};

// Counting starts at the first call, so only differences between readings mean anything.
QElapsedTimer& processTimer()
{
    static QElapsedTimer t = [] {
        QElapsedTimer e;
        e.start();
        return e;
    }();
    return t;
}

} // namespace

qint64 SystemClock::monotonicMs() const { return processTimer().elapsed(); }
QDateTime SystemClock::now() const { return QDateTime::currentDateTime(); }

TimerHandle SystemClock::singleShot(qint64 ms, std::function<void()> fn)
{
    return std::make_unique<QtTimer>(ms, false, std::move(fn));
}

TimerHandle SystemClock::repeating(qint64 ms, std::function<void()> fn)
{
    return std::make_unique<QtTimer>(std::max<qint64>(ms, 1), true, std::move(fn));
}

// ---- VirtualClock --------------------------------------------------------

struct VirtualClock::Entry {
    qint64 due = 0;
    quint64 seq = 0;
    qint64 period = 0; // 0: single shot
    bool active = true;
    std::function<void()> fn;
};

class VirtualTimer final : public Timer {
public:
    explicit VirtualTimer(std::shared_ptr<VirtualClock::Entry> e) : m_entry(std::move(e)) {}
    ~VirtualTimer() override { cancel(); }
    void cancel() override
    {
        m_entry->active = false;
        m_entry->fn = nullptr;
    }
    bool isActive() const override { return m_entry->active; }

private:
    std::shared_ptr<VirtualClock::Entry> m_entry;
};

VirtualClock::VirtualClock()
    : m_wallStart(QDateTime(QDate(2026, 1, 5), QTime(12, 0)))
    , m_entries(std::make_shared<std::vector<std::shared_ptr<Entry>>>())
{
}

VirtualClock::~VirtualClock() = default;

QDateTime VirtualClock::now() const { return m_wallStart.addMSecs(m_now); }

TimerHandle VirtualClock::singleShot(qint64 ms, std::function<void()> fn)
{
    auto e = std::make_shared<Entry>();
    e->due = m_now + std::max<qint64>(ms, 0);
    // Breaks ties: timers due at the same millisecond run in the order of these numbers.
    e->seq = m_seq++;
    e->fn = std::move(fn);
    m_entries->push_back(e);
    return std::make_unique<VirtualTimer>(e);
}

TimerHandle VirtualClock::repeating(qint64 ms, std::function<void()> fn)
{
    auto h = singleShot(ms, std::move(fn));
    // Relies on singleShot having just appended its entry at the back. The period is at least 1,
    // since 0 would mark the timer as single shot.
    m_entries->back()->period = std::max<qint64>(ms, 1);
    return h;
}

int VirtualClock::pendingCount() const
{
    return int(std::count_if(m_entries->begin(), m_entries->end(),
                             [](const auto& e) { return e->active; }));
}

void VirtualClock::advance(qint64 ms)
{
    const qint64 target = m_now + std::max<qint64>(ms, 0);
    for (;;) {
        std::erase_if(*m_entries, [](const auto& e) { return !e->active; });
        auto next = std::min_element(m_entries->begin(), m_entries->end(), [](const auto& a, const auto& b) {
            return a->due != b->due ? a->due < b->due : a->seq < b->seq;
        });
        if (next == m_entries->end() || (*next)->due > target)
            break;
        auto e = *next;
        m_now = std::max(m_now, e->due);
        auto fn = e->fn;
        // Rescheduled or retired before the callback runs, so a cancel from inside the callback
        // holds. A 100 ms repeating timer made at 0 fires at 100 and 200 during advance(250), then
        // waits for 300.
        if (e->period > 0) {
            e->due += e->period;
            // The fresh number puts it behind timers already waiting for the same millisecond.
            e->seq = m_seq++;
        } else {
            e->active = false;
        }
        if (fn)
            fn();
    }
    // Covers the rest of the span after the last timer, 200 to 250 in that example.
    m_now = target;
}

} // namespace kov
