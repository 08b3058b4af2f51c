#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include <memory>
#include <string>

namespace {

// A parameter that prints as raw bytes holds addresses that change from run to run, and
// CTest names the case after it: `ctest --rerun-failed` then finds nothing. Every case of
// a parameterised test must print as words (a PrintTo next to its parameter type).
class ParametersPrintAsWords : public ::testing::Test {
    void TestBody() override
    {
        const auto* unit = ::testing::UnitTest::GetInstance();
        for (int i = 0; i < unit->total_test_suite_count(); ++i) {
            const auto* suite = unit->GetTestSuite(i);
            for (int j = 0; j < suite->total_test_count(); ++j) {
                const auto* test = suite->GetTestInfo(j);
                const char* param = test->value_param();
                if (param) {
                    EXPECT_EQ(std::string(param).find("-byte object <"), std::string::npos)
                        << suite->name() << "." << test->name() << " prints its parameter as bytes";
                }
            }
        }
    }
};

} // namespace

// Widgets and timers need an application object. Offscreen runs get two named screens
// like two monitors side by side ("DP-1" primary, "HDMI-1" to its right), so placement
// on a monitor's own screen can be tested; a wrapper that gave a real X server wins.
int main(int argc, char** argv)
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    // The screens file belongs to this run: a folder of its own, removed when the run ends.
    // Processes the run starts (re-executed death tests, a second language) inherit the
    // variable below and read the same file while this run lasts.
    std::unique_ptr<QTemporaryDir> screens;
    // Listing the tests (CTest's discovery, run in the caller's environment) never needs a
    // display, and must not fail on the caller's.
    const bool listing = std::any_of(argv + 1, argv + argc, [](const char* a) {
        return std::string_view(a) == "--gtest_list_tests";
    });
    if ((platform.isEmpty() && qEnvironmentVariableIsEmpty("DISPLAY")) || platform == "offscreen" || listing) {
        screens = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("kovantri-test-screens-XXXXXX")));
        const QString config = screens->filePath(QStringLiteral("screens.json"));
        QFile f(config);
        if (screens->isValid() && f.open(QIODevice::WriteOnly)) {
            f.write(R"({"synchronousWindowSystemEvents": true, "windowFrameMargins": false, "screens": [
                {"name": "DP-1", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBpp": 32, "dpr": 1.0},
                {"name": "HDMI-1", "x": 1920, "y": 0, "width": 2560, "height": 1440, "logicalDpi": 96, "logicalBpp": 32, "dpr": 1.0}
            ]})");
            f.close();
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
        } else {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
    }
    int status = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        // Named after the executable, so each has its own.
        const std::string executable = QFileInfo(QString::fromLocal8Bit(argv[0])).fileName().toStdString();
        ::testing::RegisterTest("ParametersPrintAsWords", executable.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                                []() -> ::testing::Test* { return new ParametersPrintAsWords; });
        status = RUN_ALL_TESTS();
    }
    return status;
}
