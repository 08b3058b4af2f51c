/*
 * Builds the text of the monitor report in two steps. Entry::of() copies what is needed out of a
 * controller, and block() formats that copy without touching the controller again, so the text
 * depends on the entry and the language alone. Text that comes from outside passes through
 * printable() on its way into a block.
 */
#include "app/diagnostics/DumpReport.h"

#include "app/monitors/ddc/DDCChannel.h"
#include "app/core/Localization.h"
#include "app/monitors/MonitorController.h"

namespace kov::DumpReport {

namespace {

const QChar enDash(0x2013);

QString valueText(const ControlValues& values, Control control)
{
    // A reading of 40 with a maximum of 100 gives "40/100"; a control the monitor has no value for
    // gives a dash, which keeps it distinct from a real 0.
    const auto it = values.constFind(control);
    if (it == values.cend())
        return QString(enDash);
    return QStringLiteral("%1/%2").arg(it->current).arg(it->max);
}

} // namespace

// Takes a snapshot, so the controller should be refreshed first; later changes do not reach the
// entry.
Entry Entry::of(const MonitorController& c)
{
    Entry e;
    e.displayName = c.displayName();
    e.displayID = c.monitor().displayID;
    e.key = c.key();
    e.hasDDC = c.monitor().ddc != nullptr;
    e.activeKind = c.activeKind();
    e.values = c.values();
    e.currentInput = c.currentInput();
    for (const InputOption& input : c.inputs())
        e.inputIds.append(input.id);
    e.status = c.status();
    // The channel is null for a monitor without DDC, and ddcProblem then stays empty.
    if (c.monitor().ddc)
        e.ddcProblem = c.monitor().ddc->problem();
    return e;
}

QString accessibilityLine(bool trusted)
{
    return QStringLiteral("accessibility: %1\n").arg(trusted ? QStringLiteral("true") : QStringLiteral("false"));
}

QString block(const Entry& e)
{
    QString out;
    out += printable(e.displayName);
    out += QStringLiteral("  displayID=") + QString::number(e.displayID);
    out += QStringLiteral("  key=") + printable(e.key);
    out += QStringLiteral("  ddcChannel=") + (e.hasDDC ? QStringLiteral("true") : QStringLiteral("false"));
    out += QStringLiteral("  vezérlés=") + (e.activeKind ? ControlKinds::rawValue(*e.activeKind) : QStringLiteral("-"));
    out += u'\n';

    // Controls without a value get a line too, so each block has the same control lines in the
    // same order.
    for (const Control control : Controls::all) {
        out += QStringLiteral("  ") + L10n::text(Controls::rawValue(control)) + QStringLiteral(": ")
            + valueText(e.values, control) + u'\n';
    }

    QStringList ids;
    for (const QString& id : e.inputIds)
        ids.append(printable(id));
    out += QStringLiteral("  bemenet: ") + (e.currentInput ? printable(*e.currentInput) : QString(enDash))
        + QStringLiteral("  [") + ids.join(QStringLiteral(", ")) + QStringLiteral("]\n");

    // An empty status leaves the line out. Otherwise "read failed" with the problem "no access"
    // becomes "read failed – no access", and the joined text is cleaned as a whole.
    if (!e.status.isEmpty()) {
        QString status = e.status;
        // When the cable method is the one that failed, say why its bus is unusable, unless
        // the status says so already.
        if (e.hasDDC && e.activeKind == ControlKind::Ddc && !e.ddcProblem.isEmpty() && !status.contains(e.ddcProblem))
            status += QStringLiteral(" ") + enDash + QStringLiteral(" ") + e.ddcProblem;
        out += QStringLiteral("  állapot: ") + printable(status) + u'\n';
    }
    return out;
}

QString noMonitorLine() { return QStringLiteral("Nincs külső monitor\n"); }

QString report(bool accessibility, const QList<Entry>& entries)
{
    // DumpCommand::dump() writes these same parts one by one as readings finish, so a change of
    // order or content here has to be made there too.
    QString out = accessibilityLine(accessibility);
    for (const Entry& e : entries)
        out += block(e);
    if (entries.isEmpty())
        out += noMonitorLine();
    return out;
}

QString printable(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u < 0xa0))
            c = QChar(0xFFFD);
    }
    return out;
}

} // namespace kov::DumpReport
