#include "app/tools/menubar/MenuBarClock.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/sim/SimPlatform.h"
#include "platform/sim/SimLocalTimeZone.h"
#include "platform/sim/SimStatusItems.h"

#include <QProcessEnvironment>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace kov;

namespace {

// A Thursday in Berlin.
QDateTime berlin(int h, int m, int s, int ms = 0)
{
    return QDateTime(QDate(2026, 3, 5), QTime(h, m, s, ms), QTimeZone("Europe/Berlin"));
}

struct ClockRig {
    VirtualClock time;
    MemoryDefaults defaults;
    SimStatusItems bar;
    SimDesktopPages pages;
    std::unique_ptr<MenuBarClock> clock;

    explicit ClockRig(const QDateTime& start = berlin(10, 15, 42))
    {
        time.setWallStart(start);
        clock = std::make_unique<MenuBarClock>(bar, defaults, time, &pages);
    }
    SimStatusItem* item() const { return bar.ownItem(QStringLiteral("kova.clock")); }
    QString shown() const { return item() ? item()->look().title : QString(); }
    // Milliseconds from now until the pending tick.
    qint64 untilTick() const { return clock->tickDueMs() < 0 ? -1 : clock->tickDueMs() - time.monotonicMs(); }
    void choose(bool date, bool weekday, bool seconds, bool h24)
    {
        clock->setShowDate(date);
        clock->setShowWeekday(weekday);
        clock->setShowSeconds(seconds);
        clock->setUse24h(h24);
    }
};

struct ClockFormatCase {
    const char* locale;
    bool date, weekday, seconds, h24;
    const char* expected;
};

} // namespace

// The text follows the locale's own pattern for the chosen fields: order, separators and
// the 12-hour marker are the locale's (U+202F is the narrow space CLDR puts before it).
TEST(MenuBarClock, TextFollowsTheLocaleForEveryChoice)
{
    const ClockFormatCase cases[] = {
        {"en_US", true, true, false, true, "Thu, Mar 5, 14:07"},
        {"en_US", true, true, true, false, "Thu, Mar 5, 2:07:09\u202FPM"},
        {"en_US", false, false, false, false, "2:07\u202FPM"},
        {"en_GB", true, false, false, true, "5 Mar, 14:07"},
        {"en_GB", false, false, false, false, "2:07\u202Fpm"},
        {"de_DE", true, true, false, true, "Do., 5. März, 14:07"},
        {"de_DE", false, true, true, true, "Do., 14:07:09"},
        {"de_DE", false, false, false, true, "14:07"},
        {"hu_HU", true, true, false, true, "márc. 5., Cs 14:07"},
        {"hu_HU", false, false, false, false, "du.\u202F2:07"},
        {"fr_FR", true, true, true, true, "jeu. 5 mars, 14:07:09"},
        {"es_ES", false, true, false, false, "jue, 2:07\u202Fp.\u00A0m."},
        {"it_IT", true, false, false, true, "5 mar, 14:07"},
        {"ja_JP", true, true, false, true, "3月5日(木) 14:07"},
    };
    ClockRig rig;
    const QDateTime at = berlin(14, 7, 9);
    for (const ClockFormatCase& c : cases) {
        rig.choose(c.date, c.weekday, c.seconds, c.h24);
        EXPECT_EQ(rig.clock->preview(at, QLocale(QString::fromLatin1(c.locale))), QString::fromUtf8(c.expected))
            << c.locale << " date " << c.date << " weekday " << c.weekday << " seconds " << c.seconds << " 24h " << c.h24;
    }
    // The moment's own zone decides the hour.
    rig.choose(false, false, false, true);
    EXPECT_EQ(rig.clock->preview(at.toTimeZone(QTimeZone("America/New_York")), QLocale("en_US")), "08:07");
}

// The time format follows the C library's order of locale variables: LC_ALL over LC_TIME
// over LANG, whatever the language of the texts; codeset and modifier are no part of it.
TEST(MenuBarClock, TimeLocaleComesFromTheLocaleVariablesInOrder)
{
    struct Case {
        const char* lcAll;
        const char* lcTime;
        const char* lang;
        const char* expected; // the clock's text; empty: no locale chosen
    };
    const Case cases[] = {
        {"", "de_DE.UTF-8", "en_US.UTF-8", "Do., 5. März, 14:07"},
        {"fr_FR.UTF-8", "de_DE.UTF-8", "en_US.UTF-8", "jeu. 5 mars, 14:07"},
        {"", "", "en_US.UTF-8", "Thu, Mar 5, 14:07"},
        {"", "", "de_DE.UTF-8@euro", "Do., 5. März, 14:07"},
        {"", "en_GB", "", "Thu, 5 Mar, 14:07"},
        {"C", "de_DE.UTF-8", "", "Thu, Mar 5, 14:07"},
        {"", "", "", ""},
    };
    ClockRig rig;
    rig.choose(true, true, false, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("LC_ALL=") + c.lcAll + " LC_TIME=" + c.lcTime + " LANG=" + c.lang);
        QProcessEnvironment env;
        if (*c.lcAll)
            env.insert("LC_ALL", c.lcAll);
        if (*c.lcTime)
            env.insert("LC_TIME", c.lcTime);
        if (*c.lang)
            env.insert("LANG", c.lang);
        const auto locale = MenuBarClock::timeLocale(env);
        if (!*c.expected) {
            EXPECT_FALSE(locale.has_value());
            continue;
        }
        ASSERT_TRUE(locale.has_value());
        EXPECT_EQ(rig.clock->preview(berlin(14, 7, 9), *locale), QString::fromUtf8(c.expected));
    }
}

// The item itself: started with LANG in English and LC_TIME in German, it shows German.
TEST(MenuBarClock, ItemShowsTheTimeLocalesFormat)
{
    const QByteArray saved[] = {qgetenv("LC_ALL"), qgetenv("LC_TIME"), qgetenv("LANG")};
    const bool wasSet[] = {qEnvironmentVariableIsSet("LC_ALL"), qEnvironmentVariableIsSet("LC_TIME"),
                           qEnvironmentVariableIsSet("LANG")};
    qunsetenv("LC_ALL");
    qputenv("LC_TIME", "de_DE.UTF-8");
    qputenv("LANG", "en_US.UTF-8");
    {
        ClockRig rig(berlin(14, 7, 9));
        rig.choose(true, true, false, true);
        rig.clock->setEnabled(true);
        EXPECT_EQ(rig.shown(), QString::fromUtf8("Do., 5. März, 14:07"));
    }
    const char* names[] = {"LC_ALL", "LC_TIME", "LANG"};
    for (int i = 0; i < 3; ++i) {
        if (wasSet[i])
            qputenv(names[i], saved[i]);
        else
            qunsetenv(names[i]);
    }
}

// Ticks reuse the date formatter; a new choice of fields or another zone builds it anew.
TEST(MenuBarClock, BuildsItsFormatterOnlyWhenTheFormatChanges)
{
    ClockRig rig(berlin(10, 15, 42));
    rig.choose(false, false, true, true);
    rig.clock->setEnabled(true);
    const int first = rig.clock->formatterBuilds();
    EXPECT_GE(first, 1);
    rig.time.advance(30000);
    EXPECT_EQ(rig.shown(), rig.clock->preview(berlin(10, 16, 12)));
    EXPECT_EQ(rig.clock->formatterBuilds(), first) << "thirty ticks, no new formatter";

    rig.clock->setShowSeconds(false);
    EXPECT_EQ(rig.clock->formatterBuilds(), first + 1);
    rig.clock->preview(berlin(10, 16, 12).toTimeZone(QTimeZone("Asia/Tokyo")));
    EXPECT_EQ(rig.clock->formatterBuilds(), first + 2);
}

TEST(MenuBarClock, TemplateNamesTheChosenFieldsInOrder)
{
    ClockRig rig;
    rig.choose(false, false, false, true);
    EXPECT_EQ(rig.clock->formatTemplate(), "HHmm");
    rig.choose(true, false, false, false);
    EXPECT_EQ(rig.clock->formatTemplate(), "MMMdhmm");
    rig.choose(true, true, true, true);
    EXPECT_EQ(rig.clock->formatTemplate(), "MMMdEEEHHmmss");
}

// With seconds off the clock wakes once a minute, on the minute; never every second.
TEST(MenuBarClock, TicksOnEachWholeMinuteAndFollowsAClockChange)
{
    ClockRig rig(berlin(10, 15, 42));
    rig.choose(false, false, false, true);
    rig.clock->setEnabled(true);
    ASSERT_TRUE(rig.item());
    const QString first = rig.shown();
    EXPECT_EQ(first, rig.clock->preview(berlin(10, 15, 42)));
    EXPECT_EQ(rig.untilTick(), 18000);
    EXPECT_EQ(rig.time.pendingCount(), 1);

    rig.time.advance(17999);
    EXPECT_EQ(rig.shown(), first);
    rig.time.advance(1);
    EXPECT_EQ(rig.shown(), rig.clock->preview(berlin(10, 16, 0)));
    EXPECT_EQ(rig.untilTick(), 60000);
    EXPECT_EQ(rig.time.pendingCount(), 1);
    rig.time.advance(60000);
    EXPECT_EQ(rig.shown(), rig.clock->preview(berlin(10, 17, 0)));
    EXPECT_EQ(rig.untilTick(), 60000);

    // The wall clock jumps ahead by a fraction of a minute (a time sync): the pending tick fires when it was
    // due, shows the time of firing and arms the next whole minute of the new wall clock.
    rig.time.setWallStart(rig.time.now().addMSecs(30500).addMSecs(-rig.time.monotonicMs()));
    rig.time.advance(60000);
    EXPECT_EQ(rig.time.now(), berlin(10, 18, 30, 500));
    EXPECT_EQ(rig.shown(), rig.clock->preview(berlin(10, 18, 30, 500)));
    EXPECT_EQ(rig.untilTick(), 29500);
    rig.time.advance(29500);
    EXPECT_EQ(rig.shown(), rig.clock->preview(berlin(10, 19, 0)));
    EXPECT_EQ(rig.untilTick(), 60000);
}

TEST(MenuBarClock, SecondsTickOnEachWholeSecond)
{
    {
        // Armed part-way through a second with seconds shown: due at the next whole second.
        ClockRig rig(berlin(10, 15, 42, 300));
        rig.choose(false, false, true, true);
        rig.clock->setEnabled(true);
        EXPECT_EQ(rig.untilTick(), 700);
    }
    {
        // Exactly on a boundary, the tick is at the next one.
        ClockRig rig(berlin(10, 16, 0));
        rig.choose(false, false, false, true);
        rig.clock->setEnabled(true);
        EXPECT_EQ(rig.untilTick(), 60000);
        // Switching seconds on replaces the minute tick by one at the next whole second.
        rig.clock->setShowSeconds(true);
        EXPECT_EQ(rig.untilTick(), 1000);
        EXPECT_EQ(rig.time.pendingCount(), 1);
        rig.time.advance(1000);
        EXPECT_EQ(rig.shown(), rig.clock->preview(berlin(10, 16, 1)));
        EXPECT_TRUE(rig.shown().endsWith("16:01")) << rig.shown().toStdString();
        // And off again: back to the minute.
        rig.clock->setShowSeconds(false);
        EXPECT_EQ(rig.untilTick(), 59000);
    }
}

TEST(MenuBarClock, EnablingTwiceMakesOneItemAndDisablingLeavesNoTimer)
{
    ClockRig rig;
    rig.clock->setEnabled(true);
    rig.clock->setEnabled(true);
    EXPECT_EQ(rig.bar.ownItems().size(), 1);
    EXPECT_EQ(rig.defaults.boolean("clock.enabled"), true);
    rig.clock->setEnabled(false);
    EXPECT_TRUE(rig.bar.ownItems().isEmpty());
    EXPECT_EQ(rig.time.pendingCount(), 0);
    EXPECT_EQ(rig.clock->tickDueMs(), -1);
    // Every change saves all five.
    for (const char* key : {"clock.date", "clock.weekday", "clock.seconds", "clock.24h"})
        EXPECT_TRUE(rig.defaults.boolean(QLatin1String(key)).has_value()) << key;
}

// Without a tray to show it the clock keeps its item but does not tick; a tray that comes
// shows the time of that moment, and ticking starts again.
TEST(MenuBarClock, RestsWhileNoBarShowsItsItem)
{
    ClockRig rig(berlin(10, 15, 42));
    rig.choose(false, false, true, true);
    rig.bar.setShowsItems(false);
    rig.clock->setEnabled(true);
    ASSERT_TRUE(rig.item());
    EXPECT_EQ(rig.clock->tickDueMs(), -1);
    EXPECT_EQ(rig.time.pendingCount(), 0);
    rig.time.advance(90000);
    EXPECT_EQ(rig.shown(), rig.clock->preview(berlin(10, 15, 42)));

    rig.bar.setShowsItems(true);
    EXPECT_EQ(rig.shown(), rig.clock->preview(berlin(10, 17, 12)));
    EXPECT_EQ(rig.untilTick(), 1000);

    rig.bar.setShowsItems(false);
    EXPECT_EQ(rig.clock->tickDueMs(), -1);
    EXPECT_EQ(rig.time.pendingCount(), 0);
}

TEST(MenuBarClock, MissingOrWrongSettingsReadAsTheirDefaults)
{
    VirtualClock time;
    SimStatusItems bar;
    for (bool wrongType : {false, true}) {
        MemoryDefaults d;
        if (wrongType) {
            for (const char* key : {"clock.enabled", "clock.date", "clock.weekday", "clock.seconds", "clock.24h"})
                d.setString(QLatin1String(key), QStringLiteral("yes"));
        }
        MenuBarClock clock(bar, d, time, nullptr);
        EXPECT_FALSE(clock.enabled());
        EXPECT_TRUE(clock.showDate());
        EXPECT_TRUE(clock.showWeekday());
        EXPECT_FALSE(clock.showSeconds());
        EXPECT_TRUE(clock.use24h());
    }
    MemoryDefaults d;
    d.setBool("clock.date", false);
    d.setBool("clock.seconds", true);
    MenuBarClock clock(bar, d, time, nullptr);
    EXPECT_FALSE(clock.showDate());
    EXPECT_TRUE(clock.showSeconds());
}

// The menu leads to the desktop's own pages; one the desktop does not have is left out.
TEST(MenuBarClock, MenuOpensTheDesktopsPagesItHas)
{
    using P = DesktopPages::Page;
    {
        ClockRig rig;
        rig.clock->setEnabled(true);
        const auto menu = rig.item()->menu();
        ASSERT_EQ(menu.size(), 2);
        EXPECT_EQ(menu[0].title, "Date & Time settings…");
        EXPECT_EQ(menu[1].title, "Open Calendar");
        menu[0].action();
        menu[1].action();
        EXPECT_EQ(rig.pages.opened, (QList<P>{P::DateTimeSettings, P::Calendar}));
    }
    {
        ClockRig rig;
        rig.pages.setMissing({P::DateTimeSettings});
        rig.clock->setEnabled(true);
        const auto menu = rig.item()->menu();
        ASSERT_EQ(menu.size(), 1);
        EXPECT_EQ(menu[0].title, "Open Calendar");
    }
}

// Local time is told in the platform's local zone (the one the schedules follow, which reads
// a copied /etc/localtime), not in the zone Qt names for the system (from a stale
// /etc/timezone), and a new zone shows at once.
TEST(MenuBarClock, TellsLocalTimeInThePlatformsZone)
{
    const QTimeZone chatham("Pacific/Chatham");
    const QTimeZone tokyo("Asia/Tokyo");
    const QDateTime instant(QDate(2026, 3, 5), QTime(1, 7), QTimeZone::utc());
    VirtualClock time;
    // What the system clock gives: the moment in Qt's local time.
    time.setWallStart(instant.toLocalTime());
    ASSERT_EQ(time.now().timeSpec(), Qt::LocalTime);
    SimLocalTimeZone zone(chatham);
    MemoryDefaults defaults;
    SimStatusItems bar;
    MenuBarClock clock(bar, defaults, time, nullptr, &zone);
    clock.setShowDate(false);
    clock.setShowWeekday(false);
    clock.setUse24h(true);
    clock.setEnabled(true);
    SimStatusItem* item = bar.ownItem(QStringLiteral("kova.clock"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->look().title, clock.preview(instant.toTimeZone(chatham)));
    EXPECT_NE(item->look().title, clock.preview(instant.toTimeZone(QTimeZone::systemTimeZone())));
    EXPECT_TRUE(item->look().title.contains(QStringLiteral("52"))) << item->look().title.toStdString();
    // The preview in the pane is the same.
    EXPECT_EQ(clock.preview(time.now()), item->look().title);

    zone.setZone(tokyo);
    EXPECT_EQ(item->look().title, clock.preview(instant.toTimeZone(tokyo)));

    // A zone read from a zone file of no known name is named by its rule, which the clock
    // still tells the time in, summer time included.
    const QDateTime summer(QDate(2026, 7, 5), QTime(1, 7), QTimeZone::utc());
    time.setWallStart(summer.toLocalTime());
    zone.setZone(QTimeZone("CET-1CEST,M3.5.0,M10.5.0/3"));
    ASSERT_TRUE(zone.zone().isValid());
    EXPECT_EQ(item->look().title, QStringLiteral("03:07"));
    EXPECT_EQ(clock.preview(summer.toTimeZone(zone.zone())), QStringLiteral("03:07"));
}
