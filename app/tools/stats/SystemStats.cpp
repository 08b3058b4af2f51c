/*
 * Reads the host's counters at a steady interval and turns them into the texts, symbols and
 * colours of the menu-bar items. A change of the shown kinds or of the bar goes through sync,
 * which makes or drops items and starts or stops the timer; each tick then runs sample, which
 * reads the counters of the present items, announces the new snapshot and renders. The snapshot is
 * carried from one sample to the next, so a counter that cannot be read leaves its last figures
 * standing. Processor load and network rates are differences between two readings, so their first
 * reading only sets a base.
 */
#include "app/tools/stats/SystemStats.h"

#include "app/core/Localization.h"
#include "app/ui/Symbols.h"
#include "app/tools/stats/StatMenuBarItem.h"
#include "platform/Defaults.h"
#include "platform/HostCounters.h"
#include "platform/Platform.h"
#include "platform/StatusItems.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QJsonArray>
#include <QLocale>
#include <QPainter>

#include <cmath>
#include <optional>
#include <utility>

namespace kov {

namespace {

// The names under which the choices are saved; changing one loses what users have stored under it.
const QString kShownKey = QStringLiteral("stats.shown");
const QString kMemoryModeKey = QStringLiteral("stats.memoryMode");
const QString kDiskModeKey = QStringLiteral("stats.diskMode");
const QString kIconsKey = QStringLiteral("stats.icons");

// The previous value of a counter that should only grow. One that went down was reset
// (a processor came back, a driver reloaded): it counts as no time passed, never as the
// whole range of the type.
quint64 grown(quint64 now, quint64 before) { return now >= before ? now - before : 0; }

// An item that shows nothing: the statistics sample and render before (or without) a menu bar.
class NoItem final : public StatItem {
public:
    void show(const StatItemLook&) override {}
};

QFont twoLineFont()
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(9);
    font.setWeight(QFont::Medium);
    return font;
}

// The two-line font's metrics, made once per font (the application's font may change).
const QFontMetricsF& twoLineMetrics()
{
    // The reference handed out stays valid until a call finds another font and replaces the pair,
    // so callers should use it at once and not keep it.
    static std::optional<std::pair<QFont, QFontMetricsF>> kept;
    const QFont font = twoLineFont();
    if (!kept || kept->first != font)
        kept.emplace(font, QFontMetricsF(font));
    return kept->second;
}

} // namespace

namespace StatKinds {

// These texts are saved in the settings and form part of the status items' names, so they must
// stay as they are. fromRawValue reads them back by comparing against this same function.
QString rawValue(StatKind kind)
{
    switch (kind) {
    case StatKind::Cpu: return QStringLiteral("cpu");
    case StatKind::Memory: return QStringLiteral("memory");
    case StatKind::Battery: return QStringLiteral("battery");
    case StatKind::Disk: return QStringLiteral("disk");
    case StatKind::Network: return QStringLiteral("network");
    }
    return {};
}

std::optional<StatKind> fromRawValue(const QString& text)
{
    for (StatKind kind : all) {
        if (rawValue(kind) == text)
            return kind;
    }
    return std::nullopt;
}

} // namespace StatKinds

// readSettings compares against these same two texts; both places have to change together.
QString SystemStats::rawValue(ValueMode mode)
{
    return mode == ValueMode::Free ? QStringLiteral("free") : QStringLiteral("usedPercent");
}

// Only the settings are read here. No item is made and nothing is sampled until sync runs.
SystemStats::SystemStats(Defaults& defaults, Clock& clock, HostCounters& counters, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_clock(clock)
    , m_counters(counters)
{
    readSettings();
}

SystemStats::~SystemStats() { removeItems(); }

// The timer goes first, so no tick is left to sample for items that are gone. The shown kinds are
// untouched, so quitting does not alter the saved choice.
void SystemStats::removeItems()
{
    m_timer.reset();
    m_items.clear();
}

// The first call should come after the application object exists, as only then is the clean-up at
// quit connected. The platform must already have its defaults, clock and counters; the status bar
// may be absent.
SystemStats& SystemStats::shared()
{
    // Made once and kept for the life of the process. Its items and timer go when the
    // event loop ends, while the windows and the platform they use still exist.
    static SystemStats* instance = [] {
        Platform& p = Platform::current();
        auto* stats = new SystemStats(*p.defaults, *p.clock, *p.hostCounters);
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, stats, [stats] { stats->removeItems(); });
        if (StatusItems* bar = p.statusItems) {
            // The factory goes in before the bar's state, which can run sync: an item made without
            // a factory is an empty one, and sync keeps the items it finds.
            stats->setItemFactory(StatMenuBarItem::factory(*stats, *bar));
            stats->setBarShowsItems(bar->showsItems());
            QObject::connect(bar, &StatusItems::showsItemsChanged, stats,
                             [stats, bar] { stats->setBarShowsItems(bar->showsItems()); });
        }
        return stats;
    }();
    return *instance;
}

void SystemStats::readSettings()
{
    m_shown.clear();
    const QJsonValue shown = m_defaults.value(kShownKey);
    if (shown.isArray()) {
        const QJsonArray list = shown.toArray();
        // One entry that is not a text discards the whole list, while an unknown text is only
        // skipped: "cpu" with "gpu" gives the processor alone, "cpu" with the number 3 gives
        // nothing. Duplicates merge in the set.
        const bool allTexts = std::all_of(list.begin(), list.end(), [](const QJsonValue& v) { return v.isString(); });
        if (allTexts) {
            for (const QJsonValue& v : list) {
                if (auto kind = StatKinds::fromRawValue(v.toString()))
                    m_shown.insert(*kind);
            }
        }
    }
    // The defaults differ on purpose of the comparison: memory reads as a percentage unless "free"
    // is stored, the disk as free space unless "usedPercent" is. A missing or unknown value thus
    // falls to the default.
    m_memoryMode = m_defaults.string(kMemoryModeKey) == QStringLiteral("free") ? ValueMode::Free : ValueMode::UsedPercent;
    m_diskMode = m_defaults.string(kDiskModeKey) == QStringLiteral("usedPercent") ? ValueMode::UsedPercent : ValueMode::Free;
    m_showIcons = m_defaults.boolean(kIconsKey).value_or(true);
}

void SystemStats::openSettings() const
{
    if (m_openSettings)
        m_openSettings();
}

// The new value is in place before the signals, so listeners read it from the model; the items are
// drawn again last. Setting the same mode again is not filtered out: it is announced and saved
// like any other.
void SystemStats::setMemoryMode(ValueMode mode)
{
    m_memoryMode = mode;
    emit memoryModeChanged();
    emit changed();
    m_defaults.setString(kMemoryModeKey, rawValue(mode));
    render();
}

void SystemStats::setDiskMode(ValueMode mode)
{
    m_diskMode = mode;
    emit diskModeChanged();
    emit changed();
    m_defaults.setString(kDiskModeKey, rawValue(mode));
    render();
}

void SystemStats::setShowIcons(bool on)
{
    m_showIcons = on;
    emit showIconsChanged();
    emit changed();
    m_defaults.setBool(kIconsKey, on);
    render();
}

// Listeners hear of the new set before sync has read the added counters, so they may first see old
// or empty figures; sync announces the change again once it has sampled. The set is sorted, so the
// saved list follows the order of the kinds.
void SystemStats::setShown(const StatKindSet& kinds)
{
    m_shown = kinds;
    emit shownChanged();
    emit changed();
    QStringList raw;
    for (StatKind kind : m_shown)
        raw << StatKinds::rawValue(kind);
    m_defaults.setStringList(kShownKey, raw);
    sync();
}

// Works on a copy, so that the change goes through the other overload, with its signals, saving
// and sync.
void SystemStats::setShown(StatKind kind, bool on)
{
    StatKindSet kinds = m_shown;
    if (on)
        kinds.insert(kind);
    else
        kinds.erase(kind);
    setShown(kinds);
}

StatItem* SystemStats::item(StatKind kind) const
{
    const auto it = m_items.find(kind);
    return it == m_items.end() ? nullptr : it->second.get();
}

void SystemStats::sync()
{
    // Backwards, so that where new items go to the left of the older ones, a set made at
    // once reads in the kinds' order.
    StatKindSet added;
    // With the processor and the disk newly shown, the disk's item is made first and the
    // processor's second, which then lands to its left.
    for (auto it = StatKinds::all.rbegin(); it != StatKinds::all.rend(); ++it) {
        const StatKind kind = *it;
        const bool wanted = m_shown.count(kind) > 0;
        const bool present = m_items.count(kind) > 0;
        if (wanted && !present) {
            added.insert(kind);
            // A missing factory, or one that returns nothing, still gives an entry. The map
            // therefore holds no null items, and render and sample can use them unchecked; the
            // kind is sampled all the same.
            std::unique_ptr<StatItem> made = m_itemFactory ? m_itemFactory(kind) : nullptr;
            m_items[kind] = made ? std::move(made) : std::make_unique<NoItem>();
        } else if (!wanted && present) {
            m_items.erase(kind);
        }
    }
    if (m_items.empty() || !m_barShowsItems) {
        // Nothing to show, or no bar that shows it: nothing is read.
        m_timer.reset();
    } else if (!m_timer) {
        // Its first sample, taken at once, renders every item.
        startTimer();
        // The first sample has already announced and rendered everything, so the render below
        // would only repeat it.
        return;
    } else if (!added.empty()) {
        // A statistic shown while others are: its counters are read at once, the others'
        // at the next sample.
        sampleKinds(m_snap, added);
        // The processor history gets no point here: it grows only in sample, which keeps its
        // points tied to the timer's ticks.
        emit snapChanged();
        emit changed();
    }
    render();
}

// The items stay while the bar is hidden and only the sampling stops. When the bar comes back,
// sync finds no timer and samples at once.
void SystemStats::setBarShowsItems(bool shows)
{
    if (shows == m_barShowsItems)
        return;
    m_barShowsItems = shows;
    sync();
}

void SystemStats::startTimer()
{
    sample();
    // The returned handle keeps the repetition alive; resetting it is how sync and removeItems
    // stop the sampling.
    m_timer = m_clock.repeating(sampleIntervalMs, [this] { sample(); });
}

void SystemStats::render()
{
    for (auto& [kind, item] : m_items)
        item->show(look(kind));
}

void SystemStats::sample()
{
    StatKindSet kinds;
    for (const auto& [kind, item] : m_items)
        kinds.insert(kind);
    // Starting from the last snapshot keeps the figures of kinds that are not shown or could not
    // be read. It is put in place whole before any signal, so listeners never see a half-filled
    // sample.
    StatsSnapshot s = m_snap;
    sampleKinds(s, kinds);
    m_snap = s;
    emit snapChanged();
    if (kinds.count(StatKind::Cpu)) {
        // Runs even if the processors could not be read; the last load is then repeated, so each
        // tick that samples the processor adds one point. The oldest points are dropped from the
        // front.
        m_cpuHistory.append(s.cpu);
        if (m_cpuHistory.size() > historyLength)
            m_cpuHistory.remove(0, m_cpuHistory.size() - historyLength);
        emit cpuHistoryChanged();
    }
    emit changed();
    render();
    // Comes after the signals, because an open detail may have changed its rows in answer to them
    // and its popup must fit the new size.
    for (auto& [kind, item] : m_items)
        item->detailResized();
}

void SystemStats::sampleKinds(StatsSnapshot& s, const StatKindSet& kinds)
{
    // Only the counters of the statistics shown are read: each detail view opens from its
    // own item, so nothing else needs the others.
    if (kinds.count(StatKind::Cpu))
        sampleCPU(s);
    if (kinds.count(StatKind::Memory))
        sampleMemory(s);
    if (kinds.count(StatKind::Battery))
        sampleBattery(s);
    if (kinds.count(StatKind::Disk))
        sampleDisk(s);
    if (kinds.count(StatKind::Network))
        sampleNetwork(s);
}

// The counters are running totals, so a load is the growth between two readings. If processing was
// paused, the next share covers the whole gap, since the old base is kept.
void SystemStats::sampleCPU(StatsSnapshot& s)
{
    const auto processors = m_counters.processors();
    if (!processors || processors->empty())
        return;
    std::vector<Ticks> now;
    now.reserve(processors->size());
    for (const auto& p : *processors)
        now.push_back({p.user, p.sys, p.idle, p.nice});
    // On the first reading, or when the number of processors changed, there is nothing to pair
    // with: the shares stay as they were and this reading becomes the base.
    if (now.size() == m_prevCPU.size()) {
        // Summed over the processors before dividing. If one grew by 30 user, 10 system and 60
        // idle and another by 10 user and 90 idle, the totals are 40, 10 and 200: user 0.2, system
        // 0.05, busy 0.25.
        double U = 0, S = 0, T = 0;
        for (size_t i = 0; i < now.size(); ++i) {
            const Ticks& c = now[i];
            const Ticks& p = m_prevCPU[i];
            const double u = double(grown(c.user, p.user)) + double(grown(c.nice, p.nice));
            const double sys = double(grown(c.sys, p.sys));
            const double idle = double(grown(c.idle, p.idle));
            U += u;
            S += sys;
            T += u + sys + idle;
        }
        // No growth at all, as with two readings within one tick, would divide by zero; the last
        // shares stay.
        if (T > 0) {
            s.cpuUser = U / T;
            s.cpuSystem = S / T;
            s.cpu = (U + S) / T;
        }
    }
    m_prevCPU = std::move(now);
}

void SystemStats::sampleMemory(StatsSnapshot& s)
{
    const auto memory = m_counters.memory();
    if (!memory)
        return;
    s.memTotal = memory->physical;
    s.memCompressed = memory->compressed;
    // Available memory is capped at the physical size, as the unsigned subtraction would otherwise
    // wrap to a huge number. With 16 GB and 6 GB available, 10 GB are used.
    s.memUsed = memory->physical - std::min(memory->available, memory->physical);
    if (memory->swapUsed)
        s.swapUsed = *memory->swapUsed;
}

void SystemStats::sampleBattery(StatsSnapshot& s)
{
    const auto sources = m_counters.powerSources();
    if (!sources)
        return;
    // Cleared only once the sources were read, so a failed read keeps the last charge, while a
    // list without an internal battery leaves none. The other battery fields are not cleared, so
    // check the charge before using them.
    s.battery.reset();
    for (const auto& source : *sources) {
        if (!source.internalBattery)
            continue;
        const qint64 current = source.currentCapacity.value_or(0);
        // A missing maximum counts as 100 and a zero one as 1, which keeps the division valid. A
        // charge of 4200 out of 5000 gives 84.
        const qint64 max = source.maxCapacity ? std::max<qint64>(*source.maxCapacity, 1) : 100;
        s.battery = int(std::round(double(current) / double(max) * 100.0));
        s.charging = source.charging;
        s.onAC = source.onAC;
        // The direction decides which estimate counts; a missing, zero or negative one becomes
        // none.
        const qint64 t = (source.charging ? source.minutesToFull : source.minutesToEmpty).value_or(-1);
        s.timeRemaining = t > 0 ? std::optional<int>(int(t)) : std::nullopt;
    }
}

void SystemStats::sampleDisk(StatsSnapshot& s)
{
    const auto volume = m_counters.startupVolume();
    if (!volume)
        return;
    // A missing or negative amount becomes 0 before the conversion to unsigned. A total of 0 means
    // unknown to text and isCritical.
    s.diskFree = volume->available && *volume->available > 0 ? quint64(*volume->available) : 0;
    s.diskTotal = volume->total.value_or(0);
}

void SystemStats::sampleNetwork(StatsSnapshot& s)
{
    const auto interfaces = m_counters.networkInterfaces();
    if (!interfaces)
        return;
    NetSample now;
    for (const auto& i : *interfaces) {
        now.inB += i.received;
        now.outB += i.sent;
        now.interfaces << i.name;
    }
    now.atMs = m_clock.monotonicMs();
    // A rate needs the same interfaces counted both times and sums that only grew: an
    // interface that came, went or was reset would read as a burst or as negative traffic.
    if (m_prevNet && m_prevNet->interfaces == now.interfaces && now.inB >= m_prevNet->inB
        && now.outB >= m_prevNet->outB) {
        // The floor of a tenth of a second keeps two readings close together from dividing by zero
        // or inflating the rate. 4096 bytes in 2000 ms give 2048 bytes a second.
        const double dt = std::max(double(now.atMs - m_prevNet->atMs) / 1000.0, 0.1);
        s.netIn = double(now.inB - m_prevNet->inB) / dt;
        s.netOut = double(now.outB - m_prevNet->outB) / dt;
    }
    s.netInTotal = now.inB;
    s.netOutTotal = now.outB;
    // The base is renewed even when no rate could be formed, so the next sample can compare again;
    // until then the last rates stand.
    m_prevNet = std::move(now);
}

qint64 SystemStats::percent(double x) { return qint64(std::round(x * 100.0)); }

QString SystemStats::rate(double x)
{
    // Written without the user's locale: the rates always use a point.
    if (x < 1024)
        return QString::asprintf("%.0f B/s", x);
    if (x < 1048576)
        return QString::asprintf("%.0f KB/s", x / 1024);
    return QString::asprintf("%.1f MB/s", x / 1024 / 1024);
}

QString SystemStats::bytes(quint64 count)
{
    // Decimal units, as file sizes are given: KB whole, MB with one decimal, larger with two.
    const QLocale locale;
    if (count < 1000)
        return locale.toString(count) + QStringLiteral(" B");
    struct Unit {
        double size;
        const char* name;
        int decimals;
    };
    static constexpr Unit units[] = {{1e3, "KB", 0}, {1e6, "MB", 1}, {1e9, "GB", 2}, {1e12, "TB", 2}, {1e15, "PB", 2}};
    const Unit* unit = &units[0];
    // The last unit that fits wins, so the table must stay in rising order. The first always fits,
    // as smaller counts returned above.
    for (const Unit& u : units) {
        if (double(count) >= u.size)
            unit = &u;
    }
    // Trailing zeros go: "180 GB", not "180.00 GB".
    QString number = locale.toString(double(count) / unit->size, 'f', unit->decimals);
    const QString point = locale.decimalPoint();
    // Only a number with a decimal part may lose zeros: "1.50" becomes "1.5" and "180.00" becomes
    // "180", but "500" has to stay.
    if (unit->decimals > 0 && number.contains(point)) {
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(point))
            number.chop(point.size());
    }
    return number + QLatin1Char(' ') + QLatin1String(unit->name);
}

// Apart from the network's, a text that is not empty starts with a space, which sets it off from
// the symbol and follows the colon in the tool tip. Memory and disk give an empty text until their
// total is known, which also avoids dividing by zero.
QString SystemStats::text(StatKind kind) const
{
    const QString space = QStringLiteral(" ");
    const auto pct = [&](double x) { return space + QString::number(percent(x)) + QLatin1Char('%'); };
    switch (kind) {
    case StatKind::Cpu:
        return pct(m_snap.cpu);
    case StatKind::Memory:
        if (m_snap.memTotal == 0)
            return {};
        if (m_memoryMode == ValueMode::Free)
            return space + bytes(m_snap.memTotal - std::min(m_snap.memUsed, m_snap.memTotal));
        return pct(double(m_snap.memUsed) / double(m_snap.memTotal));
    case StatKind::Battery:
        if (!m_snap.battery)
            return QStringLiteral(" \u2013");
        return space + QString::number(*m_snap.battery) + QLatin1Char('%');
    case StatKind::Disk:
        if (m_snap.diskTotal == 0)
            return {};
        if (m_diskMode == ValueMode::Free)
            return space + bytes(m_snap.diskFree);
        // The used share comes from the free bytes: 250 GB free of 1000 GB give 75%.
        return pct(1.0 - double(m_snap.diskFree) / double(m_snap.diskTotal));
    case StatKind::Network:
        return QStringLiteral("\u2191 ") + rate(m_snap.netOut) + QStringLiteral("  \u2193 ") + rate(m_snap.netIn);
    }
    return {};
}

// Compares the unrounded fractions, not the percentages shown. An unknown total or a missing
// battery is never critical, nor is a battery that is charging; the network has no level to reach.
bool SystemStats::isCritical(StatKind kind) const
{
    switch (kind) {
    case StatKind::Cpu:
        return m_snap.cpu >= criticalLevel;
    case StatKind::Memory:
        return m_snap.memTotal > 0 && double(m_snap.memUsed) / double(m_snap.memTotal) >= criticalLevel;
    case StatKind::Battery:
        return m_snap.battery && *m_snap.battery < criticalBattery && !m_snap.charging;
    case StatKind::Disk:
        return m_snap.diskTotal > 0 && 1.0 - double(m_snap.diskFree) / double(m_snap.diskTotal) >= criticalLevel;
    case StatKind::Network:
        return false;
    }
    return false;
}

QString SystemStats::batteryIcon() const
{
    if (!m_snap.battery)
        return QLatin1String(kovSymbol("battery.0percent"));
    if (m_snap.charging)
        return QLatin1String(kovSymbol("battery.100percent.bolt"));
    // Each symbol covers a band around its own level: 61 to 85 shows the 75 percent one, 60 falls
    // to the 50 percent one, and anything under 13 shows as empty.
    const int b = *m_snap.battery;
    if (b >= 86)
        return QLatin1String(kovSymbol("battery.100percent"));
    if (b >= 61)
        return QLatin1String(kovSymbol("battery.75percent"));
    if (b >= 36)
        return QLatin1String(kovSymbol("battery.50percent"));
    if (b >= 13)
        return QLatin1String(kovSymbol("battery.25percent"));
    return QLatin1String(kovSymbol("battery.0percent"));
}

// The fixed symbol that stands for a kind, as in the settings. The battery's item in the bar uses
// batteryIcon instead, which follows the charge.
QString SystemStats::symbolName(StatKind kind)
{
    switch (kind) {
    case StatKind::Cpu: return QLatin1String(kovSymbol("cpu"));
    case StatKind::Memory: return QLatin1String(kovSymbol("memorychip"));
    case StatKind::Battery: return QLatin1String(kovSymbol("battery.75percent"));
    case StatKind::Disk: return QLatin1String(kovSymbol("internaldrive"));
    case StatKind::Network: return QLatin1String(kovSymbol("arrow.up.arrow.down"));
    }
    return {};
}

QString SystemStats::title(StatKind kind)
{
    switch (kind) {
    case StatKind::Cpu: return QStringLiteral("CPU");
    case StatKind::Memory: return L10n::text(QStringLiteral("Memory"));
    case StatKind::Battery: return L10n::text(QStringLiteral("Battery"));
    case StatKind::Disk: return QStringLiteral("SSD");
    case StatKind::Network: return L10n::text(QStringLiteral("Network"));
    }
    return {};
}

StatItemLook SystemStats::look(StatKind kind) const
{
    StatItemLook look;
    look.name = title(kind);
    if (kind == StatKind::Network) {
        const QString up = QStringLiteral("\u2191 ") + rate(m_snap.netOut);
        const QString down = QStringLiteral("\u2193 ") + rate(m_snap.netIn);
        const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
        const QFont font = twoLineFont();
        // The picture is kept with everything it depends on and drawn again only when one of these
        // differs. Anything new that affects the drawing has to join this comparison.
        NetImage& last = m_netImage;
        if (last.image.isNull() || last.top != up || last.bottom != down || last.ratio != ratio || last.font != font)
            last = {up, down, ratio, font, twoLineImage(up, down, ratio)};
        look.image = last.image;
        look.oneLine = down;
        look.toolTip = title(kind) + QStringLiteral(": ") + text(kind);
        // The network leaves early, so it carries no title, symbol or critical mark, and the icons
        // setting does not touch it.
        return look;
    }
    look.title = text(kind);
    look.critical = isCritical(kind);
    if (m_showIcons) {
        look.symbol = kind == StatKind::Battery ? batteryIcon() : symbolName(kind);
        look.symbolDescription = title(kind);
    }
    look.toolTip = title(kind) + (look.title.isEmpty() ? QString() : QStringLiteral(":") + look.title);
    return look;
}

QSize SystemStats::twoLineImageSize(const QString& top, const QString& bottom)
{
    const QFontMetricsF& metrics = twoLineMetrics();
    const qreal widest = std::max(metrics.horizontalAdvance(top), metrics.horizontalAdvance(bottom));
    // The minimum width keeps the item from changing size with short rates: a widest line of 47.3
    // gives 50 and is raised to 52, one of 60.2 gives 63.
    return QSize(std::max(int(std::ceil(widest)) + 2, 52), 21);
}

QImage SystemStats::twoLineImage(const QString& top, const QString& bottom, qreal devicePixelRatio)
{
    const QSize size = twoLineImageSize(top, bottom);
    // The buffer is in device pixels, the drawing below in points: at a ratio of 2, a size of 52
    // by 21 becomes 104 by 42. The ratio must be set before the painter starts for that to hold.
    QImage image(size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(twoLineFont());
    // Drawn in black as a template: only its shape counts, the bar colours it.
    painter.setPen(Qt::black);
    const qreal w = size.width();
    // Two boxes 11 high share the 21 points by overlapping half a point, from -0.5 to 10.5 and
    // from 10 to 21. Right alignment keeps the units at the same edge as the numbers change
    // length.
    painter.drawText(QRectF(0, -0.5, w, 11), Qt::AlignRight | Qt::AlignVCenter, top);
    painter.drawText(QRectF(0, 10, w, 11), Qt::AlignRight | Qt::AlignVCenter, bottom);
    painter.end();
    return image;
}

} // namespace kov
