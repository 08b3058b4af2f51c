#include "app/menu/MenuView.h"

#include "app/monitors/DisplayManager.h"
#include "app/monitors/Localization.h"
#include "platform/Platform.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kov {

MenuView::MenuView(DisplayManager& manager, QWidget* parent)
    : QWidget(parent)
    , m_manager(manager)
{
    setObjectName(QStringLiteral("MenuView"));
    setFixedWidth(380);
    auto* layout = new QVBoxLayout(this);

    auto* title = new QLabel(L10n::text(QStringLiteral("Monitors")), this);
    QFont f = title->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.2);
    title->setFont(f);
    layout->addWidget(title);

    // The simulated desktop must never be mistaken for the real one.
    m_notice = new QLabel(this);
    m_notice->setWordWrap(true);
    m_notice->setTextFormat(Qt::PlainText);
    const Platform& p = manager.platform();
    if (p.simulated()) {
        QString text = QStringLiteral("Simulated desktop");
        if (!Platform::fallbackReason().isEmpty())
            text += QStringLiteral(": ") + Platform::fallbackReason();
        if (!p.scenarioError.isEmpty())
            text += QStringLiteral(" (") + p.scenarioError + QLatin1Char(')');
        m_notice->setText(text);
    }
    m_notice->setVisible(p.simulated());
    layout->addWidget(m_notice);

    m_list = new QVBoxLayout;
    layout->addLayout(m_list);
    layout->addStretch();

    auto* quit = new QPushButton(L10n::text(QStringLiteral("Quit")), this);
    connect(quit, &QPushButton::clicked, qApp, &QApplication::quit);
    layout->addWidget(quit, 0, Qt::AlignRight);

    connect(&m_manager, &DisplayManager::controllersChanged, this, &MenuView::rebuild);
    rebuild();
}

void MenuView::rebuild()
{
    while (auto* item = m_list->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (m_manager.controllers().isEmpty()) {
        auto* empty = new QLabel(L10n::text(QStringLiteral("No external monitor connected.")), this);
        m_list->addWidget(empty);
        return;
    }
    for (const auto& c : m_manager.controllers()) {
        auto* row = new QLabel(c->displayName(), this);
        row->setTextFormat(Qt::PlainText);
        m_list->addWidget(row);
    }
}

} // namespace kov
