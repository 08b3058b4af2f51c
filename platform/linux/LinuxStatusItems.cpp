#include "platform/linux/LinuxStatusItems.h"

#include "platform/linux/StatusNotifierExport.h"

#include <QApplication>
#include <QCursor>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QIcon>
#include <QIconEngine>
#include <QMenu>
#include <QRegularExpression>
#include <QScreen>
#include <QPainter>
#include <QPalette>
#include <QSystemTrayIcon>

#include <QtEndian>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <tuple>

#include <QCoro/QCoroDBusPendingCall>

namespace kov {

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

bool widgetsRunning() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

QImage tinted(const QImage& image, const QColor& colour)
{
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(out.rect(), colour);
    return out;
}

// A font's metrics, made once per font: a title is measured at several sizes on every
// change of its look, and making metrics looks the font up each time.
const QFontMetricsF& metricsOf(const QFont& font)
{
    static QHash<QString, QFontMetricsF> kept;
    const QString key = font.key();
    auto it = kept.constFind(key);
    if (it == kept.constEnd()) {
        // A few families at the sizes a tray's height allows.
        if (kept.size() >= 256)
            kept.clear();
        it = kept.insert(key, QFontMetricsF(font));
    }
    return *it;
}

// An image too wide for a square to show readably (the network's two lines of rates).
bool wideImage(const StatusItemLook& look)
{
    return !look.image.isNull() && look.image.width() * 2 > look.image.height() * 3;
}

// Shorter forms of a title, longest first, for a tray too narrow for the whole: the last of
// a date's comma-separated parts (the time), numbers without their fractions, units packed
// to the number, a unit cut to its initial.
QStringList compactForms(const QString& title)
{
    QStringList forms{title};
    const auto add = [&forms](QString s) {
        s = s.trimmed();
        if (!s.isEmpty() && !forms.contains(s))
            forms << s;
    };
    // A comma followed by a space parts a date; a decimal comma has none.
    const qsizetype comma = title.lastIndexOf(QLatin1String(", "));
    QString base = comma > 0 ? title.mid(comma + 2).trimmed() : title;
    add(base);
    static const QRegularExpression fraction(QStringLiteral("(\\d+)[.,]\\d+"));
    static const QRegularExpression spaceBeforeUnit(QStringLiteral("(\\d)\\s+(?=[^\\d\\s])"));
    static const QRegularExpression unitInitial(QStringLiteral("^(\\D*?\\d+)([^\\d\\s%/])[^\\d\\s]*$"));
    QString packed = base;
    packed.replace(spaceBeforeUnit, QStringLiteral("\\1"));
    add(packed);
    QString whole = base;
    whole.replace(fraction, QStringLiteral("\\1"));
    add(whole);
    whole.replace(spaceBeforeUnit, QStringLiteral("\\1"));
    add(whole);
    const QRegularExpressionMatch m = unitInitial.match(whole);
    if (m.hasMatch())
        add(m.captured(1) + m.captured(2));
    QString tight = forms.last();
    tight.remove(QRegularExpression(QStringLiteral("\\s")));
    add(tight);
    return forms;
}

// Ways to set a title on two lines, for a square too narrow for it on one: a number over its
// unit ("37" over "%", "↓7" over "KB/s", or the unit's initial), and a time's hours over its
// minutes (the seconds and a 12-hour marker stay in the tool tip). Then, for a square too
// small even for those, the same without the sign before the number (the network's arrow).
std::pair<QList<QStringList>, QList<QStringList>> twoLineForms(const QStringList& forms)
{
    static const QRegularExpression numberThenUnit(QStringLiteral("^(\\D*?\\d(?:[\\d.,:]*\\d)?)\\s*(\\S.*)$"));
    static const QRegularExpression clockTime(QStringLiteral("(\\d{1,2}):(\\d{2})"));
    static const QRegularExpression bareTime(QStringLiteral("^(\\d{1,2})[.](\\d{2})(?:[.]\\d{2})?$"));
    static const QRegularExpression sign(QStringLiteral("^\\D+"));
    QList<QStringList> pairs;
    const auto add = [](QList<QStringList>& to, const QString& top, const QString& bottom) {
        const QStringList pair{top.trimmed(), bottom.trimmed()};
        if (!pair[0].isEmpty() && !pair[1].isEmpty() && !to.contains(pair))
            to << pair;
    };
    for (const QString& form : forms) {
        const QRegularExpressionMatch m = numberThenUnit.match(form);
        if (!m.hasMatch() || clockTime.match(form).hasMatch())
            continue;
        const QString unit = m.captured(2).trimmed();
        add(pairs, m.captured(1), unit);
        if (unit.size() > 1 && unit.front().isLetter())
            add(pairs, m.captured(1), unit.left(1));
    }
    for (const QString& form : forms) {
        QRegularExpressionMatch m = clockTime.match(form);
        if (!m.hasMatch())
            m = bareTime.match(form);
        if (m.hasMatch())
            add(pairs, m.captured(1), m.captured(2));
    }
    QList<QStringList> unsigned_;
    for (const QStringList& pair : std::as_const(pairs)) {
        if (sign.match(pair[0]).hasMatch())
            add(unsigned_, QString(pair[0]).remove(sign), pair[1]);
    }
    return {pairs, unsigned_};
}

QVariant unwrap(const QVariant& v)
{
    if (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
        return v.value<QDBusVariant>().variant();
    return v;
}

// The shapes the protocol gives; a value of any other shape is not read at all, since
// reading fixed fields from it would run off its end.
const QString kPixmapsSignature = QStringLiteral("a(iiay)");
const QString kToolTipSignature = QStringLiteral("(sa(iiay)ss)");
// A picture larger than this is not a tray icon.
constexpr int kLargestPixmapSide = 1024;

// The D-Bus signature of a value that stands for a structure or array; empty for others.
QString signatureOf(const QVariant& value)
{
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return {};
    return value.value<QDBusArgument>().currentSignature();
}

// A string property; anything else counts as absent.
QString stringOf(const QVariant& value)
{
    return value.userType() == QMetaType::QString ? value.toString() : QString();
}

// Whether a picture of that size, with that many bytes, is one a tray could show.
bool usablePixmap(int w, int h, qsizetype bytes)
{
    return w > 0 && h > 0 && w <= kLargestPixmapSide && h <= kLargestPixmapSide && bytes == qsizetype(w) * h * 4;
}

// The largest usable entry of a pixmap list (iiay: width, height, ARGB32 in network byte
// order), read from where the argument stands; the caller has checked that it is an
// a(iiay). The bytes of an entry are copied only when its size is usable and larger than
// the best so far: an item may send pictures of many megabytes, and the rest of each
// structure is stepped over unread.
QImage readLargestPixmap(const QDBusArgument& arg)
{
    int bestW = 0, bestH = 0;
    QByteArray best;
    arg.beginArray();
    while (!arg.atEnd()) {
        int w = 0, h = 0;
        arg.beginStructure();
        arg >> w >> h;
        const bool candidate = usablePixmap(w, h, qsizetype(w) * h * 4) && qint64(w) * h > qint64(bestW) * bestH;
        if (candidate) {
            QByteArray bytes;
            arg >> bytes;
            if (usablePixmap(w, h, bytes.size())) {
                bestW = w;
                bestH = h;
                best = std::move(bytes);
            }
        }
        arg.endStructure();
    }
    arg.endArray();
    if (best.isEmpty())
        return {};
    QImage img(bestW, bestH, QImage::Format_ARGB32);
    for (int y = 0; y < bestH; ++y) {
        auto* line = reinterpret_cast<quint32*>(img.scanLine(y));
        const auto* src = reinterpret_cast<const uchar*>(best.constData()) + qsizetype(y) * bestW * 4;
        for (int x = 0; x < bestW; ++x)
            line[x] = qFromBigEndian<quint32>(src + x * 4);
    }
    return img;
}

// The largest usable picture of a StatusNotifier pixmap list; null when there is none.
QImage largestPixmap(const QVariant& value)
{
    if (signatureOf(value) != kPixmapsSignature)
        return {};
    return readLargestPixmap(value.value<QDBusArgument>());
}

// "ToolTip" is (sa(iiay)ss): icon name, icon, title, text; the title is what we read.
QString toolTipTitle(const QVariant& value)
{
    if (signatureOf(value) != kToolTipSignature)
        return {};
    const QDBusArgument arg = value.value<QDBusArgument>();
    QString iconName, title, text;
    arg.beginStructure();
    arg >> iconName;
    // The tool tip's pictures are stepped over unread: only its title is shown.
    arg.beginArray();
    arg.endArray();
    arg >> title >> text;
    arg.endStructure();
    return title;
}

// A watcher entry is a bus name, optionally followed by the item's object path.
std::pair<QString, QString> serviceAndPath(const QString& entry)
{
    const qsizetype slash = entry.indexOf(u'/');
    if (slash < 0)
        return {entry, QStringLiteral("/StatusNotifierItem")};
    return {entry.left(slash), entry.mid(slash)};
}

// What an item's properties (org.kde.StatusNotifierItem, as GetAll gives them) say; values
// whose signature is not the protocol's are left out.
StatusApplication applicationFrom(const QVariantMap& properties, qint32 pid)
{
    const auto value = [&](const char* name) { return unwrap(properties.value(QLatin1String(name))); };
    StatusApplication app;
    app.pid = pid;
    app.bundleId = stringOf(value("Id"));
    const QString title = stringOf(value("Title"));
    app.localizedName = title;
    app.icon = largestPixmap(value("IconPixmap"));
    const QString iconName = stringOf(value("IconName"));
    if (app.icon.isNull() && !iconName.isEmpty() && qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        app.icon = QIcon::fromTheme(iconName).pixmap(32).toImage();
    StatusElement element;
    element.title = title;
    element.description = toolTipTitle(value("ToolTip"));
    app.elements << element;
    return app;
}

} // namespace

LinuxStatusItem::LinuxStatusItem(QString autosaveName, double length, const TrayHost* host)
    : m_name(std::move(autosaveName))
    , m_length(length)
    , m_host(host)
    , m_ink(host ? host->ink() : TrayInk::forForeground(std::nullopt))
{
    // Without a widget application there is no tray to show in (the command-line mode).
    if (!widgetsRunning())
        return;
    m_menu = std::make_unique<QMenu>();
    qApp->installEventFilter(this);
    // An XEmbed tray icon is a widget: it must go while the widget application still stands.
    // Whoever owns this item may outlive the event loop (a process-wide tool is a child of
    // the application object, deleted only after the application has taken its windows
    // down), so the item leaves the tray when the loop ends.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &LinuxStatusItem::leaveTray);
    // A tray that has not said what it is yet gets the item when it does: either kind of
    // item asks the tray something, and one that never answers would hold the program.
    if (m_host && !m_host->known())
        connect(m_host, &TrayHost::changed, this, &LinuxStatusItem::enterTray);
    else
        enterTray();
}

void LinuxStatusItem::enterTray()
{
    if (m_tray || m_export || !m_menu || (m_host && !m_host->known()))
        return;
    if (m_host)
        disconnect(m_host, &TrayHost::changed, this, &LinuxStatusItem::enterTray);
    const auto clicked = [this](QPoint at) {
        emit activated(at);
        if (!m_entries.isEmpty() && m_menu)
            m_menu->popup(at);
    };
    // Where a StatusNotifier tray shows the items, each is its own, under its own Id.
    if (m_host && m_host->recoloursSymbolicIcons()) {
        m_export = std::make_unique<StatusNotifierExport>(m_name, QDBusConnection::sessionBus());
        if (m_export->ok()) {
            // A tray that does not say where the click was leaves the pointer's place.
            const auto where = [](int x, int y) { return x == 0 && y == 0 ? QCursor::pos() : QPoint(x, y); };
            m_export->onActivate = [clicked, where](int x, int y) { clicked(where(x, y)); };
            m_export->onContextMenu = [this, where](int x, int y) {
                if (!m_entries.isEmpty() && m_menu)
                    m_menu->popup(where(x, y));
            };
        } else {
            m_export.reset();
        }
    }
    if (!m_export) {
        m_tray = std::make_unique<QSystemTrayIcon>();
        m_tray->setContextMenu(m_menu.get());
        connect(m_tray.get(), &QSystemTrayIcon::activated, this, [clicked](QSystemTrayIcon::ActivationReason r) {
            if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::MiddleClick)
                clicked(QCursor::pos());
        });
    }
    refresh();
    if (m_tray)
        m_tray->show();
}

void LinuxStatusItem::leaveTray()
{
    if (!m_tray && !m_export && !m_menu)
        return;
    if (qApp)
        qApp->removeEventFilter(this);
    m_export.reset();
    // The tray item goes before the menu it shows.
    m_tray.reset();
    m_menu.reset();
}

bool LinuxStatusItem::eventFilter(QObject* watched, QEvent* event)
{
    // A new palette may come with a new theme, and a panel of another shade.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) {
        m_ink = m_host ? m_host->ink() : TrayInk::forForeground(std::nullopt);
        refresh();
    }
    return StatusItem::eventFilter(watched, event);
}

LinuxStatusItem::~LinuxStatusItem() { leaveTray(); }

void LinuxStatusItem::setLook(const StatusItemLook& look)
{
    if (look == m_look)
        return;
    m_look = look;
    refresh();
}

void LinuxStatusItem::setMenu(const QList<StatusMenuEntry>& entries)
{
    m_entries = entries;
    if (!m_menu)
        return;
    m_menu->clear();
    for (const StatusMenuEntry& e : entries) {
        QAction* a = m_menu->addAction(e.title);
        a->setEnabled(e.enabled);
        if (e.action)
            connect(a, &QAction::triggered, this, [fn = e.action] { fn(); });
    }
}

QString LinuxStatusItem::toolTipOf(const StatusItemLook& look)
{
    return look.toolTip.isEmpty() ? look.title : look.toolTip;
}

namespace {

int smallTextPixelsAt(qreal dpi, qreal dpr)
{
    QFont small = QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont);
    const QFont general = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // A desktop without a small font of its own (a bare X session) gets the usual 8 points.
    if (small.pointSizeF() > 0 && general.pointSizeF() > 0 && small.pointSizeF() >= general.pointSizeF())
        small.setPointSizeF(8);
    if (small.pixelSize() > 0)
        return small.pixelSize();
    return std::max(6, int(std::ceil(small.pointSizeF() * dpi / 72.0 * dpr)));
}

} // namespace

int LinuxStatusItem::smallTextPixels()
{
    // The desktop's fonts are asked once per screen resolution; asking costs more than the
    // rest of a look's change.
    const qreal dpi = qGuiApp && qGuiApp->primaryScreen() ? qGuiApp->primaryScreen()->logicalDotsPerInchY() : 96.0;
    const qreal dpr = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    static std::optional<std::tuple<qreal, qreal, int>> kept;
    if (kept && std::get<0>(*kept) == dpi && std::get<1>(*kept) == dpr)
        return std::get<2>(*kept);
    const int pixels = smallTextPixelsAt(dpi, dpr);
    kept.emplace(dpi, dpr, pixels);
    return pixels;
}

int LinuxStatusItem::leastTextPixels(int smallPixels, int side)
{
    if (side <= smallestShownSide)
        return smallPixels;
    return (smallPixels * side + smallestShownSide - 1) / smallestShownSide;
}

LinuxStatusItem::TitleFit LinuxStatusItem::fitTitle(const StatusItemLook& look, QSize size, int minTextPixels)
{
    using Pos = StatusItemLook::ImagePosition;
    TitleFit fit;
    const QString title = look.title.trimmed();
    if (title.isEmpty() || size.isEmpty() || (look.imagePosition == Pos::Only && !wideImage(look)))
        return fit;
    const bool image = !look.image.isNull() && look.imagePosition == Pos::Leading;
    // A line of text takes about three fifths of the tray's height, never less than the
    // desktop's small font, never more than the height.
    const int minPixels = std::min(std::max(1, minTextPixels), size.height());
    const int startPixels = std::max(minPixels, int(size.height() * 0.6));
    const QFont base = look.font.value_or(QFont());
    const auto metricsAt = [&base](int pixels) -> const QFontMetricsF& {
        QFont f = base;
        f.setPixelSize(pixels);
        return metricsOf(f);
    };
    const auto widthAt = [&](const QString& text, int pixels) { return metricsAt(pixels).horizontalAdvance(text); };
    const qreal width = size.width();
    const QStringList forms = compactForms(title);
    const auto [pairs, unsignedPairs] = twoLineForms(forms);

    // One line as designed, the symbol first while the title fits beside it (the tool tip
    // names it otherwise), then narrowed a little.
    const auto oneLine = [&](qreal narrowest) -> std::optional<TitleFit> {
        const bool withImages[] = {true, false};
        for (bool withImage : withImages) {
            if (withImage && !image)
                continue;
            for (const QString& form : forms) {
                for (int px = startPixels; px >= minPixels; --px) {
                    const qreal room = width - (withImage ? px + 1 : 0);
                    const qreal need = widthAt(form, px);
                    if (need * narrowest <= room)
                        return TitleFit{form, px, std::min<qreal>(1.0, room / need), withImage};
                }
            }
        }
        return std::nullopt;
    };
    // Two lines where one does not fit (a square of a small tray): the lines' ink, stacked,
    // within the height, each line within the width.
    const auto twoLines = [&](const QList<QStringList>& candidates, qreal narrowest) -> std::optional<TitleFit> {
        for (const QStringList& lines : candidates) {
            for (int px = std::max(minPixels, size.height()); px >= minPixels; --px) {
                const QFontMetricsF& m = metricsAt(px);
                const qreal inkHeight =
                    m.tightBoundingRect(lines[0]).height() + m.tightBoundingRect(lines[1]).height();
                if (inkHeight > size.height() + 0.5)
                    continue;
                const qreal need = std::max(m.horizontalAdvance(lines[0]), m.horizontalAdvance(lines[1]));
                if (need * narrowest <= width)
                    return TitleFit{lines.join(QLatin1Char('\n')), px, std::min<qreal>(1.0, width / need), false};
            }
        }
        return std::nullopt;
    };
    constexpr qreal kSlightly = 0.8;
    constexpr qreal kNarrowest = 0.66;
    // As designed; narrowed a little; on two lines; narrowed more, on one line, then on two;
    // on two without the sign.
    if (auto found = oneLine(1.0))
        return *found;
    if (auto found = oneLine(kSlightly))
        return *found;
    if (auto found = twoLines(pairs, 1.0))
        return *found;
    if (auto found = oneLine(kNarrowest))
        return *found;
    if (auto found = twoLines(pairs, kNarrowest))
        return *found;
    if (auto found = twoLines(unsignedPairs, 1.0))
        return *found;
    if (auto found = twoLines(unsignedPairs, kNarrowest))
        return *found;
    // Nothing fits even narrowed: the shortest form, narrowed, then cut.
    QString shortest = forms.first();
    for (const QString& form : forms)
        if (widthAt(form, minPixels) < widthAt(shortest, minPixels))
            shortest = form;
    const qreal need = widthAt(shortest, minPixels);
    fit.pixelSize = minPixels;
    fit.squeeze = std::max(kNarrowest, width / need);
    if (need * fit.squeeze <= width) {
        fit.text = shortest;
        return fit;
    }
    fit.text = metricsAt(minPixels).elidedText(shortest, Qt::ElideRight, width / fit.squeeze);
    return fit;
}

QImage LinuxStatusItem::render(const StatusItemLook& look, QSize size, const TrayInk& ink, int minTextPixels)
{
    QImage layer(size, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    using Pos = StatusItemLook::ImagePosition;
    const TitleFit fit = fitTitle(look, size, minTextPixels);
    const bool hasImage = !look.image.isNull() && look.imagePosition != Pos::None
        && !(look.imagePosition == Pos::Only && !fit.text.isEmpty());
    const bool title = !fit.text.isEmpty();
    const QColor ink1 = look.tint.isValid() ? look.tint : ink.fill;
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::TextAntialiasing);
    QRectF area(QPointF(0, 0), QSizeF(size));
    QFont f = look.font.value_or(QFont());
    if (title)
        f.setPixelSize(fit.pixelSize);
    const qreal textWidth = title ? metricsOf(f).horizontalAdvance(fit.text) * fit.squeeze : 0;
    const bool image = hasImage && (!title || fit.withImage);
    if (image) {
        const QImage img = look.templateImage ? tinted(look.image, ink1) : look.image;
        // Alone the picture fills the square; before a title it is as tall as the text, and
        // the two stand centred together on one line.
        QRectF box = area;
        if (title) {
            const qreal side = fit.pixelSize;
            const qreal total = side + 1 + textWidth;
            box = QRectF((area.width() - total) / 2, (area.height() - side) / 2, side, side);
            area.setLeft(box.right() + 1);
            area.setWidth(textWidth);
        }
        const QSizeF s = QSizeF(img.size()).scaled(box.size(), Qt::KeepAspectRatio);
        p.drawImage(QRectF(box.center() - QPointF(s.width() / 2, s.height() / 2), s), img);
    }
    if (title && fit.text.contains(QLatin1Char('\n'))) {
        // Two lines stacked by their ink, not their line boxes: a small square has no room
        // for the space a font keeps above and below its glyphs.
        p.setFont(f);
        p.setPen(look.titleColor.isValid() ? look.titleColor : ink1);
        const QFontMetricsF& m = metricsOf(f);
        const QStringList lines = fit.text.split(QLatin1Char('\n'));
        const QRectF top = m.tightBoundingRect(lines[0]);
        const QRectF bottom = m.tightBoundingRect(lines[1]);
        const qreal free = std::max<qreal>(0, size.height() - top.height() - bottom.height());
        const qreal gap = std::min(free / 3, std::ceil(fit.pixelSize * 0.15));
        const qreal y0 = (size.height() - top.height() - gap - bottom.height()) / 2;
        const qreal baselines[] = {y0 - top.top(), y0 + top.height() + gap - bottom.top()};
        for (int i = 0; i < 2; ++i) {
            p.save();
            p.translate(area.center().x(), baselines[i]);
            p.scale(fit.squeeze, 1.0);
            p.drawText(QPointF(-m.horizontalAdvance(lines[i]) / 2, 0), lines[i]);
            p.restore();
        }
    } else if (title) {
        p.setFont(f);
        p.setPen(look.titleColor.isValid() ? look.titleColor : ink1);
        // Narrowed glyphs are drawn in a frame scaled about the area's centre.
        p.translate(area.center());
        p.scale(fit.squeeze, 1.0);
        const QRectF local(-area.width() / 2 / fit.squeeze, -area.height() / 2, area.width() / fit.squeeze, area.height());
        p.drawText(local, Qt::AlignCenter | Qt::TextSingleLine, fit.text);
    }
    p.end();
    // The ring (for a panel of unknown shade) goes under every colour drawn.
    QImage out = ink.ring(layer, size.height() >= 40 ? 2 : 1);
    QPainter o(&out);
    o.drawImage(0, 0, layer);
    return out;
}

namespace {

// Draws a look at whatever size the tray paints it (an XEmbed tray asks at its own icon
// size; a StatusNotifier host takes a few sizes at once).
class LookIconEngine final : public QIconEngine {
public:
    LookIconEngine(StatusItemLook look, TrayInk ink, int minTextPixels)
        : m_look(std::move(look))
        , m_ink(std::move(ink))
        , m_minTextPixels(minTextPixels)
    {
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override
    {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawImage(rect, imageAt((QSizeF(rect.size()) * dpr).toSize()));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override { return QPixmap::fromImage(imageAt(size)); }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {QSize(22, 22), QSize(24, 24), QSize(32, 32)}; }
    QIconEngine* clone() const override { return new LookIconEngine(m_look, m_ink, m_minTextPixels); }
    QString key() const override { return QStringLiteral("kovantri-look"); }

private:
    QImage imageAt(QSize size)
    {
        if (size.isEmpty())
            return {};
        if (m_cached.size() != size)
            m_cached = LinuxStatusItem::render(m_look, size, m_ink, m_minTextPixels);
        return m_cached;
    }

    StatusItemLook m_look;
    TrayInk m_ink;
    int m_minTextPixels;
    QImage m_cached;
};

} // namespace

QString LinuxStatusItem::trayTitleOf(const StatusItemLook& look)
{
    const QString product = QStringLiteral("Kovantri");
    return look.name.isEmpty() ? product : product + QStringLiteral(" \u2013 ") + look.name;
}

void LinuxStatusItem::refresh()
{
    if (!m_tray && !m_export)
        return;
    // Only what changed goes to the tray: a new picture makes it fetch and draw it again.
    StatusItemLook drawn = m_look;
    drawn.toolTip.clear();
    if (!m_drawnLook || !(*m_drawnLook == drawn) || !(m_drawnInk == m_ink)) {
        m_drawnLook = drawn;
        m_drawnInk = m_ink;
        if (m_tray) {
            m_tray->setIcon(QIcon(new LookIconEngine(drawn, m_ink, smallTextPixels())));
        } else {
            // A StatusNotifier host takes the pictures and picks the size it shows; some pick
            // the largest and shrink it to their own icon size, so the text of each is large
            // enough to stay the small font when shrunk that far.
            QList<QImage> images;
            const int small = smallTextPixels();
            for (int size : {22, 24, 32, 48})
                images << render(drawn, QSize(size, size), m_ink, leastTextPixels(small, size));
            m_export->setImages(images);
            m_export->setTitle(trayTitleOf(drawn));
        }
    }
    const QString tip = toolTipOf(m_look);
    if (tip != m_shownToolTip) {
        m_shownToolTip = tip;
        if (m_tray)
            m_tray->setToolTip(tip);
        else
            m_export->setToolTip(tip);
    }
}

LinuxStatusItems::LinuxStatusItems(const QDBusConnection& bus, const TrayHost* host, QObject* parent)
    : StatusItems(parent)
    , m_bus(bus)
    , m_host(host)
{
    if (widgetsRunning() && QGuiApplication::platformName() == QLatin1String("xcb"))
        followXEmbedTray();
    if (!m_bus.isConnected())
        return;
    // A registration or an item going away: the list is read again while someone watches.
    for (const char* signal : {"StatusNotifierItemRegistered", "StatusNotifierItemUnregistered"}) {
        m_bus.connect(kWatcher, kWatcherPath, kWatcher, QLatin1String(signal), this, SLOT(registrationsChanged()));
    }
    // Whether a watcher is there is followed from the bus's own signals, so that the question
    // never has to wait for an answer.
    m_ownerWatch = new QDBusServiceWatcher(kWatcher, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_ownerWatch, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) { setWatcherPresent(!owner.isEmpty()); });
    QCoro::Task<> looking = lookForWatcher(QPointer<LinuxStatusItems>(this), m_bus);
}

LinuxStatusItems::~LinuxStatusItems() = default;

QCoro::Task<> LinuxStatusItems::lookForWatcher(QPointer<LinuxStatusItems> self, QDBusConnection bus)
{
    const QString daemon = QStringLiteral("org.freedesktop.DBus");
    QDBusMessage ask = QDBusMessage::createMethodCall(daemon, QStringLiteral("/org/freedesktop/DBus"), daemon,
                                                      QStringLiteral("NameHasOwner"));
    ask.setArguments({kWatcher});
    const QDBusMessage r = co_await bus.asyncCall(ask, answerTimeoutMs);
    if (!self || r.type() != QDBusMessage::ReplyMessage || r.signature() != QLatin1String("b"))
        co_return;
    // The bus tells in order: an owner change heard before this answer is older than it, and
    // one told after it corrects it.
    self->setWatcherPresent(r.arguments().first().toBool());
}

void LinuxStatusItems::setWatcherPresent(bool present)
{
    if (present == m_watcherPresent)
        return;
    const bool showed = showsItems();
    m_watcherPresent = present;
    emit othersChanged();
    if (showsItems() != showed)
        emit showsItemsChanged();
}

void LinuxStatusItems::followXEmbedTray()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c || xcb_connection_has_error(c))
        return;
    // The screen of the display's name (":0.1" is screen 1), as Qt's own connection took it.
    int number = 0;
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype dot = display.lastIndexOf('.');
    if (dot > display.lastIndexOf(':'))
        number = display.mid(dot + 1).toInt();
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < number && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem)
        return;
    const xcb_window_t root = it.data->root;
    const auto intern = [c](const QByteArray& name) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, quint16(name.size()), name.constData()), nullptr), &std::free);
        return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    };
    m_traySelection = intern("_NET_SYSTEM_TRAY_S" + QByteArray::number(number));
    m_managerAtom = intern("MANAGER");
    if (m_traySelection == XCB_ATOM_NONE || m_managerAtom == XCB_ATOM_NONE)
        return;
    // A new tray's MANAGER message goes to the root window's structure listeners; Qt listens
    // there already, and this keeps whatever else it listens for.
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, root), nullptr), &std::free);
    const quint32 mask = (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    m_x11 = c;
    QCoreApplication::instance()->installNativeEventFilter(this);
    lookForXEmbedTray();
}

void LinuxStatusItems::lookForXEmbedTray()
{
    auto* c = static_cast<xcb_connection_t*>(m_x11);
    if (!c)
        return;
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, m_traySelection), nullptr), &std::free);
    const xcb_window_t window = owner ? owner->owner : xcb_window_t(XCB_WINDOW_NONE);
    if (window != XCB_WINDOW_NONE && window != m_trayOwner) {
        // The tray's window going away is the tray going away.
        const quint32 mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
    }
    m_trayOwner = window;
    xcb_flush(c);
    const bool present = window != XCB_WINDOW_NONE;
    if (present == m_xembedTray)
        return;
    const bool showed = showsItems();
    m_xembedTray = present;
    if (showsItems() != showed)
        emit showsItemsChanged();
}

bool LinuxStatusItems::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (!m_x11 || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const quint8 kind = event->response_type & 0x7f;
    if (kind == XCB_CLIENT_MESSAGE) {
        const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (m->type == m_managerAtom && m->format == 32 && m->data.data32[1] == m_traySelection)
            lookForXEmbedTray();
    } else if (kind == XCB_DESTROY_NOTIFY) {
        const auto* d = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
        if (m_trayOwner != XCB_WINDOW_NONE && d->window == m_trayOwner)
            lookForXEmbedTray();
    }
    return false;
}

std::unique_ptr<StatusItem> LinuxStatusItems::add(const QString& autosaveName, double length)
{
    return std::make_unique<LinuxStatusItem>(autosaveName, length, m_host);
}

qint32 LinuxStatusItems::ownPid() const { return qint32(QCoreApplication::applicationPid()); }

QList<StatusApplication> LinuxStatusItems::otherApplications() const
{
    QList<StatusApplication> out;
    for (const Slot& slot : m_slots) {
        if (slot.app)
            out << *slot.app;
    }
    return out;
}

void LinuxStatusItems::readOthers() { readList(true); }

void LinuxStatusItems::watchOthers(bool on)
{
    m_watchers = std::max(0, m_watchers + (on ? 1 : -1));
}

void LinuxStatusItems::registrationsChanged()
{
    // Nobody shows the items: what registers is read when someone asks.
    if (m_watchers > 0)
        readList(false);
}

void LinuxStatusItems::readList(bool askAll)
{
    if (!m_bus.isConnected())
        return;
    if (m_listing) {
        m_listAgain = true;
        m_listAgainAskAll = m_listAgainAskAll || askAll;
        return;
    }
    m_listing = true;
    m_listAskAll = askAll;
    // Nobody awaits the reading: it ends on its own and looks for this object after the
    // answer.
    QCoro::Task<> reading = readListTask(QPointer<LinuxStatusItems>(this), m_bus);
}

QCoro::Task<> LinuxStatusItems::readListTask(QPointer<LinuxStatusItems> self, QDBusConnection bus)
{
    QDBusMessage ask = QDBusMessage::createMethodCall(kWatcher, kWatcherPath, kProperties, QStringLiteral("Get"));
    ask.setArguments({kWatcher, QStringLiteral("RegisteredStatusNotifierItems")});
    const QDBusMessage r = co_await bus.asyncCall(ask, itemTimeoutMs);
    if (!self)
        co_return;
    QStringList entries;
    if (r.type() == QDBusMessage::ReplyMessage && !r.arguments().isEmpty())
        entries = unwrap(r.arguments().first()).toStringList();
    entries.removeAll(QString());
    entries.removeDuplicates();
    // An item asked again keeps what it said last time until it answers, so the list does
    // not empty and fill again at every reading.
    QHash<QString, Slot> old;
    for (Slot& slot : self->m_slots)
        old.insert(slot.entry, std::move(slot));
    QList<Slot> fresh;
    fresh.reserve(entries.size());
    for (const QString& entry : std::as_const(entries)) {
        const auto known = old.find(entry);
        if (known != old.end()) {
            fresh << std::move(*known);
            old.erase(known);
        } else {
            fresh << Slot{entry, std::nullopt, ++self->m_nextId};
        }
    }
    // Only an answer that went with its item changes what is listed; a new item is told
    // when it answers.
    const bool changed = std::any_of(old.cbegin(), old.cend(), [](const Slot& gone) { return gone.app.has_value(); });
    self->m_slots = std::move(fresh);
    const bool askAll = self->m_listAskAll;
    for (Slot& slot : self->m_slots) {
        if (askAll || !slot.asked)
            self->ask(slot);
    }
    self->m_listing = false;
    if (changed) {
        emit self->othersChanged();
        emit self->othersRead();
    }
    if (self->m_listAgain) {
        self->m_listAgain = false;
        const bool again = std::exchange(self->m_listAgainAskAll, false);
        self->readList(again);
    }
}

void LinuxStatusItems::ask(Slot& slot)
{
    if (slot.asking) {
        slot.askAgain = true;
        return;
    }
    slot.asking = true;
    slot.asked = true;
    QCoro::Task<> asking = readItem(QPointer<LinuxStatusItems>(this), m_bus, slot.entry, slot.id);
}

QCoro::Task<> LinuxStatusItems::readItem(QPointer<LinuxStatusItems> self, QDBusConnection bus, QString entry, quint64 id)
{
    const auto [service, path] = serviceAndPath(entry);
    QDBusMessage propsReply;
    QDBusMessage pidReply;
    if (!service.isEmpty()) {
        QDBusMessage props = QDBusMessage::createMethodCall(service, path, kProperties, QStringLiteral("GetAll"));
        props.setArguments({kItemInterface});
        const QString daemon = QStringLiteral("org.freedesktop.DBus");
        QDBusMessage pid = QDBusMessage::createMethodCall(daemon, QStringLiteral("/org/freedesktop/DBus"), daemon,
                                                          QStringLiteral("GetConnectionUnixProcessID"));
        pid.setArguments({service});
        // Both questions go out before either answer is awaited.
        const QDBusPendingCall propsCall = bus.asyncCall(props, itemTimeoutMs);
        const QDBusPendingCall pidCall = bus.asyncCall(pid, answerTimeoutMs);
        propsReply = co_await propsCall;
        pidReply = co_await pidCall;
    }
    if (!self)
        co_return;
    const auto slot =
        std::find_if(self->m_slots.begin(), self->m_slots.end(), [&](const Slot& s) { return s.id == id; });
    // Gone from the list meanwhile.
    if (slot == self->m_slots.end())
        co_return;
    std::optional<StatusApplication> app;
    // An item that went away, never answered or sent no property map is left out.
    if (propsReply.type() == QDBusMessage::ReplyMessage && propsReply.signature() == QLatin1String("a{sv}")) {
        QVariantMap map;
        propsReply.arguments().first().value<QDBusArgument>() >> map;
        qint32 owner = 0;
        if (pidReply.type() == QDBusMessage::ReplyMessage && pidReply.signature() == QLatin1String("u"))
            owner = qint32(pidReply.arguments().first().toUInt());
        app = applicationFrom(map, owner);
    }
    const bool changed = slot->app || app;
    slot->app = std::move(app);
    slot->asking = false;
    if (std::exchange(slot->askAgain, false))
        self->ask(*slot);
    if (changed) {
        emit self->othersChanged();
        emit self->othersRead();
    }
}

} // namespace kov
