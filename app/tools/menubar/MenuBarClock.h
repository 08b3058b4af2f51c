#pragma once

#include "platform/Clock.h"

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QProcessEnvironment>

#include <memory>
#include <optional>

namespace kov {

class Defaults;
class DesktopPages;
class LocalTimeZone;
class StatusItem;
class StatusItems;

// Our own clock in the menu bar: date and time in the user's locale, with the choice of
// date, weekday, seconds and 24-hour hours, redrawn on each new second or minute.
class MenuBarClock : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY changed)
    Q_PROPERTY(bool showDate READ showDate WRITE setShowDate NOTIFY changed)
    Q_PROPERTY(bool showWeekday READ showWeekday WRITE setShowWeekday NOTIFY changed)
    Q_PROPERTY(bool showSeconds READ showSeconds WRITE setShowSeconds NOTIFY changed)
    Q_PROPERTY(bool use24h READ use24h WRITE setUse24h NOTIFY changed)
public:
    // pages: where the menu's entries lead; none: the entries are left out. zone: the local
    // zone the time is told in (the one every rule of the time of day follows); none: Qt's.
    MenuBarClock(StatusItems& bar, Defaults& defaults, Clock& clock, DesktopPages* pages, LocalTimeZone* zone = nullptr,
                 QObject* parent = nullptr);
    ~MenuBarClock() override;

    static MenuBarClock& shared();

    bool enabled() const { return m_enabled; }
    bool showDate() const { return m_showDate; }
    bool showWeekday() const { return m_showWeekday; }
    bool showSeconds() const { return m_showSeconds; }
    bool use24h() const { return m_use24h; }
    // Each saves all five settings; enabled then shows or removes the item, the others
    // draw it again.
    void setEnabled(bool v);
    void setShowDate(bool v);
    void setShowWeekday(bool v);
    void setShowSeconds(bool v);
    void setUse24h(bool v);

    void sync();
    // The clock's text for a moment, in the user's time format locale (or the one given), in
    // the moment's zone; a moment in local time is told in the local zone given.
    QString preview(const QDateTime& date) const;
    QString preview(const QDateTime& date, const QLocale& locale) const;
    // The fields the text shows, as a date-format skeleton; the locale orders them.
    QString formatTemplate() const;
    // A moment written with a skeleton in a locale's own pattern for it, in the moment's
    // time zone.
    static QString format(const QDateTime& date, const QString& skeleton, const QLocale& locale);
    // The locale times are written in, as the C library chooses it: LC_ALL, then LC_TIME,
    // then LANG; none when none of them is set (the application's locale serves then).
    static std::optional<QLocale> timeLocale(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
    // How many times the date formatter was built: once per format, locale and zone, not
    // per tick.
    int formatterBuilds() const { return m_builds; }

    void render();
    void scheduleTick();
    void save();
    void openSettings();
    void openCalendar();

    StatusItem* item() const { return m_item.get(); }
    // When the pending tick is due (monotonic ms of the clock); -1 when none is pending.
    qint64 tickDueMs() const { return m_timer && m_timer->isActive() ? m_tickDue : -1; }

signals:
    void changed();

private:
    void assigned(bool isEnabled);
    // The text through the formatter kept for the last format, locale and zone.
    QString formatted(const QDateTime& date, const QLocale& locale) const;
    // The zone id a moment is told in.
    QString zoneOf(const QDateTime& date) const;

    struct Formatter;

    StatusItems& m_bar;
    Defaults& m_defaults;
    Clock& m_clock;
    DesktopPages* m_pages;
    LocalTimeZone* m_zone;
    bool m_enabled = false;
    bool m_showDate = true;
    bool m_showWeekday = true;
    bool m_showSeconds = false;
    bool m_use24h = true;
    std::unique_ptr<StatusItem> m_item;
    TimerHandle m_timer;
    qint64 m_tickDue = -1;
    // Read once: a process's locale variables do not change while it runs.
    std::optional<QLocale> m_timeLocale = timeLocale();
    mutable std::unique_ptr<Formatter> m_formatter;
    mutable int m_builds = 0;
};

} // namespace kov
