#pragma once

#include "app/monitors/ddc/DDCChannel.h"

#include <QList>
#include <QVariantMap>

#include <optional>

namespace kov {

class DisplayServices;

// One external display port with its DDC/CI channel and the identity of the monitor on it.
struct AVServiceEntry {
    DDCChannelPtr channel;
    // The port's name, matched against DisplayInfo::connector; empty when unknown.
    QString connector;
    std::optional<QString> edidUUID;
    // See DisplayServiceEntry::attributes for the keys.
    std::optional<QVariantMap> attributes;
};

namespace AVServiceScanner {
// The ports of the current platform, in its stable order; empty without display services.
// Main thread; quick.
QList<AVServiceEntry> scan();
QList<AVServiceEntry> scan(DisplayServices* services);
} // namespace AVServiceScanner

} // namespace kov
