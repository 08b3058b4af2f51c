#pragma once

#include "app/menu/onboarding/OnboardingView.h"

#include <QDialog>
#include <QObject>
#include <QPointer>

namespace kov {

// The first-run window. Made on first show and kept when the user closes it, so it comes
// back with its steps as they were; "Done" records that setup is finished and drops it, so
// the next show builds it afresh.
class Onboarding : public QObject {
    Q_OBJECT
public:
    explicit Onboarding(OnboardingServices services, QObject* parent = nullptr);
    ~Onboarding() override;

    // The process instance, made and owned by the application's assembly.
    static Onboarding& shared();

    // Brings the window to the front, making it when there is none.
    void show();
    // Records "onboarding.v1.done" and closes and drops the window.
    void finish();

    // The window while it exists (shown or closed), and its content.
    QDialog* window() const { return m_window; }
    OnboardingView* view() const { return m_view; }

private:
    OnboardingServices m_services;
    QPointer<QDialog> m_window;
    QPointer<OnboardingView> m_view;
};

} // namespace kov
