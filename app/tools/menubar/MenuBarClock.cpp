#include "app/tools/menubar/MenuBarClock.h"

#include "app/core/Localization.h"
#include "platform/Defaults.h"
#include "platform/DesktopPages.h"
#include "platform/LocalTimeZone.h"
#include "platform/Platform.h"
#include "platform/StatusItems.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QTimeZone>

#include <unicode/udat.h>
#include <unicode/udatpg.h>

#include <cstdlib>
#include <string>

namespace kov {

namespace {

const QString kEnabled = QStringLiteral("clock.enabled");
const QString kDate = QStringLiteral("clock.date");
const QString kWeekday = QStringLiteral("clock.weekday");
const QString kSeconds = QStringLiteral("clock.seconds");
const QString k24h = QStringLiteral("clock.24h");

QByteArray icuLocale(const QLocale& locale)
{
    if (locale.language() == QLocale::C)
        return "en_US_POSIX";
    return locale.name().toLatin1();
}

// ICU is told a moment's offset ("GMT+05:45"), not its zone's name: a zone read from a zone
// file may be named by a rule ("CET-1CEST,M3.5.0,M10.5.0/3"), or by nothing, that ICU does
// not know, and the clock shows no zone name that would need one.
QString offsetZoneId(int offsetSeconds)
{
    if (offsetSeconds == 0)
        return QStringLiteral("GMT");
    const int a = std::abs(offsetSeconds);
    const char sign = offsetSeconds < 0 ? '-' : '+';
    if (a % 60)
        return QString::asprintf("GMT%c%02d:%02d:%02d", sign, a / 3600, a / 60 % 60, a % 60);
    return QString::asprintf("GMT%c%02d:%02d", sign, a / 3600, a / 60 % 60);
}

QString zoneIdOf(const QDateTime& date) { return offsetZoneId(date.offsetFromUtc()); }

} // namespace

// An ICU formatter is costly to build (its pattern generator loads the locale's data), and
// the clock would build it on every tick otherwise.
struct MenuBarClock::Formatter {
    QByteArray locale;
    QString skeleton;
    QString zone;
    UDateFormat* format = nullptr;
    ~Formatter()
    {
        if (format)
            udat_close(format);
    }
};

MenuBarClock::MenuBarClock(StatusItems& bar, Defaults& defaults, Clock& clock, DesktopPages* pages, LocalTimeZone* zone,
                           QObject* parent)
    : QObject(parent)
    , m_bar(bar)
    , m_defaults(defaults)
    , m_clock(clock)
    , m_pages(pages)
    , m_zone(zone)
{
    // The user moved to another zone: the time shown moves with it at once.
    if (m_zone)
        connect(m_zone, &LocalTimeZone::changed, this, [this] { render(); });
    // No tray to show the item: the clock rests, and tells the time again when one comes.
    connect(&m_bar, &StatusItems::showsItemsChanged, this, [this] {
        if (!m_item)
            return;
        if (m_bar.showsItems()) {
            render();
            scheduleTick();
        } else {
            m_timer.reset();
            m_tickDue = -1;
        }
    });
    m_enabled = m_defaults.boolean(kEnabled).value_or(false);
    m_showDate = m_defaults.boolean(kDate).value_or(true);
    m_showWeekday = m_defaults.boolean(kWeekday).value_or(true);
    m_showSeconds = m_defaults.boolean(kSeconds).value_or(false);
    m_use24h = m_defaults.boolean(k24h).value_or(true);
}

MenuBarClock::~MenuBarClock() = default;

MenuBarClock& MenuBarClock::shared()
{
    static MenuBarClock* clock = [] {
        Platform& p = Platform::current();
        return new MenuBarClock(*p.statusItems, *p.defaults, *p.clock, p.desktopPages, p.timeZone, qApp);
    }();
    return *clock;
}

void MenuBarClock::assigned(bool isEnabled)
{
    save();
    if (isEnabled)
        sync();
    else
        render();
    emit changed();
}

void MenuBarClock::setEnabled(bool v)
{
    m_enabled = v;
    assigned(true);
}
void MenuBarClock::setShowDate(bool v)
{
    m_showDate = v;
    assigned(false);
}
void MenuBarClock::setShowWeekday(bool v)
{
    m_showWeekday = v;
    assigned(false);
}
void MenuBarClock::setShowSeconds(bool v)
{
    m_showSeconds = v;
    assigned(false);
}
void MenuBarClock::setUse24h(bool v)
{
    m_use24h = v;
    assigned(false);
}

void MenuBarClock::save()
{
    m_defaults.setBool(kEnabled, m_enabled);
    m_defaults.setBool(kDate, m_showDate);
    m_defaults.setBool(kWeekday, m_showWeekday);
    m_defaults.setBool(kSeconds, m_showSeconds);
    m_defaults.setBool(k24h, m_use24h);
}

void MenuBarClock::sync()
{
    if (m_enabled) {
        if (m_item)
            return;
        m_item = m_bar.add(QStringLiteral("kova.clock"), StatusItems::variableLength);
        QList<StatusMenuEntry> menu;
        // Entries for pages this desktop does not have are left out rather than dead.
        using P = DesktopPages::Page;
        if (m_pages && m_pages->has(P::DateTimeSettings))
            menu << StatusMenuEntry{L10n::text(QStringLiteral("Date & Time settings…")), [this] { openSettings(); }};
        if (m_pages && m_pages->has(P::Calendar))
            menu << StatusMenuEntry{L10n::text(QStringLiteral("Open Calendar")), [this] { openCalendar(); }};
        m_item->setMenu(menu);
        render();
        if (m_bar.showsItems())
            scheduleTick();
        return;
    }
    if (!m_item)
        return;
    m_item.reset();
    m_timer.reset();
    m_tickDue = -1;
}

QString MenuBarClock::formatTemplate() const
{
    QString t;
    if (m_showDate)
        t += QStringLiteral("MMMd");
    if (m_showWeekday)
        t += QStringLiteral("EEE");
    t += m_use24h ? QStringLiteral("HH") : QStringLiteral("h");
    t += m_showSeconds ? QStringLiteral("mmss") : QStringLiteral("mm");
    return t;
}

QString MenuBarClock::format(const QDateTime& date, const QString& skeleton, const QLocale& locale)
{
    const QByteArray loc = icuLocale(locale);
    UErrorCode status = U_ZERO_ERROR;
    UDateTimePatternGenerator* gen = udatpg_open(loc.constData(), &status);
    if (U_FAILURE(status))
        return date.toString(Qt::ISODate);
    const std::u16string skel = skeleton.toStdU16String();
    UChar pattern[128];
    const int32_t plen = udatpg_getBestPattern(gen, skel.data(), int32_t(skel.size()), pattern, 128, &status);
    udatpg_close(gen);
    if (U_FAILURE(status))
        return date.toString(Qt::ISODate);
    const std::u16string zone = zoneIdOf(date).toStdU16String();
    UDateFormat* fmt =
        udat_open(UDAT_PATTERN, UDAT_PATTERN, loc.constData(), zone.data(), int32_t(zone.size()), pattern, plen, &status);
    if (U_FAILURE(status))
        return date.toString(Qt::ISODate);
    UChar out[256];
    const int32_t n = udat_format(fmt, UDate(date.toMSecsSinceEpoch()), out, 256, nullptr, &status);
    udat_close(fmt);
    if (U_FAILURE(status))
        return date.toString(Qt::ISODate);
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(out), n);
}

std::optional<QLocale> MenuBarClock::timeLocale(const QProcessEnvironment& env)
{
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
        QString value = env.value(QLatin1String(name));
        if (value.isEmpty())
            continue;
        // de_DE.UTF-8@euro: the codeset and the modifier say nothing of the format.
        value = value.section(QLatin1Char('@'), 0, 0).section(QLatin1Char('.'), 0, 0);
        if (value == QLatin1String("C") || value == QLatin1String("POSIX"))
            return QLocale::c();
        return QLocale(value);
    }
    return std::nullopt;
}

QString MenuBarClock::preview(const QDateTime& date) const { return formatted(date, m_timeLocale.value_or(QLocale())); }

QString MenuBarClock::preview(const QDateTime& date, const QLocale& locale) const { return formatted(date, locale); }

QString MenuBarClock::zoneOf(const QDateTime& date) const
{
    // Qt names the local zone after its own guess (a stale /etc/timezone beside a copied
    // /etc/localtime); the platform's zone is the one the schedules follow.
    if (m_zone && date.timeSpec() == Qt::LocalTime) {
        const QTimeZone zone = m_zone->zone();
        if (zone.isValid())
            return offsetZoneId(zone.offsetFromUtc(date));
    }
    return zoneIdOf(date);
}

QString MenuBarClock::formatted(const QDateTime& date, const QLocale& locale) const
{
    const QByteArray loc = icuLocale(locale);
    const QString skeleton = formatTemplate();
    const QString zone = zoneOf(date);
    if (!m_formatter || m_formatter->locale != loc || m_formatter->skeleton != skeleton || m_formatter->zone != zone) {
        ++m_builds;
        auto next = std::make_unique<Formatter>();
        next->locale = loc;
        next->skeleton = skeleton;
        next->zone = zone;
        UErrorCode status = U_ZERO_ERROR;
        UDateTimePatternGenerator* gen = udatpg_open(loc.constData(), &status);
        UChar pattern[128];
        int32_t plen = 0;
        if (U_SUCCESS(status)) {
            const std::u16string skel = skeleton.toStdU16String();
            plen = udatpg_getBestPattern(gen, skel.data(), int32_t(skel.size()), pattern, 128, &status);
        }
        if (gen)
            udatpg_close(gen);
        if (U_SUCCESS(status)) {
            const std::u16string z = zone.toStdU16String();
            next->format =
                udat_open(UDAT_PATTERN, UDAT_PATTERN, loc.constData(), z.data(), int32_t(z.size()), pattern, plen, &status);
            if (U_FAILURE(status) && next->format) {
                udat_close(next->format);
                next->format = nullptr;
            }
        }
        m_formatter = std::move(next);
    }
    if (!m_formatter->format)
        return date.toString(Qt::ISODate);
    UErrorCode status = U_ZERO_ERROR;
    UChar out[256];
    const int32_t n = udat_format(m_formatter->format, UDate(date.toMSecsSinceEpoch()), out, 256, nullptr, &status);
    if (U_FAILURE(status))
        return date.toString(Qt::ISODate);
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(out), n);
}

void MenuBarClock::render()
{
    if (!m_item)
        return;
    // A tick or a notice that leaves the text as it was draws nothing: the tray is told only
    // of a new text.
    const QString title = preview(m_clock.now());
    if (m_item->look().title == title && !m_item->look().title.isEmpty()) {
        if (m_timer)
            scheduleTick();
        return;
    }
    StatusItemLook look;
    look.title = title;
    look.toolTip = look.title;
    look.imagePosition = StatusItemLook::ImagePosition::None;
    look.name = L10n::text(QStringLiteral("Clock"));
    // The desktop's standard font; its digits are of equal width, so the text does not
    // shift on every tick.
    look.font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    m_item->setLook(look);
    if (m_timer)
        scheduleTick();
}

void MenuBarClock::scheduleTick()
{
    if (m_timer)
        m_timer->cancel();
    const qint64 period = m_showSeconds ? 1000 : 60000;
    const qint64 t = m_clock.now().toMSecsSinceEpoch();
    // The next whole second or minute strictly after now, on the wall clock.
    const qint64 floor = t >= 0 ? (t / period) * period : ((t - period + 1) / period) * period;
    const qint64 next = floor + period;
    m_tickDue = m_clock.monotonicMs() + (next - t);
    // Drawing the new time arms the tick after it.
    m_timer = m_clock.singleShot(next - t, [this] { render(); });
}

void MenuBarClock::openSettings()
{
    if (m_pages)
        m_pages->open(DesktopPages::Page::DateTimeSettings);
}

void MenuBarClock::openCalendar()
{
    if (m_pages)
        m_pages->open(DesktopPages::Page::Calendar);
}

} // namespace kov
