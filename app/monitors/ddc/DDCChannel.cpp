#include "app/monitors/ddc/DDCChannel.h"

#include "app/core/Log.h"

#include <QMutex>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <map>

namespace kov {

namespace {

// The monitor's DDC/CI address byte (the 0x37 chip, shifted for writing), which every
// checksum starts from.
constexpr quint8 kDisplayAddress = 0x6e;
constexpr int kReplyLength = 12;
constexpr qint64 kTransmitPauseUs = 10'000;
constexpr qint64 kRetryPauseUs = 40'000;

// One thread for all DDC traffic of the process: the pauses block it, never the main
// thread, and a slow monitor delays the others instead of talking over them.
struct DdcQueue {
    QThreadPool pool;
    DdcQueue()
    {
        pool.setObjectName(QStringLiteral("ddc"));
        pool.setMaxThreadCount(1);
        pool.setExpiryTimeout(-1);
    }
    // At exit nobody waits for queued work any more: drop it, and finish only the
    // transaction on the bus, so quitting never waits for a row of silent monitors.
    ~DdcQueue()
    {
        pool.clear();
        pool.waitForDone();
    }
};

QThreadPool& ddcQueue()
{
    static DdcQueue queue;
    return queue.pool;
}

quint8 at(const QByteArray& bytes, int i) { return quint8(bytes.at(i)); }

} // namespace

DDCChannel::DDCChannel(std::shared_ptr<I2cBus> bus, std::shared_ptr<Sleeper> sleeper)
    : m_bus(std::move(bus))
    , m_sleeper(sleeper ? std::move(sleeper) : std::make_shared<SystemSleeper>())
    , m_pace(paceOf(m_bus))
{
}

QString DDCChannel::busName() const { return m_bus ? m_bus->name() : QString(); }

QString DDCChannel::problem() const { return m_bus ? m_bus->problem() : QString(); }

quint8 DDCChannel::checksum(const QByteArray& message, quint8 sourceAddress)
{
    quint8 sum = kDisplayAddress ^ sourceAddress;
    for (char b : message)
        sum ^= quint8(b);
    return sum;
}

QByteArray DDCChannel::frame(const QByteArray& message, quint8 sourceAddress)
{
    QByteArray bytes;
    bytes.reserve(message.size() + 2);
    bytes.append(char(sourceAddress));
    bytes.append(message);
    bytes.append(char(checksum(message, sourceAddress)));
    return bytes;
}

bool DDCChannel::transmit(I2cBus& bus, Sleeper& sleeper, const QByteArray& message, quint8 sourceAddress,
                          BusPace* pace)
{
    const QByteArray bytes = frame(message, sourceAddress);
    qint64 pause = kTransmitPauseUs;
    if (pace && pace->lastWriteEndUs) {
        // The monitor may still be busy with the last message: many drop what comes sooner
        // than the spacing. Never more than the spacing itself, whatever the clock says.
        const qint64 due = *pace->lastWriteEndUs + messageSpacingUs - sleeper.nowUs();
        pause = std::clamp(due, kTransmitPauseUs, messageSpacingUs);
    }
    // Sent twice: some monitors miss the first message after a quiet spell. Only the
    // second one's fate counts.
    sleeper.sleepUs(pause);
    bus.write(bytes);
    sleeper.sleepUs(kTransmitPauseUs);
    const bool sent = bus.write(bytes);
    if (pace)
        pace->lastWriteEndUs = sleeper.nowUs();
    return sent;
}

namespace {

enum class Attempt { Answered, Refused, NoReply, NotSent };

// One Get VCP request and the read of its reply after waitUs.
Attempt readOnce(I2cBus& bus, Sleeper& sleeper, quint8 code, qint64 waitUs, BusPace& pace, DDCChannel::Reading& out)
{
    const QByteArray request{"\x82\x01", 2};
    if (!DDCChannel::transmit(bus, sleeper, request + char(code), DDCChannel::hostAddress, &pace))
        return Attempt::NotSent;
    sleeper.sleepUs(waitUs);
    const auto reply = bus.read(kReplyLength);
    // Nothing, or not a Get VCP reply (the monitor's "null message" while it is not ready).
    if (!reply || reply->size() < kReplyLength || at(*reply, 2) != 0x02)
        return Attempt::NoReply;
    // Result "no error", and the code that was asked for.
    if (at(*reply, 3) != 0x00 || at(*reply, 4) != code)
        return Attempt::Refused;
    out = DDCChannel::Reading{qint64(at(*reply, 8)) * 256 + at(*reply, 9), qint64(at(*reply, 6)) * 256 + at(*reply, 7)};
    return Attempt::Answered;
}

} // namespace

std::optional<DDCChannel::Reading> DDCChannel::readSync(I2cBus& bus, Sleeper& sleeper, quint8 code, int attempts,
                                                        BusPace* pace)
{
    BusPace alone;
    BusPace& p = pace ? *pace : alone;
    Reading reading;
    bool onlySilence = attempts > 0;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0)
            sleeper.sleepUs(kRetryPauseUs);
        const Attempt outcome = readOnce(bus, sleeper, code, p.replyWaitUs, p, reading);
        if (outcome == Attempt::Answered)
            return reading;
        if (outcome != Attempt::NoReply)
            onlySilence = false;
    }
    if (!onlySilence || p.replyWaitUs >= slowReplyWaitUs) {
        qCDebug(lcDdc, "%s: no valid answer for VCP 0x%02x (%s)", qPrintable(bus.name()), code,
                onlySilence ? "silent" : "refused or garbled");
        return std::nullopt;
    }
    // Every try sent the request again, which starts a slow monitor's work over: give it
    // one long wait before calling it silent, and keep that wait for this bus.
    sleeper.sleepUs(kRetryPauseUs);
    if (readOnce(bus, sleeper, code, slowReplyWaitUs, p, reading) != Attempt::Answered) {
        qCDebug(lcDdc, "%s: no answer for VCP 0x%02x, even after a long wait", qPrintable(bus.name()), code);
        return std::nullopt;
    }
    p.replyWaitUs = slowReplyWaitUs;
    return reading;
}

bool DDCChannel::writeSync(I2cBus& bus, Sleeper& sleeper, quint8 code, qint64 value, quint8 sourceAddress,
                           BusPace* pace)
{
    const qint64 v = std::clamp<qint64>(value, 0, 0xffff);
    QByteArray message{"\x84\x03", 2};
    message.append(char(code));
    message.append(char((v >> 8) & 0xff));
    message.append(char(v & 0xff));
    const bool sent = transmit(bus, sleeper, message, sourceAddress, pace);
    if (!sent)
        qCDebug(lcDdc, "%s: writing VCP 0x%02x failed", qPrintable(bus.name()), code);
    return sent;
}

std::shared_ptr<BusPace> DDCChannel::paceOf(const std::shared_ptr<I2cBus>& bus)
{
    if (!bus)
        return std::make_shared<BusPace>();
    // Keyed by the bus object itself: a bus that is gone takes its entry with it.
    static QMutex mutex;
    static std::map<std::weak_ptr<I2cBus>, std::shared_ptr<BusPace>, std::owner_less<std::weak_ptr<I2cBus>>> paces;
    QMutexLocker lock(&mutex);
    std::erase_if(paces, [](const auto& entry) { return entry.first.expired(); });
    auto& pace = paces[bus];
    if (!pace)
        pace = std::make_shared<BusPace>();
    return pace;
}

namespace {

// The work items are made outside the coroutines: see docs/coroutines.md.
QFuture<std::optional<DDCChannel::Reading>> queueRead(std::shared_ptr<I2cBus> bus, std::shared_ptr<Sleeper> sleeper,
                                                      std::shared_ptr<BusPace> pace, quint8 code)
{
    return QtConcurrent::run(&ddcQueue(), [bus = std::move(bus), sleeper = std::move(sleeper), pace = std::move(pace), code] {
        return DDCChannel::readSync(*bus, *sleeper, code, DDCChannel::readAttempts, pace.get());
    });
}

QFuture<bool> queueWrite(std::shared_ptr<I2cBus> bus, std::shared_ptr<Sleeper> sleeper, std::shared_ptr<BusPace> pace,
                         quint8 code, qint64 value, quint8 sourceAddress)
{
    return QtConcurrent::run(&ddcQueue(), [bus = std::move(bus), sleeper = std::move(sleeper), pace = std::move(pace), code,
                                           value, sourceAddress] {
        return DDCChannel::writeSync(*bus, *sleeper, code, value, sourceAddress, pace.get());
    });
}

} // namespace

QCoro::Task<std::optional<DDCChannel::Reading>> DDCChannel::read(VCP vcp) const
{
    if (!m_bus)
        co_return std::nullopt;
    // The work item holds its own references, so the channel may go away meanwhile.
    QFuture<std::optional<Reading>> future = queueRead(m_bus, m_sleeper, m_pace, quint8(vcp));
    const std::optional<Reading> result = co_await future;
    co_return result;
}

QCoro::Task<bool> DDCChannel::write(VCP vcp, qint64 value, quint8 sourceAddress) const
{
    if (!m_bus)
        co_return false;
    QFuture<bool> future = queueWrite(m_bus, m_sleeper, m_pace, quint8(vcp), value, sourceAddress);
    const bool result = co_await future;
    co_return result;
}

} // namespace kov
