/*
 * Builds the first-run dialog around an OnboardingView and gives the view a callback to finish(),
 * so a click on its Done button comes back here. The dialog has no parent, so this object owns it:
 * a null m_window makes show() build a new one, and the destructor deletes one that is left.
 */
#include "app/menu/onboarding/Onboarding.h"

#include "platform/Defaults.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace kov {

Onboarding::Onboarding(OnboardingServices services, QObject* parent) : QObject(parent), m_services(std::move(services)) {}

Onboarding::~Onboarding() { delete m_window; }

void Onboarding::show()
{
    if (!m_window) {
        // Titled and closable only; a closed window is hidden, not destroyed.
        auto* window = new QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                                                | Qt::WindowCloseButtonHint);
        window->setWindowTitle(QStringLiteral("Kovantri"));
        window->setModal(false);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSizeConstraint(QLayout::SetFixedSize);
        m_view = new OnboardingView(m_services, [this] { finish(); }, window);
        layout->addWidget(m_view);
        window->adjustSize();
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = window->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            window->move(frame.topLeft());
        }
        m_window = window;
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void Onboarding::finish()
{
    if (m_services.defaults)
        m_services.defaults->setBool(QStringLiteral("onboarding.v1.done"), true);
    if (m_window) {
        m_window->close();
        // Dropped after the click that got here has been handled.
        m_window->deleteLater();
    }
    // deleteLater() leaves the QPointers set until the event loop deletes the dialog, so they are
    // cleared by hand; a show() in between would otherwise raise the old dialog.
    m_window = nullptr;
    m_view = nullptr;
}

} // namespace kov
