/*
 * Builds the menu bar's settings page, a column of sections for the clock, the spacers and the
 * icon hider. Controls call setters on their tool, and the tool's change signals lead to refresh,
 * which writes the state back without setting off the setters again. The clock preview ticks while
 * its section is shown. The hider section reads other programs' items while it is on screen, shows
 * them as rows through showIcons and rebuildRows, and moves one with a coroutine that may outlast
 * the widget.
 */
#include "app/tools/menubar/views/MenuBarSettings.h"

#include "app/core/Async.h"
#include "app/core/Localization.h"
#include "app/tools/menubar/MenuBarClock.h"
#include "app/tools/menubar/MenuBarHider.h"
#include "app/tools/menubar/MenuBarSpacers.h"
#include "app/ui/ElidedLabel.h"
#include "app/ui/Glass.h"
#include "app/ui/Symbols.h"
#include "platform/StatusItems.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace kov {

namespace {

constexpr int pickerMaxWidth = 300;
constexpr int rowIconSize = 20;

QString txt(const char* english) { return L10n::text(QString::fromUtf8(english)); }

QLabel* caption(const QString& text, const QColor& hue = {}, bool small = true)
{
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    QFont f = l->font();
    if (small)
        f.setPointSizeF(f.pointSizeF() * 0.85);
    l->setFont(f);
    if (hue.isValid())
        Glass::setTextColor(l, hue);
    else
        l->setForegroundRole(QPalette::PlaceholderText);
    return l;
}

QVBoxLayout* column(QWidget* w, int spacing = 8)
{
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(spacing);
    return v;
}

// A row of exclusive buttons that may also show none chosen (a stored value no segment has).
QWidget* segments(const QStringList& titles, QButtonGroup*& group, QWidget* owner)
{
    auto* box = new QWidget;
    auto* h = new QHBoxLayout(box);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    // The group belongs to owner and is handed back through the reference; the box gets a parent
    // once the caller lays it out. Button ids are the positions in titles, which choose and the
    // click handlers rely on.
    group = new QButtonGroup(owner);
    group->setExclusive(false);
    for (int i = 0; i < titles.size(); ++i) {
        auto* b = new QPushButton(titles[i]);
        b->setCheckable(true);
        b->setFocusPolicy(Qt::TabFocus);
        group->addButton(b, i);
        h->addWidget(b, 1);
    }
    box->setMaximumWidth(pickerMaxWidth);
    return box;
}

// An id that no button has, such as -1, leaves them all unchecked.
void choose(QButtonGroup* group, int id)
{
    for (QAbstractButton* b : group->buttons()) {
        const QSignalBlocker quiet(b);
        b->setChecked(group->id(b) == id);
        // The chosen segment in the accent colour, so it reads in every palette.
        glassButton(b, b->isChecked());
    }
}

} // namespace

MenuBarSettings::MenuBarSettings(const QList<MenuBarSection>& sections, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("menuBarSettings"));
    auto* v = column(this, 14);
    for (const MenuBarSection& make : sections) {
        // An empty factory, or one that returns null, adds nothing to the page.
        if (QWidget* w = make ? make() : nullptr)
            v->addWidget(w);
    }
}

// ---- Clock ----------------------------------------------------------------------------

ClockSettings::ClockSettings(MenuBarClock& clock, Clock& time, QWidget* parent)
    : QWidget(parent)
    , m_clock(clock)
    , m_time(time)
    , m_now(time.now())
{
    setObjectName(QStringLiteral("clockSettings"));
    auto* body = new QWidget;
    auto* v = column(body);
    m_enabled = new QCheckBox(txt("Show my own clock in the menu bar"));
    connect(m_enabled, &QCheckBox::toggled, this, [this](bool on) { m_clock.setEnabled(on); });
    v->addWidget(m_enabled);

    m_details = new QWidget;
    auto* dv = column(m_details);
    auto* choices = new QHBoxLayout;
    choices->setSpacing(16);
    using Setter = void (MenuBarClock::*)(bool);
    // The order of this table becomes the order of m_choices, and refresh fills the boxes from an
    // array in the same order: date, weekday, seconds, 24-hour. The two must be changed together.
    const std::pair<const char*, Setter> rows[] = {{"Date", &MenuBarClock::setShowDate},
                                                   {"Day of the week", &MenuBarClock::setShowWeekday},
                                                   {"Seconds", &MenuBarClock::setShowSeconds},
                                                   {"24-hour", &MenuBarClock::setUse24h}};
    for (const auto& [title, setter] : rows) {
        auto* box = new QCheckBox(txt(title));
        connect(box, &QCheckBox::toggled, this, [this, setter = setter](bool on) { (m_clock.*setter)(on); });
        choices->addWidget(box);
        m_choices << box;
    }
    choices->addStretch(1);
    dv->addLayout(choices);

    auto* previewRow = new QHBoxLayout;
    previewRow->addWidget(caption(txt("Preview"), {}, false));
    m_preview = new QLabel;
    m_preview->setObjectName(QStringLiteral("clockPreview"));
    m_preview->setTextFormat(Qt::PlainText);
    QFont f = m_preview->font();
    f.setWeight(QFont::Medium);
    m_preview->setFont(f);
    m_preview->setContentsMargins(8, 3, 8, 3);
    previewRow->addWidget(m_preview);
    previewRow->addStretch(1);
    dv->addLayout(previewRow);
    v->addWidget(m_details);

    auto* section = new SettingsSection(txt("Clock"), QStringLiteral("clock"), nullptr, body);
    column(this, 0)->addWidget(section);
    // The signal tells of later changes, so the present state is filled in by the direct call that
    // follows.
    connect(&m_clock, &MenuBarClock::changed, this, &ClockSettings::refresh);
    refresh();
}

ClockSettings::~ClockSettings() = default;

void ClockSettings::refresh()
{
    // Without the blocker, a setChecked that alters the box would emit toggled, and its handler
    // would save the settings again and come back here through changed.
    const QSignalBlocker q0(m_enabled);
    m_enabled->setChecked(m_clock.enabled());
    const bool values[] = {m_clock.showDate(), m_clock.showWeekday(), m_clock.showSeconds(), m_clock.use24h()};
    for (int i = 0; i < m_choices.size(); ++i) {
        const QSignalBlocker q(m_choices[i]);
        m_choices[i]->setChecked(values[i]);
    }
    m_details->setVisible(m_clock.enabled());
    m_preview->setText(m_clock.preview(m_now));
    // The capsule behind the preview: the secondary colour, faint.
    QColor fill = Glass::secondaryText(this);
    fill.setAlphaF(0.15);
    // Half the label's height as radius gives round ends: a height of 22 gives 11. It is worked
    // out after the text is set, because the size hint depends on the text.
    m_preview->setStyleSheet(QStringLiteral("QLabel#clockPreview { background: %1; border-radius: %2px; }")
                                 .arg(fill.name(QColor::HexArgb))
                                 .arg(m_preview->sizeHint().height() / 2));
}

void ClockSettings::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // The moment kept from construction or from the last showing may be old, so it is renewed
    // before refresh draws the preview.
    m_now = m_time.now();
    refresh();
    // A tick changes the text alone; the check boxes and the style sheet wait for the next
    // refresh.
    m_timer = m_time.repeating(1000, [this] {
        m_now = m_time.now();
        m_preview->setText(m_clock.preview(m_now));
    });
}

void ClockSettings::hideEvent(QHideEvent* e)
{
    m_timer.reset();
    QWidget::hideEvent(e);
}

// ---- Spacers --------------------------------------------------------------------------

SpacerSettings::SpacerSettings(MenuBarSpacers& spacers, QWidget* parent)
    : QWidget(parent)
    , m_spacers(spacers)
{
    setObjectName(QStringLiteral("spacerSettings"));
    auto* body = new QWidget;
    auto* v = column(body);

    auto* stepRow = new QHBoxLayout;
    m_countLabel = new QLabel;
    m_count = new QSpinBox;
    m_count->setRange(0, MenuBarSpacers::maxCount);
    m_count->setSingleStep(1);
    m_count->setAccessibleName(txt("Spacers"));
    connect(m_count, &QSpinBox::valueChanged, this, [this](int n) { m_spacers.setCount(n); });
    stepRow->addWidget(m_countLabel);
    stepRow->addWidget(m_count);
    stepRow->addStretch(1);
    v->addLayout(stepRow);

    auto pickerRow = [&](const char* title, QWidget* picker) {
        auto* h = new QHBoxLayout;
        auto* l = new QLabel(txt(title));
        h->addWidget(l);
        h->addWidget(picker, 1);
        h->addStretch(0);
        picker->setAccessibleName(txt(title));
        v->addLayout(h);
        return l;
    };
    m_widthPicker = segments({txt("Narrow"), txt("Medium"), txt("Wide")}, m_widths, this);
    QLabel* widthLabel = pickerRow("Width", m_widthPicker);
    // A tray draws every item square: a width would change nothing there.
    if (m_spacers.inTray()) {
        // The row is hidden rather than left out, because refresh sets m_widths and m_widthPicker
        // on a tray too.
        widthLabel->hide();
        m_widthPicker->hide();
    }
    m_lookPicker = segments({txt("Line"), txt("Dot"), txt("Empty")}, m_looks, this);
    pickerRow("Look", m_lookPicker);
    // The group is not exclusive, so a click on the chosen Medium first unchecks it. setWidth
    // emits changed even when the value is the same, and refresh then checks Medium again;
    // skipping equal values there would leave the row blank.
    connect(m_widths, &QButtonGroup::idClicked, this, [this](int id) {
        static constexpr double widths[] = {6, 12, 24};
        m_spacers.setWidth(widths[id]);
    });
    connect(m_looks, &QButtonGroup::idClicked, this, [this](int id) {
        // This order must match both the titles above and the enum, since refresh passes
        // int(style) as the button id.
        static constexpr MenuBarSpacers::Style looks[] = {MenuBarSpacers::Style::line, MenuBarSpacers::Style::dot,
                                                          MenuBarSpacers::Style::empty};
        m_spacers.setStyle(looks[id]);
    });
    v->addWidget(caption(m_spacers.inTray() ? txt("New spacers appear where the panel puts new icons; the panel keeps their order.")
                                            : txt("New spacers appear at the left. Hold Super and drag them where you want a gap.")));

    auto* section = new SettingsSection(txt("Spacers"), QStringLiteral("arrow.left.and.right"), nullptr, body);
    column(this, 0)->addWidget(section);
    connect(&m_spacers, &MenuBarSpacers::changed, this, &SpacerSettings::refresh);
    refresh();
}

QList<QAbstractButton*> SpacerSettings::widthSegments() const { return m_widths->buttons(); }
QList<QAbstractButton*> SpacerSettings::lookSegments() const { return m_looks->buttons(); }

void SpacerSettings::refresh()
{
    {
        // A setValue that alters the number would otherwise emit valueChanged and save, through
        // setCount, what was just read.
        const QSignalBlocker quiet(m_count);
        m_count->setValue(m_spacers.count());
    }
    m_countLabel->setText(L10n::format(L10n::text(QStringLiteral("Number of spacers: %d")), {m_spacers.count()}));
    const double w = m_spacers.width();
    // The comparison is exact: 12 picks Medium, while a stored 10 matches no segment and leaves
    // the row without a choice.
    choose(m_widths, w == 6 ? 0 : w == 12 ? 1 : w == 24 ? 2 : -1);
    choose(m_looks, int(m_spacers.style()));
    // With no spacers there is nothing for width and look to act on, so both rows are greyed but
    // keep their marks.
    const bool any = m_spacers.count() > 0;
    m_widthPicker->setEnabled(any);
    m_lookPicker->setEnabled(any);
}

// ---- Icon hider -----------------------------------------------------------------------

HiderSettings::HiderSettings(MenuBarHider& hider, Clock& clock, QWidget* parent)
    : QWidget(parent)
    , m_hider(hider)
    , m_clock(clock)
{
    setObjectName(QStringLiteral("hiderSettings"));
    auto* body = new QWidget;
    auto* v = column(body);
    m_enabled = new QCheckBox(txt("Show the arrow that hides icons"));
    connect(m_enabled, &QCheckBox::toggled, this, [this](bool on) { m_hider.setEnabled(on); });
    v->addWidget(m_enabled);
    m_explain = caption(txt("Icons left of the thin line next to the arrow are hidden. Choose them below, or hold Super "
                           "and drag icons past the line. Click the arrow to show or hide them."),
                        {}, false);
    v->addWidget(m_explain);
    m_notice = caption({}, Glass::orange());
    v->addWidget(m_notice);

    m_details = new QWidget;
    auto* dv = column(m_details);
    auto* delayRow = new QHBoxLayout;
    delayRow->addWidget(new QLabel(txt("Hide again after")));
    m_delay = new QComboBox;
    m_delay->setAccessibleName(txt("Hide again after"));
    m_delay->setMaximumWidth(pickerMaxWidth);
    // Each entry carries its delay in seconds; with 0, MenuBarHider::setCollapsed starts no timer.
    m_delay->addItem(txt("Never"), 0.0);
    for (int s : {5, 15, 30})
        m_delay->addItem(L10n::format(L10n::text(QStringLiteral("%d seconds")), {s}), double(s));
    m_delay->addItem(L10n::format(L10n::text(QStringLiteral("%d minute")), {1}), 60.0);
    // activated reports the user's choice and not a setCurrentIndex call, so refresh cannot cause
    // a save here.
    connect(m_delay, &QComboBox::activated, this,
            [this](int i) { m_hider.setAutoCollapse(m_delay->itemData(i).toDouble()); });
    delayRow->addWidget(m_delay);
    delayRow->addStretch(1);
    dv->addLayout(delayRow);
    v->addWidget(m_details);

    m_listHeader = new QWidget;
    auto* hh = new QHBoxLayout(m_listHeader);
    hh->setContentsMargins(0, 4, 0, 0);
    auto* title = new QLabel(txt("Icons"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    hh->addWidget(title);
    hh->addStretch(1);
    auto* reload = new QToolButton;
    reload->setObjectName(QStringLiteral("refreshIcons"));
    reload->setAutoRaise(true);
    reload->setIcon(Symbols::icon(QLatin1String(kovSymbol("arrow.clockwise")), palette().color(QPalette::ButtonText)));
    reload->setToolTip(txt("Refresh"));
    reload->setAccessibleName(txt("Refresh"));
    connect(reload, &QToolButton::clicked, this, &HiderSettings::refreshIcons);
    hh->addWidget(reload);
    v->addWidget(m_listHeader);
    auto* rows = new QWidget;
    m_rows = column(rows, 6);
    v->addWidget(rows);

    auto* section =
        new SettingsSection(txt("Hide menu bar icons"), QStringLiteral("chevron.right.circle"), nullptr, body);
    column(this, 0)->addWidget(section);

    connect(&m_hider, &MenuBarHider::enabledChanged, this, [this](bool on) {
        // refresh runs off screen as well, so the controls are right when the section appears. The
        // rest matters while the section is shown and the hider has just been switched on.
        refresh();
        if (!m_shown || !on)
            return;
        if (m_hider.enabled()) {
            m_hider.cancelCollapseWork();
            m_hider.setCollapsed(false, false);
        }
        listLater(listDelayOnEnableMs);
    });
    connect(&m_hider, &MenuBarHider::autoCollapseChanged, this, &HiderSettings::refresh);
    // Other programs' answers to a reading arrive while the section is on screen, one by
    // one and sometimes hundreds at once: the rows follow once for all that have come.
    connect(&m_hider.bar(), &StatusItems::othersRead, this, [this] {
        if (m_shown && m_listShown)
            showIconsSoon();
    });
    // Whether the items can be read at all is learnt from the bus after the section is made.
    connect(&m_hider.bar(), &StatusItems::othersChanged, this, [this] {
        // m_readable holds the answer that refresh last used, so the signal costs a rebuild just
        // when that answer has changed.
        if (m_hider.bar().canReadOthers() != m_readable)
            refresh();
    });
    // The hidden test reads the separator as it is now; off screen nothing needs redrawing
    // (and the section may be on its way out).
    connect(&m_hider, &MenuBarHider::collapsedChanged, this, [this] {
        if (m_shown)
            rebuildRows();
    });
    refresh();
}

HiderSettings::~HiderSettings()
{
    // Going away while on screen counts as leaving it.
    if (m_shown) {
        // The bar and the hider live on without this widget, so watching is ended and the icons
        // are hidden again here, as in hideEvent.
        m_hider.bar().watchOthers(false);
        if (m_hider.enabled())
            m_hider.setCollapsed(true, true);
    }
}

void HiderSettings::listLater(qint64 ms)
{
    // Several delayed reads may wait side by side. Handles whose timer has run are cleared out
    // before the next one is added.
    std::erase_if(m_later, [](const TimerHandle& t) { return !t->isActive(); });
    m_later.push_back(m_clock.singleShot(ms, [this] { refreshIcons(); }));
}

void HiderSettings::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // Qt also sends show events when a minimized window is restored, for example. Repeats stop
    // here, so each watchOthers(true) is matched by one watchOthers(false).
    if (m_shown)
        return;
    m_shown = true;
    // Other programs' items are read only while the section shows them.
    m_hider.bar().watchOthers(true);
    if (m_hider.enabled()) {
        m_hider.cancelCollapseWork();
        m_hider.setCollapsed(false, false);
    }
    listLater(listDelayOnShowMs);
}

void HiderSettings::hideEvent(QHideEvent* e)
{
    QWidget::hideEvent(e);
    if (!m_shown)
        return;
    // Cleared before setCollapsed, whose collapsedChanged would otherwise rebuild rows that are
    // going off screen.
    m_shown = false;
    m_hider.bar().watchOthers(false);
    if (m_hider.enabled())
        m_hider.setCollapsed(true, true);
}

void HiderSettings::refresh()
{
    const bool arrange = m_hider.canHideOthers();
    {
        const QSignalBlocker quiet(m_enabled);
        // The saved setting can be on where the desktop allows no hiding. The box then shows off,
        // and the setting itself is left as it was.
        m_enabled->setChecked(m_hider.enabled() && arrange);
    }
    m_enabled->setEnabled(arrange);
    m_explain->setVisible(arrange);
    m_details->setVisible(arrange && m_hider.enabled());
    {
        const QSignalBlocker quiet(m_delay);
        // A stored delay without an entry, such as 45, gives index -1 and an empty box.
        m_delay->setCurrentIndex(m_delay->findData(m_hider.autoCollapse()));
    }
    const bool readable = m_hider.bar().canReadOthers();
    m_readable = readable;
    // Three cases: a desktop that allows no hiding gets a notice and, if its items can be read, a
    // list without buttons; an enabled hider gets the list or, if nothing can be read, a notice; a
    // hider switched off gets neither.
    if (!arrange) {
        m_notice->setText(txt("Your desktop does not let programs hide or move other programs' tray icons."));
        m_notice->setVisible(true);
        m_listShown = readable;
    } else if (m_hider.enabled()) {
        m_notice->setText(txt("Your desktop's tray does not list other programs' icons, so there is nothing to choose from."));
        m_notice->setVisible(!readable);
        m_listShown = readable;
    } else {
        m_notice->setVisible(false);
        m_listShown = false;
    }
    m_listHeader->setVisible(m_listShown);
    // Works from the icons already read and asks no program again. It has to come after
    // m_listShown is settled above.
    rebuildRows();
}

bool HiderSettings::isHidden(const MenuBarIcon& icon) const
{
    // With an unknown separator frame no icon counts as hidden. With its left edge at 700, an icon
    // from 660 to 690 has its centre at 675 and is hidden, while one from 715 to 745 is not. The
    // test goes by place, so it also marks icons on the hidden side while the bar is expanded.
    const auto sep = m_hider.globalFrame(m_hider.separator());
    return sep && icon.frame.center().x() < sep->left();
}

QList<QAbstractButton*> HiderSettings::rowButtons() const { return m_rowButtons; }

void HiderSettings::refreshIcons()
{
    // What is known is shown at once; the programs that still have to be asked come in one
    // by one through othersRead.
    m_hider.bar().readOthers();
    showIcons();
}

void HiderSettings::showIconsSoon()
{
    // The flag marks a call that is already queued, so 300 answers handled before it runs lead to
    // one showIcons.
    if (m_showSoon)
        return;
    m_showSoon = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the work, so an answer that comes later queues a new call. The state
            // is checked again because the section may have been hidden in the meantime.
            m_showSoon = false;
            if (m_shown && m_listShown)
                showIcons();
        },
        Qt::QueuedConnection);
}

void HiderSettings::showIcons()
{
    m_icons = MenuBarItems::list(m_hider.bar());
    rebuildRows();
}

bool HiderSettings::RowLook::operator==(const RowLook& o) const
{
    // MenuBarIcon's own comparison leaves the picture out, so it is compared here; otherwise a row
    // would keep its old picture when the program changes it.
    return icon == o.icon && icon.appIcon == o.icon.appIcon && hidden == o.hidden && moving == o.moving
           && arrange == o.arrange && enabled == o.enabled;
}

// The widget comes back without a parent and gets one when rebuildRows puts it in the layout. The
// button is null where items cannot be arranged.
HiderSettings::Row HiderSettings::makeRow(const RowLook& look)
{
    const MenuBarIcon& icon = look.icon;
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("iconRow"));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* pic = new QLabel;
    pic->setFixedSize(rowIconSize, rowIconSize);
    const qreal dpr = devicePixelRatioF();
    if (!icon.appIcon.isNull()) {
        // At a pixel ratio of 2 the picture is scaled to fit 40 pixels and shown at 20 points, so
        // it stays sharp.
        QPixmap p = QPixmap::fromImage(icon.appIcon).scaled(QSize(rowIconSize, rowIconSize) * dpr, Qt::KeepAspectRatio,
                                                            Qt::SmoothTransformation);
        p.setDevicePixelRatio(dpr);
        pic->setPixmap(p);
    } else {
        pic->setPixmap(Symbols::pixmap(QLatin1String(kovSymbol("app")), rowIconSize, Glass::secondaryText(this), dpr));
    }
    h->addWidget(pic);
    auto* names = new QWidget;
    auto* nv = column(names, 0);
    // Other programs name their items as they like: a long name ends in "…" rather than
    // widening the pane.
    auto* name = new ElidedLabel;
    name->setObjectName(QStringLiteral("iconName"));
    name->setText(icon.appName);
    nv->addWidget(name);
    if (!icon.label.isEmpty()) {
        auto* label = new ElidedLabel;
        label->setObjectName(QStringLiteral("iconLabel"));
        QFont f = label->font();
        f.setPointSizeF(f.pointSizeF() * 0.85);
        label->setFont(f);
        label->setForegroundRole(QPalette::PlaceholderText);
        label->setText(icon.label);
        nv->addWidget(label);
    }
    h->addWidget(names, 1);
    if (look.moving) {
        auto* busy = new QProgressBar;
        busy->setObjectName(QStringLiteral("moveProgress"));
        // A range from 0 to 0 makes QProgressBar show a busy sign, as the drag does not report how
        // far it has come.
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setFixedSize(32, 6);
        h->addWidget(busy);
    }
    QPushButton* button = nullptr;
    if (look.arrange) {
        const bool hidden = look.hidden;
        button = new QPushButton(hidden ? txt("Show") : txt("Hide"));
        glassButton(button, !hidden);
        button->setEnabled(look.enabled);
        // The icon is captured by value, so a click drags from the frame this row was built with.
        // When a new listing brings another frame, the looks differ and the row is replaced
        // together with its button.
        connect(button, &QPushButton::clicked, this, [this, icon, hidden] { move(icon, !hidden); });
        h->addWidget(button);
    }
    // Hidden items are drawn faded.
    if (look.hidden) {
        for (QWidget* w : row->findChildren<QWidget*>()) {
            if (!qobject_cast<QLabel*>(w) && !qobject_cast<ElidedLabel*>(w))
                continue;
            QPalette pal = w->palette();
            for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::PlaceholderText}) {
                QColor c = pal.color(role);
                // The opacity is scaled and not set, so the two text colours stay apart: 1.0
                // becomes 0.6 and 0.5 becomes 0.3.
                c.setAlphaF(0.6 * c.alphaF());
                pal.setColor(role, c);
            }
            w->setPalette(pal);
        }
    }
    return Row{look, row, button};
}

void HiderSettings::rebuildRows()
{
    // A row is made again only where what it shows changed; the others stay as they are, so
    // an answer of one item among hundreds costs one row.
    QList<Row> next;
    if (m_listShown) {
        // An id can occur more than once, as when two processes of one program each have an item,
        // so it maps to a list of row positions.
        QHash<QString, QList<qsizetype>> byId;
        for (qsizetype i = 0; i < m_shownRows.size(); ++i)
            byId[m_shownRows[i].look.icon.id] << i;
        QList<bool> kept(m_shownRows.size(), false);
        const bool arrange = m_hider.canHideOthers();
        next.reserve(m_icons.size());
        for (const MenuBarIcon& icon : std::as_const(m_icons)) {
            // While a move runs, m_moving is set and every look has enabled false. All rows are
            // then made again with greyed buttons, which keeps a second drag from being started
            // here during the first.
            const RowLook look{icon, isHidden(icon), m_moving && *m_moving == icon.id, arrange, !m_moving};
            std::optional<Row> reused;
            auto same = byId.find(icon.id);
            if (same != byId.end()) {
                for (qsizetype k = 0; k < same->size(); ++k) {
                    const qsizetype i = same->at(k);
                    if (m_shownRows[i].look == look) {
                        reused = m_shownRows[i];
                        // A matched row is marked and taken out of the candidates, so two equal
                        // icons cannot claim the same widget.
                        kept[i] = true;
                        same->removeAt(k);
                        break;
                    }
                }
            }
            next << (reused ? *reused : makeRow(look));
        }
        for (qsizetype i = 0; i < m_shownRows.size(); ++i) {
            if (kept[i])
                continue;
            m_rows->removeWidget(m_shownRows[i].widget);
            m_shownRows[i].widget->hide();
            // The deletion has to wait: move() rebuilds the rows from inside a button's click
            // handler, and that handler owns the icon move() still refers to.
            m_shownRows[i].widget->deleteLater();
        }
    } else {
        for (const Row& row : std::as_const(m_shownRows)) {
            m_rows->removeWidget(row.widget);
            row.widget->hide();
            row.widget->deleteLater();
        }
    }
    // The layout is touched only where the order changed.
    for (qsizetype i = 0; i < next.size(); ++i) {
        QLayoutItem* at = m_rows->itemAt(int(i));
        // Positions before i are settled, so a reused widget that is not at i lies further down,
        // and inserting it moves it up. When A, B, C becomes C, A, B, the one insertion of C puts
        // all three right.
        if (!at || at->widget() != next[i].widget)
            m_rows->insertWidget(int(i), next[i].widget);
    }
    m_shownRows = std::move(next);
    m_rowButtons.clear();
    for (const Row& row : std::as_const(m_shownRows)) {
        if (row.button)
            m_rowButtons << row.button;
    }
}

namespace {

// The hider and the clock are held by reference and must outlive the move; the other arguments are
// copies. If the section is destroyed during the drag, the view pointer turns null: the drag still
// runs to its end and releases the button and the Command key, but done, which uses the widget, is
// skipped.
QCoro::Task<> runMove(QPointer<HiderSettings> view, MenuBarHider& hider, Clock& clock, MenuBarIcon icon, bool hide,
                      std::function<void()> done)
{
    co_await hider.move(icon, hide);
    co_await clock.sleep(HiderSettings::listDelayAfterMoveMs);
    if (view)
        done();
}

} // namespace

void HiderSettings::move(const MenuBarIcon& icon, bool hide)
{
    // Set before rebuildRows, which reads it for the progress bar and the greyed buttons.
    m_moving = icon.id;
    rebuildRows();
    QPointer<HiderSettings> self(this);
    spawn(runMove(self, m_hider, m_clock, icon, hide, [this] {
        // Cleared before the new listing, so the rows come out with their buttons enabled. This
        // also runs when the hider moved nothing because a frame was unknown.
        m_moving.reset();
        refreshIcons();
    }));
}

} // namespace kov
