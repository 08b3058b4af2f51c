#pragma once

#include "platform/Clock.h"

#include <QUrl>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace kov {

class Defaults;
class MediaKeyController;
class Permissions;
class Updater;

// The General pane: the brightness and volume keys with the state of their grab, whether
// window tools can move windows here, the Updates section, launch at login with the setup assistant, and expert mode. Every switch
// is stored and applied at once.
class GeneralSettings : public QWidget {
    Q_OBJECT
public:
    struct Services {
        Defaults* defaults = nullptr;
        Clock* clock = nullptr;
        Permissions* permissions = nullptr;
        Updater* updater = nullptr;
        // Null: the keys switch only stores its setting.
        MediaKeyController* keys = nullptr;
        // The login item: whether it is on now, and switching it (empty, or why it failed).
        std::function<bool()> launchAtLogin;
        std::function<QString(bool)> setLaunchAtLogin;
        std::function<void()> showOnboarding;
        // Starts or stops the brightness takeover.
        std::function<void(bool)> setTakeover;
        std::function<void(const QUrl&)> openUrl;
    };

    explicit GeneralSettings(Services services, QWidget* parent = nullptr);

    static constexpr qint64 permissionPollMs = 1500;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setMediaKeys(bool on);
    void setLaunchAtLogin(bool on);
    void setExpert(bool on);
    void setTakeover(bool on);
    void refreshKeys();

    Services m_services;
    bool m_axTrusted = false;
    QCheckBox* m_mediaKeys;
    QWidget* m_keysStatus;
    QWidget* m_trustedRow;
    QWidget* m_untrustedRow;
    QLabel* m_untrustedText;
    QPushButton* m_grant;
    QWidget* m_windowsRow;
    QWidget* m_noWindowsRow;
    QCheckBox* m_launchAtLogin;
    QCheckBox* m_expert;
    QCheckBox* m_takeover;
    TimerHandle m_poll;
};

} // namespace kov
