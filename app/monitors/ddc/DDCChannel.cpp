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

// One worker thread per bus: the pauses block it, never the main thread; a bus's
// transactions follow each other in the order asked, and a slow monitor delays only its
// own traffic.
class BusWorkers {
public:
    QThreadPool& of(const std::shared_ptr<I2cBus>& bus)
    {
        QMutexLocker lock(&m_mutex);
        // Keyed by the bus object itself; a bus that is gone has no work left (every work
        // item holds its bus), so its worker can go.
        std::erase_if(m_pools, [](const auto& entry) { return entry.first.expired(); });
        auto& pool = m_pools[bus];
        if (!pool) {
            pool = std::make_unique<QThreadPool>();
            pool->setObjectName(QStringLiteral("ddc"));
            pool->setMaxThreadCount(1);
            pool->setExpiryTimeout(-1);
        }
        return *pool;
    }
    // At exit nobody waits for queued work any more: drop it, and finish only the
    // transactions on the buses, so quitting never waits for a row of silent monitors.
    ~BusWorkers()
    {
        for (auto& [bus, pool] : m_pools)
            pool->clear();
        m_pools.clear();
    }

private:
    QMutex m_mutex;
    std::map<std::weak_ptr<I2cBus>, std::unique_ptr<QThreadPool>, std::owner_less<std::weak_ptr<I2cBus>>> m_pools;
};

QThreadPool& workerOf(const std::shared_ptr<I2cBus>& bus)
{
    static BusWorkers workers;
    return workers.of(bus);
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
    if (pace && pace->lastTransferEndUs) {
        // The monitor may still be busy with the last transfer: many drop what comes
        // sooner than the spacing. Never more than the spacing itself, whatever the clock
        // says.
        const qint64 due = *pace->lastTransferEndUs + messageSpacingUs - sleeper.nowUs();
        const qint64 pause = std::clamp<qint64>(due, 0, messageSpacingUs);
        if (pause > 0)
            sleeper.sleepUs(pause);
    }
    bool sent = bus.write(bytes);
    // A bus that reports a lost write needs a copy only after a failure. Any other bus
    // may drop a message after a quiet spell without saying so: it always gets a copy,
    // and only the copy's fate counts. Either copy keeps the spacing, or a monitor still
    // busy with the first one would drop it.
    if (!bus.reportsLostWrites() || !sent) {
        sleeper.sleepUs(messageSpacingUs);
        sent = bus.write(bytes);
    }
    if (pace)
        pace->lastTransferEndUs = sleeper.nowUs();
    return sent;
}

namespace {

enum class Attempt { Answered, Unsupported, NoReply, NotSent };

// One Get VCP request and the read of its reply after waitUs. waitedUs: the time that
// really passed between the request and the read.
Attempt readOnce(I2cBus& bus, Sleeper& sleeper, quint8 code, qint64 waitUs, BusPace& pace, DDCChannel::Reading& out,
                 qint64& waitedUs)
{
    const QByteArray request{"\x82\x01", 2};
    if (!DDCChannel::transmit(bus, sleeper, request + char(code), DDCChannel::hostAddress, &pace))
        return Attempt::NotSent;
    const qint64 sentUs = sleeper.nowUs();
    sleeper.sleepUs(waitUs);
    waitedUs = sleeper.nowUs() - sentUs;
    const auto reply = bus.read(kReplyLength);
    // The read is a transfer too: the next message keeps the spacing after it.
    pace.lastTransferEndUs = sleeper.nowUs();
    // Nothing, or not a Get VCP reply (the monitor's "null message" while it is not ready).
    if (!reply || reply->size() < kReplyLength || at(*reply, 2) != 0x02)
        return Attempt::NoReply;
    // The monitor's own word that it has no such control: asking again changes nothing.
    if (at(*reply, 3) == 0x01)
        return Attempt::Unsupported;
    // Another result, or a reply about another code (a late one to an earlier request).
    if (at(*reply, 3) != 0x00 || at(*reply, 4) != code)
        return Attempt::NoReply;
    out = DDCChannel::Reading{qint64(at(*reply, 8)) * 256 + at(*reply, 9), qint64(at(*reply, 6)) * 256 + at(*reply, 7)};
    return Attempt::Answered;
}

// What an answer teaches the bus: the time that passed before it (more than planned on a
// loaded machine), never less than what it knew, never more than the long wait.
void learnWait(BusPace& pace, qint64 waitedUs)
{
    pace.replyWaitUs = std::max(pace.replyWaitUs, std::min(waitedUs, DDCChannel::slowReplyWaitUs));
}

} // namespace

std::optional<DDCChannel::Reading> DDCChannel::readSync(I2cBus& bus, Sleeper& sleeper, quint8 code, int attempts,
                                                        BusPace* pace)
{
    BusPace alone;
    BusPace& p = pace ? *pace : alone;
    Reading reading;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // Each request sent again starts a slow monitor's work over: give it longer each
        // time. The pause before it is the spacing after the last transfer (transmit).
        const qint64 wait = std::min(p.replyWaitUs + attempt * replyWaitStepUs, std::max(p.replyWaitUs, slowReplyWaitUs));
        qint64 waited = 0;
        switch (readOnce(bus, sleeper, code, wait, p, reading, waited)) {
        case Attempt::Answered:
            learnWait(p, waited);
            return reading;
        case Attempt::Unsupported:
            // Still an answer, and the wait it needed.
            learnWait(p, waited);
            qCDebug(lcDdc, "%s: VCP 0x%02x is not supported", qPrintable(bus.name()), code);
            return std::nullopt;
        case Attempt::NoReply:
        case Attempt::NotSent:
            break;
        }
    }
    if (attempts > 0)
        qCDebug(lcDdc, "%s: no valid answer for VCP 0x%02x", qPrintable(bus.name()), code);
    return std::nullopt;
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

namespace {

constexpr quint8 kReplySeed = 0x50;
// A capabilities reply: address, length, E3, offset (2), up to 32 bytes of text, checksum.
constexpr int kCapabilitiesReplyLength = 38;

enum class Fragment { Text, NoReply, NotSent };

Fragment capabilitiesOnce(I2cBus& bus, Sleeper& sleeper, int offset, qint64 waitUs, BusPace& pace, QByteArray& text,
                          qint64& waitedUs)
{
    QByteArray request{"\x83\xf3", 2};
    request.append(char((offset >> 8) & 0xff));
    request.append(char(offset & 0xff));
    if (!DDCChannel::transmit(bus, sleeper, request, DDCChannel::hostAddress, &pace))
        return Fragment::NotSent;
    const qint64 sentUs = sleeper.nowUs();
    sleeper.sleepUs(waitUs);
    waitedUs = sleeper.nowUs() - sentUs;
    const auto reply = bus.read(kCapabilitiesReplyLength);
    pace.lastTransferEndUs = sleeper.nowUs();
    if (!reply || reply->size() < 6 || at(*reply, 2) != 0xe3)
        return Fragment::NoReply;
    const int length = at(*reply, 1) & 0x7f;
    if ((at(*reply, 1) & 0x80) == 0 || length < 3 || length > 35 || reply->size() < length + 3)
        return Fragment::NoReply;
    if ((int(at(*reply, 3)) << 8 | at(*reply, 4)) != offset)
        return Fragment::NoReply; // a late reply to an earlier request
    quint8 sum = kReplySeed;
    for (int i = 0; i < length + 2; ++i)
        sum ^= at(*reply, i);
    if (sum != at(*reply, length + 2))
        return Fragment::NoReply;
    text = reply->mid(5, length - 3);
    return Fragment::Text;
}

} // namespace

std::optional<QByteArray> DDCChannel::capabilitiesSync(I2cBus& bus, Sleeper& sleeper, BusPace* pace)
{
    BusPace alone;
    BusPace& p = pace ? *pace : alone;
    QByteArray all;
    while (all.size() < capabilitiesLimit) {
        QByteArray text;
        bool got = false;
        for (int attempt = 0; attempt < readAttempts && !got; ++attempt) {
            const qint64 wait = std::min(p.replyWaitUs + attempt * replyWaitStepUs, std::max(p.replyWaitUs, slowReplyWaitUs));
            qint64 waited = 0;
            got = capabilitiesOnce(bus, sleeper, int(all.size()), wait, p, text, waited) == Fragment::Text;
            if (got)
                learnWait(p, waited);
        }
        if (!got) {
            qCDebug(lcDdc, "%s: no capabilities at offset %d", qPrintable(bus.name()), int(all.size()));
            return std::nullopt;
        }
        // An empty fragment ends the text; some monitors end it with a zero byte instead.
        const qsizetype end = text.indexOf('\0');
        if (end >= 0)
            text.truncate(end);
        all += text;
        if (text.isEmpty() || end >= 0)
            break;
    }
    return all;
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
    QThreadPool& worker = workerOf(bus);
    return QtConcurrent::run(&worker, [bus = std::move(bus), sleeper = std::move(sleeper), pace = std::move(pace), code] {
        return DDCChannel::readSync(*bus, *sleeper, code, DDCChannel::readAttempts, pace.get());
    });
}

QFuture<bool> queueWrite(std::shared_ptr<I2cBus> bus, std::shared_ptr<Sleeper> sleeper, std::shared_ptr<BusPace> pace,
                         quint8 code, qint64 value, quint8 sourceAddress)
{
    QThreadPool& worker = workerOf(bus);
    return QtConcurrent::run(&worker, [bus = std::move(bus), sleeper = std::move(sleeper), pace = std::move(pace), code,
                                       value, sourceAddress] {
        return DDCChannel::writeSync(*bus, *sleeper, code, value, sourceAddress, pace.get());
    });
}

QFuture<std::optional<QByteArray>> queueCapabilities(std::shared_ptr<I2cBus> bus, std::shared_ptr<Sleeper> sleeper,
                                                     std::shared_ptr<BusPace> pace)
{
    QThreadPool& worker = workerOf(bus);
    return QtConcurrent::run(&worker, [bus = std::move(bus), sleeper = std::move(sleeper), pace = std::move(pace)] {
        return DDCChannel::capabilitiesSync(*bus, *sleeper, pace.get());
    });
}

} // namespace

QCoro::Task<std::optional<DDCChannel::Reading>> DDCChannel::read(VCP vcp) const
{
    if (!m_bus)
        co_return std::nullopt;
    auto& probed = m_pace->probed;
    const auto kept = probed.find(quint8(vcp));
    if (kept != probed.end()) {
        const BusPace::Probed p = kept->second;
        probed.erase(kept);
        if (m_sleeper->nowUs() - p.atUs <= probeKeptUs) {
            if (!p.reading)
                co_return std::nullopt;
            co_return Reading{p.reading->first, p.reading->second};
        }
    }
    // The work item holds its own references, so the channel may go away meanwhile.
    QFuture<std::optional<Reading>> future = queueRead(m_bus, m_sleeper, m_pace, quint8(vcp));
    const std::optional<Reading> result = co_await future;
    co_return result;
}

QCoro::Task<std::optional<DDCChannel::Reading>> DDCChannel::probe(VCP vcp) const
{
    if (!m_bus)
        co_return std::nullopt;
    // The channel may go away while the read is under way.
    const std::shared_ptr<BusPace> pace = m_pace;
    const std::shared_ptr<Sleeper> sleeper = m_sleeper;
    pace->probed.erase(quint8(vcp));
    QFuture<std::optional<Reading>> future = queueRead(m_bus, m_sleeper, pace, quint8(vcp));
    const std::optional<Reading> result = co_await future;
    BusPace::Probed kept{std::nullopt, sleeper->nowUs()};
    if (result)
        kept.reading = std::make_pair(result->current, result->max);
    pace->probed[quint8(vcp)] = kept;
    co_return result;
}

QCoro::Task<std::optional<QByteArray>> DDCChannel::capabilities() const
{
    if (!m_bus)
        co_return std::nullopt;
    QFuture<std::optional<QByteArray>> future = queueCapabilities(m_bus, m_sleeper, m_pace);
    const std::optional<QByteArray> result = co_await future;
    co_return result;
}

QCoro::Task<bool> DDCChannel::write(VCP vcp, qint64 value, quint8 sourceAddress) const
{
    if (!m_bus)
        co_return false;
    // What a probe saw is no longer what the monitor holds.
    m_pace->probed.erase(quint8(vcp));
    QFuture<bool> future = queueWrite(m_bus, m_sleeper, m_pace, quint8(vcp), value, sourceAddress);
    const bool result = co_await future;
    co_return result;
}

} // namespace kov
