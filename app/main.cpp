#include "app/Application.h"
#include "app/diagnostics/update/Updater.h"
#include "app/ui/Symbols.h"
#include "platform/Platform.h"

#include <QApplication>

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
    // Without a usable X display the app still runs, on the offscreen platform; that has to
    // be settled before the QApplication exists.
    if (!kov::prepareGuiEnvironment())
        g_defaultHandler = qInstallMessageHandler(quietOffscreen);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kovantri"));
    // Every window carries the program's icon, and the desktop matches them to its entry.
    QApplication::setWindowIcon(kov::Symbols::appIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("kovantri"));
    QApplication::setQuitOnLastWindowClosed(false);
    kov::installQuitOnSignals();

    int code = 0;
    {
        kov::Application application(QCoreApplication::arguments());
        // In every mode: what an earlier update left behind goes now.
        kov::Updater::shared().removeLeftovers();
        code = app.exec();
    }
    // An installed update starts only now, after every quit step of this program has run.
    kov::Updater::shared().continueRestart();
    return code;
}
