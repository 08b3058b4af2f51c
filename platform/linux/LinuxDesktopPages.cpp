/*
 * Finds and starts the desktop's own program for a settings or calendar page, using a fixed table
 * of desktop, page, program and arguments. The desktop list is split once at construction;
 * command() walks it against the table and asks the finder about each candidate, and open() passes
 * the result to the starter. The finder is asked again on every call, so no result is kept between
 * has() and open().
 */
#include "platform/linux/LinuxDesktopPages.h"

#include <QProcess>
#include <QStandardPaths>

namespace kov {

namespace {

struct Known {
    const char* desktop;
    DesktopPages::Page page;
    const char* program;
    QStringList arguments;
};

// Desktop names as XDG_CURRENT_DESKTOP spells them; the first installed program wins.
const QList<Known>& knownPages()
{
    using P = DesktopPages::Page;
    // Row order is the preference within one desktop: on KDE systemsettings is tried before
    // kcmshell5. A session that names only MATE, XFCE or X-Cinnamon has no calendar row, so
    // command() finds nothing for that page.
    static const QList<Known> known{
        {"KDE", P::DateTimeSettings, "systemsettings", {QStringLiteral("kcm_clock")}},
        {"KDE", P::DateTimeSettings, "kcmshell5", {QStringLiteral("clock")}},
        {"GNOME", P::DateTimeSettings, "gnome-control-center", {QStringLiteral("datetime")}},
        {"Unity", P::DateTimeSettings, "gnome-control-center", {QStringLiteral("datetime")}},
        {"Budgie", P::DateTimeSettings, "gnome-control-center", {QStringLiteral("datetime")}},
        {"X-Cinnamon", P::DateTimeSettings, "cinnamon-settings", {QStringLiteral("calendar")}},
        {"MATE", P::DateTimeSettings, "time-admin", {}},
        {"XFCE", P::DateTimeSettings, "time-admin", {}},
        {"KDE", P::Calendar, "merkuro-calendar", {}},
        {"KDE", P::Calendar, "korganizer", {}},
        {"GNOME", P::Calendar, "gnome-calendar", {}},
        {"Unity", P::Calendar, "gnome-calendar", {}},
        {"Budgie", P::Calendar, "gnome-calendar", {}},
    };
    return known;
}

} // namespace

LinuxDesktopPages::LinuxDesktopPages()
    : LinuxDesktopPages(
          qEnvironmentVariable("XDG_CURRENT_DESKTOP"),
          [](const QString& name) { return QStandardPaths::findExecutable(name); },
          [](const Command& c) { return QProcess::startDetached(c.program, c.arguments); })
{
}

// The variable may hold several names, so "Budgie:GNOME" becomes two entries; an unset one becomes
// an empty list, and then no page exists.
LinuxDesktopPages::LinuxDesktopPages(QString desktops, Finder find, Starter start)
    : m_desktops(desktops.split(u':', Qt::SkipEmptyParts))
    , m_find(std::move(find))
    , m_start(std::move(start))
{
}

std::optional<LinuxDesktopPages::Command> LinuxDesktopPages::command(Page page) const
{
    // The session's own order outranks the table's: with "Budgie:GNOME" the Budgie rows are
    // exhausted before a GNOME row is looked at.
    for (const QString& desktop : m_desktops) {
        for (const Known& k : knownPages()) {
            if (k.page != page || desktop.compare(QLatin1String(k.desktop), Qt::CaseInsensitive) != 0)
                continue;
            const QString path = m_find(QLatin1String(k.program));
            if (!path.isEmpty())
                return Command{path, k.arguments};
        }
    }
    return std::nullopt;
}

bool LinuxDesktopPages::open(Page page)
{
    const auto c = command(page);
    return c && m_start(*c);
}

} // namespace kov
