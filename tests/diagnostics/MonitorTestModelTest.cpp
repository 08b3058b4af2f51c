#include "app/diagnostics/MonitorTestModel.h"

#include "app/core/Localization.h"
#include "menu/SimMenuRig.h"
#include "monitors/BackendFakes.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

using namespace kov;
using namespace kov::test;

namespace {

// A network search that finds a fixed list.
class ListedDiscovery final : public NetworkDiscoveryService {
public:
    QCoro::Task<QList<NetworkDevice>> discover(double) override
    {
        ++searches;
        co_return QList<NetworkDevice>(devices);
    }
    QList<NetworkDevice> devices;
    int searches = 0;
};

// The cable through the simulated desktop's real DDC path; televisions as scripted fakes,
// one per host, remembered so a test can look at what reached them.
class TvFactory final : public BackendFactory {
public:
    MonitorBackendPtr makeDDC(const Monitor& monitor, bool lg) override
    {
        ++ddcMade;
        lgFlags.push_back(lg);
        return BackendFactory::standard()->makeDDC(monitor, lg);
    }
    MonitorBackendPtr makeNetwork(const MonitorSettings& s) override
    {
        if (!s.networkHost || !s.networkKind)
            return nullptr;
        auto tv = std::make_shared<FakeBackend>(*s.networkKind);
        if (auto it = configure.find(*s.networkHost); it != configure.end())
            it->second(*tv);
        made[*s.networkHost].push_back(tv);
        return tv;
    }
    QCoro::Task<bool> probe(const Monitor& monitor) override
    {
        const bool answers = co_await BackendFactory::standard()->probe(monitor);
        co_return answers;
    }
    QCoro::Task<bool> isNetworkPaired(const MonitorSettings&) override { co_return false; }

    std::map<QString, std::function<void(FakeBackend&)>> configure;
    std::map<QString, std::vector<std::shared_ptr<FakeBackend>>> made;
    int ddcMade = 0;
    std::vector<bool> lgFlags;
};

NetworkDevice lgTv(const QString& host, const QString& model = QStringLiteral("OLED48C1"))
{
    return NetworkDevice{host, ControlKind::Webos, QStringLiteral("LG TV"), model};
}

NetworkDevice samsungTv(const QString& host)
{
    return NetworkDevice{host, ControlKind::Samsung, QStringLiteral("Samsung Q80"), QStringLiteral("QE55Q80")};
}

QString brightnessQ() { return L10n::text(QStringLiteral("Did the brightness of the monitor change just now?")); }

struct Asked {
    std::string method;
    char control; // 'b' or 'v'
    bool operator==(const Asked&) const = default;
};

void PrintTo(const Asked& a, std::ostream* os) { *os << a.method << ":" << a.control; }

// One simulated desktop with its first monitor under test.
struct TestRig {
    std::shared_ptr<ListedDiscovery> discovery = std::make_shared<ListedDiscovery>();
    SimMenuRig sim{2, discovery};
    std::shared_ptr<TvFactory> factory = std::make_shared<TvFactory>();

    MonitorControllerPtr controller(int i = 0) const { return sim.manager->controllers().value(i); }
    std::shared_ptr<SimMccsMonitor> cable(int i = 0) const
    {
        return sim.services->monitor(controller(i)->monitor().displayID);
    }
    qint64 level(quint8 code, int i = 0) const { return cable(i)->value(code).value_or(SimMccsMonitor::Value{}).current; }
    void search(QList<NetworkDevice> devices)
    {
        discovery->devices = std::move(devices);
        QCoro::waitFor(sim.manager->discoverNetwork());
    }
    MonitorTestModelPtr model(int i = 0) const
    {
        return std::make_shared<MonitorTestModel>(controller(i), *sim.manager, factory);
    }
    // The monitor's entry in "monitors.v1" as stored.
    QJsonObject stored(int i = 0) const
    {
        const QString stored = sim.defaults.value(QStringLiteral("monitors.v1")).toString();
        return QJsonDocument::fromJson(stored.toUtf8()).object().value(controller(i)->key()).toObject();
    }
};

// Runs the test to its end, answering each question as `answer` says; an empty answer
// closes the test at that question. Returns the questions in the order they came.
std::vector<Asked> drive(MonitorTestModel& model,
                         const std::function<std::optional<bool>(const QString& method, char control)>& answer)
{
    std::vector<Asked> asked;
    model.start();
    while (model.runActive()) {
        if (!QTest::qWaitFor([&] { return model.question() || !model.runActive(); }, 10000)) {
            ADD_FAILURE() << "the run neither asked nor ended";
            break;
        }
        if (!model.question())
            continue;
        const char control = *model.question() == brightnessQ() ? 'b' : 'v';
        const QString method = model.currentID().value_or(QString());
        asked.push_back({method.toStdString(), control});
        const auto a = answer(method, control);
        if (a)
            model.reply(*a);
        else
            model.cancel();
    }
    // The restores of a cancelled run may still be on their way.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model.changedValuePending(); }, 10000));
    return asked;
}

using R = MonitorTestModel::Result;
R result(std::optional<bool> b, std::optional<bool> v, std::optional<QString> e = std::nullopt)
{
    R r;
    r.brightness = b;
    r.volume = v;
    r.error = e;
    return r;
}

} // namespace

// The whole test over a simulated monitor and television, with a user who answers by what
// really happened on the screen (or says no to everything, or closes the window): which
// questions came, what was recorded and chosen, what was saved, and that the monitor's
// values are back where they were.
TEST(MonitorTestModelRun, OutcomesOverSimulatedMonitors)
{
    enum class Tv { None, Works, Declines };
    enum class User { Truthful, SaysNo, ClosesAtFirstQuestion };
    struct Case {
        const char* name;
        bool cableWorks;
        Tv tv;
        User user;
        std::vector<Asked> asked;
        QMap<QString, R> results;
        std::optional<QString> chosen;
        MonitorTestModel::Phase phase;
    };
    const QString tvId = QStringLiteral("webos@10.0.0.7");
    const std::vector<Case> cases{
        {"cableWorks", true, Tv::None, User::Truthful, {{"ddc", 'b'}, {"ddc", 'v'}},
         {{"ddc", result(true, true)}}, QStringLiteral("ddc"), MonitorTestModel::Phase::Done},
        {"cableSilentTelevisionWorks", false, Tv::Works, User::Truthful,
         {{"ddc", 'b'}, {"ddc", 'v'}, {"webos@10.0.0.7", 'b'}, {"webos@10.0.0.7", 'v'}},
         {{"ddc", result(false, false)}, {tvId, result(true, true)}}, tvId, MonitorTestModel::Phase::Done},
        {"nothingWorks", false, Tv::Declines, User::Truthful, {{"ddc", 'b'}, {"ddc", 'v'}},
         {{"ddc", result(false, false)}, {tvId, result(false, false, QStringLiteral("declined"))}}, std::nullopt,
         MonitorTestModel::Phase::Done},
        {"userSaysNoToEverything", true, Tv::Works, User::SaysNo,
         {{"ddc", 'b'}, {"ddc", 'v'}, {"webos@10.0.0.7", 'b'}, {"webos@10.0.0.7", 'v'}},
         {{"ddc", result(false, false)}, {tvId, result(false, false)}}, std::nullopt, MonitorTestModel::Phase::Done},
        {"closedAtTheFirstQuestion", true, Tv::Works, User::ClosesAtFirstQuestion, {{"ddc", 'b'}},
         {{"ddc", result(false, std::nullopt)}}, std::nullopt, MonitorTestModel::Phase::Running},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRig rig;
        if (!c.cableWorks) {
            SimMccsMonitor::Faults f;
            f.silent = true;
            f.refuseWrites = true;
            rig.cable()->setFaults(f);
        }
        if (c.tv != Tv::None) {
            rig.factory->configure[QStringLiteral("10.0.0.7")] = [tv = c.tv](FakeBackend& b) {
                b.failPair = tv == Tv::Declines;
                b.values[Control::Brightness] = ControlValue{30, 100};
                b.values[Control::Volume] = ControlValue{12, 100};
            };
            rig.search({lgTv(QStringLiteral("10.0.0.7"))});
        }
        const qint64 brightnessBefore = rig.level(SimMccsMonitor::brightnessCode);
        const qint64 volumeBefore = rig.level(SimMccsMonitor::volumeCode);
        auto model = rig.model();

        const auto asked = drive(*model, [&](const QString& method, char control) -> std::optional<bool> {
            switch (c.user) {
            case User::SaysNo: return false;
            case User::ClosesAtFirstQuestion: return std::nullopt;
            case User::Truthful: break;
            }
            if (method == QLatin1String("ddc")) {
                const quint8 code = control == 'b' ? SimMccsMonitor::brightnessCode : SimMccsMonitor::volumeCode;
                const qint64 before = control == 'b' ? brightnessBefore : volumeBefore;
                return rig.level(code) != before;
            }
            return c.tv == Tv::Works;
        });

        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(model->results(), c.results);
        EXPECT_EQ(model->chosenID(), c.chosen);
        EXPECT_EQ(model->phase(), c.phase);
        EXPECT_FALSE(model->question());
        // Whatever happened, the monitor is as it was.
        EXPECT_EQ(rig.level(SimMccsMonitor::brightnessCode), brightnessBefore);
        EXPECT_EQ(rig.level(SimMccsMonitor::volumeCode), volumeBefore);
        // ...and so is the television: every change it got was followed by its old value.
        for (const auto& tv : rig.factory->made[QStringLiteral("10.0.0.7")]) {
            if (!tv->written.empty()) {
                EXPECT_EQ(tv->written, (std::vector<qint64>{90, 30, 27, 12}));
            }
        }
        if (c.user == User::ClosesAtFirstQuestion) {
            // Closed: nothing further was tried on any monitor.
            EXPECT_TRUE(rig.factory->made[QStringLiteral("10.0.0.7")].empty());
            EXPECT_EQ(rig.cable()->value(SimMccsMonitor::volumeCode)->current, volumeBefore);
        }

        // Saving stores the method (and the television's address) for this monitor.
        model->save();
        if (c.chosen) {
            EXPECT_EQ(model->phase(), MonitorTestModel::Phase::Saved);
            const QJsonObject entry = rig.stored();
            const bool network = *c.chosen != QLatin1String("ddc");
            EXPECT_EQ(entry.value("control").toString(), network ? "webos" : "ddc");
            EXPECT_EQ(entry.value("networkHost").toString(), network ? "10.0.0.7" : "");
            EXPECT_EQ(rig.controller()->settings().control, network ? ControlKind::Webos : ControlKind::Ddc);
        } else {
            EXPECT_EQ(model->phase(), c.phase);
            EXPECT_TRUE(rig.stored().isEmpty() || rig.stored().value("control").toString() == "auto");
        }
        rig.sim.refreshAll();
    }
}

// The probes' levels: half-way or below goes to nine tenths, above to one tenth; volume
// moves by 15 and comes back; unreadable values use the defaults; a Samsung screen is asked
// only about its volume.
TEST(MonitorTestModelRun, ProbeLevelsAndTheirRestores)
{
    TestRig rig;
    rig.cable()->setValue(SimMccsMonitor::brightnessCode, 51, 100);
    rig.cable()->setValue(SimMccsMonitor::volumeCode, 19, 100);
    rig.factory->configure[QStringLiteral("10.0.0.9")] = [](FakeBackend& b) {
        b.values[Control::Volume] = ControlValue{20, 100};
    };
    rig.factory->configure[QStringLiteral("10.0.0.8")] = [](FakeBackend&) {}; // reads nothing
    rig.search({lgTv(QStringLiteral("10.0.0.8")), samsungTv(QStringLiteral("10.0.0.9"))});
    auto model = rig.model();
    std::vector<std::pair<qint64, qint64>> seenOnCable; // brightness, volume at each question
    const auto asked = drive(*model, [&](const QString& method, char) -> std::optional<bool> {
        if (method == QLatin1String("ddc"))
            seenOnCable.emplace_back(rig.level(SimMccsMonitor::brightnessCode), rig.level(SimMccsMonitor::volumeCode));
        return true;
    });
    EXPECT_EQ(asked, (std::vector<Asked>{{"ddc", 'b'},
                                         {"ddc", 'v'},
                                         {"webos@10.0.0.8", 'b'},
                                         {"webos@10.0.0.8", 'v'},
                                         {"samsung@10.0.0.9", 'v'}}));
    EXPECT_EQ(seenOnCable, (std::vector<std::pair<qint64, qint64>>{{10, 19}, {51, 34}}));
    EXPECT_EQ(rig.level(SimMccsMonitor::brightnessCode), 51);
    EXPECT_EQ(rig.level(SimMccsMonitor::volumeCode), 19);
    EXPECT_EQ(rig.factory->made[QStringLiteral("10.0.0.8")].front()->written, (std::vector<qint64>{90, 50, 5, 20}));
    EXPECT_EQ(rig.factory->made[QStringLiteral("10.0.0.9")].front()->written, (std::vector<qint64>{5, 20}));
    EXPECT_EQ(model->results().value(QStringLiteral("samsung@10.0.0.9")), result(std::nullopt, true));
    // The cable and the LG set both worked for brightness and volume; the cable, listed
    // first, wins the tie.
    EXPECT_EQ(model->chosenID(), QStringLiteral("ddc"));
    EXPECT_EQ(model->workingMethods().size(), 3);
}

// Which ways are tried and in what order: the cable, the saved television (made from the
// settings when the search did not find it), the suggested one, then every other one found
// that no other monitor owns; each once.
TEST(MonitorTestModelMethods, ListFromCableSettingsAndSearch)
{
    TestRig rig;
    rig.search({lgTv(QStringLiteral("10.0.0.2")), lgTv(QStringLiteral("10.0.0.3"), QString()),
                samsungTv(QStringLiteral("10.0.0.4"))});
    // The second monitor owns the Samsung set; this one has a saved LG host nobody found.
    rig.controller(1)->assignNetwork(samsungTv(QStringLiteral("10.0.0.4")));
    rig.controller(0)->updateSettings([](MonitorSettings& s) {
        s.networkHost = QStringLiteral("10.0.0.99");
        s.networkKind = ControlKind::Webos;
    });
    auto model = rig.model();
    QStringList ids, titles;
    for (const auto& m : model->methods()) {
        ids << m.id;
        titles << m.title;
    }
    EXPECT_EQ(ids, (QStringList{"ddc", "webos@10.0.0.99", "webos@10.0.0.2", "webos@10.0.0.3"}));
    EXPECT_EQ(titles, (QStringList{"DDC/CI over the cable", "LG webOS over the network · LG webOS · 10.0.0.99",
                                   "LG webOS over the network · OLED48C1 · 10.0.0.2",
                                   "LG webOS over the network · LG TV · 10.0.0.3"}));

    // The LG monitor's cable method switches inputs the LG way, whatever was saved.
    rig.controller(1)->updateSettings([](MonitorSettings& s) { s.lgInputMode = false; });
    auto lgModel = rig.model(1);
    ASSERT_FALSE(lgModel->methods().isEmpty());
    lgModel->methods().first().make();
    EXPECT_EQ(rig.factory->lgFlags.back(), true);
    // Its own Samsung set is listed for it, as its saved device.
    EXPECT_EQ(lgModel->methods().value(1).id, QStringLiteral("samsung@10.0.0.4"));
}

// Nothing to try: the run ends at once with no choice; save does nothing.
TEST(MonitorTestModelMethods, EmptyListEndsAtOnce)
{
    TestRig rig;
    auto model = std::make_shared<MonitorTestModel>(
        std::make_shared<MonitorController>(Monitor{}, rig.sim.store, rig.factory), *rig.sim.manager, rig.factory);
    EXPECT_TRUE(model->methods().isEmpty());
    model->start();
    EXPECT_EQ(model->phase(), MonitorTestModel::Phase::Done);
    EXPECT_FALSE(model->chosenID());
    model->save();
    EXPECT_EQ(model->phase(), MonitorTestModel::Phase::Done);
}

// Closing while a television is still being read: nothing is changed on it afterwards, no
// question comes, and the run stops there.
TEST(MonitorTestModelRun, ClosedWhileReadingChangesNothingMore)
{
    TestRig rig;
    rig.factory->configure[QStringLiteral("10.0.0.7")] = [&rig](FakeBackend& b) {
        b.clock = &rig.sim.clock;
        b.readMs = 500;
        b.values[Control::Brightness] = ControlValue{30, 100};
    };
    rig.search({lgTv(QStringLiteral("10.0.0.7"))});
    auto model = rig.model();
    model->start();
    for (int i = 0; i < 2; ++i) { // the cable's two questions
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->question().has_value(); }, 10000));
        model->reply(true);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const auto& made = rig.factory->made[QStringLiteral("10.0.0.7")];
        return !made.empty() && !made.front()->calls.empty() && made.front()->calls.back() == "read";
    }, 10000));
    model->cancel();
    rig.sim.clock.advance(500);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model->runActive(); }, 10000));
    const auto tv = rig.factory->made[QStringLiteral("10.0.0.7")].front();
    EXPECT_TRUE(tv->written.empty());
    EXPECT_FALSE(model->question());
    EXPECT_FALSE(model->results().contains(QStringLiteral("webos@10.0.0.7")));
    EXPECT_EQ(model->phase(), MonitorTestModel::Phase::Running);
}
