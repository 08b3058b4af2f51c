#pragma once

#include "app/monitors/model/Control.h"
#include "app/monitors/model/MonitorBackend.h"
#include "app/monitors/model/MonitorSettings.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kov {

class MonitorController;

// The text of "--dump": what the app knows of every connected monitor, one block each.
// The fixed words, the Hungarian ones too ("vezérlés", "bemenet", "állapot", "Nincs külső
// monitor"), are part of the output format and stay as they are in every language; only the
// control names are translated.
namespace DumpReport {

// What one block shows, read from a controller after its refresh.
struct Entry {
    QString displayName;
    quint32 displayID = 0;
    QString key;
    bool hasDDC = false;
    std::optional<ControlKind> activeKind;
    ControlValues values;
    std::optional<QString> currentInput;
    QStringList inputIds;
    QString status;
    // Why the monitor's DDC bus cannot be used (no access, no driver); empty while it can.
    QString ddcProblem;
    bool operator==(const Entry&) const = default;

    static Entry of(const MonitorController& controller);
};

// "accessibility: true".
QString accessibilityLine(bool trusted);
// The lines of one monitor, each ending in a newline.
QString block(const Entry& entry);
// The line printed when no external monitor is connected.
QString noMonitorLine();
// The whole report as printed.
QString report(bool accessibility, const QList<Entry>& entries);

// Outside text (names, ids, messages from a monitor) as one safe terminal line: control
// characters, which could end the line or steer the terminal, become U+FFFD.
QString printable(const QString& text);

} // namespace DumpReport
} // namespace kov
