/*
 * Implements the settings window: the pane names and symbols, a navigation object that holds the
 * current pane, a view with a sidebar and one pane at a time, and a host that keeps a single
 * window. A sidebar click and a show() call both end in SettingsNavigation::setPane(), whose
 * signal makes the view select the matching row and rebuild the detail column. Pane content comes
 * from builders, which may be registered before or after the window exists; they pass from a
 * process-wide map to the host and from there to the view.
 */
#include "app/settings/SettingsWindow.h"

#include "app/ui/Glass.h"
#include "app/ui/Symbols.h"
#include "app/core/Localization.h"
#include "platform/Platform.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSplitter>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace kov {

// ---- SettingsPane ----------------------------------------------------------------------

namespace SettingsPanes {

// The sidebar rows carry these strings as item data, and fromRawValue() turns them back into
// panes, so each must be unique. The switch has no default, which lets the compiler warn about a
// pane without a case; the final return serves values outside the enum.
QString rawValue(SettingsPane pane)
{
    switch (pane) {
    case SettingsPane::General: return QStringLiteral("general");
    case SettingsPane::Monitors: return QStringLiteral("monitors");
    case SettingsPane::Profiles: return QStringLiteral("profiles");
    case SettingsPane::Windows: return QStringLiteral("windows");
    case SettingsPane::MenuBar: return QStringLiteral("menuBar");
    case SettingsPane::Amplo: return QStringLiteral("amplo");
    }
    return {};
}

std::optional<SettingsPane> fromRawValue(const QString& text)
{
    // Searches through rawValue() instead of keeping a second table, so the two directions cannot
    // disagree.
    for (SettingsPane pane : all) {
        if (rawValue(pane) == text)
            return pane;
    }
    return std::nullopt;
}

QString titleIn(const QString& language, SettingsPane pane)
{
    switch (pane) {
    case SettingsPane::General: return L10n::textIn(language, QStringLiteral("General"));
    case SettingsPane::Monitors: return L10n::textIn(language, QStringLiteral("Monitors"));
    case SettingsPane::Profiles: return L10n::textIn(language, QStringLiteral("Profiles"));
    case SettingsPane::Windows: return L10n::textIn(language, QStringLiteral("Windows"));
    case SettingsPane::MenuBar: return L10n::textIn(language, QStringLiteral("Menu bar"));
    case SettingsPane::Amplo: return QStringLiteral("Amplo"); // a name, never translated
    }
    return {};
}

QString title(SettingsPane pane) { return titleIn(L10n::language(), pane); }

QString symbolName(SettingsPane pane)
{
    switch (pane) {
    case SettingsPane::General: return QLatin1String(kovSymbol("gearshape"));
    case SettingsPane::Monitors: return QLatin1String(kovSymbol("display"));
    case SettingsPane::Profiles: return QLatin1String(kovSymbol("square.stack.3d.up"));
    case SettingsPane::Windows: return QLatin1String(kovSymbol("macwindow.on.rectangle"));
    case SettingsPane::MenuBar: return QLatin1String(kovSymbol("menubar.rectangle"));
    case SettingsPane::Amplo: return QLatin1String(kovSymbol("star.circle"));
    }
    return {};
}

} // namespace SettingsPanes

// ---- SettingsNavigation ----------------------------------------------------------------

void SettingsNavigation::setPane(SettingsPane pane)
{
    // Ends the round trip between sidebar and navigation. It also means that choosing the current
    // pane again emits nothing and leaves its widgets as they are.
    if (pane == m_pane)
        return;
    // Stored before the signal, since slots such as rebuildDetail() read pane() and not the
    // argument.
    m_pane = pane;
    emit paneChanged(pane);
}

void SettingsNavigation::setMonitorKey(const std::optional<QString>& key)
{
    // An empty optional is a value like the others: setting it clears the monitor, and is
    // announced if one was set.
    if (key == m_monitorKey)
        return;
    m_monitorKey = key;
    emit monitorKeyChanged(key);
}

// ---- SettingsView ----------------------------------------------------------------------

namespace {

int rowOf(SettingsPane pane)
{
    // The constructor adds rows in the order of this array, so the index is the row: MenuBar gives
    // 4. A pane left out of the array would give 6, for which the list has no item.
    return int(std::find(SettingsPanes::all.begin(), SettingsPanes::all.end(), pane) - SettingsPanes::all.begin());
}

} // namespace

SettingsView::SettingsView(SettingsNavigation& nav, QWidget* parent)
    : QWidget(parent)
    , m_nav(nav)
    , m_sidebar(new QListWidget)
    , m_detail(new QScrollArea)
{
    m_sidebar->setObjectName(QStringLiteral("settingsSidebar"));
    m_sidebar->setSelectionMode(QAbstractItemView::SingleSelection);
    m_sidebar->setIconSize(QSize(16, 16));
    m_sidebar->setMinimumWidth(sidebarMinWidth);
    m_sidebar->setMaximumWidth(sidebarMaxWidth);
    m_sidebar->setFrameShape(QFrame::NoFrame);
    // Rounded rows in the accent colour, whether or not the list has focus.
    const QColor selectedText(Qt::white);
    m_sidebar->setStyleSheet(
        QStringLiteral("QListWidget#settingsSidebar { show-decoration-selected: 1; outline: 0; }"
                       "QListWidget#settingsSidebar::item { margin: 1px 8px; padding: 5px 6px; border-radius: 6px; }"
                       "QListWidget#settingsSidebar::item:selected { background: %1; color: %2; }")
            .arg(Glass::accent().name(), selectedText.name()));
    for (SettingsPane pane : SettingsPanes::all) {
        const QString symbol = SettingsPanes::symbolName(pane);
        QIcon icon = Symbols::icon(symbol, Glass::accent());
        // On the highlighted row the accent would vanish into the highlight.
        for (int size : {16, 32})
            icon.addPixmap(Symbols::pixmap(symbol, size, selectedText), QIcon::Selected);
        auto* item = new QListWidgetItem(icon, SettingsPanes::title(pane));
        // The row carries the raw value, so selectionChanged() finds the pane without relying on
        // the row number or the translated title.
        item->setData(Qt::UserRole, SettingsPanes::rawValue(pane));
        m_sidebar->addItem(item);
    }

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("settingsDetailContent"));
    m_stack = new QVBoxLayout(content);
    m_stack->setSpacing(detailSpacing);
    m_stack->setContentsMargins(detailMargin, detailMargin, detailMargin, detailMargin);
    // Keeps the pane at the top; the pane itself fills the width from the leading edge.
    m_stack->addStretch(1);
    m_detail->setObjectName(QStringLiteral("settingsDetail"));
    m_detail->setWidgetResizable(true);
    m_detail->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_detail->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_detail->setFrameShape(QFrame::NoFrame);
    m_detail->setWidget(content);

    auto* split = new QSplitter(Qt::Horizontal);
    split->setChildrenCollapsible(false);
    split->addWidget(m_sidebar);
    split->addWidget(m_detail);
    // Extra width goes to the detail column when the window grows; the sidebar keeps to its limits
    // of 170 and 220.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({sidebarIdealWidth, 10000});

    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(split);
    setMinimumSize(minWidth, minHeight);

    showPaneInSidebar(m_nav.pane());
    // No builder is registered yet, so this first pane is the bare title. setPaneBuilder()
    // replaces it when the builder for the current pane arrives.
    rebuildDetail();
    connect(m_sidebar, &QListWidget::itemSelectionChanged, this, &SettingsView::selectionChanged);
    connect(&m_nav, &SettingsNavigation::paneChanged, this, [this](SettingsPane pane) {
        showPaneInSidebar(pane);
        rebuildDetail();
    });
}

void SettingsView::setPaneBuilder(SettingsPane pane, SettingsPaneBuilder builder)
{
    // Replaces an earlier builder for the pane. Content of the other panes is built when they are
    // chosen, so a rebuild is needed just for the one in view.
    m_builders[pane] = std::move(builder);
    if (pane == m_nav.pane())
        rebuildDetail();
}

void SettingsView::selectionChanged()
{
    const QList<QListWidgetItem*> selected = m_sidebar->selectedItems();
    if (selected.isEmpty()) {
        // There is always a pane: an emptied selection goes back to it.
        showPaneInSidebar(m_nav.pane());
        return;
    }
    // Tells the navigation and nothing else; its signal comes back to this view and rebuilds the
    // detail column, the same path that show() takes.
    if (const auto pane = SettingsPanes::fromRawValue(selected.first()->data(Qt::UserRole).toString()))
        m_nav.setPane(*pane);
}

void SettingsView::showPaneInSidebar(SettingsPane pane)
{
    QListWidgetItem* item = m_sidebar->item(rowOf(pane));
    // After a click the row is already the one selected, so there is nothing to do.
    if (!item || (item->isSelected() && m_sidebar->selectedItems().size() == 1))
        return;
    // Following the navigation is not a choice by the user: no echo back into it.
    const QSignalBlocker quiet(m_sidebar);
    // The blocker silences the list's own signals. The selection model is a separate object, so
    // the highlight still moves.
    m_sidebar->setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
}

void SettingsView::rebuildDetail()
{
    if (m_paneView) {
        // A pane may be the one asking for the change (from its own signal), so it goes
        // once control is back in the event loop.
        m_stack->removeWidget(m_paneView);
        // Taking the view out of the layout leaves it a child of the content widget; without
        // hiding, it would stay on screen until it is deleted.
        m_paneView->hide();
        m_paneView->deleteLater();
        m_paneView = nullptr;
    }
    const SettingsPane pane = m_nav.pane();
    QWidget* view = nullptr;
    // An empty function counts as no builder, and a builder may also return null; both cases end
    // in the title-only section below.
    if (auto it = m_builders.find(pane); it != m_builders.end() && it->second)
        view = it->second(m_nav);
    if (!view)
        view = new SettingsSection(SettingsPanes::title(pane), SettingsPanes::symbolName(pane), nullptr, nullptr);
    // A name given by the builder is kept; otherwise the view gets one such as
    // "settingsPane.general".
    if (view->objectName().isEmpty())
        view->setObjectName(QStringLiteral("settingsPane.") + SettingsPanes::rawValue(pane));
    // Index 0 puts the pane above the stretch that was added in the constructor.
    m_stack->insertWidget(0, view);
    m_paneView = view;
}

// ---- SettingsWindowHost ----------------------------------------------------------------

SettingsWindowHost::SettingsWindowHost(Clock& clock, SettingsNavigation& nav, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_nav(nav)
{
}

SettingsWindowHost::~SettingsWindowHost()
{
    // The pending callback captures this host, so its handle is dropped first. The view has no
    // parent, which makes the host its owner; should it be gone already, the QPointer is null and
    // the delete does nothing.
    m_reselect.reset();
    delete m_window;
}

namespace {

// The process's window; made at the first show, so nothing is built before settings are used.
SettingsWindowHost* g_sharedHost = nullptr;

// Holds builders registered before the shared host exists. As a function-local static it is
// constructed on the first call, so registration does not depend on the initialization order of
// other files.
std::map<SettingsPane, SettingsPaneBuilder>& sharedBuilders()
{
    static std::map<SettingsPane, SettingsPaneBuilder> builders;
    return builders;
}

} // namespace

SettingsWindowHost& SettingsWindowHost::shared()
{
    if (!g_sharedHost) {
        g_sharedHost = new SettingsWindowHost(*Platform::current().clock, SettingsWindow::nav());
        // Hands over what was registered so far; later registrations reach the host through
        // SettingsWindow::setPaneBuilder().
        for (const auto& [pane, builder] : sharedBuilders())
            g_sharedHost->setPaneBuilder(pane, builder);
    }
    return *g_sharedHost;
}

namespace {

void bringToFront(QWidget* window)
{
    // Clears just the minimized bit, so a maximized window comes back maximized.
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

// The screen the user is working on: the one of the focused window, else the primary one.
QScreen* workingScreen()
{
    if (QWindow* focus = QGuiApplication::focusWindow(); focus && focus->screen())
        return focus->screen();
    return QGuiApplication::primaryScreen();
}

} // namespace

void SettingsWindowHost::show(SettingsPane pane, std::optional<QString> monitorKey)
{
    // Done before the window is looked at: a new view then starts on the right pane, and an open
    // one follows the signal. In an open window the pane is rebuilt before the key below changes,
    // so a pane that reads the key while being built must also follow monitorKeyChanged. Without a
    // key the previous monitor stays.
    m_nav.setPane(pane);
    if (monitorKey)
        m_nav.setMonitorKey(*monitorKey);

    if (m_window) {
        // Where and how big the user left it.
        bringToFront(m_window);
        return;
    }

    auto* view = new SettingsView(m_nav);
    // One of these calls may be for the current pane and replaces the bare title before the window
    // is shown.
    for (const auto& [p, builder] : m_builders)
        view->setPaneBuilder(p, builder);
    view->setWindowFlags(Qt::Window);
    view->setWindowTitle(L10n::text(QStringLiteral("Kovantri Settings")));
    // Closing only hides it; the next show brings back this same window.
    view->setAttribute(Qt::WA_DeleteOnClose, false);
    // Keeps this window out of Qt's count of open windows, so closing it does not by itself end
    // the program.
    view->setAttribute(Qt::WA_QuitOnClose, false);
    view->resize(contentWidth, contentHeight);
    if (QScreen* screen = workingScreen()) {
        QRect frame(QPoint(), view->size());
        // Centres within the area left free by panels. With 1920 x 1040 available from 0,0, the
        // 720 x 560 window lands at 600,240.
        frame.moveCenter(screen->availableGeometry().center());
        view->setScreen(screen);
        view->move(frame.topLeft());
    }
    bringToFront(view);
    m_window = view;

    // The first opening selects the pane once more after the window has settled.
    m_reselect = m_clock.singleShot(0, [this, pane] { m_nav.setPane(pane); });
}

void SettingsWindowHost::setPaneBuilder(SettingsPane pane, SettingsPaneBuilder builder)
{
    // Copied, not moved, because the open window may need the builder too.
    m_builders[pane] = builder;
    if (m_window)
        m_window->setPaneBuilder(pane, std::move(builder));
}

// ---- SettingsWindow --------------------------------------------------------------------

SettingsNavigation& SettingsWindow::nav()
{
    // Allocated on the heap so that no destructor runs at exit, when a view or host may still hold
    // a reference to it.
    static auto* nav = new SettingsNavigation;
    return *nav;
}

void SettingsWindow::show(SettingsPane pane, std::optional<QString> monitorKey)
{
    SettingsWindowHost::shared().show(pane, std::move(monitorKey));
}

// Asks without creating anything: null while there is no shared host, and null from the host until
// its first show.
SettingsView* SettingsWindow::window() { return g_sharedHost ? g_sharedHost->window() : nullptr; }

void SettingsWindow::setPaneBuilder(SettingsPane pane, SettingsPaneBuilder builder)
{
    // The map is updated even when the host exists. The host then passes the builder on to an open
    // window, where the current pane is rebuilt at once.
    sharedBuilders()[pane] = builder;
    if (g_sharedHost)
        g_sharedHost->setPaneBuilder(pane, std::move(builder));
}

} // namespace kov
