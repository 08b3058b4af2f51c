#pragma once

#include "platform/sim/Internal.h"

#include "platform/PanelBrightness.h"
#include "platform/SoundOutput.h"

#include <QJsonObject>

namespace kov {

// The default sound output of the simulated desktop. From the scenario's "soundOutput":
//   {"name": text, "transport": "hdmi" | "displayPort" | "usb" | "bluetooth" | "builtIn" |
//    "virtual" | anything else (unknown), "volume": 0…1, "muted": bool}
// No "soundOutput" (or no name): there is no default output.
class SimSoundOutput final : public SoundOutput {
    Q_OBJECT
public:
    explicit SimSoundOutput(const QJsonObject& output = {}, QObject* parent = nullptr);

    void follow() override { ++m_follows; }
    std::optional<SoundOutputState> current() const override { return m_state; }
    void setVolume(double volume) override;
    void setMuted(bool muted) override;

    // The desktop switched its default output (none: it has no output).
    void setCurrent(std::optional<SoundOutputState> state);
    int follows() const { return m_follows; }

    static SoundTransport transport(const QString& name);

private:
    std::optional<SoundOutputState> m_state;
    int m_follows = 0;
};

// A built-in panel of the simulated desktop. From the scenario's "panel":
//   {"brightness": value, "max": maximum}; no "panel" (or max below 1): no built-in panel.
class SimPanelBrightness final : public PanelBrightness {
    Q_OBJECT
public:
    explicit SimPanelBrightness(const QJsonObject& panel = {}, QObject* parent = nullptr);

    std::optional<Level> level() const override { return m_level; }
    bool set(qint64 value) override;

    void setLevel(std::optional<Level> level) { m_level = level; }

private:
    std::optional<Level> m_level;
};

} // namespace kov
