#pragma once

#include "platform/I2cBus.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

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

// DDC/CI over one monitor's bus. Every transaction of every channel runs on one worker
// thread for the whole process, in the order asked, so two monitors' messages never
// overlap; read() and write() are called on the main thread and resume there.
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

    DDCChannel(std::shared_ptr<I2cBus> bus, std::shared_ptr<Sleeper> sleeper);

    // (current, max) as the monitor reports them, or none after four failed attempts.
    QCoro::Task<std::optional<Reading>> read(VCP vcp) const;
    // Clamps value to 0...65535. True when the bus took the message's second transmission;
    // the monitor is never asked whether it obeyed.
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
    // Puts the message on the bus twice, each time after 10 ms; true when the second went out.
    static bool transmit(I2cBus& bus, Sleeper& sleeper, const QByteArray& message, quint8 sourceAddress);
    // Up to `attempts` Get VCP requests with 50 ms for the answer and 40 ms between tries.
    static std::optional<Reading> readSync(I2cBus& bus, Sleeper& sleeper, quint8 code, int attempts);
    static bool writeSync(I2cBus& bus, Sleeper& sleeper, quint8 code, qint64 value, quint8 sourceAddress);

private:
    std::shared_ptr<I2cBus> m_bus;
    std::shared_ptr<Sleeper> m_sleeper;
};

using DDCChannelPtr = std::shared_ptr<DDCChannel>;

} // namespace kov
