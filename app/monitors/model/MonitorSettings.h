#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace kov {

// How a monitor is controlled; stored and exchanged as its text value.
enum class ControlKind { Auto, Ddc, Webos, Samsung };

namespace ControlKinds {
constexpr std::array<ControlKind, 4> all{ControlKind::Auto, ControlKind::Ddc, ControlKind::Webos,
                                         ControlKind::Samsung};
QString rawValue(ControlKind kind);
// Exact, case-sensitive match of the text value.
std::optional<ControlKind> fromRawValue(const QString& text);
// Localised label for pickers.
QString label(ControlKind kind);
} // namespace ControlKinds

// The saved settings of one monitor, kept under its monitor key.
struct MonitorSettings {
    std::optional<QString> customName;
    std::optional<qint64> brightness;
    std::optional<qint64> contrast;
    std::optional<qint64> volume;
    bool autoSwitchInput = true;
    std::optional<QString> preferredInputId;
    bool restoreOnConnect = true;
    bool lgInputMode = false;
    ControlKind control = ControlKind::Auto;
    std::optional<ControlKind> networkKind;
    std::optional<QString> networkHost;
    QStringList usbSignature;
    bool switchViaUSBDetection = true;

    bool operator==(const MonitorSettings&) const = default;

    QJsonObject toJson() const;
    // Strict: a member of the wrong type or an unknown control text is an error
    // (nullopt); null or absent members take their defaults (lgInputMode: false).
    static std::optional<MonitorSettings> fromJson(const QJsonObject& object);
};

} // namespace kov
