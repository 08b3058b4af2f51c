#pragma once

#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>

namespace kov {

class DDCChannel;

// One connected external display and how the app knows it.
struct Monitor {
    quint32 displayID = 0;
    QString key;
    QString name;
    quint32 vendorID = 0;
    quint32 productID = 0;
    quint32 serial = 0;
    std::optional<QString> manufacturer;
    std::optional<int> year;
    std::optional<int> week;
    std::optional<QString> edidUUID;
    QSizeF pixelSize;
    double refreshRate = 0;
    bool isMain = false;
    std::optional<int> maxRefresh;
    bool supportsHDR = false;
    // The DDC/CI channel paired with this display; none when no channel was paired.
    std::shared_ptr<DDCChannel> ddc;
};

// "%04X-%04X-%u" of vendor, product and serial.
QString monitorKey(quint32 vendorID, quint32 productID, quint32 serial);

} // namespace kov
