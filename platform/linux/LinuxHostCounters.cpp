#include "platform/linux/LinuxHostCounters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <sys/statvfs.h>

#include <algorithm>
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

quint64 field(const QList<QByteArray>& fields, int i)
{
    return i < fields.size() ? fields[i].toULongLong() : 0;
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
    for (const QByteArray& line : text->split('\n')) {
        // "cpuN user nice system idle iowait irq softirq steal guest guest_nice"; the
        // line without a number is the sum of all of them. Guest time is already part of
        // user and nice; time stolen by a hypervisor was neither ours nor idle, so it counts
        // nowhere.
        if (!line.startsWith("cpu") || line.size() < 4 || !std::isdigit(static_cast<unsigned char>(line[3])))
            continue;
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 5)
            continue;
        ProcessorTicks t;
        t.user = field(f, 1);
        t.nice = field(f, 2);
        t.sys = field(f, 3) + field(f, 6) + field(f, 7);
        t.idle = field(f, 4) + field(f, 5);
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
    // "Name:   123456 kB"
    QHash<QByteArray, quint64> kb;
    for (const QByteArray& line : text->split('\n')) {
        const int colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QList<QByteArray> rest = line.mid(colon + 1).simplified().split(' ');
        bool ok = false;
        const quint64 value = rest.value(0).toULongLong(&ok);
        if (ok)
            kb.insert(line.left(colon), value);
    }
    if (!kb.contains("MemTotal"))
        return std::nullopt;
    Memory m;
    m.physical = kb.value("MemTotal") * 1024;
    // Kernels before 3.14 have no estimate of their own: free memory and the caches.
    const quint64 available = kb.contains("MemAvailable")
        ? kb.value("MemAvailable")
        : kb.value("MemFree") + kb.value("Buffers") + kb.value("Cached") + kb.value("SReclaimable");
    m.available = std::min(available * 1024, m.physical);
    // The compressed pool of zswap: memory that holds pages in compressed form.
    m.compressed = kb.value("Zswap") * 1024;
    if (kb.contains("SwapTotal") && kb.contains("SwapFree")) {
        const quint64 total = kb.value("SwapTotal"), free = kb.value("SwapFree");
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
