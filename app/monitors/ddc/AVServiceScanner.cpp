/*
 * Wraps each display port that has a bus in a newly made DDC channel, keeping the order the
 * display services report.
 */
#include "app/monitors/ddc/AVServiceScanner.h"

#include "platform/DisplayServices.h"
#include "platform/Platform.h"

namespace kov::AVServiceScanner {

QList<AVServiceEntry> scan() { return scan(Platform::current().displayServices); }

QList<AVServiceEntry> scan(DisplayServices* services)
{
    QList<AVServiceEntry> entries;
    if (!services)
        return entries;
    const auto sleeper = services->sleeper();
    for (const DisplayServiceEntry& e : services->scan()) {
        if (!e.bus)
            continue;
        // A repeated scan makes new channels for the same ports; those of one scan are all given
        // the same sleeper.
        entries.append(AVServiceEntry{std::make_shared<DDCChannel>(e.bus, sleeper), e.connector, e.edidUUID, e.attributes});
    }
    return entries;
}

} // namespace kov::AVServiceScanner
