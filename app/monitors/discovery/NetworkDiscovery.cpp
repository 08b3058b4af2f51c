#include "app/monitors/discovery/NetworkDiscovery.h"

#include "app/core/Log.h"
#include "platform/Clock.h"

#include <QNetworkAccessManager>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUdpSocket>

#include <QCoro/QCoroNetworkReply>

#include <algorithm>
#include <cmath>
#include <memory>

namespace kov {

const std::array<NetworkDiscovery::Target, 2> NetworkDiscovery::targets{{
    {"urn:lge-com:service:webos-second-screen:1", ControlKind::Webos, "LG webOS"},
    {"urn:samsung.com:device:RemoteControlReceiver:1", ControlKind::Samsung, "Samsung"},
}};

namespace {

// SSDP answers are at most one Ethernet frame in practice; anything longer is cut here.
constexpr qint64 datagramBufferBytes = 4096;

const NetworkDiscovery::Target& targetFor(ControlKind kind)
{
    for (const auto& t : NetworkDiscovery::targets) {
        if (t.kind == kind)
            return t;
    }
    return NetworkDiscovery::targets.front();
}

QString trimSpacesAndTabs(const QString& text)
{
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// Dotted decimal, also for an IPv4 address seen through a dual-stack socket.
QString dottedHost(const QHostAddress& address)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4).toString() : QString();
}

struct LaterDeleter {
    void operator()(QObject* object) const
    {
        // The last signal of a reply may resume the search, which then ends; deleting the
        // manager (and its replies) right there would pull the sender from under Qt.
        if (object)
            object->deleteLater();
    }
};

void receivePending(QUdpSocket& socket, QList<NetworkDiscovery::Answer>& answers, int maxDevices)
{
    while (socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket.receiveDatagram(datagramBufferBytes);
        if (datagram.data().isEmpty())
            continue;
        const QString host = dottedHost(datagram.senderAddress());
        if (host.isEmpty())
            continue;
        if (auto answer = NetworkDiscovery::parseAnswer(datagram.data(), host))
            NetworkDiscovery::record(answers, *answer, maxDevices);
    }
}

// One description document, or nothing when the transfer fails, takes longer than
// `timeoutMs` or grows past `maxBytes`.
QCoro::Task<std::optional<QByteArray>> fetchDescription(QNetworkAccessManager* manager, QUrl url, Clock& clock,
                                                        qint64 timeoutMs, qint64 maxBytes)
{
    QNetworkRequest request(url);
    // A redirect could point anywhere; the document must come from the device itself.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QPointer<QNetworkReply> reply = manager->get(request);
    reply->setReadBufferSize(maxBytes + 1);

    auto body = std::make_shared<QByteArray>();
    auto gaveUp = std::make_shared<bool>(false);
    auto giveUp = [reply, gaveUp] {
        if (*gaveUp)
            return;
        *gaveUp = true;
        // Queued, so the search never resumes inside the caller of this callback.
        if (reply)
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    auto take = [reply, body, gaveUp, giveUp, maxBytes] {
        if (!reply || *gaveUp)
            return;
        body->append(reply->readAll());
        if (body->size() > maxBytes)
            giveUp();
    };
    QObject::connect(reply, &QIODevice::readyRead, reply, take);
    const TimerHandle timer = clock.singleShot(timeoutMs, giveUp);

    co_await reply.data();

    if (!reply || *gaveUp) {
        qCDebug(lcSsdp) << url.host() << "description: no answer in time, or too large";
        co_return std::nullopt;
    }
    take();
    if (*gaveUp || reply->error() != QNetworkReply::NoError) {
        qCDebug(lcSsdp) << url.host() << "description failed:" << (*gaveUp ? QStringLiteral("too large") : reply->errorString());
        co_return std::nullopt;
    }
    co_return QByteArray(*body);
}

} // namespace

NetworkDiscovery::NetworkDiscovery(Clock& clock)
    : NetworkDiscovery(clock, Options{})
{
}

NetworkDiscovery::NetworkDiscovery(Clock& clock, Options options)
    : m_clock(clock)
    , m_options(std::move(options))
{
}

QByteArray NetworkDiscovery::searchRequest(const QString& searchTarget)
{
    QByteArray text;
    text += "M-SEARCH * HTTP/1.1\r\n";
    text += "HOST: 239.255.255.250:1900\r\n";
    text += "MAN: \"ssdp:discover\"\r\n";
    text += "MX: 2\r\n";
    text += "ST: " + searchTarget.toUtf8() + "\r\n";
    text += "\r\n";
    return text;
}

std::optional<NetworkDiscovery::Answer> NetworkDiscovery::parseAnswer(const QByteArray& datagram, const QString& host)
{
    const QString text = QString::fromUtf8(datagram);
    std::optional<ControlKind> kind;
    for (const auto& t : targets) {
        if (text.contains(QLatin1String(t.searchTarget), Qt::CaseSensitive)) {
            kind = t.kind;
            break;
        }
    }
    if (!kind)
        return std::nullopt;

    Answer answer;
    answer.host = host;
    answer.kind = *kind;
    const QStringList lines = text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        if (line.toLower().startsWith(QLatin1String("location:"))) {
            answer.location = trimSpacesAndTabs(line.mid(9));
            break;
        }
    }
    return answer;
}

void NetworkDiscovery::record(QList<Answer>& answers, const Answer& answer, int maxDevices)
{
    const QString key = answer.key();
    for (Answer& known : answers) {
        if (known.key() == key) {
            known = answer;
            return;
        }
    }
    if (answers.size() < maxDevices)
        answers.append(answer);
}

std::optional<QUrl> NetworkDiscovery::descriptionUrl(const Answer& answer)
{
    if (answer.location.isEmpty())
        return std::nullopt;
    const QUrl url(answer.location, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    // Answers are unauthenticated; whoever sends one may only make us read from itself.
    if (url.host() != answer.host || !url.userInfo().isEmpty())
        return std::nullopt;
    return url;
}

std::optional<QString> NetworkDiscovery::tag(const QString& name, const QString& text)
{
    const QString open = QLatin1Char('<') + name + QLatin1Char('>');
    const QString close = QStringLiteral("</") + name + QLatin1Char('>');
    const qsizetype start = text.indexOf(open);
    if (start < 0)
        return std::nullopt;
    const qsizetype contentStart = start + open.size();
    const qsizetype end = text.indexOf(close, contentStart);
    if (end < 0)
        return std::nullopt;
    return text.mid(contentStart, end - contentStart);
}

QList<NetworkDevice> NetworkDiscovery::devices(const QList<Answer>& answers,
                                               const QHash<QString, QByteArray>& descriptions)
{
    QList<NetworkDevice> list;
    list.reserve(answers.size());
    for (const Answer& answer : answers) {
        NetworkDevice device;
        device.host = answer.host;
        device.kind = answer.kind;
        device.name = QString::fromUtf8(targetFor(answer.kind).defaultName);
        const auto found = descriptions.constFind(answer.key());
        if (found != descriptions.constEnd()) {
            const QString text = QString::fromUtf8(*found);
            if (auto name = tag(QStringLiteral("friendlyName"), text))
                device.name = *name;
            if (auto number = tag(QStringLiteral("modelNumber"), text))
                device.model = *number;
            else if (auto modelName = tag(QStringLiteral("modelName"), text))
                device.model = *modelName;
        }
        list.append(device);
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const NetworkDevice& a, const NetworkDevice& b) { return a.host < b.host; });
    return list;
}

QCoro::Task<QList<NetworkDevice>> NetworkDiscovery::discover(double timeoutSeconds)
{
    // Copied before the first suspension: the search may outlive this object.
    Clock& clock = m_clock;
    const Options options = m_options;
    const qint64 timeoutMs =
        std::isfinite(timeoutSeconds) && timeoutSeconds > 0 ? std::llround(std::min(timeoutSeconds, 3600.0) * 1000) : 0;

    QList<Answer> answers;
    {
        QUdpSocket socket;
        // Any local address, a port of the system's choosing.
        if (!socket.bind(QHostAddress::AnyIPv4, 0)) {
            qCDebug(lcSsdp) << "cannot open a UDP socket:" << socket.errorString();
            co_return QList<NetworkDevice>{};
        }
        QObject::connect(&socket, &QUdpSocket::readyRead, &socket,
                         [&socket, &answers, max = options.maxDevices] { receivePending(socket, answers, max); });

        // Each request twice: UDP may drop one.
        for (const auto& t : targets) {
            const QByteArray request = searchRequest(QLatin1String(t.searchTarget));
            socket.writeDatagram(request, options.destination, options.port);
            socket.writeDatagram(request, options.destination, options.port);
        }

        // Devices answer at random within MX seconds; there is no way to know the last one came.
        co_await clock.sleep(timeoutMs);
        // Answers already queued arrived in time.
        receivePending(socket, answers, options.maxDevices);
    }

    // The documents are read side by side, so the search ends within one description
    // time-out after listening, however many devices answered.
    std::unique_ptr<QNetworkAccessManager, LaterDeleter> manager;
    std::vector<std::pair<QString, QCoro::Task<std::optional<QByteArray>>>> pending;
    for (const Answer& answer : answers) {
        const auto url = descriptionUrl(answer);
        if (!url) {
            qCDebug(lcSsdp) << answer.host << "answer without a usable LOCATION on its own address:" << answer.location;
            continue;
        }
        if (!manager) {
            manager.reset(new QNetworkAccessManager);
            // Straight to the device: a proxy could not reach it and must not see the request.
            manager->setProxy(QNetworkProxy::NoProxy);
        }
        pending.emplace_back(answer.key(), fetchDescription(manager.get(), *url, clock,
                                                            options.descriptionTimeoutMs,
                                                            options.maxDescriptionBytes));
    }
    QHash<QString, QByteArray> descriptions;
    for (auto& [key, task] : pending) {
        if (auto body = co_await task)
            descriptions.insert(key, *body);
    }
    co_return devices(answers, descriptions);
}

} // namespace kov
