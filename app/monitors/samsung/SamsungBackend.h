#pragma once

#include "app/monitors/model/BackendFactory.h"
#include "app/monitors/model/MonitorBackend.h"
#include "app/monitors/samsung/SamsungClient.h"

#include <memory>

namespace kov {

// The "samsung" control method: the volume of a Samsung Tizen screen (RenderingControl) and
// input switching by remote keys, through its own client. Brightness and contrast cannot
// be reached this way: setting them does nothing and reading leaves them out.
class SamsungBackend final : public MonitorBackend, public PairableBackend {
public:
    // A client for host with the platform's services.
    explicit SamsungBackend(const QString& host);
    explicit SamsungBackend(std::unique_ptr<SamsungClient> client);
    ~SamsungBackend() override;

    ControlKind kind() const override { return ControlKind::Samsung; }
    QCoro::Task<ControlValues> read() override;
    QCoro::Task<> set(Control control, qint64 value) override;
    QCoro::Task<QList<InputOption>> inputs() override;
    // The screen does not tell which input it shows: always none.
    QCoro::Task<std::optional<QString>> currentInput() override;
    QCoro::Task<> switchInput(QString id) override;
    // Pairing is the client's connect (the screen prompts); there is no greeting to show.
    QCoro::Task<> pairClient() override;
    QCoro::Task<> greet(const QString& text) override;
    bool remembersPairing() const override { return m_client->remembersPairing(); }

    SamsungClient& client() { return *m_client; }

private:
    std::unique_ptr<SamsungClient> m_client;
};

} // namespace kov
