/*
 * Turns a command line into at most one diagnostic request and carries it out. scan() picks the
 * request and runIfRequested() routes it: an assignment is written and the process ends there,
 * while the rest is put on timers that fire once the event loop turns. Requests that print then go
 * through runTask(), which awaits a coroutine for the exit status and hands it to finish(). The
 * network work is reached through networkParts(), which may be null and then gives an error line.
 * Results and error lines go to a QTextStream, so it has to be flushed before the process ends.
 */
#include "app/diagnostics/DumpCommand.h"

#include "app/diagnostics/DemoRecorder.h"
#include "app/diagnostics/DumpReport.h"
#include "app/diagnostics/update/Updater.h"
#include "app/menu/Identify.h"
#include "app/menu/KovantriApp.h"
#include "app/core/Async.h"
#include "app/core/DecimalInteger.h"
#include "app/monitors/DisplayManager.h"
#include "app/monitors/StartupServices.h"
#include "app/core/HostName.h"
#include "app/core/NetworkParts.h"
#include "app/monitors/model/MonitorSettings.h"
#include "app/monitors/model/SettingsStore.h"
#include "app/monitors/webos/WebOSClient.h"
#include "app/monitors/net/WebOSError.h"
#include "platform/Clock.h"
#include "platform/Permissions.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace kov::DumpCommand {

namespace {

// The start of every error line. The Hungarian word is part of the output format, the same
// in every language.
const QLatin1String errorPrefix("hiba: ");

// The position of the first exact occurrence of option, or -1.
qsizetype indexOf(const QStringList& args, const char* option)
{
    return args.indexOf(QLatin1String(option));
}

// Operands after the first occurrence, when at least n follow it.
std::optional<QStringList> operands(const QStringList& args, const char* option, int n)
{
    // Counts what follows the first occurrence: for "--assign K webos h" i is 0 and size 4, so 4 -
    // 0 - 1 = 3 operands, just enough. A later, complete repetition of the option is not looked
    // at, and operands that begin with "--" count like others.
    const auto i = indexOf(args, option);
    if (i < 0 || args.size() - i - 1 < n)
        return std::nullopt;
    return args.mid(i + 1);
}

} // namespace

QString optionName(Option option)
{
    // There is no default case, so a compiler can warn when a new option has no name here; the
    // empty string below is reached just for a value outside the enum.
    switch (option) {
    case Option::Discover: return QStringLiteral("--discover");
    case Option::Assign: return QStringLiteral("--assign");
    case Option::Identify: return QStringLiteral("--identify");
    case Option::Window: return QStringLiteral("--window");
    case Option::RecordDemo: return QStringLiteral("--record-demo");
    case Option::WebosSet: return QStringLiteral("--webos-set");
    case Option::WebosButton: return QStringLiteral("--webos-button");
    case Option::WebosRaw: return QStringLiteral("--webos-raw");
    case Option::WebosGet: return QStringLiteral("--webos-get");
    case Option::Dump: return QStringLiteral("--dump");
    }
    return {};
}

bool showsPanel(Option option) { return option == Option::Window || option == Option::RecordDemo; }

std::optional<Request> scan(const QStringList& args)
{
    // The program path is never an option.
    const QStringList a = args.mid(1);
    // The order of these tests is the priority: with both "--dump" and "--discover" given,
    // discovery wins wherever they stand.
    if (indexOf(a, "--discover") >= 0)
        return Request{Option::Discover, {}};
    // The operand count is tested first, which makes at(1) valid. An unknown kind passes the
    // option over, so a later test may still match; a known kind that is not a network method gets
    // through here and is refused by assign().
    if (auto ops = operands(a, "--assign", 3); ops && ControlKinds::fromRawValue(ops->at(1)))
        return Request{Option::Assign, ops->mid(0, 3)};
    if (indexOf(a, "--identify") >= 0)
        return Request{Option::Identify, {}};
    if (indexOf(a, "--window") >= 0)
        return Request{Option::Window, {}};
    if (auto ops = operands(a, "--record-demo", 1))
        return Request{Option::RecordDemo, ops->mid(0, 1)};
    if (auto ops = operands(a, "--webos-set", 3))
        return Request{Option::WebosSet, ops->mid(0, 3)};
    if (auto ops = operands(a, "--webos-button", 2))
        return Request{Option::WebosButton, ops->mid(0, 2)};
    // Two operands are required but up to three are kept, the third being the optional JSON text.
    if (auto ops = operands(a, "--webos-raw", 2))
        return Request{Option::WebosRaw, ops->mid(0, 3)};
    // Everything after the option is kept because the number of keys is open. In "--webos-get H
    // picture --dump" the last word therefore becomes an operand and no dump is made.
    if (auto ops = operands(a, "--webos-get", 2))
        return Request{Option::WebosGet, *ops};
    if (indexOf(a, "--dump") >= 0)
        return Request{Option::Dump, {}};
    return std::nullopt;
}

std::optional<QString> informationRequested(const QStringList& arguments)
{
    // The program path is dropped as in scan(). Help is tested before the version, so it wins when
    // both are given.
    const QStringList a = arguments.mid(1);
    if (a.contains(QLatin1String("--help")) || a.contains(QLatin1String("-h"))) {
        // Like the rest of this mode's output, the help is fixed text for a terminal.
        return QStringLiteral(
            "Usage: kovantri [OPTION]\n"
            "Without an option Kovantri starts in the tray (or shows the running one's panel).\n"
            "\n"
            "  --discover                           list LG and Samsung monitors on the network\n"
            "  --assign KEY KIND HOST               reach monitor KEY over the network (KIND: auto, ddc, webos, samsung)\n"
            "  --identify                           show each monitor's name on its screen\n"
            "  --window                             show the menu in an ordinary window\n"
            "  --record-demo DIR                    record demo pictures of the menu into DIR\n"
            "  --webos-set HOST NAME VALUE          set a picture setting of an LG TV\n"
            "  --webos-button HOST BUTTON           press a remote-control button of an LG TV\n"
            "  --webos-raw HOST URI [JSON]          send a request to an LG TV and print the reply\n"
            "  --webos-get HOST CATEGORY [KEY...]   print picture settings of an LG TV\n"
            "  --dump                               print what is known of every connected monitor\n"
            "  --help                               print this help\n"
            "  --version                            print the version\n");
    }
    if (a.contains(QLatin1String("--version")))
        return QStringLiteral("Kovantri %1\n").arg(Updater::buildVersion());
    return std::nullopt;
}

namespace {

// An argument as the command line repeats it: as typed, unless it holds a control
// character (a line break would add lines of output), then as an escaped literal.
QString echoed(const QString& argument)
{
    // The two ranges are the control characters below 0x20, and DEL with the block up to 0x9f;
    // accented letters start above them and stay as typed.
    const bool plain = std::none_of(argument.cbegin(), argument.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return u < 0x20 || (u >= 0x7f && u < 0xa0);
    });
    return plain ? argument : quotedPlainText(argument);
}

} // namespace

int assign(SettingsStore& store, const QStringList& ops, QTextStream& out)
{
    // value() gives an empty string for a missing operand, so a list that is too short ends in one
    // of the error lines below instead of an out-of-range access.
    const QString key = ops.value(0);
    const auto kind = ControlKinds::fromRawValue(ops.value(1));
    const QString host = ops.value(2);
    // Only a network method can be assigned to a host, and only a real host name.
    if (!kind || (*kind != ControlKind::Webos && *kind != ControlKind::Samsung)) {
        out << errorPrefix << echoed(ops.value(1)) << " is not a network control method (webos or samsung)\n";
        return 1;
    }
    if (!isValidHost(host)) {
        out << errorPrefix << echoed(host) << " is not an IP address or host name\n";
        return 1;
    }
    // A new record gets what the controller would give it, the LG input mode included.
    store.update(key, SettingsStore::defaultLG(key), [&](MonitorSettings& s) {
        // Just these two fields are changed, so the other settings of an existing record are kept.
        s.networkKind = kind;
        s.networkHost = host;
    });
    // The confirmation depends on this flush: runIfRequested() ends the process right after this
    // function, leaving no later moment to write the change or report a failure.
    if (!store.flush()) {
        out << "hiba: settings cannot be saved to " << DumpReport::printable(store.location()) << ": "
            << DumpReport::printable(store.saveError()) << "\n";
        return 1;
    }
    out << "OK: " << echoed(key) << " " << QChar(0x2192) << " " << ControlKinds::rawValue(*kind) << " " << echoed(host)
        << "\n";
    return 0;
}

// A result of 0 can mean the text "0" or a text that is no number; a caller that must tell them
// apart has to check the text itself.
qint64 settingValue(const QString& text)
{
    // Exactly an optional sign and ASCII digits: no spaces, no other notation.
    return decimalInteger(text).value_or(0);
}

std::optional<QJsonObject> rawPayload(const QString& json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
    // Valid JSON that is not an object is refused too: "[1]" gives nothing, while "{}" gives an
    // empty object, which is not the same as no value.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

GetPayload getPayload(const QStringList& afterHost)
{
    // For "picture brightness dim:hdmi1:sdr" the payload gets category "picture", keys
    // ["brightness"] and a dimension with input "hdmi1" and dynamicRange "sdr". With the category
    // alone there is no "keys" entry at all, whereas a category with just a dimension gets an
    // empty array.
    GetPayload result;
    result.payload.insert(QStringLiteral("category"), afterHost.value(0));
    const QStringList rest = afterHost.mid(1);
    if (rest.isEmpty())
        return result;

    const QLatin1String dimPrefix("dim:");
    QJsonArray keys;
    std::optional<QString> dimension;
    // The first "dim:" argument sets the dimension; further ones are dropped and do not become
    // keys.
    for (const QString& arg : rest) {
        if (!arg.startsWith(dimPrefix))
            keys.append(arg);
        else if (!dimension)
            dimension = arg;
    }
    result.payload.insert(QStringLiteral("keys"), keys);
    if (dimension) {
        // The "dim" prefix is itself the first field, hence the minimum of three. Empty parts are
        // skipped, so "dim::sdr" yields two fields and is an error; fields after the third are
        // ignored.
        const QStringList fields = dimension->split(u':', Qt::SkipEmptyParts);
        if (fields.size() < 3) {
            // Half a dimension would ask the monitor something else than meant.
            result.error = QStringLiteral("badDimension(%1): expected dim:<input>:<range>").arg(quotedPlainText(*dimension));
            // The payload already holds the category and keys at this point, so callers must test
            // error before using it.
            return result;
        }
        QJsonObject dim;
        dim.insert(QStringLiteral("input"), fields.at(1));
        dim.insert(QStringLiteral("dynamicRange"), fields.at(2));
        dim.insert(QStringLiteral("_3dStatus"), QStringLiteral("2d"));
        result.payload.insert(QStringLiteral("dimension"), dim);
    }
    return result;
}

QString replyText(const QJsonObject& reply)
{
    // A JSON object keeps its keys sorted, nested ones too.
    return DumpReport::printable(QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact)));
}

QString errorText(const std::exception_ptr& error)
{
    // The pointer must hold an exception, since rethrowing a null one is undefined. Handlers are
    // tried from the top, so std::exception has to stay below any type derived from it, or the
    // more specific text would be lost.
    try {
        std::rethrow_exception(error);
    } catch (const WebOSError& e) {
        return e.plainText();
    } catch (const ConnectionError& e) {
        return e.plainText();
    } catch (const BackendError& e) {
        return DumpReport::printable(e.localizedDescription());
    } catch (const std::exception& e) {
        return DumpReport::printable(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

quint16 webosPort()
{
    // Only the simulated desktop listens to the override: a test's fake monitor cannot
    // run on the privileged standard port, and a real session has no use for another one.
    if (Platform::current().simulated()) {
        bool ok = false;
        const uint port = qEnvironmentVariable("KOVANTRI_WEBOS_PORT").toUInt(&ok);
        // The range is checked before narrowing, because 65537 would otherwise turn into port 1.
        // An unset, non-numeric or out-of-range value falls through to the default port.
        if (ok && port > 0 && port <= 65535)
            return quint16(port);
    }
    return WebOSClient::defaultPort;
}

int errorLine(QTextStream& out, const std::exception_ptr& error)
{
    out << errorPrefix << errorText(error) << "\n";
    return 1;
}

int errorLine(QTextStream& out, const QString& text)
{
    out << errorPrefix << text << "\n";
    return 1;
}

QCoro::Task<int> discover(NetworkDiscoveryService& discovery, QTextStream& out)
{
    const QList<NetworkDevice> devices = co_await discovery.discover(3.0);
    for (const NetworkDevice& d : devices) {
        // Columns are separated by tabs. printable() also replaces tabs and line breaks inside the
        // outside texts, so a device name cannot add a column or a row. An empty list prints
        // nothing and still counts as success.
        out << ControlKinds::rawValue(d.kind) << '\t' << DumpReport::printable(d.host) << '\t'
            << DumpReport::printable(d.name) << '\t' << DumpReport::printable(d.model) << "\n";
    }
    co_return 0;
}

QCoro::Task<int> dump(DisplayManager& manager, const Permissions& permissions, QTextStream& out)
{
    // Written and flushed before the readings start, so a slow monitor does not hold this line
    // back.
    out << DumpReport::accessibilityLine(permissions.accessibility());
    out.flush();
    manager.reloadMonitors();
    const QList<MonitorControllerPtr> controllers = manager.controllers();
    // Every monitor is read at the same time (each has its own bus or connection); the
    // blocks still come out in list order.
    std::vector<QCoro::Task<>> readings;
    readings.reserve(size_t(controllers.size()));
    // A QCoro task starts running when it is called, so this loop sets all the readings going;
    // awaiting inside it would make them run one after another.
    for (const MonitorControllerPtr& c : controllers)
        readings.push_back(c->refresh());
    for (qsizetype i = 0; i < controllers.size(); ++i) {
        // Reading i belongs to controller i. A monitor that finishes early waits here for the ones
        // before it, and its block is built after its own refresh has ended.
        co_await readings[size_t(i)];
        out << DumpReport::block(DumpReport::Entry::of(*controllers[i]));
        out.flush();
    }
    if (controllers.isEmpty())
        out << DumpReport::noMonitorLine();
    co_return 0;
}

namespace {

// The queued work of this process: its timers live as long as the application.
class QueuedWork final : public QObject {
public:
    QueuedWork(Clock& clock, QObject* parent) : QObject(parent), m_clock(clock) {}
    // The handle is stored because letting go of it would cancel the shot. Handles stay in the
    // list after firing, which is fine for the one or two shots a request needs.
    void after(qint64 ms, std::function<void()> fn) { m_timers.push_back(m_clock.singleShot(ms, std::move(fn))); }

private:
    // Held by reference: the clock has to outlive this object, which its parent deletes.
    Clock& m_clock;
    std::vector<TimerHandle> m_timers;
};

QString networkMissing() { return QStringLiteral("the network module cannot be loaded (see the warning above)"); }

void finish(QTextStream& out, int status)
{
    // The stream is flushed first so that its text is in stdout when stdout is flushed. exit()
    // just asks the running event loop to end and then returns, so the caller still runs to its
    // end.
    out.flush();
    std::fflush(stdout);
    QCoreApplication::exit(status);
}

// The request is taken by value: the coroutine can outlive the timer callback that started it, and
// a reference would then dangle.
QCoro::Task<> runTask(Request request)
{
    QTextStream out(stdout);
    out.setEncoding(QStringConverter::Utf8);
    const Platform& p = Platform::current();
    int status = 0;
    switch (request.option) {
    case Option::Discover:
        if (const NetworkParts* parts = networkParts()) {
            // This local shared pointer keeps the service alive while discover(), which takes a
            // reference, is suspended.
            const std::shared_ptr<NetworkDiscoveryService> discovery = parts->discovery(*p.clock);
            status = co_await discover(*discovery, out);
        } else {
            status = errorLine(out, networkMissing());
        }
        break;
    case Option::WebosSet:
    case Option::WebosButton:
    case Option::WebosRaw:
    case Option::WebosGet:
        if (const NetworkParts* parts = networkParts())
            status = co_await parts->webosCommand(request, webosPort(), out);
        else
            status = errorLine(out, networkMissing());
        break;
    case Option::Dump:
        status = co_await dump(DisplayManager::shared(), *p.permissions, out);
        break;
    // The remaining options have their own handling in runIfRequested() and are not sent here.
    default:
        break;
    }
    finish(out, status);
}

} // namespace

std::optional<Request> runIfRequested(const QStringList& arguments)
{
    auto request = scan(arguments);
    if (!request)
        return std::nullopt;
    if (request->option == Option::Assign) {
        QTextStream out(stdout);
        out.setEncoding(QStringConverter::Utf8);
        const int status = assign(SettingsStore::shared(), request->operands, out);
        // Both flushes are needed by hand: std::exit() does not destroy local objects, so text
        // still held by the stream would be lost.
        out.flush();
        std::fflush(stdout);
        std::exit(status);
    }
    const Request queued = *request;
    // The application object owns this, so nothing here deletes it, and the application must exist
    // before this call.
    auto* work = new QueuedWork(*Platform::current().clock, QCoreApplication::instance());
    switch (queued.option) {
    case Option::Identify:
        // Capturing the raw pointer works because the timer is held by the object it points to.
        // The second shot is counted from the first, so the process ends about 2000 + 7000 = 9000
        // ms after queuing.
        work->after(2000, [work] {
            IdentifyMonitors::shared().show(6);
            work->after(7000, [] {
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        });
        break;
    case Option::Window:
        // No exit is queued for this option: the window stays up and the application keeps
        // running.
        work->after(0, [] { KovantriApp::instance().showMenuWindow(); });
        break;
    case Option::RecordDemo:
        // The window is shown before recording starts because the recorder takes a picture only
        // while its target is visible. The directory is copied, as the callback runs after this
        // function has returned.
        work->after(0, [dir = queued.operands.value(0)] {
            KovantriApp::instance().showMenuWindow();
            spawn(DemoRecorder::run(KovantriApp::instance().panel(), dir));
        });
        break;
    default:
        work->after(0, [queued] { spawn(runTask(queued)); });
        break;
    }
    return queued;
}

} // namespace kov::DumpCommand
