#include "app/ui/Symbols.h"

#include <QFile>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

static void initSymbolResources()
{
    Q_INIT_RESOURCE(symbols);
}

static void initAppIconResources()
{
    Q_INIT_RESOURCE(appicon);
}

namespace kov::Symbols {

namespace {

QString path(const QString& name)
{
    static const bool loaded = (initSymbolResources(), true);
    Q_UNUSED(loaded);
    return QStringLiteral(":/symbols/") + name + QStringLiteral(".svg");
}

// Each drawing is read once: a panel draws the same few symbols in several sizes and colours.
QSvgRenderer& renderer(const QString& file)
{
    static std::unordered_map<QString, std::unique_ptr<QSvgRenderer>> read;
    std::unique_ptr<QSvgRenderer>& r = read[file];
    if (!r)
        r = std::make_unique<QSvgRenderer>(file);
    return *r;
}

// An icon whose pixmaps are drawn when something first asks for one (painting it, a window
// taking it), not when it is made: a panel's buttons are laid out long before they are drawn.
// Once drawn it answers as the plain icon of those pixmaps does; every question goes to
// that icon at a ratio of 1, so the plain icon's choice and scaling of its pixmaps stand.
class DrawnOnUse final : public QIconEngine {
public:
    // Whether there is anything to draw is known without drawing it.
    DrawnOnUse(std::function<QIcon()> draw, std::function<bool()> nothingToDraw)
        : m_draw(std::move(draw))
        , m_nothingToDraw(std::move(nothingToDraw))
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const QPaintDevice* device = painter->device();
        const qreal ratio = device ? device->devicePixelRatio() : qApp->devicePixelRatio();
        painter->drawPixmap(rect, pixmap(rect.size() * ratio, mode, state));
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return pixmap(size, mode, state).size();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return drawn().pixmap(size, 1.0, mode, state);
    }
    // Every pixmap is drawn at a ratio of 1: the best one for any scale is the best for the size.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal) override
    {
        return pixmap(size, mode, state);
    }
    void virtual_hook(int id, void* data) override
    {
        if (id == ScaledPixmapHook) {
            auto* arg = static_cast<ScaledPixmapArgument*>(data);
            arg->pixmap = pixmap(arg->size, arg->mode, arg->state);
            return;
        }
        QIconEngine::virtual_hook(id, data);
    }
    void addPixmap(const QPixmap& pixmap, QIcon::Mode mode, QIcon::State state) override
    {
        drawn().addPixmap(pixmap, mode, state);
    }
    void addFile(const QString& fileName, const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        drawn().addFile(fileName, size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return drawn().availableSizes(mode, state);
    }
    bool isNull() override { return m_icon ? m_icon->isNull() : m_nothingToDraw(); }
    QIconEngine* clone() const override { return new DrawnOnUse(*this); }

private:
    DrawnOnUse(const DrawnOnUse&) = default;

    QIcon& drawn()
    {
        if (!m_icon) {
            m_icon = m_draw();
            m_draw = nullptr;
            m_nothingToDraw = nullptr;
        }
        return *m_icon;
    }

    std::function<QIcon()> m_draw;
    std::function<bool()> m_nothingToDraw;
    std::optional<QIcon> m_icon;
};

} // namespace

bool exists(const QString& name) { return QFile::exists(path(name)); }

QPixmap pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio)
{
    const int px = qMax(1, qRound(size * devicePixelRatio));
    // Drawn once per symbol, size and colour: two cards show the same symbols.
    const QString colour = color.isValid() ? QString::number(quint64(color.rgba64()), 16) : QStringLiteral("none");
    const QString key = QStringLiteral("kov.symbol:%1:%2:%3:%4")
                            .arg(name, QString::number(px), colour, QString::number(devicePixelRatio));
    QPixmap pm;
    if (QPixmapCache::find(key, &pm))
        return pm;
    pm = QPixmap(px, px);
    pm.fill(Qt::transparent);
    QSvgRenderer& svg = renderer(path(name));
    if (svg.isValid()) {
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        svg.render(&p, QRectF(0, 0, px, px));
        // The files are drawn in black; the colour comes from the look around them.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(pm.rect(), color);
        p.end();
        pm.setDevicePixelRatio(devicePixelRatio);
    }
    QPixmapCache::insert(key, pm);
    return pm;
}

QIcon icon(const QString& name, const QColor& color)
{
    return QIcon(new DrawnOnUse([name, color] {
        QIcon icon;
        for (int size : {16, 22, 24, 32, 48, 64})
            icon.addPixmap(pixmap(name, size, color));
        return icon;
    }, [] { return false; }));
}

QIcon appIcon()
{
    const QIcon themed = QIcon::fromTheme(QStringLiteral("kovantri"));
    if (!themed.isNull())
        return themed;
    static const bool loaded = (initAppIconResources(), true);
    Q_UNUSED(loaded);
    return QIcon(new DrawnOnUse([] {
        QSvgRenderer& svg = renderer(QStringLiteral(":/app/kovantri.svg"));
        QIcon icon;
        if (!svg.isValid())
            return icon;
        // Drawn at each size rather than scaled, so small window icons stay sharp.
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
            QPixmap pm(size, size);
            pm.fill(Qt::transparent);
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing);
            svg.render(&p, QRectF(0, 0, size, size));
            p.end();
            icon.addPixmap(pm);
        }
        return icon;
    }, [] { return !renderer(QStringLiteral(":/app/kovantri.svg")).isValid(); }));
}

} // namespace kov::Symbols
