#include "app/ui/Symbols.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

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

} // namespace

bool exists(const QString& name) { return QFile::exists(path(name)); }

QPixmap pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio)
{
    const int px = qMax(1, qRound(size * devicePixelRatio));
    QPixmap pm(px, px);
    pm.fill(Qt::transparent);
    QSvgRenderer renderer(path(name));
    if (!renderer.isValid())
        return pm;
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(0, 0, px, px));
    // The files are drawn in black; the colour comes from the look around them.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pm.rect(), color);
    p.end();
    pm.setDevicePixelRatio(devicePixelRatio);
    return pm;
}

QIcon icon(const QString& name, const QColor& color)
{
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(pixmap(name, size, color));
    return icon;
}

QIcon appIcon()
{
    const QIcon themed = QIcon::fromTheme(QStringLiteral("kovantri"));
    if (!themed.isNull())
        return themed;
    static const bool loaded = (initAppIconResources(), true);
    Q_UNUSED(loaded);
    QSvgRenderer renderer(QStringLiteral(":/app/kovantri.svg"));
    QIcon icon;
    if (!renderer.isValid())
        return icon;
    // Drawn at each size rather than scaled, so small window icons stay sharp.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(0, 0, size, size));
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

} // namespace kov::Symbols
