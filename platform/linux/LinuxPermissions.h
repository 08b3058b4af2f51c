#pragma once

#include "platform/linux/Internal.h"

#include "platform/Permissions.h"

#include <QByteArray>
#include <QSet>
#include <QString>

struct xcb_connection_t;

namespace kov {

// What an X11 session allows: window tools need an EWMH window manager, previews need
// the Composite extension. Each call asks the server again, so a window manager started
// or replaced later is seen.
class LinuxPermissions final : public Permissions {
    Q_OBJECT
public:
    // displayName empty means $DISPLAY.
    explicit LinuxPermissions(QString displayName = {}, QObject* parent = nullptr);
    ~LinuxPermissions() override;

    bool accessibility() const override;
    bool screenRecording() const override;

    // Whether the window manager's _NET_SUPPORTED names (given as atom names) cover
    // finding, moving and listing windows.
    static bool supportsWindowControl(const QSet<QByteArray>& supported);

private:
    xcb_connection_t* connection() const;

    QString m_displayName;
    mutable xcb_connection_t* m_conn = nullptr;
    mutable quint32 m_root = 0;
};

} // namespace kov
