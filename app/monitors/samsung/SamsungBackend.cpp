/*
 * Maps the general monitor interface onto SamsungClient: volume travels over its SOAP calls, input
 * keys and pairing over its remote-control socket. The client is the only state here, so
 * connecting, call order and timeouts are left to it.
 */
#include "app/monitors/samsung/SamsungBackend.h"

#include "app/core/Log.h"

namespace kov {

namespace {
constexpr qint64 kMax = 100;
}

SamsungBackend::SamsungBackend(const QString& host)
    : m_client(std::make_unique<SamsungClient>(host))
{
}

SamsungBackend::SamsungBackend(std::unique_ptr<SamsungClient> client)
    : m_client(std::move(client))
{
}

SamsungBackend::~SamsungBackend() = default;

QCoro::Task<ControlValues> SamsungBackend::read()
{
    ControlValues result;
    std::optional<qint64> volume;
    try {
        volume = co_await m_client->volume();
    } catch (...) {
        // Unreachable or unreadable: no value this time.
        qCDebug(lcSamsung) << "reading the volume failed:" << describeCurrentException();
    }
    // Empty after a failure or a reply without a readable volume; the control is then left out,
    // not reported as 0.
    if (volume)
        result.insert(Control::Volume, ControlValue{*volume, kMax});
    co_return result;
}

QCoro::Task<> SamsungBackend::set(Control control, qint64 value)
{
    // The client clamps the value to 0...100, so 130 is sent as 100.
    if (control == Control::Volume)
        co_await m_client->setVolume(value);
}

QCoro::Task<QList<InputOption>> SamsungBackend::inputs()
{
    QList<InputOption> options;
    for (const SamsungClient::InputKey& k : SamsungClient::inputKeys())
        options.append(InputOption{k.key, k.label});
    co_return options;
}

QCoro::Task<std::optional<QString>> SamsungBackend::currentInput()
{
    co_return std::nullopt;
}

QCoro::Task<> SamsungBackend::switchInput(QString id)
{
    // The id is a key name as inputs() lists them, such as KEY_HDMI2; sendKey connects first when
    // needed.
    co_await m_client->sendKey(id);
}

QCoro::Task<> SamsungBackend::pairClient()
{
    co_await m_client->connect();
}

QCoro::Task<> SamsungBackend::greet(const QString& text)
{
    Q_UNUSED(text);
    co_return;
}

} // namespace kov
