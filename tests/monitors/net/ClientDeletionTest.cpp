// Dropping a network client at the moment a call on it ends, which is inside a signal of
// its socket (or of an HTTP reply): a monitor leaving the display list while its refresh
// runs, or while a refused or timed-out pairing is being answered. Meant for the asan
// build, where touching the deleted socket is reported.

#include "monitors/samsung/SamsungTestSupport.h"

#include "app/monitors/samsung/SamsungBackend.h"
#include "app/monitors/webos/WebOSBackend.h"

#include <QCoreApplication>

using namespace kov;
using namespace kov::test;

namespace {

// Awaits the call, then drops what owns the client, right where the call was resumed.
template <typename Owner, typename T>
QCoro::Task<> dropWhenDone(QCoro::Task<T> call, std::unique_ptr<Owner>* owner, std::shared_ptr<bool> done)
{
    try {
        co_await std::move(call);
    } catch (...) {
    }
    owner->reset();
    *done = true;
}

template <typename Owner, typename T>
std::shared_ptr<bool> dropAfter(QCoro::Task<T>&& call, std::unique_ptr<Owner>& owner)
{
    auto done = std::make_shared<bool>(false);
    spawn(dropWhenDone<Owner, T>(std::move(call), &owner, done));
    return done;
}

// Lets the sockets that were let go close and be deleted.
void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace

TEST(ClientDeletion, WebOSClientDroppedWhileItsSocketDeliversTheOutcome)
{
    enum class Moment { Answer, DeclinedPairing, ConnectionCut, BackendRefresh };
    const struct {
        const char* name;
        Moment moment;
    } cases[] = {
        {"answer", Moment::Answer},
        {"declinedPairing", Moment::DeclinedPairing},
        {"connectionCut", Moment::ConnectionCut},
        {"backendRefresh", Moment::BackendRefresh},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        WebOSRig rig;
        std::shared_ptr<bool> done;
        std::unique_ptr<WebOSBackend> backend;
        switch (k.moment) {
        case Moment::Answer:
            rig.pair();
            done = dropAfter(rig.client->toast(QStringLiteral("hi")), rig.client);
            break;
        case Moment::DeclinedPairing:
            rig.tv.pairing = FakeWebOSTv::Pairing::Decline;
            done = dropAfter(rig.client->connect(), rig.client);
            break;
        case Moment::ConnectionCut:
            rig.pair();
            rig.tv.on(QStringLiteral("audio/getVolume"), [](const QJsonObject&) { return FakeWebOSTv::Reply::silence(); });
            done = dropAfter(rig.client->volume(), rig.client);
            ASSERT_TRUE(waitUntil([&] { return !rig.tv.requests(QStringLiteral("audio/getVolume")).isEmpty(); }));
            rig.tv.dropConnections();
            break;
        case Moment::BackendRefresh:
            // The last answer of a read ends it; the monitor has left the list meanwhile, so
            // the read held the backend's last reference.
            backend = std::make_unique<WebOSBackend>(std::move(rig.client));
            done = dropAfter(backend->read(), backend);
            break;
        }
        ASSERT_TRUE(waitUntil([&] { return *done; }));
        EXPECT_FALSE(rig.client);
        EXPECT_FALSE(backend);
        settle();
    }
}

TEST(ClientDeletion, SamsungClientDroppedWhilePairingOrVolumeIsAnswered)
{
    enum class Moment { Declined, TimedOutOnScreen, Deadline, RefusedUpgrade, VolumeAnswer, BackendPairing };
    const struct {
        const char* name;
        Moment moment;
    } cases[] = {
        {"declined", Moment::Declined},
        {"timedOutOnScreen", Moment::TimedOutOnScreen},
        {"deadline", Moment::Deadline},
        {"refusedUpgrade", Moment::RefusedUpgrade},
        {"volumeAnswer", Moment::VolumeAnswer},
        {"backendPairing", Moment::BackendPairing},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        SamsungRig rig;
        std::shared_ptr<bool> done;
        std::unique_ptr<SamsungBackend> backend;
        switch (k.moment) {
        case Moment::Declined:
            rig.tv.pairing = FakeSamsungTv::Pairing::Decline;
            done = dropAfter(rig.client->connect(), rig.client);
            break;
        case Moment::TimedOutOnScreen:
            rig.tv.pairing = FakeSamsungTv::Pairing::TimeOut;
            done = dropAfter(rig.client->connect(), rig.client);
            break;
        case Moment::Deadline: {
            rig.tv.pairing = FakeSamsungTv::Pairing::Silent;
            SamsungClient* client = rig.client.get();
            done = dropAfter(rig.client->connect(), rig.client);
            ASSERT_TRUE(waitUntil([&] { return client->isOpen(); }));
            rig.clock.advance(SamsungClient::connectTimeoutMs);
            break;
        }
        case Moment::RefusedUpgrade:
            rig.tv.refuseUpgrade = true;
            done = dropAfter(rig.client->connect(), rig.client);
            break;
        case Moment::VolumeAnswer:
            done = dropAfter(rig.client->volume(), rig.client);
            break;
        case Moment::BackendPairing:
            rig.tv.pairing = FakeSamsungTv::Pairing::Decline;
            backend = std::make_unique<SamsungBackend>(std::move(rig.client));
            done = dropAfter(backend->pairClient(), backend);
            break;
        }
        ASSERT_TRUE(waitUntil([&] { return *done; }));
        EXPECT_FALSE(rig.client);
        EXPECT_FALSE(backend);
        settle();
    }
}
