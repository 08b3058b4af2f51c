#include "app/settings/panes/WindowsPane.h"

#include "app/core/Localization.h"
#include "app/settings/SettingsWindow.h"
#include "app/settings/panes/WindowSwitcherSettings.h"
#include "app/ui/Glass.h"
#include "app/ui/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kov {

WindowsSettings::WindowsSettings(WindowSwitcher& sw, WindowsPaneEnvironment env, QWidget* parent)
    : QWidget(parent)
    , m_env(std::move(env))
{
    m_axTrusted = m_env.accessibility ? m_env.accessibility() : true;
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(SettingsView::detailSpacing);

    // The permission warning.
    auto* warningRow = new QWidget;
    auto* line = new QHBoxLayout(warningRow);
    line->setContentsMargins(0, 0, 0, 0);
    auto* sign = new QLabel(warningRow);
    sign->setPixmap(Symbols::pixmap(QStringLiteral("exclamationmark.triangle.fill"), 16, Glass::orange(), devicePixelRatioF()));
    line->addWidget(sign);
    auto* text = new QLabel(L10n::text(QStringLiteral("Moving windows needs the Accessibility permission.")), warningRow);
    text->setWordWrap(true);
    line->addWidget(text, 1);
    auto* grant = new QPushButton(L10n::text(QStringLiteral("Grant…")), warningRow);
    glassButton(grant, true);
    connect(grant, &QPushButton::clicked, this, [this] {
        if (m_env.grantAccessibility)
            m_env.grantAccessibility();
    });
    line->addWidget(grant);
    m_warning = glassTint(warningRow, Glass::orange(), 12, 8);
    m_warning->setVisible(!m_axTrusted);
    col->addWidget(m_warning);

    // The window switcher.
    const bool screenRec = m_env.screenRecording ? m_env.screenRecording() : false;
    m_switcher = new WindowSwitcherSettings(sw, screenRec, m_env.grantScreenRecording);
    col->addWidget(new SettingsSection(L10n::text(QStringLiteral("Window switcher")),
                                       QStringLiteral("rectangle.on.rectangle"), nullptr, m_switcher));
    col->addStretch(1);
}

} // namespace kov
