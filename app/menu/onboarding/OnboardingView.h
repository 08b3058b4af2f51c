#pragma once

#include "platform/Clock.h"
#include "platform/Processes.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace kov {

class Defaults;
class LoginItem;
class MediaKeyController;
class NetworkDiscoveryService;
class Permissions;

// What the first-run window asks and changes.
struct OnboardingServices {
    Clock* clock = nullptr;
    Defaults* defaults = nullptr;
    Permissions* permissions = nullptr;
    LoginItem* loginItem = nullptr;
    Processes* processes = nullptr;
    MediaKeyController* keys = nullptr;
    // A search of its own: what it finds is only counted, never added to the monitors.
    std::shared_ptr<NetworkDiscoveryService> discovery;
};

// One step of the window: a check mark (green when done), its title and text, and its
// button while it is not done and can help.
class OnboardingStep : public QWidget {
    Q_OBJECT
public:
    OnboardingStep(const QString& title, const QString& button, QWidget* parent = nullptr);

    void setDone(bool done);
    void setText(const QString& text);
    // Whether the button is offered while the step is open (false where it could not help).
    void setOffered(bool offered);
    bool done() const { return m_done; }
    QString title() const;
    QString text() const;
    QPushButton* button() const { return m_button; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    bool m_done = false;
    bool m_offered = true;
    QLabel* m_mark;
    QLabel* m_title;
    QLabel* m_text;
    QPushButton* m_button;
};

// The first-run window's content: the keys, the local network and launch at login as steps,
// whether window tools can work here, a warning when another display utility that may take
// the keys runs, and "Done". Every
// window starts from what the desktop says now and an unsearched network.
class OnboardingView : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 480;
    static constexpr qint64 recheckMs = 1000;

    // done: what "Done" does.
    OnboardingView(OnboardingServices services, std::function<void()> done, QWidget* parent = nullptr);
    ~OnboardingView() override;

    OnboardingStep* keysStep() const { return m_keys; }
    OnboardingStep* networkStep() const { return m_network; }
    OnboardingStep* loginStep() const { return m_login; }
    // Whether other windows can be moved here, a line of its own beside the keys.
    QLabel* windowControlLabel() const { return m_windowControl; }
    // The warning line; hidden when no conflicting utility runs.
    QLabel* conflictLabel() const { return m_conflictText; }
    QWidget* conflictRow() const { return m_conflict; }
    QPushButton* doneButton() const { return m_done; }

    // The names of the known display utilities among the running programs, in the order
    // the programs are listed; one started twice is named twice, its own helper processes
    // (children of the same program) are not.
    static QStringList conflictingApps(const QList<RunningProcess>& running);

    // What the timer does every second: the keys are started once the desktop lets them be
    // taken, and the steps and the warning follow.
    void recheck();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // The warning's colour follows the desktop's.
    void changeEvent(QEvent* event) override;

private:
    void grantKeys();
    void searchNetwork();
    void enableLaunchAtLogin();
    void updateKeys();
    void updateWindowControl();
    void updateNetwork();
    void updateConflicts();

    OnboardingServices m_services;
    std::function<void()> m_doneAction;
    bool m_networkChecked = false;
    int m_networkFound = 0;
    bool m_searching = false;
    OnboardingStep* m_keys;
    QLabel* m_windowControl;
    OnboardingStep* m_network;
    OnboardingStep* m_login;
    QWidget* m_conflict;
    QLabel* m_conflictIcon;
    QLabel* m_conflictText;
    QPushButton* m_done;
    TimerHandle m_timer;
    // The utilities the warning names now, once it was set.
    QStringList m_conflictNames;
    bool m_conflictShown = false;
    // Whether the view still exists when a search it started ends.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace kov
