#include "app/ui/Symbols.h"
#include "fixtures/Fixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>
#include <QSvgRenderer>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

using namespace kov;

namespace {

QString symbolsDir() { return test::sourceDir() + QStringLiteral("/app/ui/symbols"); }

// The names the resource file ships, from its aliases ("<name>.svg"), with the file each
// alias points at.
QList<QPair<QString, QString>> listedSymbols()
{
    QList<QPair<QString, QString>> names;
    QFile qrc(test::sourceDir() + QStringLiteral("/app/ui/symbols.qrc"));
    if (!qrc.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << qrc.fileName().toStdString();
        return names;
    }
    QXmlStreamReader xml(&qrc);
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("file")) {
            QString alias = xml.attributes().value(QLatin1String("alias")).toString();
            const QString file = xml.readElementText();
            EXPECT_TRUE(alias.endsWith(QLatin1String(".svg"))) << alias.toStdString();
            alias.chop(4);
            names.append({alias, file});
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return names;
}

int visiblePixels(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            n += qAlpha(image.pixel(x, y)) > 0;
    }
    return n;
}

} // namespace

TEST(Symbols, EveryListedDrawingLoadsAndRenders)
{
    const auto listed = listedSymbols();
    ASSERT_GT(listed.size(), 50);
    QSet<QString> seen;
    for (const auto& [name, file] : listed) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(seen.contains(name)) << "listed twice";
        seen.insert(name);
        EXPECT_EQ(file, QStringLiteral("symbols/%1.svg").arg(name));
        ASSERT_TRUE(Symbols::exists(name));

        QFile svg(QStringLiteral(":/symbols/%1.svg").arg(name));
        ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
        const QByteArray text = svg.readAll();
        // Self-contained vector drawings only: nothing that loads, runs or depends on fonts.
        for (const char* banned : {"<image", "<text", "<script", "href", "<foreignObject", "url("})
            EXPECT_FALSE(text.contains(banned)) << banned;

        QSvgRenderer renderer(text);
        ASSERT_TRUE(renderer.isValid());
        EXPECT_EQ(renderer.viewBoxF(), QRectF(0, 0, 24, 24));

        const QImage image = Symbols::pixmap(name, 24, Qt::black).toImage();
        EXPECT_EQ(image.size(), QSize(24, 24));
        // A drawing that came out blank, or nearly so, has lost its paths.
        EXPECT_GT(visiblePixels(image), 24);
    }

    // A file in the folder but not in the resource list would never ship.
    const QStringList onDisk = QDir(symbolsDir()).entryList({QStringLiteral("*.svg")}, QDir::Files);
    for (const QString& file : onDisk)
        EXPECT_TRUE(seen.contains(QFileInfo(file).completeBaseName())) << file.toStdString() << " is not in symbols.qrc";

    EXPECT_FALSE(Symbols::exists(QStringLiteral("no.such.symbol")));
    EXPECT_EQ(visiblePixels(Symbols::pixmap(QStringLiteral("no.such.symbol"), 24, Qt::black).toImage()), 0);
}

TEST(Symbols, EveryNameUsedInCodeHasADrawing)
{
    static const QRegularExpression use(QStringLiteral(R"re(kovSymbol\(\s*"([^"\\]*)"\s*\))re"));
    QDirIterator it(test::sourceDir() + QStringLiteral("/app"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                    QDir::Files, QDirIterator::Subdirectories);
    int uses = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        QFile source(path);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly)) << path.toStdString();
        const QString text = QString::fromUtf8(source.readAll());
        for (auto m = use.globalMatch(text); m.hasNext();) {
            const QString name = m.next().captured(1);
            ++uses;
            EXPECT_TRUE(Symbols::exists(name))
                << "\"" << name.toStdString() << "\" used in " << QDir(test::sourceDir()).relativeFilePath(path).toStdString()
                << " has no drawing in app/ui/symbols";
        }
    }
    // The menu and the indicator name their symbols this way; finding none means the scan broke.
    EXPECT_GT(uses, 0);
}

// A sheet of every symbol at two sizes, for a reviewer to look at.
TEST(Symbols, ContactSheet)
{
    const auto listed = listedSymbols();
    ASSERT_FALSE(listed.isEmpty());
    const int columns = 8, cellW = 150, cellH = 104;
    const int rows = (int(listed.size()) + columns - 1) / columns;
    QImage sheet(columns * cellW, rows * cellH, QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter p(&sheet);
    QFont font = p.font();
    font.setPixelSize(11);
    p.setFont(font);
    for (int i = 0; i < listed.size(); ++i) {
        const QString& name = listed[i].first;
        const QRect cell((i % columns) * cellW, (i / columns) * cellH, cellW, cellH);
        p.setPen(QColor(0xe0, 0xe0, 0xe0));
        p.drawRect(cell.adjusted(0, 0, -1, -1));
        p.drawPixmap(cell.left() + 30, cell.top() + 10, Symbols::pixmap(name, 48, QColor(0x20, 0x20, 0x20)));
        p.drawPixmap(cell.left() + 96, cell.top() + 26, Symbols::pixmap(name, 16, QColor(0x20, 0x20, 0x20)));
        p.setPen(Qt::black);
        // Long names break after a dot rather than being cut off.
        QString label = name;
        label.replace(QLatin1Char('.'), QStringLiteral(".\u200b"));
        p.drawText(QRect(cell.left() + 2, cell.top() + 64, cellW - 4, cellH - 66), Qt::AlignHCenter | Qt::TextWordWrap,
                   label);
    }
    p.end();
    const QString dir = test::buildDir() + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(sheet.save(dir + QStringLiteral("/symbols.png")));
}

// A symbol's icon is drawn only when something asks for it, and then answers exactly as an
// icon made of the same pixmaps does: at every size (between and beyond the drawn ones),
// in every mode, on plain and double-density screens, with a pixmap added for a mode.
// Pixmaps are kept per symbol, size, colour and density, never shared across them.
TEST(Symbols, IconsDrawnOnUseAnswerAsTheirPixmapsDo)
{
    const QString name = QStringLiteral("gearshape");
    const QColor colour(0x20, 0x60, 0xa0);
    QIcon plain;
    for (int size : {16, 22, 24, 32, 48, 64})
        plain.addPixmap(Symbols::pixmap(name, size, colour));
    QIcon drawn = Symbols::icon(name, colour);

    auto same = [](const QPixmap& a, const QPixmap& b) {
        return a.size() == b.size() && a.devicePixelRatio() == b.devicePixelRatio()
            && a.toImage().convertToFormat(QImage::Format_ARGB32) == b.toImage().convertToFormat(QImage::Format_ARGB32);
    };
    auto painted = [](const QIcon& icon, qreal ratio, QIcon::Mode mode) {
        QImage image(QSize(40, 40) * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter p(&image);
        icon.paint(&p, QRect(3, 5, 30, 20), Qt::AlignCenter, mode);
        p.end();
        return image;
    };
    auto compare = [&](const char* stage) {
        SCOPED_TRACE(stage);
        EXPECT_FALSE(drawn.isNull());
        EXPECT_EQ(drawn.availableSizes(), plain.availableSizes());
        for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected}) {
            for (int size : {10, 16, 18, 20, 23, 40, 64, 100}) {
                for (qreal ratio : {1.0, 2.0}) {
                    SCOPED_TRACE(testing::Message() << "mode " << mode << ", size " << size << ", ratio " << ratio);
                    EXPECT_TRUE(same(drawn.pixmap(QSize(size, size), ratio, mode), plain.pixmap(QSize(size, size), ratio, mode)));
                }
                EXPECT_EQ(drawn.actualSize(QSize(size, size), mode), plain.actualSize(QSize(size, size), mode));
            }
            for (qreal ratio : {1.0, 2.0})
                EXPECT_EQ(painted(drawn, ratio, mode), painted(plain, ratio, mode)) << "mode " << mode << ", ratio " << ratio;
        }
    };
    compare("as made");
    const QPixmap selected = Symbols::pixmap(name, 24, Qt::white);
    plain.addPixmap(selected, QIcon::Selected);
    drawn.addPixmap(selected, QIcon::Selected);
    compare("with a pixmap for the selected mode");

    // The kept pixmaps: one per colour and density.
    const QImage red = Symbols::pixmap(name, 16, Qt::red).toImage();
    const QImage blue = Symbols::pixmap(name, 16, Qt::blue).toImage();
    EXPECT_NE(red, blue);
    EXPECT_EQ(Symbols::pixmap(name, 16, Qt::red).toImage(), red);
    const QPixmap dense = Symbols::pixmap(name, 16, Qt::red, 2.0);
    EXPECT_EQ(dense.size(), QSize(32, 32));
    EXPECT_EQ(dense.devicePixelRatio(), 2.0);
}
