/*
 * Translates the backend interface into requests of one WebOSClient and its answers back into
 * control values and input options. Reading is forgiving: a failed request is logged and leaves
 * its value out, so one silent control does not hide the others. Setting, switching, pairing and
 * greeting let the client's exceptions through to the caller. The list of inputs is kept between
 * calls, because currentInput() needs it to turn the application in front into an input id.
 */
#include "app/monitors/webos/WebOSBackend.h"

#include "app/core/Log.h"

namespace kov {

namespace {
// Reported as the maximum of all three controls; set() passes its value on without comparing it to
// this.
constexpr qint64 kMax = 100;
}

WebOSBackend::WebOSBackend(const QString& host)
    : m_client(std::make_unique<WebOSClient>(host))
{
}

WebOSBackend::WebOSBackend(std::unique_ptr<WebOSClient> client)
    : m_client(std::move(client))
{
}

WebOSBackend::~WebOSBackend() = default;

QCoro::Task<ControlValues> WebOSBackend::read()
{
    ControlValues result;
    // One after the other, picture first; a control whose request fails is left out.
    std::optional<QMap<QString, qint64>> picture;
    QStringList keys;
    keys << QStringLiteral("backlight") << QStringLiteral("contrast");
    try {
        picture = co_await m_client->pictureSettings(keys);
    } catch (...) {
        qCDebug(lcWebos) << "reading the picture settings failed:" << describeCurrentException();
    }
    // The optional tells a failed request from an answer that lacks a key: a monitor reporting
    // just the contrast still gets its contrast into the result.
    if (picture) {
        if (auto it = picture->constFind(QStringLiteral("backlight")); it != picture->cend())
            result.insert(Control::Brightness, ControlValue{*it, kMax});
        if (auto it = picture->constFind(QStringLiteral("contrast")); it != picture->cend())
            result.insert(Control::Contrast, ControlValue{*it, kMax});
    }
    std::optional<qint64> volume;
    try {
        volume = co_await m_client->volume();
    } catch (...) {
        qCDebug(lcWebos) << "reading the volume failed:" << describeCurrentException();
    }
    if (volume)
        result.insert(Control::Volume, ControlValue{*volume, kMax});
    co_return result;
}

QCoro::Task<> WebOSBackend::set(Control control, qint64 value)
{
    // A control outside these three sends nothing and returns normally.
    switch (control) {
    case Control::Brightness:
        co_await m_client->setPicture(QStringLiteral("backlight"), value);
        break;
    case Control::Contrast:
        co_await m_client->setPicture(QStringLiteral("contrast"), value);
        break;
    case Control::Volume:
        co_await m_client->setVolume(value);
        break;
    }
}

QString WebOSBackend::displayName(const WebOSInput& input)
{
    QString name = input.id;
    name.replace(QLatin1Char('_'), QLatin1Char(' '));
    // The comparison is exact, so the label "pc" still gives "HDMI 1 (pc)".
    if (!input.label.isEmpty() && input.label != QLatin1String("PC"))
        name += QStringLiteral(" (") + input.label + QLatin1Char(')');
    return name;
}

QCoro::Task<QList<InputOption>> WebOSBackend::inputs()
{
    try {
        // The assignment happens after the answer has arrived, so an exception leaves the cached
        // list untouched.
        m_cachedInputs = co_await m_client->inputs();
    } catch (...) {
        // The last list read stays in use.
        qCDebug(lcWebos) << "reading the inputs failed:" << describeCurrentException();
    }
    QList<InputOption> options;
    for (const WebOSInput& input : m_cachedInputs)
        options.append(InputOption{input.id, displayName(input)});
    co_return options;
}

QCoro::Task<std::optional<QString>> WebOSBackend::currentInput()
{
    std::optional<QString> app;
    try {
        app = co_await m_client->foregroundAppId();
    } catch (...) {
        qCDebug(lcWebos) << "reading the foreground app failed:" << describeCurrentException();
    }
    if (!app)
        co_return std::nullopt;
    // Fills the cache when nothing has been read yet. inputs() swallows its own failure, so the
    // list may still be empty here and the application's id is then returned.
    if (m_cachedInputs.isEmpty())
        co_await inputs();
    for (const WebOSInput& input : m_cachedInputs) {
        if (input.appId == *app)
            co_return input.id;
    }
    // An ordinary application is in front: its id, which names no input.
    co_return app;
}

QCoro::Task<> WebOSBackend::switchInput(QString id)
{
    co_await m_client->switchInput(id);
}

QCoro::Task<> WebOSBackend::pairClient()
{
    // Returns once the client is registered; a refusal or time-out is thrown to the caller.
    co_await client().connect();
}

QCoro::Task<> WebOSBackend::greet(const QString& text)
{
    co_await client().toast(text);
}

} // namespace kov
