#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace kov {

// A pending timer; destroying or cancelling it guarantees the callback will not run.
class Timer {
public:
    virtual ~Timer() = default;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};
using TimerHandle = std::unique_ptr<Timer>;

// Every delay, timer and "now" of the app goes through a Clock, so tests can run in
// virtual time instead of sleeping.
class Clock {
public:
    virtual ~Clock() = default;

    // Monotonic milliseconds since an arbitrary origin; for durations and spacing.
    virtual qint64 monotonicMs() const = 0;
    // Wall-clock time, for what is shown to people and for time-of-day rules.
    virtual QDateTime now() const = 0;

    // Runs fn once after ms (0 = on the next turn of the main loop).
    virtual TimerHandle singleShot(qint64 ms, std::function<void()> fn) = 0;
    // Runs fn every ms until the handle is cancelled or destroyed.
    virtual TimerHandle repeating(qint64 ms, std::function<void()> fn) = 0;

    // Fire-and-forget variant of singleShot(0): the next turn of the main loop.
    void post(std::function<void()> fn);
    // Awaitable pause; destroying the awaiting task cancels its timer.
    QCoro::Task<> sleep(qint64 ms);

private:
    std::vector<TimerHandle> m_posted;
};

// Real time on the Qt event loop.
class SystemClock final : public Clock {
public:
    qint64 monotonicMs() const override;
    QDateTime now() const override;
    TimerHandle singleShot(qint64 ms, std::function<void()> fn) override;
    TimerHandle repeating(qint64 ms, std::function<void()> fn) override;
};

// Virtual time for tests: nothing happens until advance() is called.
class VirtualClock final : public Clock {
public:
    VirtualClock();
    ~VirtualClock() override;

    qint64 monotonicMs() const override { return m_now; }
    QDateTime now() const override;
    TimerHandle singleShot(qint64 ms, std::function<void()> fn) override;
    TimerHandle repeating(qint64 ms, std::function<void()> fn) override;

    // Moves time forward by ms, running every timer that falls due, in due order
    // (timers scheduled by callbacks run too if they fall within the span).
    void advance(qint64 ms);
    // Runs what is due now (zero-delay posts included) without moving time.
    void runPending() { advance(0); }
    void setWallStart(const QDateTime& t) { m_wallStart = t; }
    int pendingCount() const;

    struct Entry;

private:
    friend class VirtualTimer;
    qint64 m_now = 0;
    quint64 m_seq = 0;
    QDateTime m_wallStart;
    std::shared_ptr<std::vector<std::shared_ptr<Entry>>> m_entries;
};

} // namespace kov
