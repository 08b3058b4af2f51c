#include "platform/linux/DrmDisplays.h"

#include "platform/Edid.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kov::drm {

namespace {

// A FIFO or device in place of an attribute would hold a plain open() for ever; opened
// without waiting, anything but a regular file is left unread.
QByteArray readFile(const QString& path, qint64 limit)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {};
    QByteArray bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        bytes.resize(limit);
        qint64 got = 0;
        while (got < limit) {
            const ssize_t n = ::read(fd, bytes.data() + got, size_t(limit - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        bytes.truncate(got);
    }
    ::close(fd);
    return bytes;
}

// The connector's DDC adapter: the "ddc" link names the one the driver uses; DisplayPort
// connectors carry their AUX channel's adapter as a child.
std::optional<int> busOf(const QString& connectorPath)
{
    const QFileInfo ddc(connectorPath + QStringLiteral("/ddc"));
    if (ddc.isSymLink()) {
        if (auto n = busNumber(QFileInfo(ddc.symLinkTarget()).fileName()))
            return n;
    }
    QStringList children = QDir(connectorPath).entryList({QStringLiteral("i2c-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(children.begin(), children.end(), naturalLess);
    for (const QString& child : children) {
        if (auto n = busNumber(child))
            return n;
    }
    return std::nullopt;
}

// The longest EDID there can be: its base block and every extension block it can count.
constexpr qint64 kEdidLimit = 256 * 128;
// Display IDs of connectors without a windowing output: X resource IDs never reach bit 29,
// so these cannot be taken for an output's.
constexpr quint32 kConnectorIdBase = 0x40000000;
// Below the base: 14 bits of card number, then 16 bits of connector (the kernel's number
// below 0x8000, or 0x8000 and the place on the card).
constexpr quint32 kCardLimit = 0x4000;
constexpr quint32 kPlaceBase = 0x8000;

bool equalText(const QString& a, const QString& b)
{
    const QString x = a.trimmed(), y = b.trimmed();
    return !x.isEmpty() && x.compare(y, Qt::CaseInsensitive) == 0;
}

// How surely an output of the windowing system shows the monitor on a connector.
int outputScore(const DisplayInfo& output, const Connector& c)
{
    int score = 0;
    if (!output.edid.isEmpty()) {
        if (output.edid == c.edid)
            score = 8;
        else if (const edid::Ids ids = edid::decodeIds(output.edid); ids.vendor != 0 && ids == edid::decodeIds(c.edid))
            score = 4;
        else
            return 0; // another monitor, whatever the name says
    }
    if (sameConnector(output.screenName, c.name))
        score += 1;
    return score;
}

int screenScore(const ScreenInfo& s, const DisplayInfo& d, const QString& outputName)
{
    int score = 0;
    if (!s.name.isEmpty() && ((!outputName.isEmpty() && s.name == outputName)
                              || (!d.connector.isEmpty() && sameConnector(s.name, d.connector))))
        score += 8;
    const QString serial = s.serial.trimmed();
    if (!serial.isEmpty() && serial != QLatin1String("0")
        && (equalText(serial, serialText(d.edid)) || (d.serial != 0 && serial == QString::number(d.serial))))
        score += 4;
    if (!d.edid.isEmpty()) {
        if (const auto info = edid::parse(d.edid); info && info->productName && equalText(s.model, *info->productName))
            score += 2;
        // Compositors that know no maker's full name give its three letters.
        if (const auto letters = edid::manufacturerLetters(d.vendor); letters && equalText(s.manufacturer, *letters))
            score += 1;
    }
    return score;
}

} // namespace

bool naturalLess(const QString& a, const QString& b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            // Compare as numbers without converting: leading zeros off, then length, then digits.
            QStringView na = QStringView(a).mid(i, ei - i), nb = QStringView(b).mid(j, ej - j);
            while (na.size() > 1 && na.front() == u'0')
                na = na.mid(1);
            while (nb.size() > 1 && nb.front() == u'0')
                nb = nb.mid(1);
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (const int c = na.compare(nb); c != 0)
                return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    if ((a.size() - i) != (b.size() - j))
        return (a.size() - i) < (b.size() - j);
    return a < b;
}

std::optional<int> busNumber(const QString& name)
{
    static const QString prefix = QStringLiteral("i2c-");
    if (!name.startsWith(prefix))
        return std::nullopt;
    const QStringView digits = QStringView(name).mid(prefix.size());
    if (digits.isEmpty() || digits.size() > 6)
        return std::nullopt;
    int n = 0;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        n = n * 10 + (c.unicode() - u'0');
    }
    return n;
}

QString kernelName(const QString& connector)
{
    if (!connector.startsWith(QLatin1String("card")))
        return connector;
    const qsizetype dash = connector.indexOf(u'-');
    return dash < 0 ? connector : connector.mid(dash + 1);
}

bool isBuiltinName(const QString& name)
{
    const QString type = kernelName(name);
    for (const char* prefix : {"eDP", "LVDS", "DSI"}) {
        if (type.startsWith(QLatin1String(prefix), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool sameConnector(const QString& outputName, const QString& connector)
{
    if (outputName.isEmpty())
        return false;
    QString kernel = kernelName(connector);
    if (outputName == kernel)
        return true;
    // The X server's modesetting driver drops the HDMI type letter.
    if (kernel.startsWith(QLatin1String("HDMI-A-")) || kernel.startsWith(QLatin1String("HDMI-B-")))
        kernel.remove(4, 2);
    return outputName == kernel;
}

QString serialText(const QByteArray& edid)
{
    if (edid.size() < 128)
        return {};
    // Four 18-byte descriptors; 0xFF tags the serial number text.
    for (int at = 54; at + 18 <= 126; at += 18) {
        const auto* p = reinterpret_cast<const uchar*>(edid.constData()) + at;
        if (p[0] != 0 || p[1] != 0 || p[3] != 0xff)
            continue;
        QByteArray text(reinterpret_cast<const char*>(p + 5), 13);
        if (const qsizetype end = text.indexOf('\n'); end >= 0)
            text.truncate(end);
        return QString::fromLatin1(text).trimmed();
    }
    return {};
}

namespace {

// The card number of a connector's name ("card1-DP-1" gives 1); none for another name.
std::optional<quint32> cardNumber(const QString& connector)
{
    if (!connector.startsWith(QLatin1String("card")))
        return std::nullopt;
    const qsizetype dash = connector.indexOf(u'-');
    bool ok = false;
    const uint n = QStringView(connector).mid(4, dash < 0 ? -1 : dash - 4).toUInt(&ok);
    return ok ? std::optional<quint32>(n) : std::nullopt;
}

// The place of names[i] among the connectors of its own card.
quint32 placeOnCard(const QStringList& names, qsizetype i)
{
    const auto card = cardNumber(names[i]);
    quint32 place = 0;
    for (qsizetype j = 0; j < i; ++j)
        place += cardNumber(names[j]) == card ? 1 : 0;
    return place;
}

} // namespace

quint32 connectorDisplayId(const QString& connector, std::optional<uint> kernelId, quint32 placeOnCard)
{
    // The kernel numbers connectors per card, so two cards may both have a connector 95: the
    // card is part of the ID. The kernel's number is stable for the boot; without one, the
    // place among the card's connectors, which do not come and go (MST ports aside).
    const quint32 card = std::min<quint32>(cardNumber(connector).value_or(0), kCardLimit - 1);
    const quint32 number = kernelId && *kernelId < kPlaceBase ? *kernelId : kPlaceBase + std::min<quint32>(placeOnCard, kPlaceBase - 1);
    return kConnectorIdBase + (card << 16) + number;
}

ConnectorScan scanConnectors(const QString& root)
{
    ConnectorScan scan;
    QStringList names = QDir(root).entryList({QStringLiteral("card*-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(names.begin(), names.end(), naturalLess);
    scan.present = !names.isEmpty();
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString path = root + QLatin1Char('/') + names[i];
        if (readFile(path + QStringLiteral("/status"), 64).trimmed() != "connected")
            continue;
        Connector c;
        c.name = names[i];
        c.builtin = isBuiltinName(names[i]);
        c.edid = readFile(path + QStringLiteral("/edid"), kEdidLimit);
        c.bus = busOf(path);
        bool ok = false;
        const uint kernelId = readFile(path + QStringLiteral("/connector_id"), 32).trimmed().toUInt(&ok);
        c.id = connectorDisplayId(names[i], ok ? std::optional<uint>(kernelId) : std::nullopt, placeOnCard(names, i));
        scan.connected.append(c);
    }
    return scan;
}

ConnectorReader::ConnectorReader(QString root, bool shared)
    : m_root(std::move(root))
    , m_shared(shared)
{
}

ConnectorReader::~ConnectorReader() { *m_alive = false; }

ConnectorScan ConnectorReader::scan()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!m_shared || !app)
        return scanConnectors(m_root);
    if (!m_last) {
        m_last = scanConnectors(m_root);
        // What one turn asked shares this reading; the next turn reads again.
        QMetaObject::invokeMethod(
            app,
            [this, alive = std::weak_ptr<bool>(m_alive)] {
                if (const auto a = alive.lock(); a && *a)
                    forget();
            },
            Qt::QueuedConnection);
    }
    return *m_last;
}

void ConnectorReader::forget() { m_last.reset(); }

std::vector<int> pairUnique(int rows, int columns, const std::function<int(int, int)>& score)
{
    std::vector<int> rowPair(size_t(std::max(rows, 0)), -1);
    std::vector<bool> columnTaken(size_t(std::max(columns, 0)), false);
    for (bool progress = true; progress;) {
        progress = false;
        for (int r = 0; r < rows; ++r) {
            if (rowPair[size_t(r)] >= 0)
                continue;
            int best = 0, bestColumn = -1, ties = 0;
            for (int c = 0; c < columns; ++c) {
                if (columnTaken[size_t(c)])
                    continue;
                const int s = score(r, c);
                if (s > best) {
                    best = s;
                    bestColumn = c;
                    ties = 1;
                } else if (s == best && s > 0) {
                    ++ties;
                }
            }
            if (bestColumn < 0 || ties > 1)
                continue;
            bool unique = true;
            for (int other = 0; other < rows && unique; ++other) {
                if (other != r && rowPair[size_t(other)] < 0 && score(other, bestColumn) >= best)
                    unique = false;
            }
            if (!unique)
                continue;
            rowPair[size_t(r)] = bestColumn;
            columnTaken[size_t(bestColumn)] = true;
            progress = true;
        }
    }
    return rowPair;
}

QList<DisplayInfo> merge(const ConnectorScan& kernel, const QList<DisplayInfo>& outputs,
                         const QList<ScreenInfo>& screens, int* unmatched)
{
    int unmatchedCount = 0;
    QList<DisplayInfo> list;
    QStringList outputNames; // of the output behind each display, empty for none
    if (!kernel.present) {
        list = outputs;
        for (const auto& o : outputs)
            outputNames << o.screenName;
    } else {
        const std::vector<int> pair = pairUnique(int(kernel.connected.size()), int(outputs.size()), [&](int c, int o) {
            return outputScore(outputs[o], kernel.connected[c]);
        });
        QSet<int> used;
        for (qsizetype i = 0; i < kernel.connected.size(); ++i) {
            const Connector& c = kernel.connected[i];
            DisplayInfo d;
            if (const int o = pair[size_t(i)]; o >= 0) {
                d = outputs[o];
                used.insert(o);
            } else {
                d.id = c.id;
                d.screenName.clear();
            }
            outputNames << d.screenName;
            d.connector = c.name;
            d.builtin = c.builtin;
            d.edid = c.edid;
            const edid::Ids ids = edid::decodeIds(c.edid);
            d.vendor = ids.vendor;
            d.model = ids.model;
            d.serial = ids.serial;
            // No windowing output tells the mode: the monitor's own preferred one is what a
            // desktop would show (a screen of the toolkit, matched below, tells it better).
            if (d.pixelSize.isEmpty()) {
                if (const auto mode = edid::preferredMode(c.edid)) {
                    d.pixelSize = QSizeF(mode->width, mode->height);
                    d.refreshRate = mode->refreshHz;
                }
            }
            list.append(d);
        }
        // A monitor the windowing system knows by its EDID on a port the kernel does not
        // show (a driver without DRM connectors) is still a monitor.
        for (qsizetype o = 0; o < outputs.size(); ++o) {
            const edid::Ids ids = edid::decodeIds(outputs[o].edid);
            if (used.contains(int(o)) || ids.vendor == 0)
                continue;
            const bool onAConnector = std::any_of(kernel.connected.begin(), kernel.connected.end(),
                                                  [&](const Connector& c) { return edid::decodeIds(c.edid) == ids; });
            if (onAConnector)
                continue;
            list.append(outputs[o]);
            outputNames << outputs[o].screenName;
            used.insert(int(o));
        }
        unmatchedCount += int(outputs.size() - used.size());
        // A mirror of an output that is no display here mirrors nothing we list.
        for (auto& d : list) {
            if (d.mirrorOf && std::none_of(list.begin(), list.end(), [&](const DisplayInfo& x) { return x.id == *d.mirrorOf; }))
                d.mirrorOf.reset();
        }
    }

    if (unmatched)
        *unmatched = unmatchedCount;
    if (screens.isEmpty())
        return list;
    const std::vector<int> screenPair = pairUnique(int(list.size()), int(screens.size()), [&](int d, int s) {
        return screenScore(screens[s], list[d], outputNames[d]);
    });
    for (qsizetype i = 0; i < list.size(); ++i) {
        DisplayInfo& d = list[i];
        const int s = screenPair[size_t(i)];
        if (s < 0) {
            // Placing a window needs a screen of the toolkit; an output name is none of them.
            if (kernel.present)
                d.screenName.clear();
            continue;
        }
        const ScreenInfo& screen = screens[s];
        d.screenName = screen.name;
        if (outputNames[i].isEmpty()) {
            // No windowing output: the toolkit's screen is all there is for mode and main.
            d.pixelSize = screen.pixelSize;
            d.refreshRate = screen.refreshRate;
            d.main = screen.primary;
        }
    }
    if (unmatched)
        *unmatched += int(screens.size() - std::count_if(screenPair.begin(), screenPair.end(), [](int s) { return s >= 0; }));
    return list;
}

} // namespace kov::drm
