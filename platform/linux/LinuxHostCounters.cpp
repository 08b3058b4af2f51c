#include "platform/linux/LinuxHostCounters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cctype>
#include <cstdlib>

namespace kov {

namespace {

// The kernel's text files are small; a bigger one is not what we expect to read.
constexpr qint64 kMaxFileSize = 1024 * 1024;

std::optional<QByteArray> readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Files under /proc report no size: read until the end.
    QByteArray data = f.read(kMaxFileSize);
    if (f.error() != QFileDevice::NoError)
        return std::nullopt;
    return data;
}

QByteArray attribute(const QString& folder, const char* name)
{
    return readFile(folder + QLatin1Char('/') + QLatin1String(name)).value_or(QByteArray()).trimmed();
}

std::optional<qint64> number(const QString& folder, const char* name)
{
    const QByteArray text = attribute(folder, name);
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

// Up to max unsigned numbers separated by blanks at the start of text; reading stops at
// the first word that is not one.
std::vector<quint64> numbers(QByteArrayView text, size_t max)
{
    std::vector<quint64> out;
    out.reserve(max);
    const char* p = text.data();
    const char* const end = p + text.size();
    while (out.size() < max) {
        while (p < end && (*p == ' ' || *p == '\t'))
            ++p;
        quint64 v = 0;
        const auto [next, ec] = std::from_chars(p, end, v);
        if (ec != std::errc() || next == p)
            break;
        out.push_back(v);
        p = next;
    }
    return out;
}

// One battery as sysfs describes it. Energy (µWh, µW) or charge (µAh, µA) figures,
// whichever the driver gives, and always the percentage.
struct Battery {
    std::optional<qint64> now, full, rate;
    bool energy = true;
    std::optional<qint64> percent;
    QByteArray status;
    std::optional<qint64> secondsToEmpty, secondsToFull;
};

Battery readBattery(const QString& folder)
{
    Battery b;
    b.status = attribute(folder, "status");
    b.percent = number(folder, "capacity");
    if (auto now = number(folder, "energy_now")) {
        b.now = now;
        b.full = number(folder, "energy_full");
        b.rate = number(folder, "power_now");
    } else if (auto charge = number(folder, "charge_now")) {
        b.energy = false;
        b.now = charge;
        b.full = number(folder, "charge_full");
        b.rate = number(folder, "current_now");
    }
    // Some drivers report the rate as a negative figure while discharging.
    if (b.rate)
        b.rate = std::abs(*b.rate);
    b.secondsToEmpty = number(folder, "time_to_empty_now");
    b.secondsToFull = number(folder, "time_to_full_now");
    return b;
}

} // namespace

LinuxHostCounters::LinuxHostCounters(Roots roots)
    : m_roots(std::move(roots))
{
}

std::optional<std::vector<HostCounters::ProcessorTicks>> LinuxHostCounters::processors()
{
    const auto text = readFile(m_roots.proc + QStringLiteral("/stat"));
    if (!text)
        return std::nullopt;
    std::vector<ProcessorTicks> list;
    // Read in place, a line at a time: the statistics sample this every few seconds, and
    // the file's other lines (one holds a count per interrupt) are long.
    for (QByteArrayView rest(*text); !rest.isEmpty();) {
        const qsizetype end = rest.indexOf('\n');
        const QByteArrayView line = end < 0 ? rest : rest.first(end);
        rest = end < 0 ? QByteArrayView() : rest.sliced(end + 1);
        // "cpuN user nice system idle iowait irq softirq steal guest guest_nice"; the
        // line without a number is the sum of all of them. Guest time is already part of
        // user and nice; time stolen by a hypervisor was neither ours nor idle, so it counts
        // nowhere.
        if (!line.startsWith("cpu") || line.size() < 4 || !std::isdigit(static_cast<unsigned char>(line[3])))
            continue;
        const std::vector<quint64> f = numbers(line.sliced(3), 8);
        if (f.size() < 5)
            continue;
        auto at = [&f](size_t i) { return i < f.size() ? f[i] : 0; };
        ProcessorTicks t;
        t.user = at(1);
        t.nice = at(2);
        t.sys = at(3) + at(6) + at(7);
        t.idle = at(4) + at(5);
        list.push_back(t);
    }
    if (list.empty())
        return std::nullopt;
    return list;
}

std::optional<HostCounters::Memory> LinuxHostCounters::memory()
{
    const auto text = readFile(m_roots.proc + QStringLiteral("/meminfo"));
    if (!text)
        return std::nullopt;
    // "Name:   123456 kB"; only the names used below are kept. The names are views made
    // when compiling, and reading stops once every one was seen: this runs at each sample.
    static constexpr std::array<QByteArrayView, 9> kNames{"MemTotal", "MemAvailable", "MemFree",  "Buffers",  "Cached",
                                                          "SReclaimable", "Zswap",  "SwapTotal", "SwapFree"};
    std::array<std::optional<quint64>, kNames.size()> kb;
    size_t seen = 0;
    for (QByteArrayView rest(*text); !rest.isEmpty() && seen < kNames.size();) {
        const qsizetype end = rest.indexOf('\n');
        const QByteArrayView line = end < 0 ? rest : rest.first(end);
        rest = end < 0 ? QByteArrayView() : rest.sliced(end + 1);
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArrayView name = line.first(colon);
        for (size_t i = 0; i < kNames.size(); ++i) {
            if (name == kNames[i]) {
                const std::vector<quint64> value = numbers(line.sliced(colon + 1), 1);
                if (!value.empty() && !kb[i]) {
                    kb[i] = value[0];
                    ++seen;
                }
                break;
            }
        }
    }
    auto value = [&kb](QByteArrayView name) -> std::optional<quint64> {
        for (size_t i = 0; i < kNames.size(); ++i)
            if (kNames[i] == name)
                return kb[i];
        return std::nullopt;
    };
    if (!value("MemTotal"))
        return std::nullopt;
    Memory m;
    m.physical = *value("MemTotal") * 1024;
    // Kernels before 3.14 have no estimate of their own: free memory and the caches.
    const quint64 available = value("MemAvailable")
        ? *value("MemAvailable")
        : value("MemFree").value_or(0) + value("Buffers").value_or(0) + value("Cached").value_or(0)
            + value("SReclaimable").value_or(0);
    m.available = std::min(available * 1024, m.physical);
    // The compressed pool of zswap: memory that holds pages in compressed form.
    m.compressed = value("Zswap").value_or(0) * 1024;
    if (value("SwapTotal") && value("SwapFree")) {
        const quint64 total = *value("SwapTotal"), free = *value("SwapFree");
        m.swapUsed = (total > free ? total - free : 0) * 1024;
    }
    return m;
}

std::optional<std::vector<HostCounters::PowerSource>> LinuxHostCounters::powerSources()
{
    const QDir folder(m_roots.sys + QStringLiteral("/class/power_supply"));
    if (!folder.exists())
        return std::nullopt;
    std::vector<Battery> batteries;
    std::optional<bool> supplyOnline;
    QStringList names = folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    names.sort();
    for (const QString& name : names) {
        const QString path = folder.filePath(name);
        // Batteries of mice, keyboards and phones say so; they do not power this computer.
        if (attribute(path, "scope") == "Device")
            continue;
        const QByteArray type = attribute(path, "type");
        if (type == "Battery") {
            if (number(path, "present").value_or(1) == 0)
                continue;
            batteries.push_back(readBattery(path));
        } else if (!type.isEmpty()) {
            // Mains, USB, USB-C...: an outside supply, online or not.
            const bool online = number(path, "online").value_or(0) == 1;
            supplyOnline = supplyOnline.value_or(false) || online;
        }
    }
    std::vector<PowerSource> sources;
    if (batteries.empty())
        return sources;

    // Several batteries of one computer (two in some laptops) are one source of power: their
    // figures are added up, as the desktop's own power indicator does.
    PowerSource s;
    s.internalBattery = true;
    const bool sameUnits = std::all_of(batteries.begin(), batteries.end(), [&](const Battery& b) {
        return b.now && b.full && *b.full > 0 && b.energy == batteries.front().energy;
    });
    qint64 now = 0, full = 0, rate = 0;
    bool rateKnown = true;
    for (const Battery& b : batteries) {
        if (sameUnits) {
            now += *b.now;
            full += *b.full;
        }
        if (b.rate)
            rate += *b.rate;
        else
            rateKnown = false;
        s.charging = s.charging || b.status == "Charging";
    }
    if (sameUnits) {
        s.currentCapacity = now;
        s.maxCapacity = full;
    } else {
        qint64 sum = 0;
        int counted = 0;
        for (const Battery& b : batteries) {
            if (b.percent) {
                sum += *b.percent;
                ++counted;
            }
        }
        if (counted > 0) {
            s.currentCapacity = (sum + counted / 2) / counted;
            s.maxCapacity = 100;
        }
    }
    // Without a supply that says whether it is online, a battery that is charging, full or
    // held back from charging hangs on a supply.
    const bool batteryOnSupply = std::any_of(batteries.begin(), batteries.end(), [](const Battery& b) {
        return b.status == "Charging" || b.status == "Full" || b.status == "Not charging";
    });
    s.onAC = supplyOnline.value_or(batteryOnSupply);

    // The driver's own estimate when there is one battery; otherwise the energy left (or
    // missing) over the present rate of flow.
    const auto minutes = [](qint64 seconds) { return seconds > 0 ? seconds / 60 : -1; };
    if (batteries.size() == 1 && batteries.front().secondsToEmpty)
        s.minutesToEmpty = minutes(*batteries.front().secondsToEmpty);
    if (batteries.size() == 1 && batteries.front().secondsToFull)
        s.minutesToFull = minutes(*batteries.front().secondsToFull);
    if (sameUnits && rateKnown && rate > 0) {
        if (!s.minutesToEmpty)
            s.minutesToEmpty = now * 60 / rate;
        if (!s.minutesToFull)
            s.minutesToFull = std::max<qint64>(full - now, 0) * 60 / rate;
    }
    sources.push_back(s);
    return sources;
}

std::optional<HostCounters::Volume> LinuxHostCounters::startupVolume()
{
    struct statvfs v {};
    if (::statvfs(QFile::encodeName(m_roots.volume).constData(), &v) != 0)
        return std::nullopt;
    Volume volume;
    // What an ordinary program may still write: the blocks kept for the administrator are
    // not counted.
    volume.available = qint64(quint64(v.f_bavail) * v.f_frsize);
    volume.total = quint64(v.f_blocks) * v.f_frsize;
    return volume;
}

std::optional<std::vector<HostCounters::InterfaceBytes>> LinuxHostCounters::networkInterfaces()
{
    const auto text = readFile(m_roots.proc + QStringLiteral("/net/dev"));
    if (!text)
        return std::nullopt;
    std::vector<InterfaceBytes> list;
    // "  eth0: rx_bytes rx_packets ... (8 receive fields) tx_bytes ..."
    for (const QByteArray& line : text->split('\n')) {
        const int colon = line.indexOf(':');
        if (colon <= 0 || line.contains('|'))
            continue;
        const QString name = QString::fromUtf8(line.left(colon).trimmed());
        if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
            continue;
        // Hardware of its own: the loopback, bridges, tunnels, veth pairs and the like have
        // no device behind them, and their bytes pass a physical interface as well.
        if (!QFileInfo::exists(m_roots.sys + QStringLiteral("/class/net/") + name + QStringLiteral("/device")))
            continue;
        const QList<QByteArray> f = line.mid(colon + 1).simplified().split(' ');
        if (f.size() < 9)
            continue;
        list.push_back({name, f[0].toULongLong(), f[8].toULongLong()});
    }
    return list;
}

} // namespace kov
