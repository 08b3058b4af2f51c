#include "app/monitors/ddc/DDCChannel.h"
#include "fixtures/I2cDevEmulator.h"
#include "platform/linux/LinuxI2cBus.h"
#include "platform/sim/SimMccsMonitor.h"

#include <QMutex>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <numeric>
#include <limits>

namespace kov {
namespace {

using Reading = DDCChannel::Reading;

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

QList<QByteArray> wire(const SimMccsMonitor& monitor)
{
    QList<QByteArray> out;
    for (const auto& m : monitor.messages())
        out << m.bytes;
    return out;
}

qint64 total(const QList<qint64>& sleeps) { return std::accumulate(sleeps.begin(), sleeps.end(), qint64(0)); }

// A bus that answers from a script, for the cases the monitor model does not make.
class ScriptedBus final : public I2cBus {
public:
    std::deque<bool> writeResults;
    std::deque<std::optional<QByteArray>> replies;
    // Given for every read once the script has run out.
    std::optional<QByteArray> lastReply;
    bool reportsLost = false;
    int writes = 0;

    bool write(const QByteArray&) override
    {
        ++writes;
        if (writeResults.empty())
            return true;
        const bool r = writeResults.front();
        writeResults.pop_front();
        return r;
    }
    std::optional<QByteArray> read(int length) override
    {
        if (replies.empty())
            return lastReply ? std::optional<QByteArray>(lastReply->left(length)) : std::nullopt;
        auto r = replies.front();
        replies.pop_front();
        return r ? std::optional<QByteArray>(r->left(length)) : std::nullopt;
    }
    QString name() const override { return QStringLiteral("script"); }
    bool reportsLostWrites() const override { return reportsLost; }
};

TEST(DDCFrame, ChecksumsOfKnownMessages)
{
    const struct {
        quint8 source;
        const char* message;
        const char* bytes;
    } cases[] = {
        {0x51, "820110", "51820110ac"},             // Get VCP brightness
        {0x51, "8403100032", "5184031000329a"},     // brightness 50
        {0x50, "84036000d1", "5084036000d108"},     // LG input USB-C
        {0x50, "8403600090", "50840360009049"},     // LG input HDMI 1
        {0x51, "8403600011", "518403600011c9"},     // HDMI 1
        {0x50, "84036000d0", "5084036000d009"},     // LG input DisplayPort 1
        {0x51, "8403600010", "518403600010c8"},     // DisplayPort 2
        {0x51, "840362001e", "51840362001ec4"},     // volume 30
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DDCChannel::frame(hex(c.message), c.source).toHex(), QByteArray(c.bytes)) << c.bytes;
        EXPECT_EQ(DDCChannel::checksum(hex(c.message), c.source), quint8(hex(c.bytes).back())) << c.bytes;
    }
}

TEST(DDCWrite, ClampsAndSendsEachMessageTwiceASpacingApart)
{
    const struct {
        qint64 value;
        const char* bytes;
    } cases[] = {
        {50, "5184031000329a"},
        {70000, "51840310ffffa8"},
        {-5, "518403100000a8"},
        {0, "518403100000a8"},
        {65535, "51840310ffffa8"},
        {65536, "51840310ffffa8"},
        {std::numeric_limits<qint64>::max(), "51840310ffffa8"},
        {std::numeric_limits<qint64>::min(), "518403100000a8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto time = std::make_shared<VirtualSleeper>();
        SimMccsMonitor monitor(QStringLiteral("m"), time);
        EXPECT_TRUE(DDCChannel::writeSync(monitor, *time, 0x10, c.value, 0x51));
        const QByteArray expected = QByteArray::fromHex(QByteArray(c.bytes).replace(' ', ""));
        EXPECT_EQ(wire(monitor), (QList<QByteArray>{expected, expected}));
        EXPECT_EQ(time->sleeps(), (QList<qint64>{50'000}));
        EXPECT_EQ(monitor.messages()[0].atUs, 0);
        EXPECT_EQ(monitor.messages()[1].atUs, 50'000);
        EXPECT_EQ(monitor.readCount(), 0); // no acknowledgement is asked for
    }
}

TEST(DDCWrite, OnlyTheSecondTransmissionCounts)
{
    const struct {
        bool first, second, result;
    } cases[] = {{true, true, true}, {false, true, true}, {true, false, false}, {false, false, false}};
    for (const auto& c : cases) {
        ScriptedBus bus;
        bus.writeResults = {c.first, c.second};
        VirtualSleeper time;
        EXPECT_EQ(DDCChannel::writeSync(bus, time, 0x62, 30, 0x51), c.result) << c.first << c.second;
        EXPECT_EQ(bus.writes, 2);
    }
}

// A bus that reports lost writes (i2c-dev: an unacknowledged message fails the call) gets
// each message once, and once more only after a failure.
TEST(DDCWrite, BusThatReportsLostWritesSendsOnceAndResendsOnlyAFailure)
{
    const struct {
        const char* what;
        std::deque<bool> results;
        bool sent;
        int writes;
        QList<qint64> sleeps;
    } cases[] = {
        {"taken", {true}, true, 1, {}},
        {"lost, then taken", {false, true}, true, 2, {50'000}},
        {"lost twice", {false, false}, false, 2, {50'000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedBus bus;
        bus.reportsLost = true;
        bus.writeResults = c.results;
        VirtualSleeper time;
        EXPECT_EQ(DDCChannel::writeSync(bus, time, 0x10, 50, 0x51), c.sent);
        EXPECT_EQ(bus.writes, c.writes);
        EXPECT_EQ(time.sleeps(), c.sleeps);
    }
}

// Reads against the monitor model, in counted time.
TEST(DDCRead, AttemptsAndPauses)
{
    using Faults = SimMccsMonitor::Faults;
    const struct {
        const char* what;
        Faults faults;
        std::optional<Reading> setValue; // brightness as the monitor holds it; none: unknown code
        std::optional<Reading> expected;
        int requests;  // Get VCP messages (each sent twice)
        int reads;
        qint64 timeMs; // counted time the call took
    } cases[] = {
        {"answers", {}, Reading{50, 100}, Reading{50, 100}, 1, 1, 100},
        {"16-bit values", {}, Reading{0x1234, 0xabcd}, Reading{0x1234, 0xabcd}, 1, 1, 100},
        {"maximum 0 is passed on as read", {}, Reading{5, 0}, Reading{5, 0}, 1, 1, 100},
        // "Unsupported" is an answer: asking again changes nothing.
        {"result code 01", {.resultCode = 0x01}, Reading{50, 100}, std::nullopt, 1, 1, 100},
        {"code the monitor does not know", {}, std::nullopt, std::nullopt, 1, 1, 100},
        // Every attempt, each waiting a step longer than the one before, each after its
        // message went out twice, and each a spacing after the read before it.
        {"reply names another code", {.wrongCode = true}, Reading{50, 100}, std::nullopt, 4, 4, 850},
        {"takes requests, never answers", {.silent = true}, Reading{50, 100}, std::nullopt, 4, 4, 850},
        {"bus refuses every message", {.refuseWrites = true}, Reading{50, 100}, std::nullopt, 4, 0, 350},
        {"answer ready within the 50 ms wait", {.minReplyWaitUs = 40'000}, Reading{50, 100}, Reading{50, 100}, 1, 1, 100},
        {"answer ready only after 120 ms", {.minReplyWaitUs = 120'000}, Reading{50, 100}, Reading{50, 100}, 3, 3, 550},
        {"answer ready after 180 ms", {.minReplyWaitUs = 180'000}, Reading{50, 100}, Reading{50, 100}, 4, 4, 850},
        {"answer never ready, even in 200 ms", {.minReplyWaitUs = 210'000}, Reading{50, 100}, std::nullopt, 4, 4, 850},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto time = std::make_shared<VirtualSleeper>();
        SimMccsMonitor monitor(QStringLiteral("m"), time);
        if (c.setValue)
            monitor.setValue(0x10, c.setValue->current, c.setValue->max);
        else
            monitor.removeValue(0x10);
        // Besides its own faults, the monitor drops what comes too soon, as many do.
        Faults faults = c.faults;
        faults.minMessageGapUs = DDCChannel::messageSpacingUs;
        monitor.setFaults(faults);

        EXPECT_EQ(DDCChannel::readSync(monitor, *time, 0x10, 4), c.expected);
        EXPECT_EQ(monitor.earlyMessages(), 0);
        const auto messages = wire(monitor);
        EXPECT_EQ(messages.size(), 2 * c.requests);
        for (const auto& m : messages)
            EXPECT_EQ(m.toHex(), QByteArray("51820110ac"));
        EXPECT_EQ(monitor.readCount(), c.reads);
        EXPECT_EQ(time->nowUs(), c.timeMs * 1000);
    }
}

TEST(DDCRead, PauseOrderWithARetry)
{
    ScriptedBus bus;
    bus.replies = {std::nullopt, hex("6e88020010000064003210ff")};
    VirtualSleeper time;
    EXPECT_EQ(DDCChannel::readSync(bus, time, 0x10, 4), (Reading{0x32, 0x64}));
    // Transmit twice a spacing apart, wait for the answer; after a failure the spacing,
    // then the same again with a longer wait.
    EXPECT_EQ(time.sleeps(), (QList<qint64>{50'000, 50'000, 50'000, 50'000, 100'000}));
    EXPECT_EQ(bus.writes, 4);
}

TEST(DDCRead, ReplyChecks)
{
    const struct {
        const char* what;
        std::optional<QByteArray> reply;
        std::optional<Reading> expected;
    } cases[] = {
        {"good reply", hex("6e88020010000064003210ff"), Reading{0x32, 0x64}},
        {"address, length, type, checksum and the byte after are not checked", hex("0000020010ff006400320000"),
         Reading{0x32, 0x64}},
        {"other opcode", hex("6e88030010000064003210ff"), std::nullopt},
        {"result code 01", hex("6e88020110000064003210ff"), std::nullopt},
        {"result code 02", hex("6e88020210000064003210ff"), std::nullopt},
        {"other code", hex("6e88020012000064003210ff"), std::nullopt},
        {"short read", hex("6e8802001000006400"), std::nullopt},
        {"null message", hex("6e80be000000000000000000"), std::nullopt},
        {"read refused", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedBus bus;
        bus.replies = {c.reply};
        VirtualSleeper time;
        EXPECT_EQ(DDCChannel::readSync(bus, time, 0x10, 1), c.expected);
    }
}

// What each kind of reply costs on a bus that reports lost writes: one request for an
// answer of either kind, four (with growing waits) for anything that is no answer.
TEST(DDCRead, RequestsEachReplyCosts)
{
    const struct {
        const char* what;
        std::optional<QByteArray> reply;
        std::optional<Reading> expected;
        int requests;
        qint64 timeMs;
    } cases[] = {
        {"value", hex("6e88020010000064003210ff"), Reading{0x32, 0x64}, 1, 50},
        {"unsupported (result 01)", hex("6e88020110000000000000ff"), std::nullopt, 1, 50},
        // Four requests: each waits the bus's spacing, and each waits longer for its reply
        // than the one before.
        {"null message", hex("6e80be000000000000000000"), std::nullopt, 4, 650},
        {"garbage", hex("ffffffffffffffffffffffff"), std::nullopt, 4, 650},
        {"none (the read fails)", std::nullopt, std::nullopt, 4, 650},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedBus bus;
        bus.reportsLost = true;
        bus.lastReply = c.reply;
        VirtualSleeper time;
        BusPace pace;
        EXPECT_EQ(DDCChannel::readSync(bus, time, 0x10, DDCChannel::readAttempts, &pace), c.expected);
        EXPECT_EQ(bus.writes, c.requests);
        EXPECT_EQ(time.nowUs(), c.timeMs * 1000);
        EXPECT_EQ(pace.replyWaitUs, DDCChannel::replyWaitUs);
    }
}

TEST(DDCRead, NoAttemptsNoTraffic)
{
    auto time = std::make_shared<VirtualSleeper>();
    SimMccsMonitor monitor(QStringLiteral("m"), time);
    EXPECT_EQ(DDCChannel::readSync(monitor, *time, 0x10, 0), std::nullopt);
    EXPECT_TRUE(monitor.messages().isEmpty());
    EXPECT_TRUE(time->sleeps().isEmpty());
}

// A monitor that drops every message sooner than 50 ms after the last transfer, as DDC/CI
// allows a busy monitor to do: each message goes out twice a spacing apart, and the next
// transaction on the bus waits for the quiet time after the last message or read.
TEST(DDCSpacing, NextTransactionWaitsFiftyMillisecondsAfterTheLastTransfer)
{
    auto time = std::make_shared<VirtualSleeper>();
    SimMccsMonitor monitor(QStringLiteral("m"), time);
    monitor.setFaults({.minMessageGapUs = 50'000});
    BusPace pace;

    for (qint64 v : {10, 11, 12})
        DDCChannel::writeSync(monitor, *time, 0x10, v, 0x51, &pace);
    EXPECT_EQ(monitor.value(0x10)->current, 12);
    // The first pause of each later write is the 50 ms of quiet after the one before.
    EXPECT_EQ(time->sleeps(), (QList<qint64>{50'000, 50'000, 50'000, 50'000, 50'000}));
    const auto messages = monitor.messages();
    ASSERT_EQ(messages.size(), 6);
    for (int i = 0; i < messages.size(); i += 2)
        EXPECT_EQ(messages[i].bytes, messages[i + 1].bytes);
    for (const auto& m : messages)
        EXPECT_TRUE(m.accepted) << m.atUs;

    // A read right after a write waits too, and is answered; so does a write right after
    // the read of a reply, and a read after that.
    time->clear();
    EXPECT_EQ(DDCChannel::readSync(monitor, *time, 0x10, 4, &pace), (Reading{12, 100}));
    EXPECT_EQ(time->sleeps(), (QList<qint64>{50'000, 50'000, 50'000}));
    time->clear();
    DDCChannel::writeSync(monitor, *time, 0x10, 20, 0x51, &pace);
    EXPECT_EQ(DDCChannel::readSync(monitor, *time, 0x10, 4, &pace), (Reading{20, 100}));
    EXPECT_EQ(time->sleeps(), (QList<qint64>{50'000, 50'000, 50'000, 50'000, 50'000}));
    EXPECT_EQ(monitor.earlyMessages(), 0);
    EXPECT_EQ(monitor.readCount(), 2);

    // Without a pace (one transaction standing alone) nothing before it is waited for.
    time->clear();
    DDCChannel::writeSync(monitor, *time, 0x10, 13, 0x51);
    EXPECT_EQ(time->sleeps(), (QList<qint64>{50'000}));
}

// The monitor model sees what a monitor sees: a message too soon after a read of a reply
// is as early as one too soon after a message.
TEST(DDCSpacing, MonitorModelCountsTheGapFromAnyTransfer)
{
    auto time = std::make_shared<VirtualSleeper>();
    SimMccsMonitor monitor(QStringLiteral("m"), time);
    monitor.setFaults({.minMessageGapUs = 50'000});
    EXPECT_TRUE(monitor.write(hex("51820110ac")));
    time->sleepUs(50'000);
    EXPECT_EQ(monitor.read(12)->left(5).toHex(), QByteArray("6e88020010"));
    time->sleepUs(10'000);
    EXPECT_TRUE(monitor.write(hex("518403100014bc"))); // acknowledged, and ignored
    time->sleepUs(50'000);
    EXPECT_TRUE(monitor.write(hex("518403100015bd")));
    const auto messages = monitor.messages();
    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(messages[0].gapUs, std::nullopt);
    EXPECT_EQ(messages[1].gapUs, 10'000);
    EXPECT_FALSE(messages[1].accepted);
    EXPECT_EQ(messages[2].gapUs, 50'000);
    EXPECT_TRUE(messages[2].accepted);
    EXPECT_EQ(monitor.earlyMessages(), 1);
    EXPECT_EQ(monitor.value(0x10)->current, 0x15);
}

TEST(DDCSpacing, WaitNeverExceedsTheSpacingWhateverTheClock)
{
    // A pace kept in another clock (a later time than this one has reached): the wait is
    // capped at the spacing itself.
    VirtualSleeper time;
    ScriptedBus bus;
    BusPace pace;
    pace.lastTransferEndUs = 3'600'000'000;
    DDCChannel::writeSync(bus, time, 0x10, 1, 0x51, &pace);
    EXPECT_EQ(time.sleeps(), (QList<qint64>{50'000, 50'000}));
}

TEST(DDCSlowMonitor, RefusalsAndUnsentRequestsKeepTheShortWait)
{
    using Faults = SimMccsMonitor::Faults;
    const struct {
        const char* what;
        Faults faults;
        int reads;
    } cases[] = {
        {"refused: result code 01", {.resultCode = 0x01}, 1},
        {"answered about another code", {.wrongCode = true}, 4},
        {"requests never went out", {.refuseWrites = true}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto time = std::make_shared<VirtualSleeper>();
        SimMccsMonitor monitor(QStringLiteral("m"), time);
        monitor.setFaults(c.faults);
        BusPace pace;
        EXPECT_EQ(DDCChannel::readSync(monitor, *time, 0x10, 4, &pace), std::nullopt);
        EXPECT_EQ(monitor.readCount(), c.reads);
        EXPECT_EQ(pace.replyWaitUs, DDCChannel::replyWaitUs);
    }
}

// The monitor model's reply, byte for byte, as the channel reads it.
TEST(SimMccsMonitorModel, ReplyLayoutAndWrites)
{
    auto time = std::make_shared<VirtualSleeper>();
    SimMccsMonitor monitor(QStringLiteral("m"), time);
    monitor.setValue(0x10, 0x32, 0x64);
    EXPECT_TRUE(monitor.write(hex("51820110ac")));
    // 6E, 0x80 | 8, Get VCP reply, no error, code, type, max, current, checksum, filler.
    EXPECT_EQ(monitor.read(12)->toHex(), QByteArray("6e880200100000640032f2ff"));
    // Nothing asked since: the null message.
    EXPECT_EQ(monitor.read(12)->left(3).toHex(), QByteArray("6e80be"));

    EXPECT_TRUE(monitor.write(hex("51840310ffffa8")));
    EXPECT_EQ(monitor.value(0x10)->current, 0x64); // held to the maximum
    EXPECT_TRUE(monitor.write(hex("51840310ffff00"))); // bad checksum: ignored
    EXPECT_EQ(monitor.value(0x10)->current, 0x64);
    EXPECT_TRUE(monitor.write(hex("5084036000d108")));
    EXPECT_EQ(monitor.value(0x60)->current, 0xd1);
}

// Waits on the main thread (running its event loop) for a task to finish.
template <typename T>
T await(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(std::move(task));
}

QCoro::Task<std::pair<std::optional<Reading>, QThread*>> readAndSayWhere(const DDCChannel& channel, VCP vcp)
{
    auto r = co_await channel.read(vcp);
    co_return std::make_pair(r, QThread::currentThread());
}

TEST(DDCChannelWorker, ReadAndWriteResumeOnTheCallingThread)
{
    auto time = std::make_shared<VirtualSleeper>();
    auto monitor = std::make_shared<SimMccsMonitor>(QStringLiteral("m"), time);
    monitor->setValue(0x62, 30, 100);
    DDCChannel channel(monitor, time);

    const auto [reading, thread] = await(readAndSayWhere(channel, VCP::Volume));
    EXPECT_EQ(reading, (Reading{30, 100}));
    EXPECT_EQ(thread, QThread::currentThread());

    EXPECT_TRUE(await(channel.write(VCP::Volume, 70000)));
    EXPECT_EQ(monitor->value(0x62)->current, 100);
    EXPECT_EQ(monitor->messages().back().bytes.toHex(), QByteArray("51840362ffffda"));

    // A silent monitor costs four attempts with growing waits and their pauses, none of
    // them real. The write before it is given its 50 ms of quiet first.
    monitor->clearLog();
    time->clear();
    monitor->setFaults({.silent = true});
    EXPECT_EQ(await(channel.read(VCP::Volume)), std::nullopt);
    EXPECT_EQ(total(time->sleeps()), 900'000);
    EXPECT_EQ(monitor->readCount(), 4);

    monitor->setFaults({.refuseWrites = true});
    EXPECT_FALSE(await(channel.write(VCP::Brightness, 10)));
}

// Wraps a bus and notes where and in which order transactions run.
class WatchedBus final : public I2cBus {
public:
    struct Log {
        QMutex mutex;
        QList<QPair<QString, char>> calls; // bus name, 'w' or 'r'
        QSet<QThread*> threads;
        QMap<QString, int> inFlight;
        int maxInFlightPerBus = 0;
    };

    WatchedBus(std::shared_ptr<I2cBus> inner, std::shared_ptr<Log> log)
        : m_inner(std::move(inner))
        , m_log(std::move(log))
    {
    }
    bool write(const QByteArray& bytes) override
    {
        enter('w');
        const bool r = m_inner->write(bytes);
        leave();
        return r;
    }
    std::optional<QByteArray> read(int length) override
    {
        enter('r');
        auto r = m_inner->read(length);
        leave();
        return r;
    }
    QString name() const override { return m_inner->name(); }

private:
    void enter(char op)
    {
        QMutexLocker lock(&m_log->mutex);
        m_log->calls.append({name(), op});
        m_log->threads.insert(QThread::currentThread());
        m_log->maxInFlightPerBus = std::max(m_log->maxInFlightPerBus, ++m_log->inFlight[name()]);
    }
    void leave()
    {
        QMutexLocker lock(&m_log->mutex);
        --m_log->inFlight[name()];
    }
    std::shared_ptr<I2cBus> m_inner;
    std::shared_ptr<Log> m_log;
};

// Runs a hook before the first write it passes on.
class GatedBus final : public I2cBus {
public:
    GatedBus(std::shared_ptr<I2cBus> inner, std::function<void()> first)
        : m_inner(std::move(inner))
        , m_first(std::move(first))
    {
    }
    bool write(const QByteArray& bytes) override
    {
        if (m_first)
            std::exchange(m_first, nullptr)();
        return m_inner->write(bytes);
    }
    std::optional<QByteArray> read(int length) override { return m_inner->read(length); }
    QString name() const override { return m_inner->name(); }

private:
    std::shared_ptr<I2cBus> m_inner;
    std::function<void()> m_first;
};

TEST(DDCChannelWorker, EachBusHasOneWorkerThatNeverBreaksUpATransaction)
{
    auto time = std::make_shared<VirtualSleeper>();
    auto log = std::make_shared<WatchedBus::Log>();
    DDCChannel a(std::make_shared<WatchedBus>(std::make_shared<SimMccsMonitor>(QStringLiteral("a"), time), log), time);
    DDCChannel b(std::make_shared<WatchedBus>(std::make_shared<SimMccsMonitor>(QStringLiteral("b"), time), log), time);
    // A later channel over the same bus (after a rescan) shares its worker.
    DDCChannel a2(a.bus(), time);

    // All asked for at once, as several controllers would.
    std::vector<QCoro::Task<std::optional<Reading>>> reads;
    for (int i = 0; i < 8; ++i) {
        reads.push_back(a.read(VCP::Brightness));
        reads.push_back(b.read(VCP::Contrast));
        reads.push_back(a2.read(VCP::Volume));
    }
    for (size_t i = 0; i < reads.size(); ++i)
        EXPECT_EQ(QCoro::waitFor(reads[i]), (Reading{i % 3 == 2 ? 30 : 50, 100}));

    QMutexLocker lock(&log->mutex);
    ASSERT_EQ(log->threads.size(), 2);
    EXPECT_FALSE(log->threads.contains(QThread::currentThread()));
    // Each read is write, write, read on one bus, never broken up by another read of it,
    // in the order asked.
    QMap<QString, QList<char>> perBus;
    for (const auto& [bus, op] : log->calls)
        perBus[bus].append(op);
    ASSERT_EQ(perBus.size(), 2);
    EXPECT_EQ(perBus["a"].size(), 16 * 3);
    EXPECT_EQ(perBus["b"].size(), 8 * 3);
    for (const auto& ops : perBus) {
        for (int i = 0; i < ops.size(); i += 3)
            EXPECT_EQ(QByteArray(&ops[i], 3), QByteArray("wwr"));
    }
    EXPECT_EQ(log->maxInFlightPerBus, 1);
}

// One monitor's slow bus does not hold up another's: a transaction on b runs while one on a
// is still on its bus.
TEST(DDCChannelWorker, BusesOfDifferentMonitorsAreServedAtTheSameTime)
{
    auto time = std::make_shared<VirtualSleeper>();
    auto inner = std::make_shared<SimMccsMonitor>(QStringLiteral("a"), time);
    auto other = std::make_shared<SimMccsMonitor>(QStringLiteral("b"), time);
    auto bWrote = std::make_shared<QSemaphore>();
    auto aSawB = std::make_shared<std::atomic<bool>>(false);
    auto slow = std::make_shared<GatedBus>(inner, [bWrote, aSawB] { aSawB->store(bWrote->tryAcquire(1, 10000)); });
    auto fast = std::make_shared<GatedBus>(other, [bWrote] { bWrote->release(); });
    DDCChannel a(slow, time);
    DDCChannel b(fast, time);

    auto ra = a.read(VCP::Brightness);
    auto rb = b.read(VCP::Brightness);
    EXPECT_TRUE(QCoro::waitFor(rb).has_value());
    EXPECT_TRUE(QCoro::waitFor(ra).has_value());
    EXPECT_TRUE(aSawB->load());
}

// A monitor that needs 120 ms to prepare its reply: each retry sends the request again and
// starts its work over, so only the last, long attempt is answered; the bus keeps that wait.
TEST(DDCSlowMonitor, WaitThatWorkedIsWhereLaterReadsStart)
{
    auto time = std::make_shared<VirtualSleeper>();
    auto monitor = std::make_shared<SimMccsMonitor>(QStringLiteral("slow"), time);
    monitor->setFaults({.minReplyWaitUs = 120'000});
    DDCChannel channel(monitor, time);

    // Waits of 50 and 100 ms see the null message; 150 ms brings the answer.
    EXPECT_EQ(await(channel.read(VCP::Brightness)), (Reading{50, 100}));
    EXPECT_EQ(monitor->readCount(), 3);
    EXPECT_EQ(channel.pace()->replyWaitUs, 150'000);

    monitor->clearLog();
    time->clear();
    EXPECT_EQ(await(channel.read(VCP::Volume)), (Reading{30, 100}));
    EXPECT_EQ(monitor->readCount(), 1);
    EXPECT_EQ(time->sleeps(), (QList<qint64>{50'000, 50'000, 150'000}));

    // A rescan makes a new channel over the same bus: it knows the wait as well.
    monitor->clearLog();
    DDCChannel again(monitor, time);
    EXPECT_EQ(await(again.read(VCP::Contrast)), (Reading{50, 100}));
    EXPECT_EQ(monitor->readCount(), 1);

    // "Unsupported" from a slow monitor costs one request with the wait it learnt, and an
    // "unsupported" that came only with a longer wait teaches that wait as well.
    monitor->clearLog();
    monitor->removeValue(SimMccsMonitor::volumeCode);
    EXPECT_EQ(await(again.read(VCP::Volume)), std::nullopt);
    EXPECT_EQ(monitor->readCount(), 1);
    auto fresh = std::make_shared<SimMccsMonitor>(QStringLiteral("slow too"), time);
    fresh->setFaults({.minReplyWaitUs = 120'000});
    fresh->removeValue(SimMccsMonitor::volumeCode);
    DDCChannel other(fresh, time);
    EXPECT_EQ(await(other.read(VCP::Volume)), std::nullopt);
    EXPECT_EQ(fresh->readCount(), 3);
    EXPECT_EQ(other.pace()->replyWaitUs, 150'000);
}

// Counted time on a loaded machine: each pause lasts longer than asked, by `extraUs`.
class OversleepingTime final : public Sleeper {
public:
    qint64 extraUs = 0;
    qint64 nowUs() const override { return m_now.load(); }
    void sleepUs(qint64 us) override { m_now += std::max<qint64>(us, 0) + extraUs; }

private:
    std::atomic<qint64> m_now{0};
};

// What the bus learns is the time that really passed before the answer: a 120 ms monitor
// read under load (the 100 ms wait lasted 150 ms) is read at once later, with no load.
TEST(DDCSlowMonitor, LearnsTheTimeThatPassedNotTheWaitPlanned)
{
    const struct {
        const char* what;
        qint64 extraUs;      // each pause's overrun during the first read
        int firstRequests;   // the first read's Get VCP requests
        qint64 learnedUs;
    } cases[] = {
        {"no load", 0, 3, 150'000},
        {"each pause 50 ms late", 50'000, 2, 150'000},
        // A stall says nothing about the monitor beyond the longest wait ever planned.
        {"a stall of a second", 1'000'000, 1, DDCChannel::slowReplyWaitUs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto time = std::make_shared<OversleepingTime>();
        SimMccsMonitor monitor(QStringLiteral("slow"), time);
        monitor.setFaults({.minReplyWaitUs = 120'000});
        BusPace pace;
        time->extraUs = c.extraUs;
        EXPECT_EQ(DDCChannel::readSync(monitor, *time, 0x10, 4, &pace), (Reading{50, 100}));
        EXPECT_EQ(monitor.readCount(), c.firstRequests);
        EXPECT_EQ(pace.replyWaitUs, c.learnedUs);

        time->extraUs = 0;
        monitor.clearLog();
        EXPECT_EQ(DDCChannel::readSync(monitor, *time, 0x12, 4, &pace), (Reading{50, 100}));
        EXPECT_EQ(monitor.readCount(), 1);
    }
}

// The probe's answers stand in for the reading that follows it: each value is asked once.
TEST(DDCProbe, NextReadOfTheCodeTakesTheProbedAnswer)
{
    auto time = std::make_shared<VirtualSleeper>();
    auto monitor = std::make_shared<SimMccsMonitor>(QStringLiteral("m"), time);
    monitor->removeValue(0x10); // no brightness: the probe goes on to the input
    DDCChannel channel(monitor, time);
    auto requests = [&](quint8 code) {
        int n = 0;
        for (const auto& m : monitor->messages())
            n += m.bytes.size() == 5 && quint8(m.bytes[1]) == 0x82 && quint8(m.bytes[3]) == code;
        return n / 2; // each message goes out twice on this bus
    };

    EXPECT_EQ(await(channel.probe(VCP::Brightness)), std::nullopt);
    EXPECT_EQ(await(channel.probe(VCP::InputSource)), (Reading{0x0f, 0x12}));
    EXPECT_EQ(await(channel.read(VCP::Brightness)), std::nullopt);
    EXPECT_EQ(await(channel.read(VCP::Contrast)), (Reading{50, 100}));
    EXPECT_EQ(await(channel.read(VCP::InputSource)), (Reading{0x0f, 0x12}));
    EXPECT_EQ(requests(0x10), 1);
    EXPECT_EQ(requests(0x60), 1);

    // Taken once: the next reading asks the monitor.
    EXPECT_EQ(await(channel.read(VCP::InputSource)), (Reading{0x0f, 0x12}));
    EXPECT_EQ(requests(0x60), 2);

    // A write in between, or a reading long after: the monitor is asked.
    monitor->setValue(0x12, 40, 100);
    EXPECT_TRUE(await(channel.probe(VCP::Contrast)).has_value());
    EXPECT_TRUE(await(channel.write(VCP::Contrast, 70)));
    EXPECT_EQ(await(channel.read(VCP::Contrast)), (Reading{70, 100}));
    EXPECT_TRUE(await(channel.probe(VCP::Volume)).has_value());
    monitor->setValue(0x62, 80, 100);
    time->sleepUs(DDCChannel::probeKeptUs + 1);
    EXPECT_EQ(await(channel.read(VCP::Volume)), (Reading{80, 100}));
}

// The Linux channel: DDC/CI through the i2c-dev system calls to an emulated node.
TEST(DDCLinuxChannel, OneMessagePerWriteAndOneResendAfterAFailedWrite)
{
    test::I2cDevEmulator emulator;
    auto time = std::make_shared<VirtualSleeper>();
    const QString node = emulator.addBus(4, time);
    const auto monitor = emulator.monitor(node);
    monitor->setFaults({.minMessageGapUs = DDCChannel::messageSpacingUs});
    auto bus = std::make_shared<LinuxI2cBus>(node);
    ASSERT_TRUE(bus->problem().isEmpty()) << bus->problem().toStdString();
    EXPECT_EQ(emulator.chipAddress(node), 0x37);
    auto channel = std::make_unique<DDCChannel>(bus, time);

    // Each message once, every one of them far enough from the one before to be taken.
    EXPECT_TRUE(await(channel->write(VCP::Brightness, 20)));
    EXPECT_EQ(await(channel->read(VCP::Brightness)), (Reading{20, 100}));
    EXPECT_TRUE(await(channel->write(VCP::Volume, 10)));
    EXPECT_EQ(wire(*monitor), (QList<QByteArray>{hex("518403100014bc"), hex("51820110ac"), hex("51840362000ad0")}));
    for (const auto& m : monitor->messages())
        EXPECT_TRUE(m.accepted) << m.bytes.toHex().toStdString();
    EXPECT_EQ(monitor->value(0x62)->current, 10);

    // A write the monitor does not acknowledge goes out once more; a second failure is the
    // write's failure.
    const struct {
        int failures;
        bool sent;
        int delivered;
    } cases[] = {{1, true, 1}, {2, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failures);
        monitor->clearLog();
        const int failedBefore = emulator.failedWrites(node);
        emulator.failNextWrites(node, c.failures);
        EXPECT_EQ(await(channel->write(VCP::Brightness, 60)), c.sent);
        EXPECT_EQ(emulator.failedWrites(node) - failedBefore, c.failures);
        EXPECT_EQ(monitor->messages().size(), c.delivered);
    }
    // The node is closed with the last channel over it.
    bus.reset();
    channel.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return emulator.openDescriptors(node) == 0; }, 5000));
}

} // namespace
} // namespace kov
