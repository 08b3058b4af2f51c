#include <QApplication>
#include <QDir>
#include <QSaveFile>
#include <gtest/gtest.h>

// Widgets and timers need an application object. Offscreen runs get two named screens
// like two monitors side by side ("DP-1" primary, "HDMI-1" to its right), so placement
// on a monitor's own screen can be tested; a wrapper that gave a real X server wins.
int main(int argc, char** argv)
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if ((platform.isEmpty() && qEnvironmentVariableIsEmpty("DISPLAY")) || platform == "offscreen") {
        // One shared file with fixed content: re-executed death tests read it again, and
        // parallel test processes write the same bytes atomically.
        const QString config = QDir::temp().filePath(QStringLiteral("kovantri-test-screens-v1.json"));
        QSaveFile f(config);
        if (f.open(QIODevice::WriteOnly)) {
            f.write(R"({"synchronousWindowSystemEvents": true, "windowFrameMargins": false, "screens": [
                {"name": "DP-1", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBpp": 32, "dpr": 1.0},
                {"name": "HDMI-1", "x": 1920, "y": 0, "width": 2560, "height": 1440, "logicalDpi": 96, "logicalBpp": 32, "dpr": 1.0}
            ]})");
            f.commit();
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
        } else {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
