#pragma once

#include "platform/sim/Internal.h"

#include "platform/Displays.h"
#include "platform/Permissions.h"
#include "platform/UsbHubs.h"

#include <QJsonObject>

namespace kov {

// The simulated desktop: everything comes from a scenario, and tests or demos can change
// it while the app runs.

class SimDisplays final : public Displays {
    Q_OBJECT
public:
    using Displays::Displays;
    QList<DisplayInfo> online() const override { return m_displays; }

    // Replaces the list and reports it like the desktop would: one notice per display
    // that came, went or stayed.
    void setDisplays(const QList<DisplayInfo>& displays);
    void simulateWake() { emit woke(); }

private:
    QList<DisplayInfo> m_displays;
};

class SimUsbHubs final : public UsbHubs {
    Q_OBJECT
public:
    using UsbHubs::UsbHubs;
    QStringList currentHubs() const override;
    bool watching() const override { return true; }
    void setHubs(const QStringList& hubs);

private:
    QStringList m_hubs;
};

class SimPermissions final : public Permissions {
    Q_OBJECT
public:
    using Permissions::Permissions;
    bool accessibility() const override { return m_accessibility; }
    bool screenRecording() const override { return m_screenRecording; }
    void requestAccessibility() override { m_accessibility = true; }
    void requestScreenRecording() override { m_screenRecording = true; }
    void set(bool accessibility, bool screenRecording)
    {
        m_accessibility = accessibility;
        m_screenRecording = screenRecording;
    }

private:
    bool m_accessibility = true;
    bool m_screenRecording = true;
};

// The scenario document: {"displays": [...], "usbHubs": [...], "permissions": {...}}.
struct SimScenario {
    QJsonObject document;
    QString error; // why a scenario file could not be used; the built-in one stands in

    static SimScenario builtIn();
    static SimScenario load(const QString& path);
    QList<DisplayInfo> displays() const;
    QStringList usbHubs() const;
    bool accessibility() const;
    bool screenRecording() const;
};

} // namespace kov
