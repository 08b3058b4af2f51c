#include "app/diagnostics/DumpCommand.h"
#include "app/menu/KovantriApp.h"
#include "platform/Platform.h"

#include <QApplication>
#include <QTextStream>
#include <QTimer>
#include <QWidget>

namespace {

QtMessageHandler g_defaultHandler = nullptr;

// The offscreen platform warns about every window feature it lacks; a user running without
// a display only needs to be told once (below), not on every layout.
void quietOffscreen(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("This plugin does not support")))
        return;
    g_defaultHandler(type, context, message);
}

} // namespace

int main(int argc, char** argv)
{
    // Without a usable X display the app still runs, on the offscreen platform.
    const bool desktop = kov::prepareGuiEnvironment();
    if (!desktop)
        g_defaultHandler = qInstallMessageHandler(quietOffscreen);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kovantri"));
    QApplication::setQuitOnLastWindowClosed(false);

    // The command line first: "--assign" ends the process here, other options queue
    // their work behind start-up.
    kov::DumpCommand::runIfRequested(QCoreApplication::arguments());

    const kov::Platform& platform = kov::Platform::current();
    QTextStream err(stderr);
    if (platform.simulated()) {
        err << "Kovantri is running on the simulated desktop";
        if (!kov::Platform::fallbackReason().isEmpty())
            err << ": " << kov::Platform::fallbackReason();
        err << "\n";
    }
    if (!desktop)
        err << "Kovantri: no display, the window is offscreen\n";
    err.flush();

    kov::KovantriApp::instance().install();

    if (qEnvironmentVariableIsSet("KOVANTRI_EXIT_WHEN_READY")) {
        // For the start-up benchmark: once the panel has been laid out, report and leave.
        QTimer::singleShot(0, &app, [] {
            kov::KovantriApp::instance().panel()->adjustSize();
            QTextStream(stderr) << "ready rss_kb=" << kov::residentMemoryKb() << "\n";
            QCoreApplication::exit(0);
        });
    }
    return app.exec();
}
