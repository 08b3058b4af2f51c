#pragma once

#include "app/tools/stats/StatsSnapshot.h"
#include "platform/Clock.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace kov {

class Defaults;
class HostCounters;

// What one statistic's menu-bar item shows.
struct StatItemLook {
    // The value text, " 37%" (empty for the network, whose two lines are the image).
    QString title;
    // The symbol before the title; none when icons are off (or for the network).
    std::optional<QString> symbol;
    // What the symbol says to assistive technology.
    QString symbolDescription;
    // Title and symbol are drawn in red.
    bool critical = false;
    // The network's two lines of rates; null for the other kinds.
    QImage image;
    // The network's received rate, the one line a bar too small for the two shows instead.
    QString oneLine;
    // Both rates on one line, for a tool tip and for readers of the item.
    QString toolTip;
    // The statistic's name ("CPU"), for a tray's list of items.
    QString name;

    bool operator==(const StatItemLook& o) const
    {
        return title == o.title && symbol == o.symbol && symbolDescription == o.symbolDescription
            && critical == o.critical && image == o.image && oneLine == o.oneLine && toolTip == o.toolTip && name == o.name;
    }
};

// One statistic's item in the menu bar. Destroying it removes it.
class StatItem {
public:
    virtual ~StatItem() = default;
    virtual void show(const StatItemLook& look) = 0;
    // The detail view grew or shrank (a sample added or removed rows).
    virtual void detailResized() {}
};
// Makes the item of a kind, with its detail view.
using StatItemFactory = std::function<std::unique_ptr<StatItem>(StatKind)>;

// The statistics of the menu-bar tools: samples the host at a steady interval while at least
// one statistic is shown, keeps the latest sample and the recent CPU loads, and the user's
// choices of what is shown and how it reads. Main thread only.
class SystemStats : public QObject {
    Q_OBJECT
public:
    // How the memory and the disk values read.
    enum class ValueMode { UsedPercent, Free };
    static constexpr std::array<ValueMode, 2> allModes{ValueMode::UsedPercent, ValueMode::Free};
    static QString rawValue(ValueMode mode);

    static constexpr qint64 sampleIntervalMs = 2000;
    static constexpr int historyLength = 60;
    static constexpr double criticalLevel = 0.95;
    static constexpr int criticalBattery = 11;

    // Reads the settings; creates no item and starts no sampling.
    SystemStats(Defaults& defaults, Clock& clock, HostCounters& counters, QObject* parent = nullptr);
    ~SystemStats() override;

    // The process's one, made on first use from the current platform.
    static SystemStats& shared();

    // Makes the menu-bar items; set once by the assembly before the first sync(). Without
    // one, the statistics sample and render with no item to show them.
    void setItemFactory(StatItemFactory factory) { m_itemFactory = std::move(factory); }
    // Opens the settings window at the menu-bar pane (the detail views' button).
    void setOpenSettings(std::function<void()> open) { m_openSettings = std::move(open); }
    void openSettings() const;

    const StatsSnapshot& snap() const { return m_snap; }
    // The busy shares of the latest samples, oldest first, at most historyLength.
    const QList<double>& cpuHistory() const { return m_cpuHistory; }

    ValueMode memoryMode() const { return m_memoryMode; }
    ValueMode diskMode() const { return m_diskMode; }
    bool showIcons() const { return m_showIcons; }
    const StatKindSet& shown() const { return m_shown; }
    // Each change, even to the same value, is stored, saved and applied at once.
    void setMemoryMode(ValueMode mode);
    void setDiskMode(ValueMode mode);
    void setShowIcons(bool on);
    void setShown(const StatKindSet& kinds);
    void setShown(StatKind kind, bool on);

    // Makes the items match shown(), starts or stops the sampling, then renders.
    void sync();
    // Writes every item's look from the latest sample and the settings.
    void render();
    // One sample of every counter.
    void sample();
    // Reads the counters of these kinds into s.
    void sampleKinds(StatsSnapshot& s, const StatKindSet& kinds);
    void sampleCPU(StatsSnapshot& s);
    void sampleMemory(StatsSnapshot& s);
    void sampleBattery(StatsSnapshot& s);
    void sampleDisk(StatsSnapshot& s);
    void sampleNetwork(StatsSnapshot& s);

    // Whether the bar shows the items now (a tray may be missing, or come later): while it
    // does not, nothing is sampled or drawn.
    void setBarShowsItems(bool shows);
    bool sampling() const { return m_timer != nullptr; }
    // Takes every item out of the bar and stops sampling, leaving the settings as they are
    // (the program is ending).
    void removeItems();
    bool hasItem(StatKind kind) const { return m_items.count(kind) > 0; }
    StatItem* item(StatKind kind) const;

    // The item's value text of a kind.
    QString text(StatKind kind) const;
    bool isCritical(StatKind kind) const;
    StatItemLook look(StatKind kind) const;
    // The battery item's symbol.
    QString batteryIcon() const;

    // A transfer rate in bytes a second: "1023 B/s", "12 KB/s", "1.5 MB/s" (always a point).
    static QString rate(double bytesPerSecond);
    // A byte count in the style of file sizes (1000 bytes to the KB).
    static QString bytes(quint64 count);
    // x × 100 rounded half away from zero.
    static qint64 percent(double x);
    // The network item's image: two right-aligned lines, at least 52 × 21 points.
    static QImage twoLineImage(const QString& top, const QString& bottom, qreal devicePixelRatio = 1.0);
    static QSize twoLineImageSize(const QString& top, const QString& bottom);
    // The symbol and the title of a kind in the detail view and the settings ("CPU" and
    // "SSD" stay as they are in every language).
    static QString symbolName(StatKind kind);
    static QString title(StatKind kind);

signals:
    void snapChanged();
    void cpuHistoryChanged();
    void memoryModeChanged();
    void diskModeChanged();
    void showIconsChanged();
    void shownChanged();
    // After any of the above: what views that show the model follow.
    void changed();

private:
    struct NetSample {
        quint64 inB = 0;
        quint64 outB = 0;
        qint64 atMs = 0;
        QStringList interfaces;
    };
    struct Ticks {
        quint64 user = 0, sys = 0, idle = 0, nice = 0;
    };

    void readSettings();
    void startTimer();

    Defaults& m_defaults;
    Clock& m_clock;
    HostCounters& m_counters;
    StatItemFactory m_itemFactory;
    std::function<void()> m_openSettings;

    StatsSnapshot m_snap;
    QList<double> m_cpuHistory;
    ValueMode m_memoryMode = ValueMode::UsedPercent;
    ValueMode m_diskMode = ValueMode::Free;
    bool m_showIcons = true;
    StatKindSet m_shown;
    bool m_barShowsItems = true;

    std::map<StatKind, std::unique_ptr<StatItem>> m_items;
    TimerHandle m_timer;
    std::vector<Ticks> m_prevCPU;
    std::optional<NetSample> m_prevNet;
    // The network item's last image and what it was drawn from: most samples draw the same.
    struct NetImage {
        QString top, bottom;
        qreal ratio = 0;
        QFont font;
        QImage image;
    };
    mutable NetImage m_netImage;
};

} // namespace kov
