#pragma once

#include <QObject>
#include <QTimeZone>

namespace kov {

// The time zone the user's local time of day is reckoned in. Rules that follow the time of
// day read the zone here instead of the machine's, so tests can fix one, and hear when the
// user moves to another zone so they can look again at once.
class LocalTimeZone : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QTimeZone zone() const = 0;

signals:
    // The zone setting changed; zone() already gives the new one.
    void changed();
};

} // namespace kov
