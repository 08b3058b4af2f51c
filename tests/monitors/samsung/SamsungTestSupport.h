/*
 * Provides the rig on which the Samsung tests run a client against a fake screen. The constructor
 * starts the fake and builds a client aimed at its ports; tests then start tasks, wait for them
 * with run() and look at what the fake recorded. Further clients from makeClient share the same
 * clock, defaults and credentials.
 */
#pragma once

#include "monitors/webos/WebOSTestSupport.h"

#include "app/monitors/samsung/SamsungClient.h"
#include "fixtures/FakeSamsungTv.h"

#include <QUrlQuery>

namespace kov::test {

// A fake Samsung screen on 127.0.0.1, virtual time, and in-memory defaults and credentials.
struct SamsungRig {
    // Declared before client, which gets pointers to the first three, so that all of these outlive
    // it.
    VirtualClock clock;
    MemoryDefaults defaults;
    MemoryCredentials credentials;
    FakeSamsungTv tv;
    std::unique_ptr<SamsungClient> client;

    static inline const QString host = QStringLiteral("127.0.0.1");

    SamsungRig()
    {
        // The fake must be listening before makeClient asks it for its ports.
        EXPECT_TRUE(tv.listen());
        client = makeClient();
    }
    std::unique_ptr<SamsungClient> makeClient(const QString& forHost = host)
    {
        SamsungClient::Endpoints endpoints;
        endpoints.remotePort = tv.remotePort();
        endpoints.renderingPort = tv.controlPort();
        endpoints.renderingPath = FakeSamsungTv::controlPath();
        return std::make_unique<SamsungClient>(forHost, SamsungClient::Services{&clock, &defaults, &credentials},
                                               endpoints);
    }
    // Looks under the rig's own host, so a credential kept for another forHost is not found here.
    std::optional<Credential> stored() const { return credentials.stored(SamsungClient::credentialKind(), host); }
    void store(const Credential& c)
    {
        auto w = start(credentials.write(SamsungClient::credentialKind(), host, c));
        EXPECT_TRUE(finish(w));
    }
    // The token in the upgrade address of connection n (counted from 0); empty without one.
    QString tokenSent(int n) const
    {
        return QUrlQuery(tv.addresses.value(n)).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    }
    // Searches both spellings of each address, so a token with escaped characters is found as
    // well.
    bool anyAddressHas(const QString& token) const
    {
        for (const QUrl& u : tv.addresses) {
            if (u.toString(QUrl::FullyEncoded).contains(token) || u.toString(QUrl::FullyDecoded).contains(token))
                return true;
        }
        return false;
    }
    template <typename T>
    std::shared_ptr<Outcome<T>> run(QCoro::Task<T>&& task)
    {
        auto out = start(std::move(task));
        EXPECT_TRUE(finish(out));
        return out;
    }
};

} // namespace kov::test
