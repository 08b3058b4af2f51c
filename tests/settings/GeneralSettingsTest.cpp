// The General pane and its Updates section: each switch stores first and then applies, the
// status rows follow the keys and the updater, and pictures of each state for reviewers.
#include "app/core/Localization.h"
#include "app/diagnostics/update/Updater.h"
#include "app/settings/panes/GeneralSettings.h"
#include "app/settings/panes/UpdateSettings.h"
#include "fixtures/Fixtures.h"
#include "fixtures/Screenshots.h"
#include "menu/keys/KeysRig.h"
#include "settings/PaneFit.h"
#include "platform/sim/SimKeys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>

#include <gtest/gtest.h>

namespace kov {

// Puts an updater into a state without a server.
struct UpdaterTestAccess {
    // Writes the private members directly, so no download or check runs. Both are set before
    // changed() is emitted, because listeners read them at once and must not see a new phase with
    // an old release.
    static void put(Updater& u, Updater::State state, std::optional<Updater::Release> latest)
    {
        u.m_latest = std::move(latest);
        u.m_state = std::move(state);
        emit u.changed();
    }
};

} // namespace kov

using namespace kov;

namespace {

// Taken from the style and not from the application, so a palette set by an earlier test has no
// effect.
QPalette generalLightPalette() { return QApplication::style()->standardPalette(); }

Updater::State phase(Updater::Phase p, double progress = 0, QString message = {})
{
    Updater::State s;
    s.phase = p;
    s.progress = progress;
    s.message = std::move(message);
    return s;
}

// Only the notes vary between cases; empty notes stand for a release without any. The addresses
// are never fetched, just compared or handed on.
Updater::Release release(QString notes)
{
    Updater::Release r;
    r.version = QStringLiteral("0.2.0");
    r.notes = std::move(notes);
    r.dmg = QUrl(QStringLiteral("https://kovantri.example/kovantri-0.2.0.tar.gz"));
    r.page = QUrl(QStringLiteral("https://kovantri.example/releases/0.2.0"));
    return r;
}

// A version as a hostile feed might write it.
QString injectedVersion()
{
    return QStringLiteral("9.<font color=red size=7>Injected</font><br><a href=\"https://evil.example\">click</a>");
}

QString longNotes()
{
    // Fourteen long lines, enough to test the height limit of the notes area. The tags must show
    // up as plain characters.
    QStringList lines;
    for (int i = 1; i <= 14; ++i)
        lines << QStringLiteral("• Change %1: the brightness of a monitor that wakes is read again <b>before</b> it is shown.").arg(i);
    return lines.join(QLatin1Char('\n'));
}

// A build with a signing key, installed in a tree that is not its own until a test says so.
Updater::Config updaterConfig(Installation& installation)
{
    Updater::Config c;
    // Thirty-two equal bytes give the updater a key, though no test here checks a signature with
    // it.
    c.publicKey = QByteArray(32, 'k');
    // Kept as a pointer, so the installation must outlive the updater. GeneralRig declares it
    // first for that reason.
    c.installation = &installation;
    return c;
}

// The pane on the simulated keys, with a login item that holds what it is told unless it refuses.
struct GeneralRig {
    // Order matters from here on: keys uses sim, the updater uses the clock in keys and the
    // installation, and the pane uses them all. The pane is declared last and so is destroyed
    // first.
    SimKeys sim;
    test::KeysRig keys{sim};
    SimInstallation installation;
    Updater updater{keys.clock, updaterConfig(installation)};
    // What the desktop holds, separate from what the checkbox shows, so the two can be compared.
    bool loginItem = false;
    bool loginRefuses = false;
    int onboardingShown = 0;
    // Each call of setTakeover in order, so a test sees calls that repeat or are missing, not just
    // the last value.
    QList<bool> takeover;
    QList<QUrl> opened;
    std::unique_ptr<GeneralSettings> pane;

    explicit GeneralRig(const std::function<void(Defaults&)>& seed = {})
    {
        // Seeds go in before the keys start and before the pane is built, since both read the
        // defaults at that point.
        if (seed)
            seed(keys.defaults);
        // As the start-up does before any window opens.
        keys.keys->start(false);
        GeneralSettings::Services s;
        s.defaults = &keys.defaults;
        s.clock = &keys.clock;
        s.permissions = &keys.permissions;
        s.updater = &updater;
        s.keys = keys.keys.get();
        s.launchAtLogin = [this] { return loginItem; };
        // The returned text is the reason for a failure, and an empty string means success. A
        // refusal leaves loginItem as it was.
        s.setLaunchAtLogin = [this](bool on) -> QString {
            if (loginRefuses)
                return QStringLiteral("the desktop said no");
            loginItem = on;
            return {};
        };
        s.showOnboarding = [this] { ++onboardingShown; };
        s.setTakeover = [this](bool on) { takeover << on; };
        // Addresses are only noted, so no browser opens during a test.
        s.openUrl = [this](const QUrl& url) { opened << url; };
        pane = std::make_unique<GeneralSettings>(s);
        pane->resize(500, 900);
        // The pane has to be shown: it polls the permissions only while it is visible.
        pane->show();
        QApplication::processEvents();
    }
    template <typename T = QWidget>
    T* find(const char* name) const
    {
        T* w = pane->findChild<T*>(QLatin1String(name));
        // Records the missing name without stopping the test. A caller that uses the null result
        // straight away still crashes, but the name is reported by then.
        if (!w)
            ADD_FAILURE() << "no " << name;
        return w;
    }
    // isVisibleTo() asks whether the widget would be visible if the pane were, so the answer
    // depends on the rows and not on the pane's own window. A missing widget counts as hidden and
    // also as a failure.
    bool shown(const char* name) const { return find(name) && find(name)->isVisibleTo(pane.get()); }
};

void saveShot(QWidget* w, const QString& name)
{
    const QString dir = test::buildDir() + QStringLiteral("/screenshots");
    // ASSERT returns from this function alone, which is why it must be void; the calling test goes
    // on.
    ASSERT_TRUE(QDir().mkpath(dir));
    w->adjustSize();
    // The width is fixed at 500 and the height follows the content, so nothing is cut off and
    // pictures of different states line up.
    w->resize(500, w->sizeHint().height());
    // Lets the layout settle at the new size before the picture is taken.
    QApplication::processEvents();
    EXPECT_TRUE(w->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
}

} // namespace

TEST(GeneralSettings, TheKeysSwitchStoresFirstAndTheRowFollowsTheGrab)
{
    GeneralRig rig;
    auto* toggle = rig.find<QCheckBox>("mediaKeysToggle");
    EXPECT_TRUE(toggle->isChecked()); // absent: on
    EXPECT_TRUE(rig.shown("keysGranted"));
    EXPECT_FALSE(rig.shown("grantButton"));

    // setChecked() emits the toggled signal just as a click does, so the pane's handler runs
    // before the next line.
    toggle->setChecked(false);
    EXPECT_EQ(rig.keys.defaults.boolean(QStringLiteral("mediaKeys.enabled")), std::optional<bool>(false));
    EXPECT_FALSE(rig.keys.keys->isRunning());
    EXPECT_FALSE(rig.shown("keysStatus")) << "no row while the keys are off, whatever the permission";

    toggle->setChecked(true);
    EXPECT_EQ(rig.keys.defaults.boolean(QStringLiteral("mediaKeys.enabled")), std::optional<bool>(true));
    EXPECT_TRUE(rig.keys.keys->isRunning()) << "stored before the start, so the start is not refused";

    // Another program takes a key: the keys say so, with the button that tries again.
    rig.keys.keys->stop();
    // The key is already held when start() asks for it below, so the start runs into the refusal.
    rig.sim.holdElsewhere({{Qt::Key_VolumeUp, Qt::NoModifier}});
    rig.keys.keys->start(false);
    EXPECT_TRUE(rig.shown("keysNeedPermission"));
    EXPECT_TRUE(rig.shown("grantButton"));
    // The row repeats the keys' own explanation, so the wording is kept in one place.
    EXPECT_EQ(rig.find("keysNeedPermission")->findChild<QLabel*>(QStringLiteral("text"))->text(),
              rig.keys.keys->problemText());
    rig.sim.releaseElsewhere();
    // With the key free again, the button's new attempt succeeds without a restart of the app.
    rig.find<QPushButton>("grantButton")->click();
    EXPECT_TRUE(rig.keys.keys->isRunning());
    EXPECT_TRUE(rig.shown("keysGranted"));

    // Window control lost outside the app (a window manager without it) shows within one
    // poll while the pane is shown, on a line of its own: the keys stay taken.
    EXPECT_TRUE(rig.shown("windowControlWorks"));
    EXPECT_FALSE(rig.shown("windowControlMissing"));
    // The change itself does not reach the pane; it is seen when the next poll reads the
    // permissions.
    rig.keys.permissions.set(false, false);
    // Exactly one interval, the longest the pane may take to notice.
    rig.keys.clock.advance(GeneralSettings::permissionPollMs);
    EXPECT_TRUE(rig.shown("windowControlMissing"));
    EXPECT_FALSE(rig.shown("windowControlWorks"));
    EXPECT_TRUE(rig.shown("keysGranted"));
    EXPECT_FALSE(rig.shown("keysNeedPermission"));
    EXPECT_FALSE(rig.shown("grantButton"));
    rig.pane->hide();
    // The count covers every timer on the rig's clock, so any other timer left running would fail
    // this too.
    EXPECT_EQ(rig.keys.clock.pendingCount(), 0) << "no poll while the pane is hidden";
}

// Where the session has no global keys (Wayland) the row says so and offers nothing that
// could not help; no word of a permission anywhere in the keys' rows.
TEST(GeneralSettings, KeysWithoutGlobalKeysOfferNoButton)
{
    GeneralRig rig;
    rig.keys.keys->stop();
    // Set between stop() and start(), so the new start is the one that meets the missing support.
    rig.sim.setUnsupported(true);
    rig.keys.keys->start(false);
    EXPECT_TRUE(rig.shown("keysNeedPermission"));
    EXPECT_EQ(rig.find("keysNeedPermission")->findChild<QLabel*>(QStringLiteral("text"))->text(),
              rig.keys.keys->problemText());
    // Trying again cannot succeed here, unlike when another program holds the key, so the same row
    // comes without its button.
    EXPECT_FALSE(rig.shown("grantButton"));
    // Goes through every label of the pane, hidden ones included.
    for (QLabel* label : rig.pane->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(QStringLiteral("Accessibility"))) << label->text().toStdString();
}

TEST(GeneralSettings, LaunchAtLoginShowsWhatTheDesktopHolds)
{
    GeneralRig rig;
    auto* toggle = rig.find<QCheckBox>("launchAtLoginToggle");
    EXPECT_FALSE(toggle->isChecked());
    // Both checks below are needed: one for the value handed to the desktop, one for the box after
    // the pane has taken the answer.
    toggle->setChecked(true);
    EXPECT_TRUE(rig.loginItem);
    EXPECT_TRUE(toggle->isChecked());
    rig.loginRefuses = true;
    // The box is switched off, the setter answers with a reason, and the box returns to what the
    // desktop still holds.
    toggle->setChecked(false);
    EXPECT_TRUE(rig.loginItem);
    EXPECT_TRUE(toggle->isChecked()) << "a refused change snaps back";

    rig.find<QPushButton>("setupAssistantButton")->click();
    EXPECT_EQ(rig.onboardingShown, 1);
}

TEST(GeneralSettings, ExpertModeOnlyRevealsTheTakeoverSwitch)
{
    // Seeded before the pane exists, so the hidden switch must start out checked from the stored
    // value.
    GeneralRig fresh([](Defaults& d) { d.setBool(QStringLiteral("brightness.takeover.v2"), true); });
    auto* expert = fresh.find<QCheckBox>("expertToggle");
    EXPECT_FALSE(fresh.shown("takeoverToggle"));
    expert->setChecked(true);
    EXPECT_EQ(fresh.keys.defaults.boolean(QStringLiteral("expertMode")), std::optional<bool>(true));
    EXPECT_TRUE(fresh.shown("takeoverToggle"));
    auto* takeover = fresh.find<QCheckBox>("takeoverToggle");
    EXPECT_TRUE(takeover->isChecked());
    takeover->setChecked(false);
    EXPECT_EQ(fresh.keys.defaults.boolean(QStringLiteral("brightness.takeover.v2")), std::optional<bool>(false));
    // Each toggle does two things: it stores the key and calls setTakeover once.
    EXPECT_EQ(fresh.takeover, QList<bool>{false});
    takeover->setChecked(true);
    EXPECT_EQ(fresh.takeover, (QList<bool>{false, true}));
    // Leaving expert mode hides the switch and nothing else: the key stays true and the list gains
    // no third call.
    expert->setChecked(false);
    EXPECT_FALSE(fresh.shown("takeoverToggle"));
    EXPECT_EQ(fresh.keys.defaults.boolean(QStringLiteral("brightness.takeover.v2")), std::optional<bool>(true));
    EXPECT_EQ(fresh.takeover, (QList<bool>{false, true})) << "hiding the switch does not stop the takeover";
}

TEST(GeneralSettings, TheUpdatesSectionMirrorsEachStateOfTheUpdater)
{
    GeneralRig rig;
    using P = Updater::Phase;
    // One state of the updater and what the section must show for it. shown names the visible
    // blocks; every other name in blocks must then be hidden, so a block left over from the case
    // before is caught.
    struct Case {
        const char* name;
        Updater::State state;
        std::optional<Updater::Release> latest;
        std::vector<const char*> shown;
        // Whether the button for a new check is enabled. Checking and installing switch it off,
        // while a download leaves it on.
        bool checkNow;
    };
    // The available phase without a release is included because phase and release are separate
    // values: the section must show no release block and not read an empty optional. Notes have a
    // block of their own, so a release with empty notes shows the release block alone.
    const Case cases[] = {
        {"idle", phase(P::Idle), std::nullopt, {}, true},
        {"checking", phase(P::Checking), std::nullopt, {"updateChecking"}, false},
        {"up to date", phase(P::UpToDate), release({}), {"updateUpToDate"}, true},
        {"available", phase(P::Available), release(QStringLiteral("Fixes.")), {"updateRelease", "updateNotesArea"}, true},
        {"available without notes", phase(P::Available), release({}), {"updateRelease"}, true},
        {"available, no release", phase(P::Available), std::nullopt, {}, true},
        {"downloading", phase(P::Downloading, 0.42), release({}), {"updateDownloading"}, true},
        {"installing", phase(P::Installing), release({}), {"updateInstalling"}, false},
        {"failed", phase(P::Failed, 0, QStringLiteral("<b>Download failed.</b>")), release({}), {"updateFailed"}, true},
    };
    // Add new blocks here as well: a name used only in a case's shown list is never looked up.
    const char* blocks[] = {"updateChecking", "updateUpToDate", "updateRelease", "updateDownloading",
                            "updateInstalling", "updateFailed", "updateNotesArea"};
    for (const Case& c : cases) {
        // Puts the case name into each failure below, as all cases run through the same lines.
        SCOPED_TRACE(c.name);
        UpdaterTestAccess::put(rig.updater, c.state, c.latest);
        for (const char* block : blocks) {
            // Compared with qstrcmp() because == on two char pointers compares addresses, not
            // text.
            const bool expected = std::find_if(c.shown.begin(), c.shown.end(),
                                               [&](const char* s) { return qstrcmp(s, block) == 0; })
                                  != c.shown.end();
            EXPECT_EQ(rig.shown(block), expected) << block;
        }
        EXPECT_EQ(rig.find<QPushButton>("checkNowButton")->isEnabled(), c.checkNow);
    }
    // A failure's text is shown as it came, never as markup.
    UpdaterTestAccess::put(rig.updater, phase(P::Failed, 0, QStringLiteral("<b>x</b>")), std::nullopt);
    // A label in automatic mode would take the tags for markup, so the format itself is checked.
    EXPECT_EQ(rig.find("updateFailed")->findChild<QLabel*>(QStringLiteral("text"))->textFormat(), Qt::PlainText);

    // The release block: its page opens in the browser; this run cannot install, and says why.
    UpdaterTestAccess::put(rig.updater, phase(P::Available), release(longNotes()));
    // The height below is only right after the layout has run with the new notes.
    QApplication::processEvents();
    EXPECT_LE(rig.find("updateNotesArea")->height(), UpdateSettings::notesMaxHeight);
    EXPECT_EQ(rig.find<QLabel>("updateNotes")->textFormat(), Qt::PlainText);
    rig.find<QPushButton>("releasePageButton")->click();
    // Exactly one address, the release page and not the download.
    EXPECT_EQ(rig.opened, QList<QUrl>{QUrl(QStringLiteral("https://kovantri.example/releases/0.2.0"))});
    EXPECT_FALSE(rig.shown("installButton"));
    EXPECT_TRUE(rig.shown("updateBlocked"));
    EXPECT_EQ(rig.find<QLabel>("updateBlocked")->text(),
              QStringLiteral("Kovantri is installed where it cannot update itself. Update it with your package manager."));
    // Nothing restarts when nothing can be installed.
    EXPECT_FALSE(rig.shown("updateRestartCaption"));
    // put() follows each change of the installation because its changed() signal makes the section
    // look again. The phase stays Available; only the reason for the block differs.
    rig.installation.setUpdatable(Installation::Updatable::NotWritable);
    UpdaterTestAccess::put(rig.updater, phase(P::Available), release({}));
    EXPECT_EQ(rig.find<QLabel>("updateBlocked")->text(),
              QStringLiteral("Kovantri cannot update itself: its folder is not writable for you."));
    rig.installation.setUpdatable(Installation::Updatable::Yes);
    UpdaterTestAccess::put(rig.updater, phase(P::Available), release({}));
    // The button and its restart caption come together, and the blocked line goes.
    EXPECT_TRUE(rig.shown("installButton"));
    EXPECT_FALSE(rig.shown("updateBlocked"));
    EXPECT_TRUE(rig.shown("updateRestartCaption"));

    // The feed's version is shown as it is written, never as markup.
    Updater::Release injected = release({});
    injected.version = injectedVersion();
    UpdaterTestAccess::put(rig.updater, phase(P::Available), injected);
    auto* title = rig.find<QLabel>("updateReleaseTitle");
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    // The whole version is expected in the title, tags included: cleaning it would fail as much as
    // rendering it.
    EXPECT_EQ(title->text(), QStringLiteral("Kovantri %1 is available").arg(injectedVersion()));

    // Very long notes are cut short (the page has them all), so the window stays responsive.
    const QString huge = QString(900'000, QLatin1Char('x'));
    UpdaterTestAccess::put(rig.updater, phase(P::Available), release(huge));
    const QString shown = rig.find<QLabel>("updateNotes")->text();
    // The limit leaves room for two characters after the cut.
    EXPECT_LE(shown.size(), Updater::maxNotesShown + 2);
    // Shows that the text was cut at its end; an empty or replaced text would also meet the length
    // limit.
    EXPECT_TRUE(shown.startsWith(huge.left(1000)));

    // The automatic-check switch writes its setting at once.
    rig.find<QCheckBox>("autoCheckToggle")->setChecked(false);
    EXPECT_FALSE(rig.updater.autoCheck());
    EXPECT_EQ(rig.find<QLabel>("updateVersion")->text(), QStringLiteral("v0"));
}

// Pictures of the pane and of each state of its Updates section, light and dark, in the
// language of the run (a second run in German is registered with the tests).
TEST(GeneralSettings, Screenshots)
{
    using P = Updater::Phase;
    // Part of each file name, so runs in two languages do not overwrite each other's pictures.
    const QString lang = L10n::language();
    struct Shot {
        const char* name;
        Updater::State state;
        std::optional<Updater::Release> latest;
    };
    // Messages of the failed state are translated here because the section shows them as they
    // come. Without that, a German run would have English text in its pictures.
    const Shot shots[] = {
        {"idle", phase(P::Idle), std::nullopt},
        {"checking", phase(P::Checking), std::nullopt},
        {"uptodate", phase(P::UpToDate), release({})},
        {"available", phase(P::Available), release(longNotes())},
        {"available-nonotes", phase(P::Available), release({})},
        {"available-installable", phase(P::Available), release(QStringLiteral("Fixes the input switch after a wake."))},
        {"available-markup", phase(P::Available), [] {
             // Markup in both the notes and the version, so one picture shows the two of them as
             // plain text.
             Updater::Release r = release(QStringLiteral("<b>Not bold</b>"));
             r.version = injectedVersion();
             return r;
         }()},
        {"downloading", phase(P::Downloading, 0.42), release({})},
        {"installing", phase(P::Installing), release({})},
        {"failed", phase(P::Failed, 0, L10n::text(QStringLiteral("The download is damaged (checksum mismatch). Not installed."))),
         release({})},
        {"failed-stalled",
         phase(P::Failed, 0, L10n::text(QStringLiteral("The download did not finish in time. Use “Check now” to try again."))),
         release({})},
    };
    for (const auto& [palette, mode] :
         {std::pair{generalLightPalette(), "light"}, std::pair{kov::test::breezeDarkPalette(), "dark"}}) {
        // Made before the rig, so the widgets are built under this palette and are gone before it
        // ends.
        kov::test::PaletteScope scope(palette);
        GeneralRig rig;
        rig.keys.permissions.set(false, false);
        // One poll after the permissions were taken away, so the row about missing window control
        // is in the picture of the pane.
        rig.keys.clock.advance(GeneralSettings::permissionPollMs);
        rig.find<QCheckBox>("expertToggle")->setChecked(true);
        // Long notes bring the pane to its full height for the overall picture.
        UpdaterTestAccess::put(rig.updater, phase(P::Available), release(longNotes()));
        saveShot(rig.pane.get(), QStringLiteral("general-pane-%1-%2").arg(lang, QLatin1String(mode)));
        auto* section = rig.find<UpdateSettings>("updateSettings");
        for (const Shot& s : shots) {
            // Set anew for each shot because they share one rig: without this, the install button
            // of one picture would stay in those that follow. It comes before put(), whose signal
            // makes the section read it.
            rig.installation.setUpdatable(qstrcmp(s.name, "available-installable") == 0 ? Installation::Updatable::Yes
                                                                                        : Installation::Updatable::NotOwnTree);
            UpdaterTestAccess::put(rig.updater, s.state, s.latest);
            QApplication::processEvents();
            saveShot(section, QStringLiteral("updates-%1-%2-%3").arg(QLatin1String(s.name), lang, QLatin1String(mode)));
        }
    }
}

// The pane fits the settings window at its default size, with every optional row shown:
// nothing is cut at the window's edge, nothing scrolls sideways.
TEST(GeneralSettings, FitsTheWindowsDefaultWidth)
{
    GeneralRig rig;
    rig.keys.permissions.set(false, false);
    rig.keys.clock.advance(GeneralSettings::permissionPollMs);
    // Reveals the takeover row, which is hidden outside expert mode.
    rig.find<QCheckBox>("expertToggle")->setChecked(true);
    UpdaterTestAccess::put(rig.updater, phase(Updater::Phase::Available), release(longNotes()));
    // The window takes over the pane, so the rig must let go of it or it would be deleted twice.
    // From here on rig.pane is null and rig.find() must not be called. The rig itself still has to
    // outlive the window, as the pane uses its services.
    GeneralSettings* pane = rig.pane.release();
    test::PaneInWindow window(SettingsPane::General, [pane](SettingsNavigation&) { return pane; });
    // Joined into one text and compared with an empty one, so a failure lists what sticks out.
    EXPECT_EQ(window.overflowing().join(u'\n').toStdString(), "");
    EXPECT_TRUE(window.view.grab().save(test::buildDir() + QStringLiteral("/screenshots/settings-general-%1.png").arg(L10n::language())));
    // Scrolled to the end for a second picture, since the pane with every row shown may be taller
    // than the window.
    window.view.detail()->verticalScrollBar()->setValue(window.view.detail()->verticalScrollBar()->maximum());
    EXPECT_TRUE(window.view.grab().save(test::buildDir() + QStringLiteral("/screenshots/settings-general-end-%1.png").arg(L10n::language())));
}
