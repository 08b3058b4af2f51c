/*
 * Builds a settings pane with an optional schedule section and a section that installs, removes
 * and switches the virtual audio device. The constructor lays out the fixed frame once; render()
 * then replaces the inner content from the router's present state and the stored switch, and runs
 * again on three of the router's signals. The switch does not update widgets in place:
 * setEnabled() stores the choice and emits the router's changed signal, which leads back to
 * render().
 */
#include "app/settings/AmploView.h"

#include "app/core/Localization.h"
#include "app/monitors/audio/AudioRouter.h"
#include "app/ui/Glass.h"
#include "app/ui/Symbols.h"
#include "platform/Defaults.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kov {

const QString AmploSettings::systemVolumeKey = QStringLiteral("beta.systemVolume");

namespace {

// Scales the inherited size to 85 percent, so a 10 pt font becomes 8.5 pt. Plain text keeps
// characters such as < in a status or server name from being read as markup.
QLabel* captionLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    label->setFont(f);
    return label;
}

} // namespace

AmploSettings::AmploSettings(AudioRouter& audio, Defaults& defaults, QWidget* scheduleEditor, QWidget* parent)
    : QWidget(parent), m_audio(audio), m_defaults(defaults)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    if (scheduleEditor)
        layout->addWidget(new SettingsSection(L10n::text(QStringLiteral("Day / night schedule")), QStringLiteral("clock"),
                                              nullptr, scheduleEditor));

    // The holder stays for the life of the pane. render() swaps the widget inside its layout, so
    // the section and its heading are not rebuilt.
    auto* holder = new QWidget;
    m_contentLayout = new QVBoxLayout(holder);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    // A fixed label, the same in every language.
    auto* badge = new Badge(QStringLiteral("BETA"), Glass::orange());
    layout->addWidget(new SettingsSection(L10n::text(QStringLiteral("System volume slider for the monitor")),
                                          QStringLiteral("speaker.wave.2"), badge, holder));
    layout->addStretch(1);

    connect(&m_audio, &AudioRouter::activeChanged, this, &AmploSettings::render);
    connect(&m_audio, &AudioRouter::statusChanged, this, &AmploSettings::render);
    connect(&m_audio, &AudioRouter::changed, this, &AmploSettings::render);
    render();
}

void AmploSettings::render()
{
    // The old content may contain the very check box whose signal led here, so it must outlive
    // this call; deleteLater() leaves it until control is back in the event loop.
    if (m_content)
        m_content->deleteLater();
    auto* content = new QWidget;
    m_content = content;
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);

    auto* explanation = new QLabel(L10n::text(QStringLiteral(
        "The desktop's volume slider, its sound menu and any volume key change the monitor's own volume. Needs a small audio driver (no administrator password).")));
    explanation->setObjectName(QStringLiteral("explanation"));
    explanation->setWordWrap(true);
    explanation->setTextFormat(Qt::PlainText);
    Glass::setTextColor(explanation, Glass::secondaryText(this));
    v->addWidget(explanation);

    if (m_audio.driverInstalled()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        auto* toggle = new QCheckBox(L10n::text(QStringLiteral("Enable")));
        toggle->setObjectName(QStringLiteral("enable"));
        // Set before the signal is connected. Otherwise filling in a stored "on" would call
        // setEnabled(), which emits changed and so renders again without end. A setting that was
        // never stored counts as off.
        toggle->setChecked(m_defaults.boolean(systemVolumeKey).value_or(false));
        connect(toggle, &QCheckBox::toggled, this, [this](bool on) { setEnabled(on); });
        row->addWidget(toggle, 0, Qt::AlignVCenter);
        // The check box shows what was asked for; this marker shows what the router reports, so
        // the box can be ticked while the marker is absent.
        if (m_audio.active()) {
            auto* active = new QWidget;
            active->setObjectName(QStringLiteral("active"));
            auto* h = new QHBoxLayout(active);
            h->setContentsMargins(0, 0, 0, 0);
            h->setSpacing(4);
            auto* icon = new QLabel;
            icon->setPixmap(Symbols::pixmap(QStringLiteral("speaker.wave.2.fill"), 14, Glass::green(), devicePixelRatioF()));
            auto* text = captionLabel(L10n::text(QStringLiteral("Active")), active);
            Glass::setTextColor(text, Glass::green());
            h->addWidget(icon);
            h->addWidget(text);
            row->addWidget(active, 0, Qt::AlignVCenter);
        }
        row->addStretch(1);
        auto* remove = new QPushButton(L10n::text(QStringLiteral("Remove driver")));
        remove->setObjectName(QStringLiteral("remove"));
        glassButton(remove, false);
        connect(remove, &QPushButton::clicked, this, [this] {
            // Stops the routing first; the setting stays as it is, so a later install routes
            // again when it is still on.
            m_audio.uninstallDriver();
        });
        row->addWidget(remove, 0, Qt::AlignVCenter);
        v->addLayout(row);
    } else {
        auto* install = new QPushButton(L10n::text(QStringLiteral("Install audio driver…")));
        install->setObjectName(QStringLiteral("install"));
        glassButton(install, true);
        connect(install, &QPushButton::clicked, this, [this] { m_audio.installDriver(); });
        auto* row = new QHBoxLayout;
        row->addWidget(install);
        row->addStretch(1);
        v->addLayout(row);
    }

    // Which device the routing uses: the server's module, or this program's stand-in.
    QString inUse;
    switch (m_audio.driverKind()) {
    case AudioDriver::Kind::PlugIn:
        inUse = L10n::format(L10n::text(QStringLiteral("Kovantri Audio is a module of %@.")), {m_audio.plugInServer()});
        break;
    case AudioDriver::Kind::StandIn:
        inUse = L10n::text(QStringLiteral("Kovantri Audio is a stand-in output: the audio server cannot load the module."));
        break;
    // These two kinds leave inUse empty, and the label below is then not made.
    case AudioDriver::Kind::Server:
    case AudioDriver::Kind::None: break;
    }
    if (!inUse.isEmpty()) {
        auto* label = captionLabel(inUse, content);
        label->setObjectName(QStringLiteral("inUse"));
        Glass::setTextColor(label, Glass::secondaryText(this));
        v->addWidget(label);
    }

    if (!m_audio.status().isEmpty()) {
        auto* status = captionLabel(m_audio.status(), content);
        status->setObjectName(QStringLiteral("status"));
        Glass::setTextColor(status, Glass::orange());
        v->addWidget(status);
    }
    m_contentLayout->addWidget(content);
}

void AmploSettings::setEnabled(bool on)
{
    // Stored before the signal, because render() reads the setting back into the new check box.
    // That render happens inside the emit, so the router is started or stopped after the content
    // has been replaced.
    m_defaults.setBool(systemVolumeKey, on);
    emit m_audio.changed();
    if (on)
        m_audio.start();
    else
        m_audio.stop(true);
}

} // namespace kov
