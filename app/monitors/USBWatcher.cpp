/*
 * Passes the hub source's change signal on to one callback and answers queries straight from that
 * source, caching nothing.
 */
#include "app/monitors/USBWatcher.h"

#include "platform/UsbHubs.h"

namespace kov {

USBWatcher::USBWatcher(UsbHubs& hubs, std::function<void()> onArrival, QObject* parent)
    : QObject(parent)
    , m_hubs(hubs)
    , m_onArrival(std::move(onArrival))
{
    // With this as context, the connection ends with the watcher, before the lambda could use a
    // destroyed callback.
    connect(&m_hubs, &UsbHubs::devicesChanged, this, [this] {
        if (m_onArrival)
            m_onArrival();
    });
}

QStringList USBWatcher::currentHubs() const
{
    return m_hubs.currentHubs(); // sorted and without duplicates by contract
}

bool USBWatcher::active() const { return m_hubs.watching(); }

} // namespace kov
