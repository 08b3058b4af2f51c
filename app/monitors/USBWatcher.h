#pragma once

#include <QObject>
#include <QStringList>

#include <functional>

namespace kov {

class UsbHubs;

// Tells the display manager when USB devices come or go; which hubs changed is worked
// out by the manager itself from currentHubs().
class USBWatcher : public QObject {
    Q_OBJECT
public:
    USBWatcher(UsbHubs& hubs, std::function<void()> onArrival, QObject* parent = nullptr);

    // Attached hubs as "%04x:%04x", sorted, without duplicates.
    QStringList currentHubs() const;
    // False when the desktop gives no USB notices; then onArrival is never called.
    bool active() const;

private:
    UsbHubs& m_hubs;
    std::function<void()> m_onArrival;
};

} // namespace kov
