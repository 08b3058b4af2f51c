/*
 * Builds the menu panel as one column and keeps it in step with the monitors, the stored settings
 * and the callbacks in MenuActions. The constructor makes every banner, note and slot once; after
 * that, sync() gathers the current state, turns it into a set of row flags and shows, hides or
 * fills those widgets. rebuildCards() matches the card list to the manager's controllers, and
 * fitList() then sets the height of the scrolling list. Each show of the panel goes through
 * appeared(), which re-reads the set-up flag, syncs and starts a refresh. The flag m_fitting is
 * shared by construction, fitting and the event filter, so that the list is not fitted again from
 * within a fit.
 */
#include "app/menu/MenuView.h"

#include "app/ui/Glass.h"
#include "app/ui/Shown.h"
#include "app/menu/MonitorCard.h"
#include "app/ui/SymbolLabel.h"
#include "app/ui/Symbols.h"
#include "app/core/Async.h"
#include "app/monitors/DisplayManager.h"
#include "app/core/Localization.h"
#include "platform/Defaults.h"
#include "platform/Displays.h"
#include "platform/Permissions.h"
#include "platform/Platform.h"

#include <QApplication>
#include <QScopedValueRollback>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace kov {

// A pure function of its input, so the row rules can be checked without a widget. Monitor counts
// give: 0 the empty state alone, 1 the profiles row, 2 or more the profiles row and the
// all-monitors bar. The headline flag follows setupDone even when the banner is hidden, so it
// means something only together with permissionBanner. For example, set-up done with keys on and a
// problem shows the banner with the problem as its text; the same with keys off shows no banner.
MenuRows MenuRows::from(const Input& in)
{
    MenuRows r;
    // The keys are ours when the grab succeeded; window control is no part of them.
    const bool needsSetup = !in.setupDone || (in.mediaKeys && in.keysProblem);
    r.permissionBanner = needsSetup;
    r.keysProblemHeadline = in.setupDone;
    r.updateBanner = in.updateAvailable && in.latestSet;
    r.emptyState = in.monitors == 0;
    r.allMonitorsBar = in.monitors >= 2;
    r.profilesRow = in.monitors >= 1;
    return r;
}

namespace {

// The parent must not be null: its palette is read here, once, for the icon's colour.
QToolButton* iconButton(const char* symbol, const QString& tooltip, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setIcon(Symbols::icon(QLatin1String(symbol), parent->palette().color(QPalette::WindowText)));
    b->setToolTip(tooltip);
    glassButton(b, false);
    return b;
}

// The label is made without a parent; the layout it is added to gives it one, and with it an
// owner.
QLabel* symbol(const char* name, const QColor& color, int size)
{
    return new SymbolLabel(QLatin1String(name), size, color);
}

} // namespace

// A null actions argument is replaced by an empty MenuActions, so m_actions can be used everywhere
// without a null check; its callbacks may still be empty and are tested before each call. All
// widgets must exist before the first sync() near the end, because it touches nearly every one of
// them.
MenuView::MenuView(DisplayManager& manager, Defaults& defaults, Permissions& permissions,
                   std::shared_ptr<MenuActions> actions, QWidget* parent)
    : QWidget(parent)
    , m_manager(manager)
    , m_defaults(defaults)
    , m_permissions(permissions)
    , m_actions(actions ? std::move(actions) : std::make_shared<MenuActions>())
{
    setObjectName(QStringLiteral("MenuView"));
    // The view is exactly as wide as the menu and as tall as its content.
    auto* content = new QWidget(this);
    content->setFixedWidth(menuWidth);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The view takes its size from the layout's size hint, so showing a banner or growing the list
    // resizes the whole panel, and a resize from outside does not hold.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    outer->addWidget(content);
    // A missing value counts as set-up not done. sync() works from this cached copy, which
    // appeared() renews.
    m_setupDone = m_defaults.boolean(QStringLiteral("onboarding.v1.done")).value_or(false);

    auto* column = new QVBoxLayout(content);
    // The left and right margins of 14 are the 28 that fitList() takes off the menu width; change
    // the two together.
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);

    // Header
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(symbol(kovSymbol("display.2"), Glass::accent(), 20));
    auto* title = new QLabel(QStringLiteral("Kovantri"));
    QFont tf = title->font();
    tf.setBold(true);
    tf.setPointSizeF(tf.pointSizeF() * 1.1);
    title->setFont(tf);
    header->addWidget(title);
    header->addStretch(1);
    auto* refresh = iconButton(kovSymbol("arrow.clockwise"), L10n::text(QStringLiteral("Re-read monitors and values")), this);
    refresh->setObjectName(QStringLiteral("refreshButton"));
    connect(refresh, &QToolButton::clicked, this, [this] { spawn(m_manager.refreshAll()); });
    header->addWidget(refresh);
    auto* gear = iconButton(kovSymbol("gearshape"), L10n::text(QStringLiteral("Settings")), this);
    connect(gear, &QToolButton::clicked, this, [this] {
        m_actions->showSettings(QStringLiteral("general"), std::nullopt);
    });
    header->addWidget(gear);
    column->addLayout(header);

    // The simulated desktop must never be mistaken for the real one.
    if (m_manager.platform().simulated()) {
        QString text = QStringLiteral("Simulated desktop");
        if (!Platform::fallbackReason().isEmpty())
            text += QStringLiteral(": ") + Platform::fallbackReason();
        if (!m_manager.platform().scenarioError.isEmpty())
            text += QStringLiteral(" (") + m_manager.platform().scenarioError + QLatin1Char(')');
        auto* notice = new QLabel(text);
        notice->setObjectName(QStringLiteral("simulatedNotice"));
        // The reasons are free text, and a QLabel left to guess could take something like "<...>"
        // in them for markup.
        notice->setTextFormat(Qt::PlainText);
        notice->setWordWrap(true);
        column->addWidget(notice);
    }

    // Settings that cannot be kept, or a settings file moved aside, are said here, once.
    {
        auto* body = new QWidget;
        auto* row = new QHBoxLayout(body);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(symbol(kovSymbol("exclamationmark.triangle.fill"), Glass::orange(), 16), 0, Qt::AlignTop);
        m_settingsText = new QLabel;
        m_settingsText->setObjectName(QStringLiteral("settingsNotice"));
        // Paths and error messages are shown here, so they must not be read as markup.
        m_settingsText->setTextFormat(Qt::PlainText);
        m_settingsText->setWordWrap(true);
        row->addWidget(m_settingsText, 1);
        m_settingsNotice = glassTint(body, Glass::orange(), 12, 8);
        column->addWidget(m_settingsNotice);
        connect(&m_defaults, &Defaults::statusChanged, this, &MenuView::showSettingsStatus);
        // Shows what is already wrong at this moment; the connection above covers only later
        // changes. Both need the label and the notice made before them.
        showSettingsStatus();
    }

    // Permission banner
    {
        auto* body = new QWidget;
        auto* row = new QHBoxLayout(body);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(symbol(kovSymbol("hand.raised.fill"), Glass::orange(), 16));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        m_permissionText = new QLabel;
        m_permissionText->setObjectName(QStringLiteral("bannerText"));
        m_permissionText->setTextFormat(Qt::PlainText);
        m_permissionText->setWordWrap(true);
        texts->addWidget(m_permissionText);
        m_keysProblemText = new QLabel;
        m_keysProblemText->setObjectName(QStringLiteral("mediaKeysProblem"));
        m_keysProblemText->setTextFormat(Qt::PlainText);
        m_keysProblemText->setWordWrap(true);
        texts->addWidget(m_keysProblemText);
        row->addLayout(texts, 1);
        auto* setUp = new QPushButton(L10n::text(QStringLiteral("Set up…")));
        glassButton(setUp, true);
        connect(setUp, &QPushButton::clicked, this, [this] {
            m_actions->showOnboarding();
        });
        row->addWidget(setUp);
        m_permissionBanner = glassTint(body, Glass::orange(), 12, 8);
        m_permissionBanner->setObjectName(QStringLiteral("permissionBanner"));
        column->addWidget(m_permissionBanner);
    }

    // Update banner
    {
        auto* body = new QWidget;
        auto* row = new QHBoxLayout(body);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(symbol(kovSymbol("arrow.down.circle.fill"), Glass::green(), 16));
        m_updateText = new QLabel;
        m_updateText->setTextFormat(Qt::PlainText);
        QFont bf = m_updateText->font();
        bf.setBold(true);
        m_updateText->setFont(bf);
        row->addWidget(m_updateText, 1);
        auto* update = new QPushButton(L10n::text(QStringLiteral("Update")));
        glassButton(update, true);
        connect(update, &QPushButton::clicked, this, [this] {
            m_actions->showSettings(QStringLiteral("general"), std::nullopt);
        });
        row->addWidget(update);
        m_updateBanner = glassTint(body, Glass::green(), 12, 8);
        column->addWidget(m_updateBanner);
    }

    // Empty state
    {
        auto* body = new QWidget;
        auto* col = new QVBoxLayout(body);
        col->setSpacing(6);
        col->setContentsMargins(0, 0, 0, 0);
        auto* icon = symbol(kovSymbol("display.trianglebadge.exclamationmark"), palette().color(QPalette::PlaceholderText), 34);
        icon->setAlignment(Qt::AlignCenter);
        col->addWidget(icon);
        auto* text = new QLabel(L10n::text(QStringLiteral("No external monitor connected.")));
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        col->addWidget(text);
        m_empty = glassCard(body, 16, 12);
        QPalette dim = text->palette();
        dim.setColor(QPalette::WindowText, Glass::secondaryText(text));
        text->setPalette(dim);
        column->addWidget(m_empty);
    }

    // Said once for all monitors: without the screens, what is drawn on a monitor cannot
    // find it.
    m_displaysNote = new QLabel(L10n::text(QStringLiteral(
        "The desktop does not tell which screen shows which monitor: the level indicator appears on the main "
        "screen and Identify cannot number them.")));
    m_displaysNote->setObjectName(QStringLiteral("displaysNote"));
    m_displaysNote->setWordWrap(true);
    {
        QFont f = m_displaysNote->font();
        f.setPointSizeF(f.pointSizeF() * 0.9);
        m_displaysNote->setFont(f);
        QPalette dim = m_displaysNote->palette();
        dim.setColor(QPalette::WindowText, Glass::secondaryText(m_displaysNote));
        m_displaysNote->setPalette(dim);
    }
    column->addWidget(m_displaysNote);

    // Monitor list: as tall as its cards up to 620, then it scrolls.
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("monitorList"));
    // The list body follows the width of the viewport, so the cards wrap to it instead of running
    // past the edge, where no horizontal bar would reach them.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_listBody = new QWidget;
    m_listLayout = new QVBoxLayout(m_listBody);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(10);
    // This stretch stays the last item: rebuildCards() inserts cards by index in front of it, and
    // cards() passes over it because it holds no widget.
    m_listLayout->addStretch(1);
    m_scroll->setWidget(m_listBody);
    // The body gets a LayoutRequest when something in its layout changes size, which eventFilter()
    // uses to fit the list again.
    m_listBody->installEventFilter(this);
    column->addWidget(m_scroll);

    // The all-monitors bar and the profiles row: their content comes from their owners.
    m_allMonitorsSlot = new QWidget;
    // The slot needs its layout from the start, since sync() reads the layout's item count to tell
    // whether the content has been made.
    new QVBoxLayout(m_allMonitorsSlot);
    m_allMonitorsSlot->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_allMonitorsSlot);
    m_profilesSlot = new QWidget;
    new QVBoxLayout(m_profilesSlot);
    m_profilesSlot->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_profilesSlot);

    // Footer
    auto* footer = new QHBoxLayout;
    auto* settings = new QPushButton(L10n::text(QStringLiteral("Settings…")));
    glassButton(settings, false);
    connect(settings, &QPushButton::clicked, this, [this] {
        m_actions->showSettings(QStringLiteral("general"), std::nullopt);
    });
    footer->addWidget(settings);
    footer->addStretch(1);
    auto* quit = new QPushButton(L10n::text(QStringLiteral("Quit")));
    quit->setObjectName(QStringLiteral("quitButton"));
    glassButton(quit, false);
    connect(quit, &QPushButton::clicked, qApp, &QApplication::quit);
    footer->addWidget(quit);
    column->addLayout(footer);
    glassGroup(content, 12);

    // The view is the context object, so the connection ends with it and the handler cannot run on
    // a destroyed menu.
    connect(&m_manager, &DisplayManager::controllersChanged, this, [this] {
        rebuildCards();
        sync();
    });
    connect(m_actions.get(), &MenuActions::updateChanged, this, &MenuView::sync);
    connect(m_actions.get(), &MenuActions::mediaKeysChanged, this, &MenuView::sync);
    {
        // The list is fitted once, with its cards and rows in place: a fit measures text,
        // which waits for the fonts still being read.
        const QScopedValueRollback<bool> building(m_fitting, true);
        rebuildCards();
        sync();
    }
    // Must stay outside the block above: while the rollback holds m_fitting true, fitList()
    // returns at once and the list would keep an unfitted height.
    fitList();
}

// Walks the layout rather than m_cards, so the cards come in the order shown; the map is sorted by
// key.
QList<MonitorCard*> MenuView::cards() const
{
    QList<MonitorCard*> out;
    for (int i = 0; i < m_listLayout->count(); ++i) {
        if (auto* card = qobject_cast<MonitorCard*>(m_listLayout->itemAt(i)->widget()))
            out << card;
    }
    return out;
}

// Works in three passes: reuse or make a card for each controller, delete cards whose key is gone,
// then put the rest in the manager's order. With cards A and B and controllers B and C, B keeps
// its card, C gets a new one, A is deleted and the list reads B, C. The map holds one card per
// key, so keys are expected to be distinct.
void MenuView::rebuildCards()
{
    // Cards are kept by monitor key, so a card (and a drag on its slider) survives updates.
    QMap<QString, QPointer<MonitorCard>> next;
    const auto& list = m_manager.controllers();
    for (const auto& c : list) {
        auto it = m_cards.find(c->key());
        MonitorCard* card = it != m_cards.end() ? it->data() : nullptr;
        if (card && card->controller() != c) {
            // The QPointer still held in m_cards turns null by itself, so the sweep below does not
            // delete the card twice.
            delete card; // the key now belongs to another controller object
            card = nullptr;
        }
        if (!card)
            card = new MonitorCard(c, m_manager, m_defaults, m_actions);
        next.insert(c->key(), card);
    }
    // Compares the old map with the new one, so it has to run before m_cards is overwritten.
    for (auto it = m_cards.begin(); it != m_cards.end(); ++it) {
        if (*it && !next.contains(it.key()))
            delete it->data();
    }
    m_cards = next;
    // Lay them out in list order (the stretch stays last).
    for (int i = 0; i < list.size(); ++i) {
        MonitorCard* card = m_cards.value(list[i]->key());
        // Taking the card out first keeps it from being in the layout twice; for a new card this
        // does nothing. Going from A, B to B, A, the first step puts B at 0 and the second puts A
        // at 1, with the stretch still behind them.
        m_listLayout->removeWidget(card);
        m_listLayout->insertWidget(i, card);
    }
    fitList();
}

// The event is only observed and passed on, so the list body still lays itself out.
bool MenuView::eventFilter(QObject* watched, QEvent* event)
{
    // A card that grows or shrinks (values arriving, a status line) changes the list height.
    if (watched == m_listBody && event->type() == QEvent::LayoutRequest && !m_fitting)
        fitList();
    return QWidget::eventFilter(watched, event);
}

// Gives the list the height of its cards, capped at maxListHeight. Content of 500 gives a height
// of 500 and 620 still fits without scrolling, while 700 gives 620 with the scroll bar kept on.
// With no cards only the stretch is left and the height is 0.
void MenuView::fitList()
{
    if (m_fitting)
        return; // already fitting, or the view is being built
    // Setting the height or the bar policy can cause further layout requests; the flag keeps them
    // from starting a fit inside this one, and is restored on every way out.
    const QScopedValueRollback<bool> guard(m_fitting, true);
    // Wrapped status lines make a card's height depend on the width it gets.
    const int w = menuWidth - 28;
    // The plain size hint does not take the real width into account, so it is used only when no
    // item's height depends on width. The width is 380 - 28 = 352.
    const int content = m_listLayout->hasHeightForWidth() ? m_listLayout->heightForWidth(w) : m_listLayout->sizeHint().height();
    m_scroll->setFixedHeight(std::min(content, maxListHeight));
    m_scroll->setVerticalScrollBarPolicy(content > maxListHeight ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
}

// Safe to repeat: it reads everything afresh except the cached set-up flag and sets each row from
// the result. It runs at construction, when controllers, keys or updates change, and each time the
// panel appears.
void MenuView::sync()
{
    MenuRows::Input in;
    in.monitors = int(m_manager.controllers().size());
    in.setupDone = m_setupDone;
    // With no provider the stored setting decides, and a setting never written counts as on.
    in.mediaKeys = m_actions->mediaKeysEnabled ? m_actions->mediaKeysEnabled()
                                               : m_defaults.boolean(QStringLiteral("mediaKeys.enabled")).value_or(true);
    const QString keysProblem = m_actions->mediaKeysProblem ? m_actions->mediaKeysProblem() : QString();
    in.keysProblem = !keysProblem.isEmpty();
    const QString update = m_actions->availableUpdate ? m_actions->availableUpdate() : QString();
    // Both flags come from the same string, so the update banner shows exactly when
    // availableUpdate returns a version.
    in.updateAvailable = !update.isEmpty();
    in.latestSet = !update.isEmpty();
    m_rows = MenuRows::from(in);

    setShown(m_permissionBanner, m_rows.permissionBanner);
    // After setup nothing is missing but what holds the keys back, which then is the banner.
    m_permissionText->setText(m_rows.keysProblemHeadline
                                  ? keysProblem
                                  : L10n::text(QStringLiteral("A few permissions are needed so everything works.")));
    m_keysProblemText->setText(keysProblem);
    // The second line is only for the first-run banner. After set-up the problem is already the
    // banner's main text and would be said twice; with the keys switched off it does not matter.
    setShown(m_keysProblemText, !m_rows.keysProblemHeadline && in.mediaKeys && !keysProblem.isEmpty());
    setShown(m_updateBanner, m_rows.updateBanner);
    // Without an update the old text stays in the label, which is hidden along with its banner.
    if (!update.isEmpty())
        m_updateText->setText(L10n::format(L10n::text(QStringLiteral("Kovantri %@ is available")), {update}));
    setShown(m_empty, m_rows.emptyState);
    const Displays* displays = m_manager.platform().displays;
    // The platform may have no displays object, and then the note stays hidden. It is also left
    // out with no monitors, when there is nothing to match to a screen.
    setShown(m_displaysNote, !m_rows.emptyState && displays && !displays->problem().isEmpty());

    // Content is made on the first sync that needs it and then kept: going from 2 monitors to 1
    // and back hides and shows the same bar. A maker that returns null is asked again at the next
    // sync. An empty slot stays hidden so that it leaves no gap in the column.
    auto fill = [](QWidget* slot, bool shown, const std::function<QWidget*()>& make, int padding) {
        if (shown && slot->layout()->count() == 0 && make) {
            if (QWidget* content = make())
                slot->layout()->addWidget(glassCard(content, 16, padding));
        }
        setShown(slot, shown && slot->layout()->count() > 0);
    };
    fill(m_allMonitorsSlot, m_rows.allMonitorsBar, m_actions->makeAllMonitorsBar, 10);
    fill(m_profilesSlot, m_rows.profilesRow, m_actions->makeProfilesRow, 12);
    fitList();
}

// Both messages can apply at once and then take a line each; with neither, the notice is hidden.
void MenuView::showSettingsStatus()
{
    QStringList lines;
    if (!m_defaults.saveError().isEmpty()) {
        lines << L10n::format(L10n::text(QStringLiteral("Settings cannot be saved to %@: %@.")),
                              {m_defaults.location(), m_defaults.saveError()});
    }
    if (!m_defaults.movedAsidePath().isEmpty()) {
        lines << L10n::format(L10n::text(QStringLiteral("The settings file could not be read; it was moved to %@.")),
                              {m_defaults.movedAsidePath()});
    }
    m_settingsText->setText(lines.join(QLatin1Char('\n')));
    setShown(m_settingsNotice, !lines.isEmpty());
}

// The set-up flag is read before sync(), which relies on it. Set-up finished while the panel stays
// open therefore shows in the banner only at the next appearance. The rows are brought up to date
// from what is known before the refresh is started.
void MenuView::appeared()
{
    m_setupDone = m_defaults.boolean(QStringLiteral("onboarding.v1.done")).value_or(false);
    sync();
    spawn(m_manager.refreshAll());
}

// Only a repaint is needed, since the line takes no room in the layout.
void MenuView::setFramed(bool framed)
{
    m_framed = framed;
    update();
}

QColor MenuView::frameColor() const
{
    // Lines that mark out a surface need 3:1 against what is around them.
    return Glass::readable(palette().color(QPalette::Mid), palette().color(QPalette::Window), 3.0);
}

void MenuView::paintEvent(QPaintEvent* e)
{
    QWidget::paintEvent(e);
    if (!m_framed)
        return;
    QPainter p(this);
    p.setPen(QPen(frameColor(), 1));
    // A pen 1 wide is centred on its path, so the half-pixel inset puts it wholly on the outermost
    // pixels. At a width of 380 the path runs from 0.5 to 379.5 and the line covers columns 0 and
    // 379; without the inset, half of it would fall outside.
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

// Qt also sends this event when the window system shows the window again, for instance after it
// was minimised, so the menu refreshes then too.
void MenuView::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    appeared();
}

} // namespace kov
