#pragma once

#include <QJsonObject>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>

class QTextStream;

namespace kov {

class DisplayManager;
class NetworkDiscoveryService;
class Permissions;
class SettingsStore;
class WebOSClient;

// The command-line diagnostics mode: options beginning with "--" that print to a terminal.
// Every ending that printed an error line ("hiba: …") exits with status 1, every other
// one with 0, except the demo recorder without a monitor (1).
namespace DumpCommand {

enum class Option { Discover, Assign, Identify, Window, RecordDemo, WebosSet, WebosButton, WebosRaw, WebosGet, Dump };

struct Request {
    Option option;
    QStringList operands;
    bool operator==(const Request&) const = default;
};

// The option that wins: options are tested in a fixed order, the first present and
// complete one wins; an incomplete one is passed over.
std::optional<Request> scan(const QStringList& arguments);

// Writes the network assignment to the settings file and prints the confirmation, or the
// error line when it was not saved. Returns the exit status.
int assign(SettingsStore& store, const QStringList& operands, QTextStream& out);

// "--help" (or "-h") and "--version": what to print before anything else is made, the
// process then ending with status 0; empty for any other command line. The help names the
// options of this mode, one line each.
std::optional<QString> informationRequested(const QStringList& arguments);

// Called first of all at start-up. "--assign" ends the process here; any other option is
// queued on the main loop to run after start-up and returned.
std::optional<Request> runIfRequested(const QStringList& arguments);

QString optionName(Option option);
// Whether the option shows the menu panel: the window mode and the demo recorder do; the
// others only print or place overlays, and a panel of theirs would refresh every monitor
// a second time.
bool showsPanel(Option option);

// ---- The pieces of the webOS options ----

// "--webos-set"'s value: a decimal whole number with an optional "+" or "-"; an empty or
// non-numeric text, or one outside the 64-bit range, is 0.
qint64 settingValue(const QString& text);
// "--webos-raw"'s optional payload: the text as a JSON object; nothing for anything else.
std::optional<QJsonObject> rawPayload(const QString& json);

// "--webos-get"'s payload from the arguments after the host (the category first), or the
// reason it cannot be made.
struct GetPayload {
    QJsonObject payload;
    QString error; // the error line's text; empty when the payload is good
};
GetPayload getPayload(const QStringList& afterHost);

// A reply dictionary as printed: compact JSON with the keys sorted.
QString replyText(const QJsonObject& reply);
// A thrown error as printed after "hiba: ": the network errors as their case with its text
// ("timeout", "pairingRejected(\"…\")").
QString errorText(const std::exception_ptr& error);

// The port of the monitors' SSAP service: the standard one. Test-only: on the simulated
// desktop, KOVANTRI_WEBOS_PORT points the options at a fake monitor on another port; the
// real desktop never reads it.
quint16 webosPort();

// ---- The queued work; each resolves to the exit status ----

// The error line ("hiba: …") for an error or a text; the exit status (1).
int errorLine(QTextStream& out, const std::exception_ptr& error);
int errorLine(QTextStream& out, const QString& text);

QCoro::Task<int> discover(NetworkDiscoveryService& discovery, QTextStream& out);
// A "--webos-…" request: the operands are the host and what follows it.
QCoro::Task<int> webosCommand(Request request, quint16 port, QTextStream& out);
// The operands after the host.
QCoro::Task<int> webosSet(WebOSClient& client, QStringList operands, QTextStream& out);
QCoro::Task<int> webosButton(WebOSClient& client, QStringList operands, QTextStream& out);
QCoro::Task<int> webosRaw(WebOSClient& client, QStringList operands, QTextStream& out);
QCoro::Task<int> webosGet(WebOSClient& client, QStringList operands, QTextStream& out);
QCoro::Task<int> dump(DisplayManager& manager, const Permissions& permissions, QTextStream& out);

} // namespace DumpCommand
} // namespace kov
