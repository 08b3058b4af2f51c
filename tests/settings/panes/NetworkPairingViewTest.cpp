#include "app/settings/panes/NetworkPairingView.h"

#include "app/core/Localization.h"
#include "app/monitors/DisplayManager.h"
#include "app/monitors/discovery/NetworkDiscovery.h"
#include "app/monitors/samsung/SamsungBackend.h"
#include "app/monitors/webos/WebOSBackend.h"
#include "fixtures/FakeSamsungTv.h"
#include "fixtures/FakeWebOSTv.h"
#include "fixtures/SsdpResponder.h"
#include "menu/SimMenuRig.h"
#include "platform/sim/MemoryCredentials.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

using namespace kov;
using namespace kov::test;

namespace {

const QString lgTarget = QStringLiteral("urn:lge-com:service:webos-second-screen:1");
const QString samsungTarget = QStringLiteral("urn:samsung.com:device:RemoteControlReceiver:1");

QByteArray describe(const QString& name, const QString& model)
{
    return "<?xml version=\"1.0\"?><root><device><friendlyName>" + name.toUtf8() + "</friendlyName><modelNumber>"
        + model.toUtf8() + "</modelNumber></device></root>";
}

// The real control methods, pointed at the fake screens' ports (the real ones are fixed).
class PeerFactory final : public BackendFactory {
public:
    PeerFactory(Clock& clock, Defaults& defaults, Credentials& credentials, const FakeWebOSTv& lg,
                const FakeSamsungTv& samsung)
        : m_clock(clock), m_defaults(defaults), m_credentials(credentials), m_lg(lg), m_samsung(samsung)
    {
    }
    MonitorBackendPtr makeDDC(const Monitor&, bool) override { return nullptr; }
    MonitorBackendPtr makeNetwork(const MonitorSettings& s) override
    {
        if (!s.networkHost || !s.networkKind)
            return nullptr;
        if (*s.networkKind == ControlKind::Samsung) {
            SamsungClient::Endpoints endpoints;
            endpoints.remotePort = m_samsung.remotePort();
            endpoints.renderingPort = m_samsung.controlPort();
            endpoints.renderingPath = FakeSamsungTv::controlPath();
            return std::make_shared<SamsungBackend>(std::make_unique<SamsungClient>(
                *s.networkHost, SamsungClient::Services{&m_clock, &m_defaults, &m_credentials}, endpoints));
        }
        return std::make_shared<WebOSBackend>(std::make_unique<WebOSClient>(
            *s.networkHost, WebOSClient::Services{&m_clock, &m_defaults, &m_credentials}, m_lg.port()));
    }
    QCoro::Task<bool> probe(const Monitor&) override { co_return false; }
    QCoro::Task<bool> isNetworkPaired(const MonitorSettings& s) override
    {
        if (!s.networkHost)
            co_return false;
        const QString host = *s.networkHost;
        if (s.networkKind == ControlKind::Samsung)
            co_return co_await SamsungClient::hasToken(host, m_credentials, &m_defaults);
        co_return co_await WebOSClient::hasClientKey(host, m_credentials, &m_defaults);
    }

private:
    Clock& m_clock;
    Defaults& m_defaults;
    Credentials& m_credentials;
    const FakeWebOSTv& m_lg;
    const FakeSamsungTv& m_samsung;
};

// An LG screen on 127.0.0.1 and a Samsung screen on 127.0.0.2, both answering the real
// search from a local responder, and two monitors (an LG and a Samsung panel) whose
// network control reaches them.
struct PeersRig {
    VirtualClock netClock;
    MemoryCredentials credentials;
    FakeWebOSTv lg;
    FakeSamsungTv samsung;
    SsdpResponder responder;
    DescriptionServer lgDescription{QHostAddress(QStringLiteral("127.0.0.1"))};
    DescriptionServer samsungDescription{QHostAddress(QStringLiteral("127.0.0.2"))};
    std::shared_ptr<NetworkDiscovery> discovery;
    std::unique_ptr<SimMenuRig> sim;
    std::shared_ptr<PeerFactory> factory;
    MonitorControllerPtr lgPanel;
    MonitorControllerPtr samsungPanel;

    explicit PeersRig(bool screensAnswer = true)
    {
        EXPECT_TRUE(lg.listen());
        EXPECT_TRUE(samsung.listen(0, 0, QHostAddress(QStringLiteral("127.0.0.2"))));
        if (screensAnswer) {
            lgDescription.serve(QStringLiteral("/lg.xml"), describe(QStringLiteral("[LG] webOS TV"), QStringLiteral("OLED48C1")));
            samsungDescription.serve(QStringLiteral("/ss.xml"),
                                     describe(QStringLiteral("[TV] Samsung Q80"), QStringLiteral("QE55Q80")));
            responder.addDevice(lgTarget, SsdpResponder::answer(lgTarget, lgDescription.url(QStringLiteral("/lg.xml"))));
            responder.addDevice(samsungTarget,
                                SsdpResponder::answer(samsungTarget, samsungDescription.url(QStringLiteral("/ss.xml"))),
                                QHostAddress(QStringLiteral("127.0.0.2")));
        }
        NetworkDiscovery::Options options;
        options.destination = responder.address();
        options.port = responder.port();
        discovery = std::make_shared<NetworkDiscovery>(netClock, options);
        sim = std::make_unique<SimMenuRig>(0, discovery);
        factory = std::make_shared<PeerFactory>(netClock, sim->defaults, credentials, lg, samsung);
        lgPanel = panel(1, QStringLiteral("LG ULTRAFINE"), 7789);
        samsungPanel = panel(2, QStringLiteral("Odyssey G7"), 19501);
        sim->manager->setControllers({lgPanel, samsungPanel});
    }

    MonitorControllerPtr panel(quint32 id, const QString& name, quint32 vendor)
    {
        Monitor m;
        m.displayID = id;
        m.name = name;
        m.vendorID = vendor;
        m.productID = 0x1234;
        m.serial = id;
        m.key = monitorKey(m.vendorID, m.productID, m.serial);
        return std::make_shared<MonitorController>(m, sim->store, factory);
    }

    // Runs the search: real datagrams and description fetches, the listening time in
    // virtual time.
    bool search(NetworkPairingView& view, int answers)
    {
        if (!clickButton(view, "searchNetwork"))
            return false;
        auto* b = shownButton(view, "searchNetwork");
        EXPECT_TRUE(b && !b->isEnabled() && b->text() == L10n::text("Searching…"));
        if (!QTest::qWaitFor([&] { return responder.answersSent() >= answers; }, 10000))
            return false;
        return QTest::qWaitFor([&] {
            netClock.advance(250);
            return !sim->manager->discovering();
        }, 10000);
    }

    static QPushButton* shownButton(QWidget& view, const char* name)
    {
        for (auto* b : view.findChildren<QPushButton*>(QLatin1String(name))) {
            if (b->isVisibleTo(&view))
                return b;
        }
        return nullptr;
    }
    static bool clickButton(QWidget& view, const char* name)
    {
        QPushButton* b = shownButton(view, name);
        if (!b || !b->isEnabled())
            return false;
        b->click();
        return true;
    }
};

// The texts of the shown labels of that name.
QStringList shownTexts(QWidget& view, const char* name)
{
    QStringList out;
    for (auto* l : view.findChildren<QLabel*>(QLatin1String(name))) {
        if (l->isVisibleTo(&view))
            out << l->text();
    }
    return out;
}

bool waitForPairing(NetworkPairingView& view)
{
    return QTest::qWaitFor([&] { return view.pairingsRunning() == 0; }, 15000);
}

void shootView(QWidget& view, const QString& name)
{
    view.resize(560, view.sizeHint().height());
    settle(view);
    view.resize(560, view.sizeHint().height());
    EXPECT_TRUE(view.grab().save(screenshotDir() + QStringLiteral("/pairing-%1.png").arg(name)));
}

} // namespace

// The real search finds both screens; each monitor is offered the screen of its maker, the
// other one is listed; pairing through the view stores the screen's key or token, and the
// card turns to "Paired". A screen owned by the other monitor is listed with its owner.
TEST(NetworkPairingViewPeers, FoundAssignedAndPaired)
{
    PeersRig rig;
    NetworkPairingView lgView(rig.lgPanel, *rig.sim->manager);
    lgView.show();
    EXPECT_EQ(shownTexts(lgView, "notSet"), QStringList{L10n::text("not set")});
    ASSERT_TRUE(rig.search(lgView, 2));
    ASSERT_EQ(rig.sim->manager->networkDevices().size(), 2);

    // The LG screen is suggested; the Samsung one is among the others.
    EXPECT_EQ(shownTexts(lgView, "suggestedName"), QStringList{"[LG] webOS TV OLED48C1 · 127.0.0.1"});
    EXPECT_EQ(shownTexts(lgView, "deviceName"), QStringList{"[TV] Samsung Q80 QE55Q80 · 127.0.0.2"});
    shootView(lgView, "suggested");

    ASSERT_TRUE(PeersRig::clickButton(lgView, "pairSuggested"));
    // Assigned at once, before the screen answers.
    EXPECT_EQ(rig.lgPanel->settings().networkHost, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(rig.lgPanel->settings().networkKind, ControlKind::Webos);
    EXPECT_EQ(shownTexts(lgView, "assignedName"), QStringList{"LG webOS · 127.0.0.1"});
    ASSERT_TRUE(waitForPairing(lgView));
    ASSERT_TRUE(QTest::qWaitFor([&] { return lgView.paired(); }, 5000));
    EXPECT_TRUE(rig.credentials.stored(WebOSClient::credentialKind(), "127.0.0.1"));
    EXPECT_EQ(shownTexts(lgView, "assignedState"), QStringList{L10n::text("Paired")});
    EXPECT_TRUE(PeersRig::shownButton(lgView, "pairAgain"));
    shootView(lgView, "paired");

    // The Samsung panel: its screen suggested, the LG screen shown as the LG panel's.
    NetworkPairingView samsungView(rig.samsungPanel, *rig.sim->manager);
    samsungView.show();
    EXPECT_EQ(shownTexts(samsungView, "suggestedName"), QStringList{"[TV] Samsung Q80 QE55Q80 · 127.0.0.2"});
    EXPECT_EQ(shownTexts(samsungView, "deviceOwner"), QStringList{"→ LG ULTRAFINE"});
    EXPECT_FALSE(PeersRig::shownButton(samsungView, "assign"));
    ASSERT_TRUE(PeersRig::clickButton(samsungView, "pairSuggested"));
    ASSERT_TRUE(waitForPairing(samsungView));
    ASSERT_TRUE(QTest::qWaitFor([&] { return samsungView.paired(); }, 5000));
    EXPECT_TRUE(rig.credentials.stored(SamsungClient::credentialKind(), "127.0.0.2"));
    EXPECT_EQ(shownTexts(samsungView, "assignedName"), QStringList{"Samsung · 127.0.0.2"});

    // Removing keeps the credentials: assigning again shows "Paired" at once.
    ASSERT_TRUE(PeersRig::clickButton(lgView, "removeNetwork"));
    EXPECT_FALSE(rig.lgPanel->settings().networkHost);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lgView.paired(); }, 5000));
    ASSERT_TRUE(PeersRig::clickButton(lgView, "pairSuggested"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return lgView.paired(); }, 5000));
    ASSERT_TRUE(waitForPairing(lgView));
}

// A screen that declines: the assignment stays, the card stays orange with "Pair", and the
// view says why, in the user's language.
TEST(NetworkPairingViewPeers, DeclinedPairing)
{
    PeersRig rig;
    rig.lg.pairing = FakeWebOSTv::Pairing::Decline;
    NetworkPairingView view(rig.lgPanel, *rig.sim->manager);
    view.show();
    ASSERT_TRUE(rig.search(view, 2));
    ASSERT_TRUE(PeersRig::clickButton(view, "pairSuggested"));
    // While the screen is asked, the view shows it.
    EXPECT_EQ(shownTexts(view, "pairingStatus"), QStringList{L10n::text("Pairing… accept the request on the monitor.")});
    ASSERT_TRUE(waitForPairing(view));
    EXPECT_EQ(rig.lgPanel->settings().networkHost, QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(view.paired());
    EXPECT_EQ(shownTexts(view, "assignedState"), QStringList{L10n::text("Not paired yet")});
    EXPECT_TRUE(PeersRig::shownButton(view, "pair"));
    const QStringList status = shownTexts(view, "pairingStatus");
    ASSERT_EQ(status.size(), 1);
    EXPECT_TRUE(status.first().startsWith(L10n::text("Pairing failed: %@").section("%@", 0, 0))) << status.first().toStdString();
    EXPECT_FALSE(rig.credentials.stored(WebOSClient::credentialKind(), "127.0.0.1"));
    shootView(view, "declined");
}

// A search that finds nothing: "not set", no list, and the button back to "Search network".
TEST(NetworkPairingViewPeers, SearchFindsNothing)
{
    PeersRig rig(false);
    NetworkPairingView view(rig.lgPanel, *rig.sim->manager);
    view.show();
    ASSERT_TRUE(rig.search(view, 0));
    EXPECT_TRUE(rig.sim->manager->networkDevices().isEmpty());
    EXPECT_EQ(shownTexts(view, "notSet"), QStringList{L10n::text("not set")});
    EXPECT_TRUE(shownTexts(view, "foundCaption").isEmpty());
    auto* search = PeersRig::shownButton(view, "searchNetwork");
    ASSERT_TRUE(search);
    EXPECT_TRUE(search->isEnabled());
    EXPECT_EQ(search->text(), L10n::text("Search network"));
}

// A screen entered by its address: only an IP literal or a DNS name is taken (the command
// line's rule); a taken one is assigned and paired like a found one.
TEST(NetworkPairingViewPeers, TypedAddressIsCheckedThenPaired)
{
    PeersRig rig(false);
    NetworkPairingView view(rig.lgPanel, *rig.sim->manager);
    view.show();
    auto* host = view.findChild<QLineEdit*>("typedHost");
    ASSERT_TRUE(host);
    for (const char* refused : {"10.0.0.5:3001", "http://10.0.0.5/", "tv local", "a/b", "-x"}) {
        SCOPED_TRACE(refused);
        host->setText(QString::fromUtf8(refused));
        ASSERT_TRUE(PeersRig::clickButton(view, "assignTyped"));
        EXPECT_FALSE(rig.lgPanel->settings().networkHost);
        EXPECT_EQ(shownTexts(view, "typedRefused"), QStringList{L10n::text("Not an IP address or host name.")});
    }
    host->setText(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(PeersRig::clickButton(view, "assignTyped"));
    EXPECT_TRUE(shownTexts(view, "typedRefused").isEmpty());
    EXPECT_EQ(rig.lgPanel->settings().networkHost, QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(waitForPairing(view));
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.paired(); }, 5000));
}
