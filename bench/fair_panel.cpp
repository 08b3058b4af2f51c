// A yardstick for start-up and memory: a plain Qt Widgets program that builds the same kind and
// number of widgets as Kovantri's two-monitor panel at start (133 widgets: 54 labels, 21 of them
// with an SVG symbol drawn by QSvgRenderer, 12 push buttons, 4 tool buttons, 6 sliders, 2 progress
// bars, 2 scroll areas, 4 menus, about 45 frames and containers), shows it as one top-level window,
// and prints "ready rss_kb=N uss_kb=M" on stderr at the first turn of the event loop after
// adjustSize(), as the app does with KOVANTRI_EXIT_WHEN_READY. --stay keeps it running idle.
// The symbols are read from $FAIR_SYMBOLS (default: app/ui/symbols, run from the project root).
#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSvgRenderer>
#include <QTextStream>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <map>
#include <memory>

namespace {
qint64 residentKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}
// Private memory: what this process alone holds (smaps_rollup's Private_Clean + Private_Dirty).
qint64 uniqueKb() {
    QFile f(QStringLiteral("/proc/self/smaps_rollup"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    qint64 kb = 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("Private_Clean:") || line.startsWith("Private_Dirty:")) kb += line.mid(14).trimmed().split(' ').first().toLongLong();
    return kb;
}
const QString dir = qEnvironmentVariable("FAIR_SYMBOLS", QStringLiteral("app/ui/symbols")) + QLatin1Char('/');
QPixmap symbol(const QString& name, int px) {
    static std::map<QString, std::unique_ptr<QSvgRenderer>> cache;
    auto& r = cache[name];
    if (!r) r = std::make_unique<QSvgRenderer>(dir + name + QStringLiteral(".svg"));
    QPixmap pm(px, px); pm.fill(Qt::transparent);
    QPainter p(&pm); r->render(&p, QRectF(0, 0, px, px));
    return pm;
}
QLabel* sym(const QString& name, QWidget* parent) { auto* l = new QLabel(parent); l->setPixmap(symbol(name, 16)); return l; }
QFrame* frame(QWidget* parent) { auto* f = new QFrame(parent); f->setFrameShape(QFrame::StyledPanel); return f; }

QWidget* card(int n, const QString& name, QWidget* parent) {
    auto* box = frame(parent);
    auto* col = new QVBoxLayout(box);
    auto* head = new QHBoxLayout;
    head->addWidget(sym(QStringLiteral("number.circle"), box));
    head->addWidget(new QLabel(QString::number(n), box));            // number
    head->addWidget(new QLabel(name, box), 1);                        // elided name
    head->addWidget(new QLabel(QStringLiteral("Cable"), box));        // badge
    auto* more = new QToolButton(box); more->setIcon(QIcon(symbol(QStringLiteral("ellipsis"), 16)));
    auto* moreMenu = new QMenu(more); moreMenu->addAction(QStringLiteral("Monitor settings…")); moreMenu->addAction(QStringLiteral("Identify"));
    more->setMenu(moreMenu);
    head->addWidget(more);
    col->addLayout(head);
    for (const char* c : {"sun.max", "speaker.wave.2"}) {
        auto* rowW = new QWidget(box); auto* row = new QHBoxLayout(rowW);
        row->addWidget(sym(QString::fromLatin1(c), rowW));
        auto* s = new QSlider(Qt::Horizontal, rowW); s->setRange(0, 100); s->setValue(50);
        row->addWidget(s, 1);
        row->addWidget(new QLabel(QStringLiteral("50"), rowW));
        col->addWidget(rowW);
        if (QByteArray(c) == "speaker.wave.2") rowW->hide();
    }
    auto* contrastW = new QWidget(box); auto* cr = new QHBoxLayout(contrastW);
    cr->addWidget(sym(QStringLiteral("circle.lefthalf.filled"), contrastW)); cr->addWidget(new QSlider(Qt::Horizontal, contrastW), 1); cr->addWidget(new QLabel(QStringLiteral("75"), contrastW));
    contrastW->hide(); col->addWidget(contrastW);
    auto* inRow = new QWidget(box); auto* ir = new QHBoxLayout(inRow);
    ir->addWidget(sym(QStringLiteral("cable.connector"), inRow));
    auto* input = new QPushButton(QStringLiteral("DisplayPort 1"), inRow);
    auto* menu = new QMenu(input);
    for (const char* i : {"USB-C", "DisplayPort 1", "DisplayPort 2", "HDMI 1", "HDMI 2", "Thunderbolt"}) menu->addAction(QString::fromLatin1(i));
    input->setMenu(menu);
    ir->addWidget(input); ir->addStretch(1);
    col->addWidget(inRow);
    auto* problem = new QLabel(QStringLiteral("This monitor does not answer on its cable."), box); problem->setWordWrap(true); problem->hide(); col->addWidget(problem);
    auto* busy = new QProgressBar(box); busy->setRange(0, 0); busy->hide(); col->addWidget(busy);
    return box;
}
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget panel;
    panel.setWindowTitle(QStringLiteral("Fair"));
    panel.setFixedWidth(380);
    auto* outer = new QVBoxLayout(&panel);
    auto* scroll = new QScrollArea(&panel); scroll->setWidgetResizable(true); scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget; auto* col = new QVBoxLayout(content);
    auto* header = new QHBoxLayout;
    header->addWidget(sym(QStringLiteral("display.2"), content));
    header->addWidget(new QLabel(QStringLiteral("Kovantri"), content), 1);
    for (const char* s : {"arrow.clockwise", "gearshape"}) { auto* b = new QToolButton(content); b->setIcon(QIcon(symbol(QString::fromLatin1(s), 18))); header->addWidget(b); }
    col->addLayout(header);
    for (const char* banner : {"exclamationmark.triangle", "arrow.down.circle", "keyboard"}) {
        auto* f = frame(content); auto* h = new QHBoxLayout(f);
        h->addWidget(sym(QString::fromLatin1(banner), f)); auto* t = new QLabel(QStringLiteral("Banner text that wraps over two lines in the panel."), f); t->setWordWrap(true); h->addWidget(t, 1);
        h->addWidget(new QPushButton(QStringLiteral("Open"), f));
        f->hide(); col->addWidget(f);
    }
    auto* note = new QLabel(QStringLiteral("The desktop does not tell which screen shows which monitor: the level indicator appears on the main screen and Identify cannot number them."), content);
    note->setWordWrap(true); col->addWidget(note);
    col->addWidget(card(1, QStringLiteral("DELL U2720Q"), content));
    col->addWidget(card(2, QStringLiteral("LG ULTRAGEAR"), content));
    auto* bar = frame(content); auto* bh = new QHBoxLayout(bar);
    bh->addWidget(sym(QStringLiteral("sun.max"), bar));
    bh->addWidget(new QPushButton(QStringLiteral("Together"), bar)); bh->addWidget(new QPushButton(QStringLiteral("Separately"), bar)); bh->addStretch(1);
    auto* ident = new QPushButton(QStringLiteral("Identify"), bar); ident->setIcon(QIcon(symbol(QStringLiteral("number.circle"), 14))); bh->addWidget(ident);
    col->addWidget(bar);
    auto* allW = new QWidget(bar); auto* ah = new QHBoxLayout(allW); ah->addWidget(sym(QStringLiteral("sun.max.fill"), allW)); ah->addWidget(new QSlider(Qt::Horizontal, allW), 1); allW->hide();
    auto* prof = frame(content); auto* pv = new QVBoxLayout(prof); auto* ph = new QHBoxLayout;
    ph->addWidget(sym(QStringLiteral("square.stack.3d.up"), prof)); ph->addWidget(new QLabel(QStringLiteral("Profiles"), prof), 1); ph->addWidget(new QPushButton(QStringLiteral("Create…"), prof));
    pv->addLayout(ph);
    auto* pt = new QLabel(QStringLiteral("Save your favourite brightness, volume and input as a profile, then switch with one click."), prof); pt->setWordWrap(true); pv->addWidget(pt);
    auto* plist = new QScrollArea(prof); plist->hide(); pv->addWidget(plist);
    col->addWidget(prof);
    for (const char* s : {"wifi", "network", "sparkles", "info.circle", "link", "power"}) { auto* l = sym(QString::fromLatin1(s), content); l->hide(); col->addWidget(l); }
    auto* footer = new QHBoxLayout;
    footer->addWidget(new QPushButton(QStringLiteral("Settings…"), content)); footer->addStretch(1); footer->addWidget(new QPushButton(QStringLiteral("Quit"), content));
    col->addLayout(footer);
    for (int i = 0; i < 30; ++i) { auto* w = new QWidget(content); w->hide(); col->addWidget(w); }
    scroll->setWidget(content);
    outer->addWidget(scroll);
    auto* spare = new QMenu(&panel); spare->addAction(QStringLiteral("Refresh"));
    panel.show();
    const bool stay = QCoreApplication::arguments().contains(QStringLiteral("--stay"));
    QTimer::singleShot(0, &panel, [&panel, stay] {
        panel.adjustSize();
        QTextStream(stderr) << "ready rss_kb=" << residentKb() << " uss_kb=" << uniqueKb() << "\n";
        if (!stay) QCoreApplication::exit(0);
    });
    return app.exec();
}
