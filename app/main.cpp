#include "app/Application.h"
#include "app/core/Log.h"
#include "app/diagnostics/DumpCommand.h"
#include "app/diagnostics/update/Updater.h"
#include "app/menu/KovantriApp.h"
#include "app/ui/FontWarmup.h"
#include "app/ui/Symbols.h"
#include "platform/Platform.h"
#include "platform/SessionInstance.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <optional>

namespace {

QtMessageHandler g_defaultHandler = nullptr;

// The offscreen platform warns about every window feature it lacks; a user running without
// a display only needs to be told once (by the application), not on every layout.
void quietOffscreen(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("This plugin does not support")))
        return;
    g_defaultHandler(type, context, message);
}

} // namespace

int main(int argc, char** argv)
{
    // The help and the version need nothing else: no display, no settings, no panel.
    {
        QStringList arguments;
        for (int i = 0; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        if (const auto text = kov::DumpCommand::informationRequested(arguments)) {
            const QByteArray bytes = text->toLocal8Bit();
            std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }

    // Without a display that answers the app still runs, on the offscreen platform; the
    // order in which Qt tries them has to be settled before the QApplication exists.
    kov::prepareGuiEnvironment();

    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const bool appItself = !kov::DumpCommand::scan(arguments);
    // The app itself (most likely the only copy: a later one asks it for its panel and ends
    // after the fill) builds its panel soon: the fonts are read meanwhile, from here on, while
    // it claims the session and assembles itself. Not for the command-line modes.
    std::optional<kov::FontWarmup> fonts;
    if (appItself)
        fonts.emplace();
    const QString gui = QGuiApplication::platformName();
    if (gui == QLatin1String("offscreen") || gui == QLatin1String("minimal"))
        g_defaultHandler = qInstallMessageHandler(quietOffscreen);
    QApplication::setApplicationName(QStringLiteral("Kovantri"));
    QGuiApplication::setDesktopFileName(QStringLiteral("kovantri"));
    QApplication::setQuitOnLastWindowClosed(false);

    // A start without an option is the app itself, of which the session has one: a later
    // start shows the running copy's panel and ends. The command-line options run alongside.
    std::unique_ptr<kov::SessionInstance> instance;
    if (appItself) {
        kov::SessionClaim claim = kov::claimSessionInstance();
        if (claim.askedRunning) {
            if (!claim.problem.isEmpty())
                std::fprintf(stderr, "Kovantri is already running but did not take the request to show its panel: %s\n",
                             qPrintable(claim.problem));
            return 0;
        }
        // Running all the same, for a reason worth telling (a bus name held by a program
        // that does not answer).
        if (!claim.problem.isEmpty())
            std::fprintf(stderr, "Kovantri: %s\n", qPrintable(claim.problem));
        instance = std::move(claim.held);
    }
    kov::installQuitOnSignals();

    int code = 0;
    {
        kov::Application application(arguments);
        // Every window carries the program's icon, and the desktop matches them to its entry.
        // Drawing it (eight sizes of an SVG) waits until the panel is up: the windows shown
        // by then get it a moment later.
        QTimer::singleShot(0, &application, [] { QApplication::setWindowIcon(kov::Symbols::appIcon()); });
        // In every mode: what an earlier update left behind goes once the event loop runs (the
        // panel is up by then), on a thread of its own; a large tree holds up nothing.
        QTimer::singleShot(0, &application, [] { kov::Updater::shared().removeLeftoversInBackground(); });
        if (instance) {
            QObject::connect(instance.get(), &kov::SessionInstance::showRequested, &application, [&application] {
                application.scene().showPanel();
                const QWidget* panel = application.scene().panel();
                qCInfo(kov::lcApp) << "another start asked for the panel; shown:" << (panel && panel->isVisible());
            });
        }
        code = app.exec();
    }
    // An installed update starts only now, after every quit step of this program has run, and
    // after this copy has let go of the session: the new program claims it.
    instance.reset();
    kov::Updater::shared().continueRestart();
    return code;
}
