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

// Why a DDC write or input switch sent nothing.
class DDCError : public BackendError {
public:
    enum class Kind {
        BusUnusable,  // the bus cannot be used at all (no access, no driver)
        UnknownInput, // the input id holds no input code
    };
    static DDCError busUnusable(QString problem) { return DDCError(Kind::BusUnusable, std::move(problem)); }
    static DDCError unknownInput(QString id) { return DDCError(Kind::UnknownInput, std::move(id)); }

    Kind kind() const { return m_kind; }
    QString localizedDescription() const override;
    bool isUnreachable() const override { return m_kind == Kind::BusUnusable; }

private:
    DDCError(Kind kind, QString text) : m_kind(kind), m_text(std::move(text)) {}
    Kind m_kind;
    QString m_text;
};

// Control over the display cable (DDC/CI). A monitor that does not answer leaves controls
// out of read() and gives no current input; writes are never acknowledged by the monitor,
// so a silent monitor fails none. Only what surely reached nothing fails: a write or switch
// on a bus that cannot be used (DDCError::busUnusable), and a switch to an id that holds no
// input code (DDCError::unknownInput).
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

    // The inputs a capabilities string lists (the values of VCP 60 in its "vcp(...)" part),
    // as option ids in the order listed; none when it lists none.
    static std::optional<QStringList> listedInputs(const QByteArray& capabilities);
    // The options for inputs a monitor lists: the known ones by name, in the menu's order,
    // then any other by its MCCS name or its code.
    static QList<InputOption> inputOptions(const std::optional<QStringList>& listed);

private:
    DDCChannelPtr m_channel;
    bool m_lgInputMode = false;
    // Read once: what the monitor's capabilities list (none: it lists nothing usable).
    bool m_capabilitiesRead = false;
    std::optional<QStringList> m_listedInputs;
};

} // namespace kov
