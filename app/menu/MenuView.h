#pragma once

#include "app/menu/MenuActions.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace kov {

class DisplayManager;
class Defaults;
class GlassFrame;
class MonitorCard;
class Permissions;

// Which rows of the menu show, from the state they depend on.
struct MenuRows {
    bool permissionBanner = false;
    bool keysProblemHeadline = false; // the keys' problem as the banner's text rather than the first-run text
    bool updateBanner = false;
    bool emptyState = false;
    bool allMonitorsBar = false;
    bool profilesRow = false;
    bool operator==(const MenuRows&) const = default;

    struct Input {
        int monitors = 0;
        bool setupDone = false;
        bool mediaKeys = true;
        // The brightness and volume keys could not be taken (another program holds some).
        bool keysProblem = false;
        bool updateAvailable = false;
        bool latestSet = false;
    };
    static MenuRows from(const Input& in);
};

// The panel behind the tray item: header, banners, one card per monitor, the all-monitors
// bar, the profiles row and the footer. 380 wide in every state.
class MenuView : public QWidget {
    Q_OBJECT
public:
    MenuView(DisplayManager& manager, Defaults& defaults, Permissions& permissions,
             std::shared_ptr<MenuActions> actions = nullptr, QWidget* parent = nullptr);

    static constexpr int menuWidth = 380;
    static constexpr int maxListHeight = 620;

    const MenuRows& rows() const { return m_rows; }
    QList<MonitorCard*> cards() const;
    QScrollArea* list() const { return m_scroll; }
    // What the panel does each time it opens: re-read permission and set-up, then refresh.
    void appeared();
    // A line around the panel, for when it floats without a window frame or a shadow.
    void setFramed(bool framed);
    bool framed() const { return m_framed; }
    QColor frameColor() const;

protected:
    void showEvent(QShowEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildCards();
    void sync();
    void fitList();
    void showSettingsStatus();

    DisplayManager& m_manager;
    Defaults& m_defaults;
    Permissions& m_permissions;
    std::shared_ptr<MenuActions> m_actions;
    bool m_setupDone = false;
    bool m_fitting = false;
    bool m_framed = false;
    MenuRows m_rows;

    GlassFrame* m_settingsNotice = nullptr;
    QLabel* m_settingsText = nullptr;
    GlassFrame* m_permissionBanner = nullptr;
    QLabel* m_permissionText = nullptr;
    QLabel* m_keysProblemText = nullptr;
    GlassFrame* m_updateBanner = nullptr;
    QLabel* m_updateText = nullptr;
    GlassFrame* m_empty = nullptr;
    QLabel* m_displaysNote = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_listBody = nullptr;
    QVBoxLayout* m_listLayout = nullptr;
    QMap<QString, QPointer<MonitorCard>> m_cards;
    QWidget* m_allMonitorsSlot = nullptr;
    QWidget* m_profilesSlot = nullptr;
};

} // namespace kov
