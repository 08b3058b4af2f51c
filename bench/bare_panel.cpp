// The yardstick of the start-up bench: a bare Qt program that does what the app does up to
// "ready", and nothing else. It makes a frameless panel with the rows a two-monitor panel
// has (a title, three labelled sliders and an input menu per monitor, a footer of
// buttons), lays it out on the first turn of the event loop without painting it, reports
// "ready rss_kb=" on stderr as the app does, and leaves. What the app takes beyond this is
// its own start-up. With "--stay" it stays, idle, until it is ended: the yardstick of the
// idle bench.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace {

qint64 residentKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

QWidget* monitorRows(const QString& name, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->addWidget(new QLabel(name, box));
    for (const char* control : {"Brightness", "Contrast", "Volume"}) {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QString::fromLatin1(control), box));
        auto* slider = new QSlider(Qt::Horizontal, box);
        slider->setRange(0, 100);
        slider->setValue(50);
        row->addWidget(slider, 1);
        row->addWidget(new QLabel(QStringLiteral("50"), box));
        column->addLayout(row);
    }
    auto* inputs = new QComboBox(box);
    inputs->addItems({QStringLiteral("USB-C"), QStringLiteral("DisplayPort 1"), QStringLiteral("DisplayPort 2"),
                      QStringLiteral("HDMI 1"), QStringLiteral("HDMI 2"), QStringLiteral("Thunderbolt")});
    column->addWidget(inputs);
    return box;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget panel(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    auto* layout = new QVBoxLayout(&panel);
    layout->addWidget(monitorRows(QStringLiteral("Monitor 1"), &panel));
    layout->addWidget(monitorRows(QStringLiteral("Monitor 2"), &panel));
    auto* footer = new QHBoxLayout;
    for (const char* button : {"Refresh", "Settings", "Quit"})
        footer->addWidget(new QPushButton(QString::fromLatin1(button), &panel));
    layout->addLayout(footer);
    const bool stay = QCoreApplication::arguments().contains(QStringLiteral("--stay"));
    QTimer::singleShot(0, &panel, [&panel, stay] {
        panel.adjustSize();
        QTextStream(stderr) << "ready rss_kb=" << residentKb() << "\n";
        if (!stay)
            QCoreApplication::exit(0);
    });
    return app.exec();
}
