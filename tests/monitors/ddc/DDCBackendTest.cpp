#include "app/monitors/ddc/DDCBackend.h"
#include "platform/sim/SimMccsMonitor.h"

#include <gtest/gtest.h>

#include <limits>

namespace kov {
namespace {

template <typename T>
T await(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(std::move(task));
}

// The DDC error a call fails with, if any (waitFor cannot carry an exception out).
QCoro::Task<std::optional<DDCError>> failureOf(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (const DDCError& e) {
        co_return e;
    }
    co_return std::nullopt;
}

// A backend over the monitor model, its pauses counted rather than waited.
struct Rig {
    std::shared_ptr<VirtualSleeper> time = std::make_shared<VirtualSleeper>();
    std::shared_ptr<SimMccsMonitor> monitor = std::make_shared<SimMccsMonitor>(QStringLiteral("m"), time);
    DDCBackend backend{std::make_shared<DDCChannel>(monitor, time)};

    // Every distinct message put on the bus (each goes out twice).
    QList<QByteArray> sent() const
    {
        QList<QByteArray> out;
        const auto messages = monitor->messages();
        for (int i = 0; i < messages.size(); ++i) {
            EXPECT_TRUE(i % 2 == 0 || messages[i].bytes == messages[i - 1].bytes);
            if (i % 2 == 0)
                out << messages[i].bytes.toHex();
        }
        return out;
    }
};

TEST(DDCBackend, KindAndTheFixedInputList)
{
    Rig rig;
    EXPECT_EQ(rig.backend.kind(), ControlKind::Ddc);
    const QList<InputOption> expected{
        {QStringLiteral("0x1B"), QStringLiteral("USB-C")},
        {QStringLiteral("0x0F"), QStringLiteral("DisplayPort 1")},
        {QStringLiteral("0x10"), QStringLiteral("DisplayPort 2")},
        {QStringLiteral("0x11"), QStringLiteral("HDMI 1")},
        {QStringLiteral("0x12"), QStringLiteral("HDMI 2")},
        {QStringLiteral("0x19"), QStringLiteral("Thunderbolt")},
    };
    // The same list whatever the monitor has and whatever the LG switch says, where the
    // monitor's capabilities list no inputs; they are asked for once.
    rig.monitor->removeValue(0x60);
    EXPECT_EQ(await(rig.backend.inputs()), expected);
    const auto asked = rig.monitor->messages().size();
    rig.backend.setLgInputMode(true);
    EXPECT_EQ(await(rig.backend.inputs()), expected);
    EXPECT_EQ(rig.monitor->messages().size(), asked);
    for (const auto& m : rig.monitor->messages())
        EXPECT_EQ(m.bytes.toHex().left(6), "5183f3") << "only capabilities requests";
}

// Where the monitor's capabilities list its inputs, those are offered: the known ones by
// name in the menu's order, others by their MCCS name or code.
TEST(DDCBackend, InputsTheCapabilitiesList)
{
    const struct {
        const char* what;
        QByteArray capabilities;
        QStringList ids; // empty: the six usual ones
    } cases[] = {
        {"spaced values", "(prot(monitor)type(lcd)cmds(01 02 03 0C F3)vcp(02 04 10 12 14(05 08 0B) 60(11 12 0F) 62 D6(01 04))mccs_ver(2.1))",
         {"0x0F", "0x11", "0x12"}},
        {"values without spaces, VGA and DVI", "(vcp(10 12 60(0103110F) 62)mccs_ver(2.2))", {"0x0F", "0x11", "0x01", "0x03"}},
        {"LG codes", "(vcp(10 60(90 91 D0 D1)))", {"0x1B", "0x0F", "0x11", "0x12"}},
        {"an input without a name", "(vcp(60(0F 1E)))", {"0x0F", "0x1E"}},
        {"no values for 60", "(vcp(10 12 60 62))", {}},
        {"no vcp part", "(prot(monitor)type(lcd))", {}},
        {"an unclosed list", "(vcp(10 60(0F 11", {}},
        {"a value that is no number", "(vcp(60(0F zz)))", {}},
        {"no capabilities at all", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        // Longer than one reply: the text comes in several fragments.
        rig.monitor->setCapabilities(c.capabilities);
        QStringList ids;
        for (const InputOption& o : await(rig.backend.inputs()))
            ids << o.id;
        const QStringList usual{"0x1B", "0x0F", "0x10", "0x11", "0x12", "0x19"};
        EXPECT_EQ(ids, c.ids.isEmpty() ? usual : c.ids);
    }
    Rig rig;
    rig.monitor->setCapabilities("(vcp(60(0F 01 1E)))");
    QStringList names;
    for (const InputOption& o : await(rig.backend.inputs()))
        names << o.name;
    EXPECT_EQ(names, QStringList({"DisplayPort 1", "VGA 1", "0x1E"}));
}

TEST(DDCBackend, ReadTakesWhatTheMonitorAnswers)
{
    using V = SimMccsMonitor::Value;
    const struct {
        const char* what;
        std::optional<V> brightness, contrast, volume;
        bool silent;
        ControlValues expected;
    } cases[] = {
        {"all three", V{40, 100}, V{50, 100}, V{30, 100}, false,
         {{Control::Brightness, {40, 100}}, {Control::Contrast, {50, 100}}, {Control::Volume, {30, 100}}}},
        {"no contrast", V{40, 100}, std::nullopt, V{30, 100}, false,
         {{Control::Brightness, {40, 100}}, {Control::Volume, {30, 100}}}},
        {"maximum 0 reads as 1", V{0, 0}, V{7, 255}, std::nullopt, false,
         {{Control::Brightness, {0, 1}}, {Control::Contrast, {7, 255}}}},
        {"silent monitor", V{40, 100}, V{50, 100}, V{30, 100}, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        const std::pair<quint8, std::optional<V>> values[] = {{0x10, c.brightness}, {0x12, c.contrast}, {0x62, c.volume}};
        for (const auto& [code, v] : values) {
            if (v)
                rig.monitor->setValue(code, v->current, v->max);
            else
                rig.monitor->removeValue(code);
        }
        rig.monitor->setFaults({.silent = c.silent});
        EXPECT_EQ(await(rig.backend.read()), c.expected);
        // One after the other, in control order.
        EXPECT_EQ(rig.sent().mid(0, 1), QList<QByteArray>{"51820110ac"});
    }
}

TEST(DDCBackend, SetWritesTheControlsCodeAndNeverFails)
{
    Rig rig;
    await(rig.backend.set(Control::Volume, 30));
    await(rig.backend.set(Control::Brightness, 50));
    await(rig.backend.set(Control::Contrast, -5));
    EXPECT_EQ(rig.sent(), (QList<QByteArray>{"51840362001ec4", "5184031000329a", "518403120000aa"}));
    EXPECT_EQ(rig.monitor->value(0x62)->current, 30);

    rig.monitor->setFaults({.refuseWrites = true});
    EXPECT_NO_THROW(await(rig.backend.set(Control::Brightness, 10)));
}

// A bus that cannot be used (its device cannot be opened) surely reached nothing: the write
// and the switch fail with the bus's own words. A usable bus whose monitor refuses the
// message fails nothing, as before.
TEST(DDCBackend, WritesAndSwitchesOnAnUnusableBusFail)
{
    struct UnusableBus final : I2cBus {
        bool write(const QByteArray&) override { return false; }
        std::optional<QByteArray> read(int) override { return std::nullopt; }
        QString name() const override { return QStringLiteral("/dev/i2c-4"); }
        QString problem() const override { return QStringLiteral("cannot open /dev/i2c-4: No such file or directory"); }
    };
    DDCBackend backend{std::make_shared<DDCChannel>(std::make_shared<UnusableBus>(), std::make_shared<VirtualSleeper>())};
    auto failure = [](QCoro::Task<>&& task) -> std::optional<QString> {
        const auto error = await(failureOf(std::move(task)));
        if (!error)
            return std::nullopt;
        EXPECT_EQ(error->kind(), DDCError::Kind::BusUnusable);
        EXPECT_TRUE(error->isUnreachable());
        return error->localizedDescription();
    };
    const QString why = QStringLiteral("cannot open /dev/i2c-4: No such file or directory");
    EXPECT_EQ(failure(backend.set(Control::Brightness, 40)), why);
    EXPECT_EQ(failure(backend.switchInput(QStringLiteral("0x11"))), why);
    EXPECT_EQ(await(backend.read()), ControlValues{});
}

TEST(DDCBackend, CurrentInputMapsLgCodesBack)
{
    const struct {
        qint64 reported;
        const char* id;
    } cases[] = {
        {0x0090, "0x11"}, {0x00d1, "0x1B"}, {0x0311, "0x11"}, {0x0005, "0x05"},
        {0x00d0, "0x0F"}, {0x0091, "0x12"}, {0x001b, "0x1B"}, {0xff00, "0x00"},
    };
    for (bool lg : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.id);
            Rig rig;
            rig.backend.setLgInputMode(lg);
            rig.monitor->setValue(0x60, c.reported, 0x12);
            EXPECT_EQ(await(rig.backend.currentInput()), QString::fromLatin1(c.id));
            EXPECT_EQ(DDCBackend::inputId(c.reported), QString::fromLatin1(c.id));
        }
    }
    Rig silent;
    silent.monitor->setFaults({.silent = true});
    EXPECT_EQ(await(silent.backend.currentInput()), std::nullopt);
}

TEST(DDCBackend, SwitchInputMessages)
{
    const struct {
        const char* id;
        bool lg;
        const char* message; // nullptr: nothing is sent, and the switch fails as an unknown input
    } cases[] = {
        {"0x11", true, "50840360009049"},
        {"0x11", false, "518403600011c9"},
        {"0x0F", true, "5084036000d009"},
        {"0x10", true, "518403600010c8"}, // DisplayPort 2 has no LG code
        {"0x1B", true, "5084036000d108"},
        {"0x1B", false, "51840360001bc3"},
        {"0x19", true, "518403600019c1"},
        {"1212", false, "518403600012ca"}, // the first two characters are dropped unseen
        {"0x1b", true, "5084036000d108"},  // hex digits in either case
        {"0x+1B", false, "51840360001bc3"},
        {"0x-5", false, "518403600000d8"}, // a number, clamped on the way out
        {"0x1FFFF", false, "51840360ffffd8"},
        {"0x7FFFFFFFFFFFFFFF", false, "51840360ffffd8"},
        {"0x-8000000000000000", false, "518403600000d8"},
        {"0x", true, nullptr},
        {"", false, nullptr},
        {"0", false, nullptr},
        {"0xZZ", false, nullptr},
        {"0x+", false, nullptr},
        {"0x 1B", false, nullptr},
        {"0x1B ", false, nullptr},
        {"0x10000000000000000", false, nullptr}, // beyond 64 bits: no number, not the largest one
        {"0x8000000000000000", false, nullptr},
        {"0x-8000000000000001", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        Rig rig;
        rig.backend.setLgInputMode(c.lg);
        const auto error = await(failureOf(rig.backend.switchInput(QString::fromLatin1(c.id))));
        const auto failure = error ? std::optional(error->kind()) : std::nullopt;
        if (c.message) {
            EXPECT_EQ(failure, std::nullopt);
            EXPECT_EQ(rig.sent(), QList<QByteArray>{c.message});
        } else {
            EXPECT_EQ(failure, DDCError::Kind::UnknownInput);
            EXPECT_TRUE(rig.sent().isEmpty());
        }
    }
}

TEST(DDCBackend, ParseInputId)
{
    const struct {
        QString id;
        std::optional<qint64> value;
    } cases[] = {
        {QStringLiteral("0x1B"), 0x1b},
        {QStringLiteral("0x-1"), -1},
        {QStringLiteral("0x7FFFFFFFFFFFFFFF"), std::numeric_limits<qint64>::max()},
        {QStringLiteral("0x-8000000000000000"), std::numeric_limits<qint64>::min()},
        {QStringLiteral("0x00000000000000000001"), 1}, // leading zeros do not count towards the size
        {QStringLiteral("0xFFFFFFFFFFFFFFFF"), std::nullopt},
        {QStringLiteral("0x-"), std::nullopt},
        {QStringLiteral("x"), std::nullopt},
        // Characters as people see them: an accented letter made of two code points is one.
        {QStringLiteral("e\u0301x12"), 0x12},
        {QStringLiteral("0x\u0661"), std::nullopt}, // other scripts' digits are not hex digits
    };
    for (const auto& c : cases)
        EXPECT_EQ(DDCBackend::parseInputId(c.id), c.value) << c.id.toStdString();
}

} // namespace
} // namespace kov
