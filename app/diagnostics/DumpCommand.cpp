#include "app/diagnostics/DumpCommand.h"

#include "app/menu/KovantriApp.h"
#include "app/monitors/HostName.h"
#include "app/monitors/MonitorSettings.h"
#include "app/monitors/SettingsStore.h"

#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace kov::DumpCommand {

namespace {

// The position of the first exact occurrence of option, or -1.
qsizetype indexOf(const QStringList& args, const char* option)
{
    return args.indexOf(QLatin1String(option));
}

// Operands after the first occurrence, when at least n follow it.
std::optional<QStringList> operands(const QStringList& args, const char* option, int n)
{
    const auto i = indexOf(args, option);
    if (i < 0 || args.size() - i - 1 < n)
        return std::nullopt;
    return args.mid(i + 1);
}

} // namespace

QString optionName(Option option)
{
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

std::optional<Request> scan(const QStringList& args)
{
    // The program path is never an option.
    const QStringList a = args.mid(1);
    if (indexOf(a, "--discover") >= 0)
        return Request{Option::Discover, {}};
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
    if (auto ops = operands(a, "--webos-raw", 2))
        return Request{Option::WebosRaw, ops->mid(0, 3)};
    if (auto ops = operands(a, "--webos-get", 2))
        return Request{Option::WebosGet, *ops};
    if (indexOf(a, "--dump") >= 0)
        return Request{Option::Dump, {}};
    return std::nullopt;
}

int assign(SettingsStore& store, const QStringList& ops, QTextStream& out)
{
    const QString key = ops.value(0);
    const auto kind = ControlKinds::fromRawValue(ops.value(1));
    const QString host = ops.value(2);
    // Only a network method can be assigned to a host, and only a real host name.
    if (!kind || (*kind != ControlKind::Webos && *kind != ControlKind::Samsung)) {
        out << "hiba: " << ops.value(1) << " is not a network control method (webos or samsung)\n";
        return 1;
    }
    if (!isValidHost(host)) {
        out << "hiba: " << host << " is not an IP address or host name\n";
        return 1;
    }
    store.update(key, false, [&](MonitorSettings& s) {
        s.networkKind = kind;
        s.networkHost = host;
    });
    out << "OK: " << key << " " << QChar(0x2192) << " " << ControlKinds::rawValue(*kind) << " " << host << "\n";
    return 0;
}

std::optional<Request> runIfRequested(const QStringList& arguments)
{
    auto request = scan(arguments);
    if (!request)
        return std::nullopt;
    if (request->option == Option::Assign) {
        QTextStream out(stdout);
        out.setEncoding(QStringConverter::Utf8);
        const int status = assign(SettingsStore::shared(), request->operands, out);
        out.flush();
        std::fflush(stdout);
        std::exit(status);
    }
    const Request queued = *request;
    QTimer::singleShot(0, qApp, [queued] {
        if (queued.option == Option::Window) {
            KovantriApp::instance().showMenuWindow();
            return;
        }
        // Not yet part of this build: say so instead of pretending it worked.
        QTextStream err(stderr);
        err << "kovantri: " << optionName(queued.option) << " is not available in this version\n";
        err.flush();
        QCoreApplication::exit(2);
    });
    return queued;
}

} // namespace kov::DumpCommand
