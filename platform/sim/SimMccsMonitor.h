#pragma once

#include "platform/sim/Internal.h"

#include "platform/I2cBus.h"

#include <QList>
#include <QMap>
#include <QMutex>

#include <memory>

namespace kov {

// A counted time for the DDC worker: a pause only moves the count on, so code that sleeps
// between bus messages runs at once and the pauses can be checked afterwards. Safe to use
// from the worker while another thread reads it.
class VirtualSleeper final : public Sleeper {
public:
    qint64 nowUs() const override;
    void sleepUs(qint64 us) override;

    // Every pause asked for, in order.
    QList<qint64> sleeps() const;
    void clear();

private:
    mutable QMutex m_mutex;
    qint64 m_now = 0;
    QList<qint64> m_sleeps;
};

// A monitor's DDC/CI side as the bus sees it: VCP values with their maxima, answers laid
// out as a real monitor sends them, and faults on demand. Used by the simulated desktop
// and by tests. All members are safe to call from any thread.
class SimMccsMonitor final : public I2cBus {
public:
    struct Value {
        qint64 current = 0;
        qint64 max = 0;
        bool operator==(const Value&) const = default;
    };

    struct Faults {
        // Takes every message but never answers a read.
        bool silent = false;
        // The bus refuses every message.
        bool refuseWrites = false;
        // Every Get VCP reply carries this result code (0x01: unsupported code).
        std::optional<quint8> resultCode = std::nullopt;
        // Replies name another VCP code than the one asked for.
        bool wrongCode = false;
        // A reply read sooner than this after the request is the empty "null message"; a
        // request sent again starts the monitor's work over.
        qint64 minReplyWaitUs = 0;
        // A message that comes sooner than this after the last transfer (a message, taken
        // or not, or the read of a reply) is acknowledged and ignored, as by a monitor
        // still busy with the last one.
        qint64 minMessageGapUs = 0;
    };

    // One message the host put on the bus.
    struct Message {
        qint64 atUs = 0;
        QByteArray bytes; // source address first, checksum last
        bool accepted = true; // false: refused by the bus, or ignored by the busy monitor
        // The time since the last transfer before it (a message or a read); none for the
        // first.
        std::optional<qint64> gapUs;
    };

    // The VCP codes the model knows from the start.
    static constexpr quint8 brightnessCode = 0x10;
    static constexpr quint8 contrastCode = 0x12;
    static constexpr quint8 inputCode = 0x60;
    static constexpr quint8 volumeCode = 0x62;

    // time gives the moments of messages and reads (the same time the DDC pauses use).
    // The monitor starts with brightness 50/100, contrast 50/100, volume 30/100 and input
    // 0x0F (DisplayPort 1).
    SimMccsMonitor(QString name, std::shared_ptr<Sleeper> time);

    void setValue(quint8 code, qint64 current, qint64 max);
    // The monitor no longer knows the code: Get VCP answers result 01, Set VCP is ignored.
    void removeValue(quint8 code);
    std::optional<Value> value(quint8 code) const;

    // The capabilities string the monitor gives, 32 bytes per reply; empty (the start):
    // it answers a Capabilities Request with the null message.
    void setCapabilities(const QByteArray& text);
    // The inputs (VCP 0x60 values) the monitor switches to; a switch to any other is
    // ignored, as by a monitor without that input. Empty (the start): every input.
    void setSwitchableInputs(const QList<qint64>& values);

    void setFaults(const Faults& faults);
    Faults faults() const;

    QList<Message> messages() const;
    // Messages that came sooner than the DDC/CI spacing (50 ms) after the transfer before
    // them, whether or not the monitor's faults make it drop them.
    int earlyMessages() const;
    int readCount() const;
    void clearLog();

    bool write(const QByteArray& bytes) override;
    std::optional<QByteArray> read(int length) override;
    QString name() const override { return m_name; }

private:
    struct Request {
        quint8 code = 0;
        qint64 atUs = 0;
        std::optional<int> capabilitiesOffset; // a Capabilities Request, not Get VCP
    };

    const QString m_name;
    const std::shared_ptr<Sleeper> m_time;
    mutable QMutex m_mutex;
    QMap<quint8, Value> m_values;
    QByteArray m_capabilities;
    QList<qint64> m_switchableInputs;
    Faults m_faults;
    std::optional<Request> m_request;
    std::optional<qint64> m_lastTransferUs;
    QList<Message> m_messages;
    int m_reads = 0;
};

} // namespace kov
