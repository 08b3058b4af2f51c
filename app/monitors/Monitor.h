#pragma once

#include <QSizeF>
#include <QString>

#include <optional>

namespace kov {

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
};

} // namespace kov
