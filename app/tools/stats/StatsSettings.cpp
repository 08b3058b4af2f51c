/*
 * Lays out the settings rows for the menu-bar statistics and keeps them in step with the model.
 * Controls write straight into the model through its setters, and the model's changed signal
 * brings refresh, which copies the model's state back into the widgets. That return path must not
 * write to the model again: the check boxes are blocked while they are set, and the pickers listen
 * only to clicks. The widgets are all made in the constructor, since refresh takes each of them
 * for granted.
 */
#include "app/tools/stats/StatsSettings.h"

#include "app/core/Localization.h"
#include "app/tools/stats/StatMenuBarItem.h"
#include "app/ui/Symbols.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace kov {

namespace {

QString txt(const char* english) { return L10n::text(QString::fromUtf8(english)); }

// Scales by point size, so the font has to be one sized in points: Qt reports -1 for a font sized
// in pixels.
QFont scaledFont(QFont f, double factor)
{
    f.setPointSizeF(f.pointSizeF() * factor);
    return f;
}

// The look of the picker's joined segments: the chosen one filled with the accent colour.
QString segmentLook(bool first)
{
    // The accent goes into the style sheet as text, so it is the colour at the time the segment is
    // made. The first segment gives up its right border because the second one's left border
    // already draws the line between them.
    const QColor a = Glass::accent();
    const QString corners = first ? QStringLiteral("border-top-left-radius: 6px; border-bottom-left-radius: 6px;"
                                                   " border-right: none;")
                                  : QStringLiteral("border-top-right-radius: 6px; border-bottom-right-radius: 6px;");
    return QStringLiteral("QToolButton { background: rgba(128,128,128,38); border: 1px solid rgba(128,128,128,70);"
                          " border-radius: 0px; %1 padding: 2px 8px; }"
                          "QToolButton:hover:!checked { background: rgba(128,128,128,64); }"
                          "QToolButton:checked { background: %2; color: white; border-color: %3; }")
        .arg(corners, a.name(), a.darker(115).name());
}

} // namespace

// The content widget is needed twice, by the base class and by the layout built afterwards, so it
// is made here and handed to the private constructor.
StatsSettings::StatsSettings(SystemStats& stats, QWidget* parent)
    : StatsSettings(stats, new QWidget, parent)
{
}

StatsSettings::StatsSettings(SystemStats& stats, QWidget* content, QWidget* parent)
    : SettingsSection(txt("System stats in the menu bar"), QLatin1String(kovSymbol("chart.bar.xaxis")), nullptr, content, parent)
    , m_stats(stats)
{
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* note = new QLabel(
        txt("Each one is a separate menu bar item. Click it for details. Anything at 95 % or more turns red."));
    note->setObjectName(QStringLiteral("statsNote"));
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    note->setFont(scaledFont(note->font(), 0.95));
    note->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(note);

    for (StatKind kind : StatKinds::all) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* toggle = new QCheckBox(SystemStats::title(kind));
        toggle->setObjectName(QStringLiteral("show.") + StatKinds::rawValue(kind));
        toggle->setIcon(Symbols::icon(SystemStats::symbolName(kind), palette().color(QPalette::WindowText)));
        // Set before the connection below, so that showing the model's present state does not
        // count as a choice and get saved.
        toggle->setChecked(stats.shown().count(kind) > 0);
        connect(toggle, &QCheckBox::toggled, this, [this, kind](bool on) { m_stats.setShown(kind, on); });
        m_toggles[kind] = toggle;
        row->addWidget(toggle);

        if (kind == StatKind::Memory) {
            // The picker's button group comes back through the last argument; refresh needs both
            // groups to be set.
            row->addWidget(modePicker(stats.memoryMode(), txt("Free GB"),
                                      [this](SystemStats::ValueMode m) { m_stats.setMemoryMode(m); }, m_memoryPicker));
        } else if (kind == StatKind::Disk) {
            row->addWidget(modePicker(stats.diskMode(), txt("Free GB"),
                                      [this](SystemStats::ValueMode m) { m_stats.setDiskMode(m); }, m_diskPicker));
        }
        row->addStretch(1);

        auto* value = new QLabel;
        value->setObjectName(QStringLiteral("value.") + StatKinds::rawValue(kind));
        value->setTextFormat(Qt::PlainText);
        value->setFont(scaledFont(value->font(), 0.85));
        m_values[kind] = value;
        row->addWidget(value);
        column->addLayout(row);
    }

    // One column for every toggle, so the pickers line up: a set width, or the longest label.
    int labelColumn = 130;
    // Two passes, because the widest label must be known before any width is set: hints of 90 and
    // 145 make every toggle 145 wide, while hints all under 130 leave it at 130.
    for (const auto& [kind, toggle] : m_toggles)
        labelColumn = std::max(labelColumn, toggle->sizeHint().width());
    for (const auto& [kind, toggle] : m_toggles)
        toggle->setFixedWidth(labelColumn);

    m_icons = new QCheckBox(txt("Show icons next to the values"));
    m_icons->setObjectName(QStringLiteral("statsIcons"));
    m_icons->setChecked(stats.showIcons());
    connect(m_icons, &QCheckBox::toggled, this, [this](bool on) { m_stats.setShowIcons(on); });
    column->addWidget(m_icons);

    connect(&m_stats, &SystemStats::changed, this, &StatsSettings::refresh);
    // Has to come last: it fills the value labels, which are still empty, and reaches for every
    // toggle, picker and the icons box.
    refresh();
}

// The button ids carry the meaning: 0 is the used percentage, 1 the free amount. The click handler
// here and the sync step in refresh both rely on it, so the order of the segments must not change
// alone. The group belongs to the picker and goes with it.
QWidget* StatsSettings::modePicker(SystemStats::ValueMode mode, const QString& freeLabel,
                                   std::function<void(SystemStats::ValueMode)> choose, QButtonGroup*& group)
{
    // Two joined segments: "Used %" and the free amount.
    auto* picker = new QWidget;
    auto* line = new QHBoxLayout(picker);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    group = new QButtonGroup(picker);
    group->setExclusive(true);
    const std::pair<QString, SystemStats::ValueMode> segments[] = {{txt("Used %"), SystemStats::ValueMode::UsedPercent},
                                                                   {freeLabel, SystemStats::ValueMode::Free}};
    int id = 0;
    for (const auto& [text, value] : segments) {
        auto* b = new QToolButton;
        b->setText(text);
        b->setCheckable(true);
        b->setStyleSheet(segmentLook(id == 0));
        b->setChecked(value == mode);
        b->setFont(scaledFont(b->font(), 0.9));
        group->addButton(b, id++);
        line->addWidget(b);
    }
    picker->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A click on the chosen segment chooses it again: like any assignment, it is saved.
    connect(group, &QButtonGroup::idClicked, this, [choose = std::move(choose)](int id) {
        choose(id == 0 ? SystemStats::ValueMode::UsedPercent : SystemStats::ValueMode::Free);
    });
    return picker;
}

// The buttons come in the order they were added; a kind without a picker gives an empty list.
QList<QAbstractButton*> StatsSettings::modeSegments(StatKind kind) const
{
    QButtonGroup* group = kind == StatKind::Memory ? m_memoryPicker : kind == StatKind::Disk ? m_diskPicker : nullptr;
    return group ? group->buttons() : QList<QAbstractButton*>();
}

void StatsSettings::refresh()
{
    for (StatKind kind : StatKinds::all) {
        const bool shown = m_stats.shown().count(kind) > 0;
        QCheckBox* toggle = m_toggles.at(kind);
        if (toggle->isChecked() != shown) {
            // Without the blocker, toggled would call the model's setter, which saves and emits
            // changed again.
            const QSignalBlocker quiet(toggle);
            toggle->setChecked(shown);
        }
        QLabel* value = m_values.at(kind);
        value->setVisible(shown);
        if (shown) {
            // The model's text begins with a space that sets it off from a symbol in the bar; here
            // it would only shift the label.
            value->setText(m_stats.text(kind).trimmed());
            Glass::setTextColor(value, m_stats.isCritical(kind) ? StatMenuBarItem::red()
                                                                : palette().color(QPalette::PlaceholderText));
        }
    }
    // Needs no blocker: idClicked comes from clicks, not from setChecked. Checking one segment
    // unchecks the other, as the group is exclusive.
    const auto sync = [](QButtonGroup* group, SystemStats::ValueMode mode) {
        if (QAbstractButton* b = group->button(mode == SystemStats::ValueMode::UsedPercent ? 0 : 1); b && !b->isChecked())
            b->setChecked(true);
    };
    sync(m_memoryPicker, m_stats.memoryMode());
    sync(m_diskPicker, m_stats.diskMode());
    if (m_icons->isChecked() != m_stats.showIcons()) {
        const QSignalBlocker quiet(m_icons);
        m_icons->setChecked(m_stats.showIcons());
    }
}

} // namespace kov
