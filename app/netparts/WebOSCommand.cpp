// The "--webos-…" options of the command-line mode: they talk to an LG monitor, so they
// live with the other network parts.
#include "app/diagnostics/DumpCommand.h"
#include "app/monitors/webos/WebOSClient.h"
#include "platform/Platform.h"

#include <QTextStream>

#include <memory>
#include <type_traits>

namespace kov::DumpCommand {

namespace {

// Waits for call and prints its reply ("ok" for a call that answers nothing), or the error
// line; the exit status.
template <typename T>
QCoro::Task<int> printOutcome(QCoro::Task<T> call, QTextStream& out)
{
    QString line = QStringLiteral("ok");
    std::exception_ptr error;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await call;
        } else {
            const T reply = co_await call;
            line = replyText(reply);
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error)
        co_return errorLine(out, error);
    out << line << "\n";
    co_return 0;
}

} // namespace

QCoro::Task<int> webosSet(WebOSClient& client, QStringList operands, QTextStream& out)
{
    QCoro::Task<> call = client.setPicture(operands.value(0), settingValue(operands.value(1)));
    co_return co_await printOutcome(std::move(call), out);
}

QCoro::Task<int> webosButton(WebOSClient& client, QStringList operands, QTextStream& out)
{
    QCoro::Task<> call = client.sendButton(operands.value(0));
    co_return co_await printOutcome(std::move(call), out);
}

QCoro::Task<int> webosRaw(WebOSClient& client, QStringList operands, QTextStream& out)
{
    const std::optional<QJsonObject> payload = operands.size() > 1 ? rawPayload(operands.at(1)) : std::nullopt;
    QCoro::Task<QJsonObject> call = client.request(operands.value(0), 10000, payload);
    co_return co_await printOutcome(std::move(call), out);
}

QCoro::Task<int> webosGet(WebOSClient& client, QStringList operands, QTextStream& out)
{
    const GetPayload get = getPayload(operands);
    if (!get.error.isEmpty())
        co_return errorLine(out, get.error);
    QCoro::Task<QJsonObject> call = client.request(QStringLiteral("settings/getSystemSettings"), 10000, get.payload);
    co_return co_await printOutcome(std::move(call), out);
}

QCoro::Task<int> webosCommand(Request request, quint16 port, QTextStream& out)
{
    const Platform& p = Platform::current();
    const QStringList& ops = request.operands;
    // Deleted where this task resumes, inside one of its socket's signals: the client lets
    // its sockets go a turn later.
    auto client = std::make_unique<WebOSClient>(ops.value(0), WebOSClient::Services{p.clock, p.defaults, p.credentials}, port);
    const QStringList rest = ops.mid(1);
    switch (request.option) {
    case Option::WebosSet: co_return co_await webosSet(*client, rest, out);
    case Option::WebosButton: co_return co_await webosButton(*client, rest, out);
    case Option::WebosRaw: co_return co_await webosRaw(*client, rest, out);
    default: co_return co_await webosGet(*client, rest, out);
    }
}

} // namespace kov::DumpCommand
