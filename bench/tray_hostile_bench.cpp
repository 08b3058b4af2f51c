// Hostile tray items of other programs, read while the Menu bar pane is open: one item with a
// 2048×2048 picture (16 MiB), one with a 200,000-character title, fifty-odd items whose
// values are of the wrong shape, and all of them together. What counts is the longest time
// the main thread is kept from its other work (the gap between two turns of a 1 ms timer)
// until every item is listed.
//
// The tray and its items answer from a thread of their own, as other programs would.
//   build/<preset>/bench/bench_tray_hostile
#include "app/tools/menubar/MenuBarHider.h"
#include "app/tools/menubar/views/MenuBarSettings.h"
#include "fixtures/DBusFakes.h"
#include "fixtures/TrayReader.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

using namespace kov;

// Values of shapes the protocol does not give, as a faulty program sends them.
struct NumberAndText {
    int number = 0;
    QString text;
};
struct TextOnly {
    QString text;
};
Q_DECLARE_METATYPE(NumberAndText)
Q_DECLARE_METATYPE(TextOnly)

QDBusArgument& operator<<(QDBusArgument& a, const NumberAndText& v)
{
    a.beginStructure();
    a << v.number << v.text;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, NumberAndText& v)
{
    a.beginStructure();
    a >> v.number >> v.text;
    a.endStructure();
    return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const TextOnly& v)
{
    a.beginStructure();
    a << v.text;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, TextOnly& v)
{
    a.beginStructure();
    a >> v.text;
    a.endStructure();
    return a;
}

namespace {

using Texts = QMap<QString, QString>;

struct Hostile {
    QString path;
    QVariantMap properties;
    // Set: GetAll is answered with this instead of a property map.
    QVariant reply;
};

QVariant pixmaps(const QList<test::TrayPixmap>& list) { return QVariant::fromValue(list); }

test::TrayPixmap filled(int w, int h) { return {w, h, QByteArray(qsizetype(w) * h * 4, char(0x80))}; }

QList<Hostile> hugePicture()
{
    return {{"/hostile/picture", {{"Id", "huge-picture"}, {"Title", "Huge picture"}, {"IconPixmap", pixmaps({filled(2048, 2048)})}}, {}}};
}

QList<Hostile> longTitle()
{
    const QString title = QStringLiteral("A title that never ends ").repeated(200000 / 24 + 1).left(200000);
    return {{"/hostile/title", {{"Id", "long-title"}, {"Title", title}}, {}}};
}

QList<Hostile> malformed()
{
    QList<Hostile> out;
    const test::TrayPixmap tip{8, 8, QByteArray(8 * 8 * 4, char(0xFF))};
    const QList<std::pair<const char*, QVariant>> wrong = {
        {"number", 42},
        {"fraction", 0.5},
        {"truth", true},
        {"text", QString("text")},
        {"texts", QStringList{"a", "b"}},
        {"numbers", QVariant::fromValue(QList<int>{1, 2, 3})},
        {"numberAndText", QVariant::fromValue(NumberAndText{3, "x"})},
        {"textOnly", QVariant::fromValue(TextOnly{"x"})},
        {"textMap", QVariant::fromValue(Texts{{"a", "b"}})},
        {"pixmapList", pixmaps({tip})},
    };
    int n = 0;
    for (const char* property : {"Id", "Title", "IconName", "ToolTip"}) {
        for (const auto& [name, value] : wrong) {
            QVariantMap p{{"Id", QString("malformed-%1").arg(n)}, {"Title", QString("Malformed %1").arg(n)}};
            p.insert(property, value);
            out << Hostile{QString("/hostile/%1/%2").arg(property, name), p, {}};
            ++n;
        }
    }
    test::TrayPixmap wrongLength = filled(16, 16);
    wrongLength.data.chop(4);
    const QList<std::pair<const char*, QVariant>> badPictures = {
        {"number", 42},
        {"text", QString("icon")},
        {"numbers", QVariant::fromValue(QList<int>{16, 16, 0})},
        {"numberAndText", QVariant::fromValue(NumberAndText{3, "x"})},
        {"onePixmapNotAList", QVariant::fromValue(filled(16, 16))},
        {"zeroSize", pixmaps({test::TrayPixmap{0, 0, {}}})},
        {"negativeSize", pixmaps({test::TrayPixmap{-4, 4, QByteArray(64, 0)}})},
        {"wrongLength", pixmaps({wrongLength})},
        {"tooWide", pixmaps({filled(1025, 1)})},
        {"tooTall", pixmaps({filled(1, 1025)})},
    };
    for (const auto& [name, value] : badPictures) {
        out << Hostile{QString("/hostile/IconPixmap/%1").arg(name),
                       {{"Id", QString("malformed-%1").arg(n)}, {"Title", QString("Malformed %1").arg(n)}, {"IconPixmap", value}},
                       {}};
        ++n;
    }
    // Replies to GetAll that are no property map at all.
    out << Hostile{"/hostile/reply/text", {{"Id", "reply-text"}}, QString("Id")};
    out << Hostile{"/hostile/reply/texts", {{"Id", "reply-texts"}}, QVariant::fromValue(Texts{{"Id", "x"}})};
    return out;
}

// The tray on a thread of its own.
class TrayThread {
public:
    explicit TrayThread(const QString& address)
    {
        m_thread.start();
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            m_context, [this, address] { m_tray = new test::FakeTray(address); }, Qt::BlockingQueuedConnection);
    }
    ~TrayThread()
    {
        QMetaObject::invokeMethod(
            m_context,
            [this] {
                delete m_tray;
                delete m_context;
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    void registerItems(const QList<Hostile>& items)
    {
        QMetaObject::invokeMethod(
            m_context,
            [this, items] {
                for (const Hostile& h : items) {
                    m_tray->registerItem(h.path, h.properties);
                    if (h.reply.isValid())
                        m_tray->answerGetAllWith(h.path, h.reply);
                }
            },
            Qt::BlockingQueuedConnection);
    }
    int listReadings()
    {
        int n = 0;
        QMetaObject::invokeMethod(m_context, [&] { n = m_tray->listReadings(); }, Qt::BlockingQueuedConnection);
        return n;
    }
    qsizetype questions(const QList<Hostile>& items)
    {
        qsizetype n = 0;
        QMetaObject::invokeMethod(
            m_context,
            [&] {
                for (const Hostile& h : items)
                    n += m_tray->questionsTo(h.path) > 0;
            },
            Qt::BlockingQueuedConnection);
        return n;
    }

private:
    QThread m_thread;
    QObject* m_context = nullptr;
    test::FakeTray* m_tray = nullptr;
};

// Turns the event loop until done() holds, and gives the longest time the main thread went
// without turning its 1 ms timer meanwhile.
double longestStallMs(const std::function<bool()>& done)
{
    QElapsedTimer since;
    since.start();
    qint64 longest = 0;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    beat.setInterval(1);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        longest = std::max(longest, since.nsecsElapsed());
        since.restart();
    });
    beat.start();
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    longest = std::max(longest, since.nsecsElapsed());
    return double(longest) / 1e6;
}

test::PrivateSessionBus* g_session = nullptr;

void BM_HostileItemsWithThePaneOpen(benchmark::State& state)
{
    QList<Hostile> items;
    switch (state.range(0)) {
    case 0: items = hugePicture(); break;
    case 1: items = longTitle(); break;
    case 2: items = malformed(); break;
    default: items = hugePicture() + longTitle() + malformed(); break;
    }
    if (!g_session->ok()) {
        state.SkipWithError("no dbus-daemon");
        return;
    }
    // Items whose reply is no property map are left out; all others are listed.
    qsizetype listed = 0;
    for (const Hostile& h : items)
        listed += !h.reply.isValid();
    double worst = 0;
    int run = 0;
    qsizetype asked = items.size();
    for (auto _ : state) {
        TrayThread tray(g_session->address());
        QDBusConnection reader =
            QDBusConnection::connectToBus(g_session->address(), QString("hostile-bench-reader-%1").arg(run++));
        test::ReaderOfThisProcess bar(reader);
        VirtualClock time;
        MemoryDefaults defaults;
        MenuBarHider hider(bar, defaults, time);
        QScrollArea window;
        window.setWidgetResizable(true);
        auto* section = new HiderSettings(hider, time);
        window.setWidget(section);
        window.resize(560, 600);
        window.show();
        time.advance(HiderSettings::listDelayOnShowMs);
        test::turnUntil([&] { return tray.listReadings() >= 1; });
        QElapsedTimer all;
        all.start();
        tray.registerItems(items);
        // Nothing asks the tray's thread meanwhile: that would wait on it.
        const double stall = longestStallMs([&] { return section->icons().size() == listed; });
        state.SetIterationTime(double(all.nsecsElapsed()) / 1e9);
        worst = std::max(worst, stall);
        asked = std::min(asked, tray.questions(items));
    }
    state.counters["items"] = double(items.size());
    state.counters["itemsAsked"] = double(asked);
    state.counters["longestStallMs"] = worst;
}
BENCHMARK(BM_HostileItemsWithThePaneOpen)
    ->ArgName("kind") // by argument: a huge picture, a long title, malformed values, all of them together
    ->DenseRange(0, 3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test::registerTrayPixmap();
    qDBusRegisterMetaType<NumberAndText>();
    qDBusRegisterMetaType<TextOnly>();
    qDBusRegisterMetaType<Texts>();
    qDBusRegisterMetaType<QList<int>>();
    test::PrivateSessionBus session;
    g_session = &session;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
