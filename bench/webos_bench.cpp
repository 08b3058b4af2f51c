// Request round trips to the fake LG monitor over loopback TLS.
#include "app/monitors/webos/WebOSClient.h"
#include "fixtures/FakeWebOSTv.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/sim/MemoryCredentials.h"

#include <QCoreApplication>

#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

using namespace kov;
using kov::test::FakeWebOSTv;

namespace {

struct Bench {
    SystemClock clock;
    MemoryDefaults defaults;
    MemoryCredentials credentials;
    FakeWebOSTv tv;
    Bench() { tv.listen(); }
    std::unique_ptr<WebOSClient> client()
    {
        return std::make_unique<WebOSClient>(QStringLiteral("127.0.0.1"),
                                             WebOSClient::Services{&clock, &defaults, &credentials}, tv.port());
    }
};

// One request on a connection that is already registered.
void BM_RequestAfterRegistration(benchmark::State& state)
{
    Bench b;
    auto client = b.client();
    QCoro::waitFor(client->connect());
    for (auto _ : state) {
        const QJsonObject answer = QCoro::waitFor(client->request(QStringLiteral("audio/getVolume")));
        benchmark::DoNotOptimize(answer);
    }
    client->disconnect();
}
BENCHMARK(BM_RequestAfterRegistration)->Unit(benchmark::kMicrosecond);

// The first request of a new client: TLS handshake, registration with the stored key, request.
void BM_FirstRequestWithTlsAndRegistration(benchmark::State& state)
{
    Bench b;
    QCoro::waitFor(b.client()->connect()); // pairs once; later clients send the stored key
    for (auto _ : state) {
        auto client = b.client();
        const QJsonObject answer = QCoro::waitFor(client->request(QStringLiteral("audio/getVolume")));
        benchmark::DoNotOptimize(answer);
        state.PauseTiming();
        client->disconnect();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstRequestWithTlsAndRegistration)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
