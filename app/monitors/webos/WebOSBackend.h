#pragma once

#include "app/monitors/model/BackendFactory.h"
#include "app/monitors/model/MonitorBackend.h"
#include "app/monitors/webos/WebOSClient.h"

#include <memory>

namespace kov {

// The "webos" control method: brightness (the picture's backlight), contrast and volume of
// an LG webOS monitor, its external inputs and input switching, through its own client.
class WebOSBackend final : public MonitorBackend, public PairableBackend {
public:
    // A client for host with the platform's services.
    explicit WebOSBackend(const QString& host);
    explicit WebOSBackend(std::unique_ptr<WebOSClient> client);
    ~WebOSBackend() override;

    ControlKind kind() const override { return ControlKind::Webos; }
    QCoro::Task<ControlValues> read() override;
    QCoro::Task<> set(Control control, qint64 value) override;
    QCoro::Task<QList<InputOption>> inputs() override;
    QCoro::Task<std::optional<QString>> currentInput() override;
    QCoro::Task<> switchInput(QString id) override;
    // Pairing goes through the client's connect; the greeting is a toast on the screen.
    QCoro::Task<> pairClient() override;
    QCoro::Task<> greet(const QString& text) override;
    bool remembersPairing() const override { return m_client->remembersPairing(); }

    WebOSClient& client() { return *m_client; }
    const QList<WebOSInput>& cachedInputs() const { return m_cachedInputs; }

    // "HDMI_1" labelled "PC" is shown as "HDMI 1"; labelled "X" as "HDMI 1 (X)".
    static QString displayName(const WebOSInput& input);

private:
    std::unique_ptr<WebOSClient> m_client;
    QList<WebOSInput> m_cachedInputs;
};

} // namespace kov
