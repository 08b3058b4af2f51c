/*
 * Shows the window switcher's settings and writes the user's changes straight to the switcher. Its
 * change signals all lead to `sync()`, which reads every value again, so the controls also follow
 * changes made elsewhere. Whether previews are possible is the one state kept here: it is given at
 * construction and asked for again by the button in the notice. Two more rows appear only when
 * needed, one for a shortcut that does not work and one for missing previews.
 */
#include "app/settings/panes/WindowSwitcherSettings.h"

#include "app/core/Localization.h"
#include "app/tools/windows/KeyNames.h"
#include "app/tools/windows/switcher/WindowSwitcher.h"
#include "app/ui/Glass.h"
#include "app/ui/Symbols.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kov {

namespace {

// A row of exclusive buttons that reads as one control.
QWidget* segmented(const QStringList& labels, int maxWidth, std::vector<QAbstractButton*>& buttons,
                   std::function<void(int)> chosen, QWidget* parent)
{
    // Box, group and buttons belong to `parent` in the end, so the pointers put into `buttons` are
    // valid only while it lives.
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* group = new QButtonGroup(box);
    group->setExclusive(true);
    for (int i = 0; i < labels.size(); ++i) {
        auto* b = new QPushButton(labels[i], box);
        b->setCheckable(true);
        // The buttons can be reached with Tab, but a mouse click does not move the keyboard focus
        // to them.
        b->setFocusPolicy(Qt::TabFocus);
        // The id is the position in `labels`, counted from 0. Callers turn it into their own
        // value.
        group->addButton(b, i);
        row->addWidget(b);
        buttons.push_back(b);
    }
    // `idClicked` follows a click and not `setChecked()`, so `sync()` can set the buttons without
    // calling `chosen`.
    QObject::connect(group, &QButtonGroup::idClicked, box, [chosen = std::move(chosen)](int id) { chosen(id); });
    box->setMaximumWidth(maxWidth);
    // The chosen segment in the accent colour, so the choice reads in any palette.
    const QColor accent = Glass::readable(Glass::accent(), Qt::white);
    // `arg()` puts the same colour in both places marked %1, the fill and the border.
    box->setStyleSheet(QStringLiteral("QPushButton { padding: 3px 10px; border: 1px solid rgba(128,128,128,110);"
                                      " background: transparent; }"
                                      "QPushButton:checked { background: %1; color: white; border-color: %1; }"
                                      "QPushButton:disabled { color: rgba(128,128,128,150); }"
                                      "QPushButton:checked:disabled { background: rgba(128,128,128,90); }")
                           .arg(accent.name()));
    return box;
}

QLabel* wrapped(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The pixel ratio comes from the parent, as the label itself has not been shown yet.
QLabel* symbolLabel(const QString& name, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(Symbols::pixmap(name, 16, colour, parent->devicePixelRatioF()));
    return label;
}

} // namespace

// A number other than that of `option` is treated as `command`, so the result is a valid chord
// whatever is passed in. The text is made from the modifier the switcher itself names, which keeps
// label and real shortcut the same.
QString WindowSwitcherSettings::triggerLabel(int trigger)
{
    const auto t = trigger == int(WindowSwitcher::Trigger::option) ? WindowSwitcher::Trigger::option
                                                                   : WindowSwitcher::Trigger::command;
    return KeyNames::text(KeyChord{Qt::Key_Tab, WindowSwitcher::modifierOf(t)});
}

WindowSwitcherSettings::WindowSwitcherSettings(WindowSwitcher& sw, bool screenRec, std::function<bool()> askForPreviews,
                                               QWidget* parent)
    : QWidget(parent)
    , m_sw(sw)
    , m_screenRec(screenRec)
    , m_askForPreviews(std::move(askForPreviews))
{
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);

    m_enabled = new QCheckBox(L10n::text(QStringLiteral("Switch windows with previews")), this);
    // With `sw` as the context, the connection ends when the switcher is destroyed. The check box
    // is a child of this view, so the captured `this` is valid whenever it can emit.
    connect(m_enabled, &QCheckBox::toggled, &sw, [this](bool on) { m_sw.setEnabled(on); });
    col->addWidget(m_enabled);

    auto* triggerRow = new QHBoxLayout;
    triggerRow->addWidget(new QLabel(L10n::text(QStringLiteral("Shortcut")), this));
    // The id is cast straight to `Trigger`, and `sync()` compares positions with the enum's
    // numbers, so the labels must stand in the order of the enum's values.
    m_trigger = segmented({triggerLabel(int(WindowSwitcher::Trigger::command)), triggerLabel(int(WindowSwitcher::Trigger::option))},
                          220, m_triggerButtons, [this](int id) { m_sw.setTrigger(WindowSwitcher::Trigger(id)); }, this);
    triggerRow->addWidget(m_trigger);
    triggerRow->addStretch(1);
    col->addLayout(triggerRow);

    m_sizeRow = new QWidget(this);
    auto* sizeLine = new QHBoxLayout(m_sizeRow);
    sizeLine->setContentsMargins(0, 0, 0, 0);
    sizeLine->addWidget(new QLabel(L10n::text(QStringLiteral("Preview size")), m_sizeRow));
    // Ids run from 0 to 4 and sizes from 1 to 5, so a click on "3" has id 2 and sets size 3.
    // `sync()` adds the same 1 when it looks for the button to check.
    sizeLine->addWidget(segmented({"1", "2", "3", "4", "5"}, 220, m_sizeButtons, [this](int id) { m_sw.setSize(id + 1); },
                                  m_sizeRow));
    sizeLine->addStretch(1);
    col->addWidget(m_sizeRow);

    m_group = new QCheckBox(L10n::text(QStringLiteral("Group windows of the same app")), this);
    connect(m_group, &QCheckBox::toggled, &sw, [this](bool on) { m_sw.setGroupByApp(on); });
    col->addWidget(m_group);

    auto* help = wrapped(L10n::text(QStringLiteral("Hold the key and press Tab to move. Release to switch. W closes the "
                                                   "window, Q quits the app, Esc cancels.")),
                         this);
    Glass::setTextColor(help, Glass::secondaryText(this));
    col->addWidget(help);

    // The trigger another program holds: said plainly, as nothing else would show it.
    m_problemRow = new QWidget(this);
    auto* problemLine = new QHBoxLayout(m_problemRow);
    problemLine->setContentsMargins(0, 0, 0, 0);
    problemLine->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), Glass::orange(), m_problemRow),
                           0, Qt::AlignTop);
    // Empty until `sync()` finds a problem to describe.
    m_problem = wrapped(QString(), m_problemRow);
    m_problem->setObjectName(QStringLiteral("triggerProblem"));
    problemLine->addWidget(m_problem, 1);
    col->addWidget(m_problemRow);

    m_notice = new QWidget(this);
    auto* noticeLine = new QHBoxLayout(m_notice);
    noticeLine->setContentsMargins(0, 0, 0, 0);
    noticeLine->addWidget(symbolLabel(QStringLiteral("photo"), Glass::orange(), m_notice));
    // Linux has no permission for pictures of windows: a compositing manager is what they
    // need, and the button looks again (one may have been started meanwhile).
    noticeLine->addWidget(wrapped(L10n::text(QStringLiteral("Window previews need a compositing manager, which most "
                                                            "desktops run. Without one, app icons are shown.")),
                                  m_notice),
                          1);
    auto* grant = new QPushButton(L10n::text(QStringLiteral("Check again")), m_notice);
    glassButton(grant, true);
    m_grant = grant;
    connect(grant, &QPushButton::clicked, this, [this] {
        // Without a callback the earlier answer stands, and the click changes nothing.
        m_screenRec = m_askForPreviews ? m_askForPreviews() : m_screenRec;
        // Called directly, because the switcher has no part in this answer and sends no signal for
        // it.
        sync();
    });
    noticeLine->addWidget(grant);
    col->addWidget(m_notice);

    connect(&sw, &WindowSwitcher::enabledChanged, this, &WindowSwitcherSettings::sync);
    connect(&sw, &WindowSwitcher::triggerChanged, this, &WindowSwitcherSettings::sync);
    connect(&sw, &WindowSwitcher::sizeChanged, this, &WindowSwitcherSettings::sync);
    connect(&sw, &WindowSwitcher::groupByAppChanged, this, &WindowSwitcherSettings::sync);
    connect(&sw, &WindowSwitcher::triggerProblemChanged, this, &WindowSwitcherSettings::sync);
    connect(&sw, &WindowSwitcher::runningChanged, this, &WindowSwitcherSettings::sync);
    sync();
}

// Brings all controls in line with the switcher. While switching is off, the other controls keep
// their values but are disabled, and both message rows are hidden.
void WindowSwitcherSettings::sync()
{
    const bool on = m_sw.enabled();
    {
        // These two listen to `toggled`, which `setChecked()` emits as well; unblocked, each
        // update would be written back to the switcher.
        const QSignalBlocker b1(m_enabled), b2(m_group);
        m_enabled->setChecked(on);
        m_group->setChecked(m_sw.groupByApp());
    }
    // In an exclusive group the checked button ignores being unchecked, and checking another one
    // releases it. Going through all of them therefore ends with the right one checked: from size
    // 2 to 4, index 1 stays checked until index 3 is set.
    for (size_t i = 0; i < m_triggerButtons.size(); ++i)
        m_triggerButtons[i]->setChecked(int(i) == int(m_sw.trigger()));
    for (size_t i = 0; i < m_sizeButtons.size(); ++i)
        m_sizeButtons[i]->setChecked(int(i) + 1 == m_sw.size());
    m_trigger->setEnabled(on);
    m_sizeRow->setEnabled(on);
    m_group->setEnabled(on);
    m_notice->setVisible(on && !m_screenRec);

    QString problem;
    // A switcher that is off counts as having no problem, since its shortcut is not wanted then.
    switch (on ? m_sw.triggerProblem() : WindowSwitcher::TriggerProblem::None) {
    case WindowSwitcher::TriggerProblem::None:
        break;
    case WindowSwitcher::TriggerProblem::HeldElsewhere:
        // Names the shortcut now chosen, in the same words as its button, so the user can tell
        // which is the other one.
        problem = L10n::format(L10n::text(QStringLiteral("Another program, usually the window manager, holds %@. Choose "
                                                         "the other shortcut or free it in the window manager's settings.")),
                               {triggerLabel(int(m_sw.trigger()))});
        break;
    case WindowSwitcher::TriggerProblem::Unsupported:
        problem = L10n::text(QStringLiteral("This desktop gives no program its global keys, so the window switcher cannot run here."));
        break;
    case WindowSwitcher::TriggerProblem::Unavailable:
        problem = L10n::text(QStringLiteral("The desktop could not be reached for the switcher's shortcut; trying again."));
        break;
    }
    // The empty text stands for "no problem" and hides the row together with its warning symbol.
    m_problem->setText(problem);
    m_problemRow->setVisible(!problem.isEmpty());
}

} // namespace kov
