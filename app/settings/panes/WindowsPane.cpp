/*
 * Builds the widgets of the Windows pane and keeps them in step with the window manager. The
 * constructor lays out the warning, the snapping shortcuts, the switcher section and the saved
 * layouts, connects everything, then fills in the values. Data runs in a circle: a control calls
 * the manager, the manager's signal starts a refresh method, and that method reads the manager's
 * state back into the widgets. The refresh methods therefore keep no copy of that state, and they
 * silence a check box while setting it so the circle does not run again. Permissions come from the
 * callbacks in the environment, not from the manager.
 */
#include "app/settings/panes/WindowsPane.h"

#include "app/core/Localization.h"
#include "app/settings/SettingsWindow.h"
#include "app/settings/panes/WindowSwitcherSettings.h"
#include "app/tools/windows/SnapAction.h"
#include "app/tools/windows/WindowManager.h"
#include "app/ui/Glass.h"
#include "app/ui/Symbols.h"
#include "app/ui/WrappingCheckBox.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kov {

namespace {

// The pixmap is drawn once, for the pixel ratio the parent has at this moment, so the parent must
// be given and is dereferenced unchecked.
QLabel* symbol(const QString& name, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(Symbols::pixmap(name, 16, colour, parent->devicePixelRatioF()));
    return label;
}

// The size never goes below 7 points: a 10 pt base at 0.85 gives 8.5, while an 8 pt base would
// give 6.8 and becomes 7. A font sized in pixels reports -1 points and so ends at 7 as well. Bold
// is set either way, so a bold base turns regular unless asked for.
QFont scaled(const QFont& base, double factor, bool bold = false)
{
    QFont f = base;
    f.setPointSizeF(std::max(7.0, f.pointSizeF() * factor));
    f.setBold(bold);
    return f;
}

// Plain text keeps a string that looks like markup from being rendered as such. Callers also pass
// an empty string for labels that a refresh method fills later.
QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(scaled(parent->font(), 0.85));
    Glass::setTextColor(label, Glass::secondaryText(parent));
    return label;
}

// Tells when it comes into view (the pane reads the permission again then).
class ViewWatcher final : public QWidget {
public:
    ViewWatcher(std::function<void()> shown, QWidget* parent = nullptr) : QWidget(parent), m_shown(std::move(shown)) {}

protected:
    // Qt sends this again whenever the widget is shown anew, also through a parent, so the
    // callback has to bear being run many times.
    void showEvent(QShowEvent* e) override
    {
        QWidget::showEvent(e);
        if (m_shown)
            m_shown();
    }

private:
    std::function<void()> m_shown;
};

} // namespace

// Both tools are held or passed on by reference and must outlive the pane. The environment is
// moved into m_env first, so the body has to read m_env and not the emptied parameter. The refresh
// calls come last because they dereference widgets created throughout the body.
WindowsSettings::WindowsSettings(WindowSwitcher& sw, WindowManager& wm, WindowsPaneEnvironment env, QWidget* parent)
    : QWidget(parent)
    , m_wm(wm)
    , m_env(std::move(env))
{
    // Without a callback the permission counts as given, so no warning appears.
    m_axTrusted = m_env.accessibility ? m_env.accessibility() : true;
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(SettingsView::detailSpacing);

    // Why window tools do nothing here (no window manager that lets programs move windows).
    auto* warningRow = new QWidget;
    auto* line = new QHBoxLayout(warningRow);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(symbol(QStringLiteral("exclamationmark.triangle.fill"), Glass::orange(), warningRow));
    auto* text = new QLabel(L10n::text(QStringLiteral("Window tools cannot move other windows on this desktop.")), warningRow);
    text->setWordWrap(true);
    line->addWidget(text, 1);
    auto* grant = new QPushButton(L10n::text(QStringLiteral("Try again")), warningRow);
    glassButton(grant, true);
    connect(grant, &QPushButton::clicked, this, [this] {
        if (m_env.grantAccessibility)
            m_env.grantAccessibility();
    });
    line->addWidget(grant);
    m_warning = glassTint(warningRow, Glass::orange(), 12, 8);
    m_warning->setVisible(!m_axTrusted);
    col->addWidget(m_warning);

    // Snapping: the switch and the ten shortcuts, which stay in view (dimmed) while it is off.
    auto* snapping = new QWidget;
    auto* snapCol = new QVBoxLayout(snapping);
    snapCol->setContentsMargins(0, 0, 0, 0);
    m_snapping = new WrappingCheckBox(L10n::text(QStringLiteral("Keyboard shortcuts for the active window")), snapping);
    // The manager is the connection's context: if it is destroyed, the connection goes with it and
    // the lambda cannot reach a dead reference.
    connect(m_snapping, &QCheckBox::toggled, &wm, [this](bool on) { m_wm.setSnappingEnabled(on); });
    snapCol->addWidget(m_snapping);
    m_shortcuts = new QWidget(snapping);
    auto* grid = new QGridLayout(m_shortcuts);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(6);
    int r = 0;
    // Labels are appended to m_keyStatus in the order of SnapActions::all(). refreshKeys pairs the
    // two lists by index, so a skipped or reordered row would put notes beside the wrong shortcut.
    for (SnapAction action : SnapActions::all()) {
        auto* keys = new QLabel(SnapActions::shortcut(action), m_shortcuts);
        // The system's fixed font brings its own size; it is given the pane's size so that keys
        // and titles match.
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPointSizeF(font().pointSizeF());
        keys->setFont(mono);
        Glass::setTextColor(keys, Glass::secondaryText(this));
        grid->addWidget(keys, r, 0);
        grid->addWidget(new QLabel(SnapActions::title(action), m_shortcuts), r, 1);
        auto* status = caption(QString(), m_shortcuts);
        status->setObjectName(QStringLiteral("keyStatus"));
        // Long in some languages ("Used by another program"): it wraps rather than widen the pane.
        status->setWordWrap(true);
        grid->addWidget(status, r, 2);
        m_keyStatus.append(status);
        ++r;
    }
    // Spare width goes to the notes, which gives wrapped text room and keeps keys and titles close
    // together.
    grid->setColumnStretch(2, 1);
    // The widget owns the effect. Its opacity starts at Qt's default of 0.7 until refreshSnapping
    // sets 1.0 or 0.4, and it changes the drawing without disabling the grid.
    m_shortcuts->setGraphicsEffect(new QGraphicsOpacityEffect(m_shortcuts));
    snapCol->addWidget(m_shortcuts);
    col->addWidget(new SettingsSection(L10n::text(QStringLiteral("Snap windows with the keyboard")),
                                       QStringLiteral("rectangle.split.2x1"), nullptr, snapping));

    // The window switcher.
    const bool screenRec = m_env.screenRecording ? m_env.screenRecording() : false;
    // Here a missing callback counts as no permission, the reverse of the accessibility check. The
    // answer is read once and handed over; the request callback is copied, so m_env keeps its own.
    m_switcher = new WindowSwitcherSettings(sw, screenRec, m_env.grantScreenRecording);
    col->addWidget(new SettingsSection(L10n::text(QStringLiteral("Window switcher")),
                                       QStringLiteral("rectangle.on.rectangle"), nullptr, m_switcher));

    // Layouts per monitor setup.
    auto* layouts = new ViewWatcher([this] { layoutsCameIntoView(); });
    auto* lay = new QVBoxLayout(layouts);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(8);
    auto* intro = caption(L10n::text(QStringLiteral("Arrange your windows, then save. When the same monitors are "
                                                     "connected again, every window goes back to its place.")),
                          layouts);
    // Undoes the smaller size that caption gives, leaving its secondary colour and plain text.
    intro->setFont(font());
    intro->setWordWrap(true);
    lay->addWidget(intro);

    auto* setupRow = new QHBoxLayout;
    setupRow->addWidget(symbol(QStringLiteral("display.2"), Glass::secondaryText(this), layouts));
    m_setupName = new QLabel(layouts);
    m_setupName->setTextFormat(Qt::PlainText);
    m_setupName->setFont(scaled(font(), 1.0, true));
    // Monitor names can be long: they wrap within the pane instead of widening it.
    m_setupName->setWordWrap(true);
    setupRow->addWidget(m_setupName, 1);
    m_setupDetail = caption(QString(), layouts);
    setupRow->addWidget(m_setupDetail);
    lay->addLayout(setupRow);

    auto* buttons = new QHBoxLayout;
    auto* save = new QPushButton(L10n::text(QStringLiteral("Save current layout")), layouts);
    glassButton(save, true);
    // The click just asks the manager; the labels and the Restore button change when its signals
    // reach refreshLayouts.
    connect(save, &QPushButton::clicked, &wm, [this] { m_wm.saveLayout(); });
    auto* restore = new QPushButton(L10n::text(QStringLiteral("Restore")), layouts);
    glassButton(restore, false);
    connect(restore, &QPushButton::clicked, &wm, [this] { m_wm.restoreLayout(); });
    m_save = save;
    m_restore = restore;
    buttons->addWidget(save);
    buttons->addWidget(restore);
    buttons->addStretch(1);
    lay->addLayout(buttons);

    m_autoRestore = new WrappingCheckBox(L10n::text(QStringLiteral("Restore automatically when these monitors connect")), layouts);
    connect(m_autoRestore, &QCheckBox::toggled, &wm, [this](bool on) { m_wm.setAutoRestore(on); });
    lay->addWidget(m_autoRestore);

    m_message = caption(QString(), layouts);
    m_message->setWordWrap(true);
    lay->addWidget(m_message);

    // Holds the divider, the heading and the rows for other setups, so that one setVisible call
    // shows or hides them together.
    m_others = new QWidget(layouts);
    m_otherRows = new QVBoxLayout(m_others);
    m_otherRows->setContentsMargins(0, 0, 0, 0);
    m_otherRows->setSpacing(6);
    auto* divider = new QFrame(m_others);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet(QStringLiteral("QFrame { color: rgba(128, 128, 128, 90); }"));
    m_otherRows->addWidget(divider);
    m_otherHeading = new QLabel(L10n::text(QStringLiteral("Other saved setups")), m_others);
    m_otherHeading->setFont(scaled(font(), 0.95, true));
    m_otherRows->addWidget(m_otherHeading);
    lay->addWidget(m_others);
    col->addWidget(new SettingsSection(L10n::text(QStringLiteral("Window layout per monitor setup")),
                                       QStringLiteral("rectangle.3.group"), nullptr, layouts));
    // Takes up the leftover height, so the sections stay at the top instead of spreading out.
    col->addStretch(1);

    // Layouts, message and automatic restoring share one refresh method, which reads all three
    // again and need not know which one changed.
    connect(&wm, &WindowManager::snappingEnabledChanged, this, &WindowsSettings::refreshSnapping);
    connect(&wm, &WindowManager::hotKeysChanged, this, &WindowsSettings::refreshKeys);
    connect(&wm, &WindowManager::layoutsChanged, this, &WindowsSettings::refreshLayouts);
    connect(&wm, &WindowManager::messageChanged, this, &WindowsSettings::refreshLayouts);
    connect(&wm, &WindowManager::autoRestoreChanged, this, &WindowsSettings::refreshLayouts);
    // The signals report later changes, so the state that already exists has to be read once here.
    refreshSnapping();
    refreshKeys();
    refreshLayouts();
}

// Without an opacity effect the grid is drawn in full, hence 1.0.
double WindowsSettings::shortcutOpacity() const
{
    const auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_shortcuts->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

// No label is rewritten here; that happens in refreshKeys when the manager emits hotKeysChanged.
void WindowsSettings::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_wm.retryHeldKeysNow();
}

void WindowsSettings::refreshSnapping()
{
    // setChecked emits toggled when the value changes, which would call setSnappingEnabled from
    // within the manager's own notification.
    const QSignalBlocker block(m_snapping);
    m_snapping->setChecked(m_wm.snappingEnabled());
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_shortcuts->graphicsEffect()))
        effect->setOpacity(m_wm.snappingEnabled() ? 1.0 : 0.4);
}

// A note appears when snapping is on and the action is missing from hotKeys(). If heldElsewhere()
// lists it, the note is orange and blames another program; if not, it says the key is not
// available. With snapping off, every note is cleared.
void WindowsSettings::refreshKeys()
{
    const QList<SnapAction>& all = SnapActions::all();
    for (int i = 0; i < m_keyStatus.size() && i < all.size(); ++i) {
        QLabel* status = m_keyStatus[i];
        QString text;
        QColor colour = Glass::secondaryText(this);
        if (m_wm.snappingEnabled() && !m_wm.hotKeys().contains(all[i])) {
            if (m_wm.heldElsewhere().contains(all[i])) {
                text = L10n::text(QStringLiteral("Used by another program"));
                colour = Glass::orange();
            } else {
                text = L10n::text(QStringLiteral("Not available"));
            }
        }
        status->setText(text);
        // The colour is set even for an empty note, so a row that was orange does not stay so for
        // its next text.
        Glass::setTextColor(status, colour);
    }
}

// Runs from the ViewWatcher around the layouts section, yet updates the warning at the top of the
// pane.
void WindowsSettings::layoutsCameIntoView()
{
    m_axTrusted = m_env.accessibility ? m_env.accessibility() : true;
    m_warning->setVisible(!m_axTrusted);
}

// The same layout also holds the divider and the heading. Those lack the layoutRow property, which
// then reads as false, so they are passed over and survive a rebuild.
QList<QWidget*> WindowsSettings::otherSetupRows() const
{
    QList<QWidget*> rows;
    for (int i = 0; i < m_otherRows->count(); ++i) {
        QWidget* w = m_otherRows->itemAt(i)->widget();
        if (w && w->property("layoutRow").toBool())
            rows.append(w);
    }
    return rows;
}

// Updates the current setup's labels in place but rebuilds the rows of the other setups from
// nothing. The map is held by reference throughout, so nothing in here may add or remove a layout.
void WindowsSettings::refreshLayouts()
{
    const QString current = m_wm.currentSetup();
    m_setupName->setText(m_wm.currentSetupName());
    const auto& layouts = m_wm.layouts();
    const auto mine = layouts.find(current);
    if (mine != layouts.end()) {
        const QString when = QLocale().toString(mine->second.savedAt.toLocalTime(), QLocale::ShortFormat);
        m_setupDetail->setText(L10n::format(L10n::text(QStringLiteral("%d windows · %@")),
                                            {qint64(mine->second.windows.size()), when}));
        m_setupDetail->show();
    } else {
        m_setupDetail->clear();
        m_setupDetail->hide();
    }
    // Restoring needs a layout saved for exactly the monitors connected now.
    m_restore->setEnabled(mine != layouts.end());
    {
        // Silenced for the same reason as the snapping switch; the inner scope lets its signals
        // through again straight afterwards.
        const QSignalBlocker block(m_autoRestore);
        m_autoRestore->setChecked(m_wm.autoRestore());
    }
    m_message->setText(m_wm.message());
    m_message->setVisible(!m_wm.message().isEmpty());

    // otherSetupRows returns a separate list, so taking rows out of the layout does not disturb
    // the loop. Deletion is deferred because this can run inside the click of a row's own delete
    // button, through removeLayout and layoutsChanged; destroying the button there would pull it
    // from under its signal.
    for (QWidget* row : otherSetupRows()) {
        m_otherRows->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    // These pointers lead into the manager's map and are not kept beyond this call.
    std::vector<const SavedLayout*> others;
    for (const auto& [setup, layout] : layouts) {
        if (layout.setup != current)
            others.push_back(&layout);
    }
    // Newest first, with ties left in map order: layouts saved at 9:00, 11:00 and 11:00 come out
    // as the two from 11:00, in their map order, then the one from 9:00.
    std::stable_sort(others.begin(), others.end(),
                     [](const SavedLayout* a, const SavedLayout* b) { return a->savedAt > b->savedAt; });
    for (const SavedLayout* layout : others) {
        auto* row = new QWidget(m_others);
        row->setProperty("layoutRow", true);
        row->setObjectName(layout->setup);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* name = new QLabel(layout->name, row);
        name->setTextFormat(Qt::PlainText);
        name->setWordWrap(true);
        line->addWidget(name, 1);
        line->addWidget(caption(L10n::format(L10n::text(QStringLiteral("%d windows")), {qint64(layout->windows.size())}), row));
        auto* trash = new QToolButton(row);
        trash->setAutoRaise(true);
        trash->setIcon(Symbols::icon(QStringLiteral("trash"), Glass::secondaryText(this)));
        trash->setToolTip(L10n::text(QStringLiteral("Delete")));
        trash->setObjectName(QStringLiteral("delete"));
        // The click comes long after this loop, when the layout pointer may no longer be valid, so
        // the lambda carries its own copy of the key.
        const QString setup = layout->setup;
        // No confirmation: a layout is saved again in one click.
        connect(trash, &QToolButton::clicked, &m_wm, [this, setup] { m_wm.removeLayout(setup); });
        line->addWidget(trash);
        m_otherRows->addWidget(row);
    }
    m_others->setVisible(!others.empty());
}

} // namespace kov
