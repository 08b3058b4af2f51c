#pragma once

#include "app/monitors/model/NetworkDevice.h"
#include "app/monitors/StartupServices.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <array>
#include <optional>

namespace kov {

class Clock;

// Finds LG webOS and Samsung screens on the local network with SSDP: multicasts one search
// per maker, listens for the whole time-out, then reads each answering device's description
// document for its friendly name and model. Runs entirely on the main loop without blocking
// it; every search has its own socket and forgets everything when it ends.
class NetworkDiscovery final : public NetworkDiscoveryService {
public:
    struct Target {
        const char* searchTarget;
        ControlKind kind;
        const char* defaultName;
    };
    // Order matters: requests go out in this order, and an answer naming both targets
    // belongs to the first.
    static const std::array<Target, 2> targets;

    struct Options {
        // Where the search requests go; tests point this at a local responder.
        QHostAddress destination{QStringLiteral("239.255.255.250")};
        quint16 port = 1900;
        // Per description document; a slow or large one keeps the default name.
        qint64 descriptionTimeoutMs = 2000;
        qint64 maxDescriptionBytes = 64 * 1024;
        // Devices kept from one search; answers for further devices are dropped.
        int maxDevices = 64;
    };

    // One device's latest answer, before its description is read.
    struct Answer {
        QString host;
        ControlKind kind = ControlKind::Webos;
        QString location;

        QString key() const { return ControlKinds::rawValue(kind) + QLatin1Char('@') + host; }
        bool operator==(const Answer&) const = default;
    };

    explicit NetworkDiscovery(Clock& clock);
    NetworkDiscovery(Clock& clock, Options options);

    QCoro::Task<QList<NetworkDevice>> discover(double timeoutSeconds) override;

    // ---- The steps of a search that need no socket ----

    // The M-SEARCH text sent (twice) for one search target.
    static QByteArray searchRequest(const QString& searchTarget);
    // Reads one datagram from `host`; nullopt when it names neither search target.
    static std::optional<Answer> parseAnswer(const QByteArray& datagram, const QString& host);
    // Keeps the latest answer per device, for at most `maxDevices` devices.
    static void record(QList<Answer>& answers, const Answer& answer, int maxDevices);
    // The description document to read for an answer: only http or https, and only from
    // the address that answered, so no answer can send us anywhere else.
    static std::optional<QUrl> descriptionUrl(const Answer& answer);
    // The content of the first <name>...</name> element, exactly as written.
    static std::optional<QString> tag(const QString& name, const QString& text);
    // Turns the answers into devices, taking names and models from the description
    // documents that were read (by answer key), sorted by host as text.
    static QList<NetworkDevice> devices(const QList<Answer>& answers, const QHash<QString, QByteArray>& descriptions);

private:
    Clock& m_clock;
    Options m_options;
};

} // namespace kov
