/*
 * Builds a settings pane of four cards: keyboard, updates, startup and expert mode. Switches start
 * from stored settings or from the service behind them, and their slots pass the new choice back.
 * refreshKeys() alone decides which keyboard status rows show; it runs at the end of construction,
 * after a key action, on two signals of the key controller and on a timer that exists while the
 * pane is visible. The settings store and the updater must be given, while the key controller,
 * clock and permissions may be null.
 */
#include "app/settings/panes/GeneralSettings.h"

#include "app/ui/WrappingCheckBox.h"

#include "app/core/Localization.h"
#include "app/core/Log.h"
#include "app/menu/keys/MediaKeyController.h"
#include "app/settings/panes/PaneParts.h"
#include "app/settings/panes/UpdateSettings.h"
#include "app/ui/Glass.h"
#include "platform/Defaults.h"
#include "platform/Permissions.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace kov {

using namespace PaneParts;

namespace {

const QString mediaKeysKey = QStringLiteral("mediaKeys.enabled");
const QString takeoverKey = QStringLiteral("brightness.takeover.v2");
const QString expertKey = QStringLiteral("expertMode");

QWidget* column(int spacing)
{
    auto* w = new QWidget;
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    return w;
}

// The unchecked cast holds for widgets made by column(), whose layout is a QVBoxLayout; do not use
// it on others.
QVBoxLayout* layoutOf(QWidget* w) { return static_cast<QVBoxLayout*>(w->layout()); }

} // namespace

GeneralSettings::GeneralSettings(Services services, QWidget* parent)
    : QWidget(parent)
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("generalSettings"));
    Defaults& defaults = *m_services.defaults;
    auto* cards = new QVBoxLayout(this);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(14);

    // Keyboard
    {
        QWidget* body = column(6);
        m_mediaKeys = new QCheckBox(L10n::text(QStringLiteral("Brightness/volume keys control monitors")));
        m_mediaKeys->setObjectName(QStringLiteral("mediaKeysToggle"));
        // The controller's own state wins when there is one. Without it the stored switch decides,
        // and a switch that was never stored counts as on.
        const bool on = m_services.keys ? m_services.keys->enabled() : defaults.boolean(mediaKeysKey).value_or(true);
        // Set before the signal is connected, here and for the other switches, so that filling in
        // the pane neither writes a setting nor starts anything.
        m_mediaKeys->setChecked(on);
        connect(m_mediaKeys, &QCheckBox::toggled, this, &GeneralSettings::setMediaKeys);
        layoutOf(body)->addWidget(m_mediaKeys);
        layoutOf(body)->addWidget(caption(
            L10n::text(QStringLiteral("Brightness: the display under the mouse. Volume: the monitor, if it is the sound output."))));

        m_keysStatus = new QWidget;
        m_keysStatus->setObjectName(QStringLiteral("keysStatus"));
        auto* row = new QHBoxLayout(m_keysStatus);
        row->setContentsMargins(0, 0, 0, 0);
        // The keys are ours when the grab succeeded: that is the whole of their status here.
        m_trustedRow = symbolLabel(QStringLiteral("checkmark.circle.fill"),
                                   L10n::text(QStringLiteral("The brightness and volume keys control your monitors.")),
                                   Glass::green());
        m_trustedRow->setObjectName(QStringLiteral("keysGranted"));
        row->addWidget(m_trustedRow, 1);
        // Made without text, because refreshKeys() fills in the reason each time.
        m_untrustedRow = symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), QString(), Glass::orange());
        m_untrustedRow->setObjectName(QStringLiteral("keysNeedPermission"));
        // Relies on symbolLabel() naming its inner label "text". The pointer is used on the next
        // line and by refreshKeys(), so a change of that name must be made here as well.
        m_untrustedText = m_untrustedRow->findChild<QLabel*>(QStringLiteral("text"));
        m_untrustedText->setTextFormat(Qt::PlainText);
        row->addWidget(m_untrustedRow, 1);
        m_grant = new QPushButton(L10n::text(QStringLiteral("Try again")));
        m_grant->setObjectName(QStringLiteral("grantButton"));
        glassButton(m_grant, true);
        connect(m_grant, &QPushButton::clicked, this, [this] {
            if (m_services.keys)
                m_services.keys->start(true);
            // Refreshes directly as well, so the rows are right even when the attempt changes
            // nothing that the controller signals.
            refreshKeys();
        });
        row->addWidget(m_grant);
        layoutOf(body)->addWidget(m_keysStatus);

        // Moving other windows is the window manager's to allow, a matter apart from the keys.
        m_windowsRow = symbolLabel(QStringLiteral("checkmark.circle.fill"),
                                   L10n::text(QStringLiteral("Window tools can move other windows.")), Glass::green());
        m_windowsRow->setObjectName(QStringLiteral("windowControlWorks"));
        layoutOf(body)->addWidget(m_windowsRow);
        m_noWindowsRow = symbolLabel(QStringLiteral("exclamationmark.triangle.fill"),
                                     L10n::text(QStringLiteral("Window tools cannot move other windows on this desktop.")),
                                     Glass::orange());
        m_noWindowsRow->setObjectName(QStringLiteral("windowControlMissing"));
        layoutOf(body)->addWidget(m_noWindowsRow);
        cards->addWidget(new SettingsSection(L10n::text(QStringLiteral("Keyboard")), QStringLiteral("keyboard"), nullptr, body));
        if (m_services.keys) {
            connect(m_services.keys, &MediaKeyController::problemChanged, this, &GeneralSettings::refreshKeys);
            connect(m_services.keys, &MediaKeyController::runningChanged, this, &GeneralSettings::refreshKeys);
        }
    }

    // Updates
    cards->addWidget(new UpdateSettings(*m_services.updater, m_services.openUrl));

    // Startup
    {
        QWidget* body = column(6);
        m_launchAtLogin = new QCheckBox(L10n::text(QStringLiteral("Launch at login")));
        m_launchAtLogin->setObjectName(QStringLiteral("launchAtLoginToggle"));
        // Without a function to ask, the switch shows off; without one to set, it is also disabled
        // on the next line.
        m_launchAtLogin->setChecked(m_services.launchAtLogin && m_services.launchAtLogin());
        m_launchAtLogin->setEnabled(bool(m_services.setLaunchAtLogin));
        connect(m_launchAtLogin, &QCheckBox::toggled, this, &GeneralSettings::setLaunchAtLogin);
        layoutOf(body)->addWidget(m_launchAtLogin);
        auto* again = new QPushButton(L10n::text(QStringLiteral("Run the setup assistant again…")));
        again->setObjectName(QStringLiteral("setupAssistantButton"));
        glassButton(again, false);
        connect(again, &QPushButton::clicked, this, [this] {
            if (m_services.showOnboarding)
                m_services.showOnboarding();
        });
        auto* row = new QHBoxLayout;
        row->addWidget(again);
        row->addStretch(1);
        layoutOf(body)->addLayout(row);
        cards->addWidget(new SettingsSection(L10n::text(QStringLiteral("Startup")), QStringLiteral("power"), nullptr, body));
    }

    // Expert mode
    {
        QWidget* body = column(6);
        m_expert = new QCheckBox(L10n::text(QStringLiteral("Show advanced options")));
        m_expert->setObjectName(QStringLiteral("expertToggle"));
        m_expert->setChecked(defaults.boolean(expertKey).value_or(false));
        connect(m_expert, &QCheckBox::toggled, this, &GeneralSettings::setExpert);
        layoutOf(body)->addWidget(m_expert);
        layoutOf(body)->addWidget(caption(
            L10n::text(QStringLiteral("Shows control methods, contrast, monitor details and other advanced options."))));
        m_takeover = new WrappingCheckBox(L10n::text(QStringLiteral("The desktop's brightness slider controls the monitor (no software dimming)")));
        m_takeover->setObjectName(QStringLiteral("takeoverToggle"));
        // Read even while the switch is hidden, so it shows the right state as soon as expert mode
        // is turned on.
        m_takeover->setChecked(defaults.boolean(takeoverKey).value_or(false));
        m_takeover->setVisible(m_expert->isChecked());
        connect(m_takeover, &QCheckBox::toggled, this, &GeneralSettings::setTakeover);
        layoutOf(body)->addWidget(m_takeover);
        cards->addWidget(new SettingsSection(L10n::text(QStringLiteral("Expert mode")), QStringLiteral("wrench.and.screwdriver"),
                                             nullptr, body));
    }
    cards->addStretch(1);

    // Gives the window rows a first answer before any poll. This comes last because refreshKeys()
    // touches widgets from the keyboard card and reads this field. Missing permissions count as
    // not allowed.
    m_axTrusted = m_services.permissions && m_services.permissions->accessibility();
    refreshKeys();
}

// Starts the poll when the pane comes into view. Qt may send another show event without a hide in
// between, as when a minimized window is restored, and the test of m_poll then keeps the timer
// that is already there.
void GeneralSettings::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window manager can be started or replaced outside the app; the row follows within
    // the poll interval.
    if (!m_poll && m_services.clock)
        m_poll = m_services.clock->repeating(permissionPollMs, [this] {
            m_axTrusted = m_services.permissions && m_services.permissions->accessibility();
            refreshKeys();
        });
}

void GeneralSettings::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Nothing needs polling while the pane is out of sight. The emptied handle is also what lets
    // the next show event start a new timer.
    m_poll.reset();
}

// Works out each row from the present state and remembers nothing, so it may be called at any time
// and as often as needed once the widgets exist.
void GeneralSettings::refreshKeys()
{
    const bool on = m_mediaKeys->isChecked();
    // Hides the whole status line when the switch is off. The rows inside are still set below, so
    // they are right when it comes back.
    m_keysStatus->setVisible(on);
    // The keys are the app's when the grab succeeded; the reason they are not comes from the
    // keys themselves.
    const bool taken = m_services.keys && m_services.keys->isRunning();
    const QString problem = m_services.keys ? m_services.keys->problemText() : QString();
    m_trustedRow->setVisible(taken);
    m_untrustedRow->setVisible(!taken);
    m_untrustedText->setText(problem.isEmpty() ? L10n::text(QStringLiteral("The brightness and volume keys stay with the desktop."))
                                               : problem);
    // A session without global keys stays so: trying again cannot help there.
    const bool canTry = m_services.keys && m_services.keys->problem() != MediaKeyController::Problem::Unsupported;
    // Offered when the keys are not taken and a further attempt could change that. With no
    // controller, or with the problem Unsupported, the warning stands without a button; once the
    // keys run, the button goes too.
    m_grant->setVisible(!taken && canTry);
    m_windowsRow->setVisible(m_axTrusted);
    m_noWindowsRow->setVisible(!m_axTrusted);
}

void GeneralSettings::setMediaKeys(bool on)
{
    // Stored first: the keys refuse to start while the stored switch is off.
    m_services.defaults->setBool(mediaKeysKey, on);
    if (m_services.keys) {
        // Switching on makes the same start(true) call as the "Try again" button, so both follow
        // one path.
        if (on)
            m_services.keys->start(true);
        else
            m_services.keys->stop();
    }
    // Needed even without a controller, since the status line follows the check box itself.
    refreshKeys();
}

void GeneralSettings::setLaunchAtLogin(bool on)
{
    if (m_services.setLaunchAtLogin) {
        // An empty string means success. A failure is logged and not shown as text; the user sees
        // it when the switch falls back below.
        const QString error = m_services.setLaunchAtLogin(on);
        if (!error.isEmpty())
            qCWarning(lcApp).noquote() << "Login item error: " + error;
    }
    // The switch shows what the desktop holds, not what was asked for.
    const QSignalBlocker quiet(m_launchAtLogin);
    // If the user ticks the box and the desktop refuses, the query still answers false and the
    // tick disappears. Without the blocker that change would emit toggled and enter this slot
    // again with the opposite value.
    m_launchAtLogin->setChecked(m_services.launchAtLogin && m_services.launchAtLogin());
}

void GeneralSettings::setExpert(bool on)
{
    m_services.defaults->setBool(expertKey, on);
    // Hiding the switch leaves the takeover as it is.
    m_takeover->setVisible(on);
}

void GeneralSettings::setTakeover(bool on)
{
    // Stored whether or not a callback is present, and before it runs, so a callback that reads
    // the setting finds the new value.
    m_services.defaults->setBool(takeoverKey, on);
    if (m_services.setTakeover)
        m_services.setTakeover(on);
}

} // namespace kov
