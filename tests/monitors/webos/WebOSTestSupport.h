#pragma once

#include "app/core/Async.h"
#include "app/monitors/webos/WebOSClient.h"
#include "app/monitors/net/WebOSError.h"
#include "fixtures/FakeWebOSTv.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/sim/MemoryCredentials.h"

#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace kov::test {

// The outcome of a coroutine started by a test and left running while the test drives
// the fake monitor and the virtual clock.
template <typename T>
struct Outcome {
    bool done = false;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;

    bool failed() const { return done && error; }
    bool succeeded() const { return done && !error; }
    // The WebOSError kind the call failed with, if it failed with one.
    std::optional<WebOSError::Kind> webosError() const
    {
        if (!error)
            return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const WebOSError& e) {
            return e.kind();
        } catch (...) {
        }
        return std::nullopt;
    }
    bool connectionError() const
    {
        if (!error)
            return false;
        try {
            std::rethrow_exception(error);
        } catch (const ConnectionError&) {
            return true;
        } catch (...) {
        }
        return false;
    }
    QString description() const
    {
        if (!error)
            return {};
        try {
            std::rethrow_exception(error);
        } catch (const BackendError& e) {
            return e.localizedDescription();
        } catch (...) {
        }
        return QStringLiteral("<not a BackendError>");
    }
};

template <typename T>
QCoro::Task<> track(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            out->value = true;
        } else {
            out->value = co_await std::move(task);
        }
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
}

template <typename T>
std::shared_ptr<Outcome<T>> start(QCoro::Task<T>&& task)
{
    auto out = std::make_shared<Outcome<T>>();
    spawn(track<T>(std::move(task), out));
    return out;
}

// Runs the event loop until cond holds (the loopback traffic needs real turns of the loop;
// the protocol's time-outs run on the virtual clock and never pass by themselves).
inline bool waitUntil(const std::function<bool()>& cond) { return QTest::qWaitFor(cond, 15000); }

template <typename T>
bool finish(const std::shared_ptr<Outcome<T>>& out)
{
    return waitUntil([&] { return out->done; });
}

// A fake monitor on 127.0.0.1, virtual time, and in-memory defaults and credentials.
struct WebOSRig {
    VirtualClock clock;
    MemoryDefaults defaults;
    MemoryCredentials credentials;
    FakeWebOSTv tv;
    std::unique_ptr<WebOSClient> client;

    WebOSRig()
    {
        EXPECT_TRUE(tv.listen());
        client = makeClient();
    }
    ~WebOSRig()
    {
        if (client)
            client->disconnect();
    }
    std::unique_ptr<WebOSClient> makeClient(const QString& host = QStringLiteral("127.0.0.1"))
    {
        return std::make_unique<WebOSClient>(host, WebOSClient::Services{&clock, &defaults, &credentials}, tv.port());
    }
    std::optional<Credential> stored() const
    {
        return credentials.stored(WebOSClient::credentialKind(), QStringLiteral("127.0.0.1"));
    }
    // Pairs the client once so later steps start registered.
    void pair()
    {
        auto c = start(client->connect());
        ASSERT_TRUE(finish(c));
        ASSERT_TRUE(c->succeeded()) << c->description().toStdString();
    }
    // A round trip on the main connection: everything the client sent before it has been
    // received by the monitor once this returns.
    void roundTrip()
    {
        auto t = start(client->toast(QStringLiteral("sync")));
        ASSERT_TRUE(finish(t));
        ASSERT_TRUE(t->succeeded()) << t->description().toStdString();
    }
};

} // namespace kov::test
