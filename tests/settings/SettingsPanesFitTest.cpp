#include "app/Application.h"
#include "app/core/Localization.h"
#include "app/monitors/DisplayManager.h"
#include "app/settings/SettingsWindow.h"
#include "app/tools/windows/SnapAction.h"
#include "app/tools/windows/WindowManager.h"
#include "app/tools/windows/switcher/WindowSwitcher.h"
#include "fixtures/Screenshots.h"
#include "platform/Platform.h"
#include "platform/sim/SimKeys.h"
#include "settings/PaneFit.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace kov;

namespace {

// Set in the runs this test starts of itself, one per language (the language of a process
// is chosen once).
constexpr const char* kLanguageRun = "KOVANTRI_PANES_LANGUAGE";

const std::map<QString, QString> kLocales{{"en", "en_US.UTF-8"}, {"hu", "hu_HU.UTF-8"}, {"de", "de_DE.UTF-8"},
                                          {"it", "it_IT.UTF-8"}, {"fr", "fr_FR.UTF-8"}, {"es", "es_ES.UTF-8"}};

// The program as assembled, on the simulated desktop, with the keys a window manager
// usually holds taken by another program: the snapping keys of openbox's desktops and the
// switcher's Alt+Tab, so that their status lines show.
void checkEveryPane()
{
    qputenv("KOVANTRI_PLATFORM", "sim");
    Application app({QStringLiteral("kovantri")});
    auto* keys = dynamic_cast<SimKeys*>(Platform::current().keys);
    ASSERT_TRUE(keys);
    keys->holdElsewhere({SnapActions::chord(SnapAction::leftHalf), SnapActions::chord(SnapAction::rightHalf),
                         SnapActions::chord(SnapAction::topHalf), SnapActions::chord(SnapAction::bottomHalf),
                         KeyChord{Qt::Key_Tab, Qt::AltModifier}, KeyChord{Qt::Key_Tab, Qt::AltModifier | Qt::ShiftModifier}});
    app.windowManager().registerHotKeys();
    WindowSwitcher::shared().setTrigger(WindowSwitcher::Trigger::option);
    WindowSwitcher::shared().setEnabled(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.displayManager().controllers().size() >= 2; }, 30000));

    for (SettingsPane pane : SettingsPanes::all) {
        const QString name = SettingsPanes::rawValue(pane);
        SCOPED_TRACE(name.toStdString());
        SettingsWindow::show(pane);
        SettingsView* view = SettingsWindow::window();
        ASSERT_TRUE(view);
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        EXPECT_EQ(view->size(), QSize(SettingsWindowHost::contentWidth, SettingsWindowHost::contentHeight));
        EXPECT_EQ(test::paneOverflow(*view).join(u'\n').toStdString(), "");
        EXPECT_TRUE(view->grab().save(
            test::screenshotDir() + QStringLiteral("/settings-fit-%1-%2.png").arg(name, L10n::language())));
    }
}

} // namespace

// Every pane of the settings window fits it at the default size in each of the six
// languages: nothing reaches past the pane column, nothing scrolls sideways.
TEST(SettingsPanes, NoneScrollsSidewaysInAnyLanguage)
{
    if (qEnvironmentVariableIsSet(kLanguageRun)) {
        checkEveryPane();
        return;
    }
    ASSERT_EQ(L10n::supported().size(), qsizetype(kLocales.size()));
    std::map<QString, std::unique_ptr<QProcess>> runs;
    QTemporaryDir home;
    for (const QString& language : L10n::supported()) {
        auto run = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kLanguageRun), language);
        env.insert(QStringLiteral("LANGUAGE"), language);
        env.insert(QStringLiteral("LC_ALL"), kLocales.at(language));
        // Whatever the program writes goes to a place of this test's own.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(language + QStringLiteral("/config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(language + QStringLiteral("/data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(language + QStringLiteral("/cache")));
        run->setProcessEnvironment(env);
        run->setProcessChannelMode(QProcess::MergedChannels);
        run->start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--gtest_filter=SettingsPanes.NoneScrollsSidewaysInAnyLanguage")});
        runs[language] = std::move(run);
    }
    for (auto& [language, run] : runs) {
        SCOPED_TRACE(language.toStdString());
        const bool finished = run->waitForFinished(100000);
        EXPECT_TRUE(finished && run->exitStatus() == QProcess::NormalExit && run->exitCode() == 0)
            << run->readAll().toStdString();
        if (!finished)
            run->kill();
    }
}
