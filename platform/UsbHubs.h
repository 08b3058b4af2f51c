#pragma once

#include <QObject>
#include <QStringList>

namespace kov {

// Attached USB hubs, identified as "%04x:%04x" of vendor and product.
class UsbHubs : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Identifiers of the attached hubs (root hubs excluded), sorted, without duplicates.
    virtual QStringList currentHubs() const = 0;
    // False when arrivals cannot be watched (the watcher stays inert).
    virtual bool watching() const = 0;

signals:
    // Once for every notice that reports at least one USB device added or removed.
    void devicesChanged();
};

} // namespace kov
