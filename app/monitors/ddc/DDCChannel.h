#pragma once

#include "platform/I2cBus.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace kov {

// The Virtual Control Panel codes the app knows.
enum class VCP : quint8 {
    Brightness = 0x10,
    Contrast = 0x12,
    InputSource = 0x60,
    Volume = 0x62,
    Mute = 0x8D,
    PowerMode = 0xD6,
};

// What the DDC layer learns about one bus and keeps between transactions: when the
// monitor may take the next message, and how long it needs to prepare a reply. Shared by
// every channel over the same bus object (a rescan makes new channels over the buses it
// finds again).
struct BusPace {
    // Touched only by the bus's worker thread:
    // The end of the last transfer on the bus, a message or the read of a reply; none
    // before the first.
    std::optional<qint64> lastTransferEndUs;
    // The wait for a reply that worked; a slow monitor raises it for good.
    qint64 replyWaitUs = 50'000;

    // Main thread only: what probes read and no read has taken yet, by VCP code, with the
    // moment each came.
    struct Probed {
        std::optional<std::pair<qint64, qint64>> reading; // current, max
        qint64 atUs = 0;
    };
    std::map<quint8, Probed> probed;
};

// DDC/CI over one monitor's bus. Each bus has one worker thread that runs its
// transactions one at a time in the order asked, so a monitor never gets two messages at
// once; different buses are separate wires and are served at the same time. read() and
// write() are called on the main thread and resume there.
class DDCChannel {
public:
    struct Reading {
        qint64 current = 0;
        qint64 max = 0;
        bool operator==(const Reading&) const = default;
    };

    // The source address byte of ordinary messages, and the one LG monitors want for an
    // input switch.
    static constexpr quint8 hostAddress = 0x51;
    static constexpr quint8 lgInputAddress = 0x50;
    static constexpr int readAttempts = 4;
    // The quiet time DDC/CI asks for after a transfer (a message, or the read of a reply)
    // before the next message to that display; many monitors drop what comes sooner. Every
    // pause between two transfers is at least this long.
    static constexpr qint64 messageSpacingUs = 50'000;
    // The first wait for a reply. Each attempt that brings no reply waits one step longer,
    // up to the long wait, for a monitor that needs more time to prepare its answer; the
    // time that really passed before the answer came (a loaded machine oversleeps) is
    // where the bus's later reads start, up to the long wait.
    static constexpr qint64 replyWaitUs = 50'000;
    static constexpr qint64 replyWaitStepUs = 50'000;
    static constexpr qint64 slowReplyWaitUs = 200'000;
    // How long a reading taken by probe() stands in for the next read() of its code.
    static constexpr qint64 probeKeptUs = 3'000'000;

    DDCChannel(std::shared_ptr<I2cBus> bus, std::shared_ptr<Sleeper> sleeper);

    // (current, max) as the monitor reports them; none when it says it has no such
    // control, or after four attempts that brought no valid reply.
    QCoro::Task<std::optional<Reading>> read(VCP vcp) const;
    // A read whose outcome the next read() of the same code takes instead of asking the
    // monitor again, when it comes soon (a probe followed by a full reading). A write of
    // the code forgets it.
    QCoro::Task<std::optional<Reading>> probe(VCP vcp) const;
    // The monitor's capabilities string (MCCS), read fragment by fragment; none when the
    // monitor gives none or a fragment does not come.
    QCoro::Task<std::optional<QByteArray>> capabilities() const;
    // Clamps value to 0...65535. True when the bus took the message; the monitor is never
    // asked whether it obeyed.
    QCoro::Task<bool> write(VCP vcp, qint64 value, quint8 sourceAddress = hostAddress) const;

    const std::shared_ptr<I2cBus>& bus() const { return m_bus; }
    // For diagnostics: the bus's name and why it cannot be used (empty while it can).
    QString busName() const;
    QString problem() const;

    // The protocol itself, synchronous; the worker runs these. Tests call them directly
    // with a counted sleeper.

    // XOR of the monitor's address byte 0x6E, the source address and the message.
    static quint8 checksum(const QByteArray& message, quint8 sourceAddress);
    // The bytes on the bus after the chip address: source, message, checksum.
    static QByteArray frame(const QByteArray& message, quint8 sourceAddress);
    // Puts the message on the bus, no sooner than the spacing after the bus's last
    // transfer; true when it went out. A bus that reports lost writes gets it once, and
    // once more a spacing later when that failed. Any other bus gets it twice, a spacing
    // apart, and only the second one's fate counts. Without a pace the call stands alone
    // (nothing before it on the bus).
    static bool transmit(I2cBus& bus, Sleeper& sleeper, const QByteArray& message, quint8 sourceAddress,
                         BusPace* pace = nullptr);
    // Up to `attempts` Get VCP requests, each a spacing after the transfer before it. The
    // first waits the bus's reply wait (50 ms at first), each later one a step longer up to
    // the long wait. A reply saying "unsupported" (result 01) ends the read at once;
    // silence, the null message and garbled replies try again. The time that passed
    // before the answer is kept in the pace.
    static std::optional<Reading> readSync(I2cBus& bus, Sleeper& sleeper, quint8 code, int attempts,
                                           BusPace* pace = nullptr);
    static bool writeSync(I2cBus& bus, Sleeper& sleeper, quint8 code, qint64 value, quint8 sourceAddress,
                          BusPace* pace = nullptr);
    // Capabilities Request after Capabilities Request, each for the next offset, until the
    // monitor's reply carries no more text; each fragment has the read's attempts and waits.
    static std::optional<QByteArray> capabilitiesSync(I2cBus& bus, Sleeper& sleeper, BusPace* pace = nullptr);
    // The longest capabilities text read; real ones are a few hundred bytes.
    static constexpr int capabilitiesLimit = 4096;

    // The pace of a bus object, the same for every channel over it (a rescan makes new
    // channels over the buses it finds again).
    static std::shared_ptr<BusPace> paceOf(const std::shared_ptr<I2cBus>& bus);
    const std::shared_ptr<BusPace>& pace() const { return m_pace; }

private:
    std::shared_ptr<I2cBus> m_bus;
    std::shared_ptr<Sleeper> m_sleeper;
    std::shared_ptr<BusPace> m_pace;
};

using DDCChannelPtr = std::shared_ptr<DDCChannel>;

} // namespace kov
