#pragma once

#include <QObject>
#include <QString>

namespace kov {

// Whether the desktop starts the app when the user logs in.
class LoginItem : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // True when the desktop will start the app at the next login.
    virtual bool enabled() const = 0;
    // Asks for the app to be started at login (on) or no longer (off). False when that
    // failed; error then says why, in words fit for a log line. Read enabled() afterwards
    // for what the desktop really holds.
    virtual bool setEnabled(bool on, QString* error = nullptr) = 0;
};

} // namespace kov
