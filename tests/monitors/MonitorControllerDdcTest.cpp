// The controller over the real DDC backend and channel, against the simulated monitor (or a
// bus that cannot be used), its pauses counted on the DDC worker rather than waited.

#include "app/core/Localization.h"
#include "app/monitors/MonitorController.h"
#include "app/monitors/ddc/DDCChannel.h"
#include "app/monitors/model/SettingsStore.h"
#include "platform/Defaults.h"
#include "platform/sim/SimMccsMonitor.h"

#include <QTest>

#include <atomic>

#include <gtest/gtest.h>

using namespace kov;

namespace {

// The bus of a port whose device node cannot be opened: everything fails, and it says why.
class UnusableBus final : public I2cBus {
public:
    static inline const QString why =
        QStringLiteral("cannot open /dev/i2c-9: Permission denied (install the udev rule and log in again)");
    bool write(const QByteArray&) override
    {
        ++writes;
        return false;
    }
    std::optional<QByteArray> read(int) override { return std::nullopt; }
    QString name() const override { return QStringLiteral("/dev/i2c-9"); }
    QString problem() const override { return why; }
    std::atomic<int> writes = 0;
};

struct DdcRig {
    MemoryDefaults defaults;
    SettingsStore store{defaults};
    std::shared_ptr<VirtualSleeper> time = std::make_shared<VirtualSleeper>();
    std::shared_ptr<SimMccsMonitor> sim = std::make_shared<SimMccsMonitor>(QStringLiteral("sim"), time);
    std::shared_ptr<I2cBus> bus;
    std::shared_ptr<MonitorController> c;

    explicit DdcRig(std::shared_ptr<I2cBus> useBus = nullptr)
        : bus(useBus ? std::move(useBus) : std::shared_ptr<I2cBus>(sim))
    {
        c = makeController();
    }
    std::shared_ptr<MonitorController> makeController()
    {
        Monitor m;
        m.displayID = 7;
        m.key = QStringLiteral("K");
        m.name = QStringLiteral("Sim");
        m.ddc = std::make_shared<DDCChannel>(bus, time);
        return std::make_shared<MonitorController>(m, store, BackendFactory::standard());
    }
    void refresh() { QCoro::waitFor(c->refresh()); }
    // Waits until the monitor holds value for code (its writes run on the DDC worker).
    bool lands(quint8 code, qint64 value)
    {
        return QTest::qWaitFor([&] { return sim->value(code) && sim->value(code)->current == value; }, 10000);
    }
};

} // namespace

// A port whose bus cannot be opened (no access, no i2c-dev): the status says why and keeps
// saying it while the user moves a slider; the value is kept for when the monitor can be
// reached, and nothing is reported as written or switched.
TEST(MonitorControllerDdc, UnusableBusKeepsSayingWhyAndReportsNoWrite)
{
    auto bus = std::make_shared<UnusableBus>();
    DdcRig rig(bus);
    rig.refresh();
    const QString why = rig.c->status();
    EXPECT_TRUE(why.contains(UnusableBus::why)) << why.toStdString();
    EXPECT_EQ(rig.c->activeKind(), ControlKind::Ddc);

    bus->writes = 0;
    int statusChanges = 0;
    QObject::connect(rig.c.get(), &MonitorController::statusChanged, [&] { ++statusChanges; });
    rig.c->set(Control::Brightness, 70, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return statusChanges > 0; }, 10000)); // the write loop's verdict
    EXPECT_EQ(rig.c->status(), why);
    EXPECT_EQ(rig.c->settings().brightness, 70);
    EXPECT_EQ(bus->writes, 2); // tried once (both transmissions), refused

    QCoro::waitFor(rig.c->switchInput(QStringLiteral("0x11")));
    EXPECT_EQ(rig.c->currentInput(), std::nullopt);
    EXPECT_EQ(rig.c->status(), L10n::format(L10n::text("Input switch failed: %@"), {UnusableBus::why}));
}

// An input id that holds no input code sends nothing and changes nothing but the status.
TEST(MonitorControllerDdc, SwitchToAnIdWithoutACodeRecordsNothing)
{
    DdcRig rig;
    rig.refresh();
    ASSERT_EQ(rig.c->currentInput(), QStringLiteral("0x0F"));
    for (const char* id : {"0xZZ", "HDMI_1", ""}) {
        SCOPED_TRACE(id);
        rig.sim->clearLog();
        QCoro::waitFor(rig.c->switchInput(QString::fromUtf8(id)));
        EXPECT_EQ(rig.c->currentInput(), QStringLiteral("0x0F"));
        EXPECT_TRUE(rig.sim->messages().isEmpty());
        EXPECT_EQ(rig.c->status(), L10n::format(L10n::text("Input switch failed: %@"),
                                                {L10n::format(L10n::text("Unknown input: %@"), {id})}));
    }
    QCoro::waitFor(rig.c->switchInput(QStringLiteral("0x11")));
    EXPECT_EQ(rig.c->currentInput(), QStringLiteral("0x11"));
    EXPECT_EQ(rig.sim->value(SimMccsMonitor::inputCode)->current, 0x11);
}

// Muting writes 0 but keeps the volume before it as the saved one, so a controller made
// afresh (the app restarted, the monitor reconnected) brings that volume back.
TEST(MonitorControllerDdc, MuteKeepsTheVolumeToComeBackTo)
{
    DdcRig rig;
    rig.sim->setValue(SimMccsMonitor::volumeCode, 30, 100);
    rig.refresh();
    QCoro::waitFor(rig.c->toggleMute());
    ASSERT_TRUE(rig.lands(SimMccsMonitor::volumeCode, 0));
    EXPECT_EQ(rig.c->values().value(Control::Volume).current, 0);
    EXPECT_EQ(rig.c->settings().volume, 30);

    // Unmuting goes back to it, and saves it as any chosen volume.
    QCoro::waitFor(rig.c->toggleMute());
    ASSERT_TRUE(rig.lands(SimMccsMonitor::volumeCode, 30));
    EXPECT_EQ(rig.c->settings().volume, 30);

    // Muted again, then rebuilt: the connect actions restore 30, not 0.
    QCoro::waitFor(rig.c->toggleMute());
    ASSERT_TRUE(rig.lands(SimMccsMonitor::volumeCode, 0));
    rig.c = rig.makeController();
    QCoro::waitFor(rig.c->onConnected());
    EXPECT_TRUE(rig.lands(SimMccsMonitor::volumeCode, 30));
    EXPECT_EQ(rig.c->values().value(Control::Volume).current, 30);
}

// A drag on a monitor that drops messages sooner than 50 ms after the one before: the
// writes of the drag keep the spacing, so the last value the user chose lands.
TEST(MonitorControllerDdc, DragLandsOnAMonitorThatKeepsTheMessageSpacing)
{
    DdcRig rig;
    rig.sim->setFaults({.minMessageGapUs = 50'000});
    rig.refresh();
    for (int v = 10; v <= 90; ++v) {
        rig.c->set(Control::Brightness, v, true);
        if (v % 7 == 0)
            QCoreApplication::processEvents(); // some writes finish between the moves
    }
    EXPECT_TRUE(rig.lands(SimMccsMonitor::brightnessCode, 90));
    // Every Set VCP still went out twice. The value can land with the first of the last pair,
    // so the second is waited for.
    const auto setVcps = [&] {
        QList<QByteArray> sets;
        for (const auto& m : rig.sim->messages()) {
            if (m.bytes.size() == 7 && quint8(m.bytes[1]) == 0x84)
                sets << m.bytes;
        }
        return sets;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return setVcps().size() % 2 == 0; }, 10000)) << "a Set VCP went out once";
    const QList<QByteArray> sets = setVcps();
    ASSERT_FALSE(sets.isEmpty());
    for (int i = 0; i < sets.size(); i += 2)
        EXPECT_EQ(sets[i], sets[i + 1]);
}
