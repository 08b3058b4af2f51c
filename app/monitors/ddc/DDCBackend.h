#pragma once

#include "app/monitors/ddc/DDCChannel.h"
#include "app/monitors/model/BackendFactory.h"
#include "app/monitors/model/MonitorBackend.h"

#include <array>

namespace kov {

// One input source a DDC monitor can be switched to.
struct InputSource {
    const char* name;
    quint8 code;                 // the MCCS input code
    std::optional<quint8> lgCode; // what LG monitors use for the same input

    // "0x%02X" of the code, the option's id.
    QString id() const;
    // The six inputs offered for every DDC monitor, in menu order.
    static const std::array<InputSource, 6>& all();
};

// Control over the display cable (DDC/CI). Nothing here fails: a monitor that does not
// answer leaves controls out of read() and gives no current input, and writes are never
// acknowledged by the monitor, so they never fail either.
class DDCBackend final : public MonitorBackend, public LgSwitchable {
public:
    explicit DDCBackend(DDCChannelPtr channel, bool lgInputMode = false);

    ControlKind kind() const override { return ControlKind::Ddc; }
    const DDCChannelPtr& channel() const { return m_channel; }
    // Switch inputs the LG way; follows the monitor's settings.
    bool lgInputMode() const { return m_lgInputMode; }
    void setLgInputMode(bool on) override { m_lgInputMode = on; }

    QCoro::Task<ControlValues> read() override;
    QCoro::Task<> set(Control control, qint64 value) override;
    QCoro::Task<QList<InputOption>> inputs() override;
    QCoro::Task<std::optional<QString>> currentInput() override;
    QCoro::Task<> switchInput(QString id) override;

    static VCP vcp(Control control);
    // The id for an input value the monitor reports (only its low byte counts; LG codes
    // map back to the ordinary input).
    static QString inputId(qint64 reportedValue);
    // The number in an id: the text after its first two characters, as a signed
    // hexadecimal integer; none when empty, malformed or beyond 64 bits.
    static std::optional<qint64> parseInputId(const QString& id);

    // What switchInput puts on the bus for an id: the value for VCP 0x60 and the source
    // address; none when the id holds no number.
    struct InputWrite {
        qint64 value = 0;
        quint8 sourceAddress = DDCChannel::hostAddress;
        bool operator==(const InputWrite&) const = default;
    };
    static std::optional<InputWrite> inputWrite(const QString& id, bool lgInputMode);

private:
    DDCChannelPtr m_channel;
    bool m_lgInputMode = false;
};

} // namespace kov
