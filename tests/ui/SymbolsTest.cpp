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
