#pragma once

#include "platform/linux/Internal.h"

#include "platform/PanelBrightness.h"

#include <QDBusConnection>
#include <QString>

namespace kov {

// The built-in panel's backlight: found under /sys/class/backlight and changed through
// logind (Session.SetBrightness), which lets the user of the active session do it without
// root. With several backlights, the firmware's interface comes before the platform's and
// those before a raw one, as the desktops choose.
class LinuxPanelBrightness final : public PanelBrightness {
    Q_OBJECT
public:
    explicit LinuxPanelBrightness(QObject* parent = nullptr);
    // root: the backlight class folder; bus: where logind answers.
    LinuxPanelBrightness(QString root, const QDBusConnection& bus, QObject* parent = nullptr);

    std::optional<Level> level() const override;
    bool set(qint64 value) override;

    // The backlight device chosen from root (its folder name); empty when there is none.
    QString device() const;

private:
    QString m_root;
    QDBusConnection m_bus;
    // The value last asked for, while logind has not answered every request yet.
    std::optional<qint64> m_requested;
    int m_pending = 0;
};

} // namespace kov
