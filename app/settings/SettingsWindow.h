#pragma once

#include "platform/Clock.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <map>
#include <optional>

class QListWidget;
class QScrollArea;
class QVBoxLayout;

namespace kov {

// The panes of the settings window, in sidebar order.
enum class SettingsPane { General, Monitors, Profiles, Windows, MenuBar, Amplo };

namespace SettingsPanes {
constexpr std::array<SettingsPane, 6> all{SettingsPane::General, SettingsPane::Monitors, SettingsPane::Profiles,
                                          SettingsPane::Windows,  SettingsPane::MenuBar,  SettingsPane::Amplo};
// "general", "monitors", "profiles", "windows", "menuBar", "amplo".
QString rawValue(SettingsPane pane);
// Exact, case-sensitive; no trimming.
std::optional<SettingsPane> fromRawValue(const QString& text);
// The sidebar title in the language of this run.
QString title(SettingsPane pane);
// The sidebar title in a given language; the Amplo pane keeps its name in every language.
QString titleIn(const QString& language, SettingsPane pane);
// The name of the sidebar symbol (see Symbols).
QString symbolName(SettingsPane pane);
} // namespace SettingsPanes

inline size_t qHash(SettingsPane p, size_t seed = 0) { return ::qHash(int(p), seed); }

// Which pane the settings window shows and which monitor its Monitors pane shows. The
// window's views follow it, so changing it switches an open window at once. Never saved.
class SettingsNavigation : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    SettingsPane pane() const { return m_pane; }
    void setPane(SettingsPane pane);
    // The settings key of the monitor the Monitors pane is to show.
    const std::optional<QString>& monitorKey() const { return m_monitorKey; }
    void setMonitorKey(const std::optional<QString>& key);

signals:
    void paneChanged(SettingsPane pane);
    void monitorKeyChanged(const std::optional<QString>& key);

private:
    SettingsPane m_pane = SettingsPane::General;
    std::optional<QString> m_monitorKey;
};

// Makes the content of one pane. It is called each time that pane comes into view.
using SettingsPaneBuilder = std::function<QWidget*(SettingsNavigation&)>;

// The settings window's content: the pane list on the left, the chosen pane on the right.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsView(SettingsNavigation& nav, QWidget* parent = nullptr);

    SettingsNavigation& nav() const { return m_nav; }
    // A pane without a builder shows its title only.
    void setPaneBuilder(SettingsPane pane, SettingsPaneBuilder builder);

    QListWidget* sidebar() const { return m_sidebar; }
    QScrollArea* detail() const { return m_detail; }
    // The view of the current pane inside the detail column.
    QWidget* paneView() const { return m_paneView; }

    static constexpr int sidebarMinWidth = 170;
    static constexpr int sidebarIdealWidth = 180;
    static constexpr int sidebarMaxWidth = 220;
    static constexpr int minWidth = 680;
    static constexpr int minHeight = 500;
    static constexpr int detailSpacing = 14;
    static constexpr int detailMargin = 20;

private:
    void selectionChanged();
    void showPaneInSidebar(SettingsPane pane);
    void rebuildDetail();

    SettingsNavigation& m_nav;
    QListWidget* m_sidebar;
    QScrollArea* m_detail;
    QVBoxLayout* m_stack;
    QPointer<QWidget> m_paneView;
    std::map<SettingsPane, SettingsPaneBuilder> m_builders;
};

// Opens and keeps one settings window on a navigation object. SettingsWindow below is the
// process's one; tests make their own with a virtual clock.
class SettingsWindowHost : public QObject {
    Q_OBJECT
public:
    SettingsWindowHost(Clock& clock, SettingsNavigation& nav, QObject* parent = nullptr);
    ~SettingsWindowHost() override;

    static SettingsWindowHost& shared();

    void show(SettingsPane pane, std::optional<QString> monitorKey = std::nullopt);
    // None until the first show; then the same window for the life of this host.
    SettingsView* window() const { return m_window; }
    void setPaneBuilder(SettingsPane pane, SettingsPaneBuilder builder);
    SettingsNavigation& nav() const { return m_nav; }

    static constexpr int contentWidth = 720;
    static constexpr int contentHeight = 560;

private:
    Clock& m_clock;
    SettingsNavigation& m_nav;
    QPointer<SettingsView> m_window;
    std::map<SettingsPane, SettingsPaneBuilder> m_builders;
    TimerHandle m_reselect;
};

// The one way the rest of the app opens settings.
class SettingsWindow {
public:
    SettingsWindow() = delete;

    // Made on first use, never replaced.
    static SettingsNavigation& nav();
    // Shows the pane (and, when given, the monitor in the Monitors pane), making the window
    // on first use; an open window is brought to the front where the user left it.
    static void show(SettingsPane pane, std::optional<QString> monitorKey = std::nullopt);
    static SettingsView* window();
    static void setPaneBuilder(SettingsPane pane, SettingsPaneBuilder builder);
};

} // namespace kov
