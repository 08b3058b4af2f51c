/*
 * Drives the Samsung backend against a fake screen on the local machine and checks what reaches
 * that screen: HTTP requests for the volume, and key frames over the remote-control socket for
 * inputs and pairing. Calls are run to their end through the rig, and then both the outcome and
 * the fake's record of connections, requests and frames are compared. Calls with nothing to send
 * must succeed and leave that record empty. Unreachable screens are made by pointing a client at a
 * port where nobody listens.
 */
#include "SamsungTestSupport.h"

#include "app/core/Localization.h"
#include "app/monitors/samsung/SamsungBackend.h"

#include <QTcpServer>

using namespace kov;
using namespace kov::test;

namespace {

// The base is built before the member, so the screen, the clock and the stores exist when
// makeClient() runs, and the backend is destroyed before they are.
struct SamsungBackendRig : SamsungRig {
    SamsungBackend backend;
    SamsungBackendRig() : backend(makeClient()) {}
};

// The system picks a free port for the probe, and the probe stops listening on return, so a
// connection to that port is refused.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

} // namespace

TEST(SamsungBackend, OffersTheInputKeysInTableOrder)
{
    SamsungBackendRig rig;
    EXPECT_EQ(rig.backend.kind(), ControlKind::Samsung);
    const QList<InputOption> expected{
        {"KEY_HDMI1", "HDMI 1"},
        {"KEY_HDMI2", "HDMI 2"},
        {"KEY_HDMI3", "HDMI 3"},
        {"KEY_HDMI", L10n::text("Next HDMI")},
        {"KEY_SOURCE", L10n::text("Source menu")},
    };
    auto inputs = rig.run(rig.backend.inputs());
    EXPECT_EQ(*inputs->value, expected);
    EXPECT_EQ(SamsungClient::inputKeys().size(), 5);
    EXPECT_EQ(&SamsungClient::inputKeys(), &SamsungClient::inputKeys()); // built once
    // The current input is not known: the call succeeds with an empty optional, and neither this
    // nor the input list contacts the screen.
    auto current = rig.run(rig.backend.currentInput());
    EXPECT_EQ(*current->value, std::nullopt);
    EXPECT_EQ(rig.tv.connections, 0);
    EXPECT_TRUE(rig.tv.httpRequests.isEmpty());
}

TEST(SamsungBackend, ReadGivesTheVolumeOrNothing)
{
    struct Case {
        const char* name;
        std::optional<QByteArray> reply; // none: the fake's own answer from its volume
        bool reachable;
        ControlValues expected;
    };
    // A reported 150 is passed on as 150 of 100, not cut to the maximum. An unusable reply and a
    // refused connection both give a successful read with no values, so a caller can't tell them
    // apart by the outcome.
    const Case cases[] = {
        {"volume", std::nullopt, true, {{Control::Volume, ControlValue{25, 100}}}},
        {"noRangeCheck", FakeSamsungTv::envelope("<CurrentVolume>150</CurrentVolume>"), true,
         {{Control::Volume, ControlValue{150, 100}}}},
        {"errorPage", QByteArray("<html>error</html>"), true, {}},
        {"unreachable", std::nullopt, false, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SamsungRig rig;
        rig.tv.customReply = k.reply;
        SamsungClient::Endpoints endpoints;
        endpoints.renderingPort = k.reachable ? rig.tv.controlPort() : closedPort();
        endpoints.renderingPath = FakeSamsungTv::controlPath();
        SamsungBackend backend(std::make_unique<SamsungClient>(
            SamsungRig::host, SamsungClient::Services{&rig.clock, &rig.defaults, &rig.credentials}, endpoints));
        auto r = rig.run(backend.read());
        ASSERT_TRUE(r->succeeded());
        EXPECT_EQ(*r->value, k.expected);
    }
}

TEST(SamsungBackend, SetWritesOnlyTheVolume)
{
    SamsungBackendRig rig;
    // Controls other than the volume are accepted without effect: success here does not mean that
    // anything was sent.
    for (Control c : {Control::Brightness, Control::Contrast}) {
        auto s = rig.run(rig.backend.set(c, 80));
        EXPECT_TRUE(s->succeeded());
    }
    EXPECT_TRUE(rig.tv.httpRequests.isEmpty());
    EXPECT_EQ(rig.tv.connections, 0);

    // 150 lies above the range and ends as 100 on the screen.
    auto v = rig.run(rig.backend.set(Control::Volume, 150));
    ASSERT_TRUE(v->succeeded()) << v->description().toStdString();
    EXPECT_EQ(rig.tv.volume, 100);

    // A failed write is passed on.
    SamsungClient::Endpoints endpoints;
    endpoints.renderingPort = closedPort();
    SamsungBackend unreachable(std::make_unique<SamsungClient>(
        SamsungRig::host, SamsungClient::Services{&rig.clock, &rig.defaults, &rig.credentials}, endpoints));
    // Unlike a read, which turns an unreachable screen into an empty result, a write reports the
    // connection error.
    auto f = rig.run(unreachable.set(Control::Volume, 10));
    EXPECT_TRUE(f->connectionError()) << f->description().toStdString();
}

TEST(SamsungBackend, SwitchInputPressesTheKey)
{
    SamsungBackendRig rig;
    auto s = rig.run(rig.backend.switchInput("KEY_HDMI2"));
    ASSERT_TRUE(s->succeeded()) << s->description().toStdString();
    // The call's success does not show that the screen has read the frame yet, so its arrival is
    // waited for.
    ASSERT_TRUE(waitUntil([&] { return rig.tv.frames.size() == 1; }));
    EXPECT_EQ(rig.tv.keys(), QStringList{"KEY_HDMI2"});

    SamsungBackendRig refused;
    refused.tv.pairing = FakeSamsungTv::Pairing::Decline;
    auto f = refused.run(refused.backend.switchInput("KEY_HDMI1"));
    EXPECT_EQ(f->webosError(), WebOSError::Kind::PairingRejected);
    EXPECT_TRUE(refused.tv.frames.isEmpty());
}

TEST(SamsungBackend, PairingIsTheClientsConnectAndThereIsNoGreeting)
{
    SamsungBackendRig rig;
    PairableBackend& pairable = rig.backend;
    auto p = rig.run(pairable.pairClient());
    ASSERT_TRUE(p->succeeded()) << p->description().toStdString();
    EXPECT_TRUE(rig.backend.client().isConnected());
    ASSERT_TRUE(rig.stored());
    EXPECT_EQ(rig.stored()->fingerprint, rig.tv.certificate().fingerprint());

    auto g = rig.run(pairable.greet(QStringLiteral("Kovantri connected. Thanks for using it!")));
    EXPECT_TRUE(g->succeeded());
    // Sent nothing: a key press (the only message) would be the sole frame.
    ASSERT_TRUE(rig.run(rig.backend.switchInput("KEY_HDMI3"))->succeeded());
    ASSERT_TRUE(waitUntil([&] { return rig.tv.frames.size() == 1; }));
    EXPECT_EQ(rig.tv.keys(), QStringList{"KEY_HDMI3"});
    // The key press used the channel that pairing had opened.
    EXPECT_EQ(rig.tv.connections, 1);

    SamsungBackendRig refused;
    refused.tv.pairing = FakeSamsungTv::Pairing::Decline;
    auto f = refused.run(static_cast<PairableBackend&>(refused.backend).pairClient());
    EXPECT_EQ(f->webosError(), WebOSError::Kind::PairingRejected);
}
