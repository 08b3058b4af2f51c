/*
 * Builds a form over the stored schedule rule and keeps the two in step in both directions. A
 * user's edit copies the current rule out of Presets, changes one field and hands the whole rule
 * back. The store's change signals lead to sync(), which repaints every control from the rule.
 * Programmatic updates run under signal blockers, because otherwise a repaint would reach the edit
 * handlers and be written back as if the user had made it.
 */
#include "app/menu/presets/views/ScheduleEditor.h"

#include "app/core/Localization.h"
#include "app/menu/presets/Presets.h"
#include "app/menu/presets/views/ViewParts.h"
#include "platform/Clock.h"
#include "platform/LocalTimeZone.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QTextDocument>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace kov {

using namespace PresetViewParts;

namespace {

constexpr int pickerMaxWidth = 260;

} // namespace

ScheduleEditor::ScheduleEditor(Presets& presets, Clock& clock, LocalTimeZone& zone, QWidget* parent)
    : QWidget(parent)
    , m_presets(presets)
    , m_clock(clock)
    , m_zone(zone)
{
    setObjectName(QStringLiteral("scheduleEditor"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    m_enabled = new QCheckBox(L10n::text(QStringLiteral("Apply presets automatically by time of day")));
    m_enabled->setObjectName(QStringLiteral("scheduleEnabled"));
    connect(m_enabled, &QCheckBox::toggled, this, [this](bool on) {
        // The handler starts from a fresh copy of the stored rule, so the fields it does not touch
        // keep their stored values.
        ScheduleRule rule = m_presets.schedule();
        rule.enabled = on;
        m_presets.setSchedule(rule);
    });
    column->addWidget(m_enabled);

    // Builds one row and hands its widgets back through the reference parameters. The member
    // pointers select which fields of the rule the row edits, so day and night share the same
    // handlers. The inner lambdas copy those pointers, since the parameters are gone by the time a
    // signal arrives.
    auto row = [&](const QString& title, QTimeEdit*& time, QComboBox*& picker, qint64 ScheduleRule::*minutes,
                   std::optional<QUuid> ScheduleRule::*preset) {
        auto* h = new QHBoxLayout;
        auto* label = new QLabel(title);
        label->setMinimumWidth(titleWidth);
        h->addWidget(label);
        time = new QTimeEdit;
        time->setDisplayFormat(QStringLiteral("HH:mm"));
        time->setMinimumWidth(timeWidth);
        time->setAccessibleName(title);
        wheelOnlyWhenPicked(time);
        // Only a time the user picks is written; the shown time of an odd stored value is not.
        connect(time, &QTimeEdit::timeChanged, this, [this, minutes](const QTime& t) {
            ScheduleRule rule = m_presets.schedule();
            // Stored as minutes since midnight: 07:30 becomes 7 * 60 + 30 = 450.
            rule.*minutes = qint64(t.hour()) * 60 + t.minute();
            m_presets.setSchedule(rule);
        });
        h->addWidget(time);
        picker = new QComboBox;
        picker->setAccessibleName(title);
        picker->setMaximumWidth(pickerMaxWidth);
        wheelOnlyWhenPicked(picker);
        picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        // Unlike currentIndexChanged, activated fires only when the user makes a choice, so
        // refilling the list does not come through here.
        connect(picker, &QComboBox::activated, this, [this, picker, preset](int index) {
            ScheduleRule rule = m_presets.schedule();
            const QString id = picker->itemData(index).toString();
            // The "none" entry carries an empty id, which clears the preset in the rule.
            rule.*preset = id.isEmpty() ? std::nullopt : std::optional<QUuid>(QUuid::fromString(id));
            m_presets.setSchedule(rule);
        });
        h->addWidget(picker);
        h->addStretch(1);
        column->addLayout(h);
    };
    row(L10n::text(QStringLiteral("Day from")), m_dayTime, m_dayPreset, &ScheduleRule::dayStart, &ScheduleRule::dayPreset);
    row(L10n::text(QStringLiteral("Night from")), m_nightTime, m_nightPreset, &ScheduleRule::nightStart,
        &ScheduleRule::nightPreset);
    // The names can only be set after both row() calls, which create these widgets.
    m_dayTime->setObjectName(QStringLiteral("dayTime"));
    m_nightTime->setObjectName(QStringLiteral("nightTime"));
    m_dayPreset->setObjectName(QStringLiteral("dayPreset"));
    m_nightPreset->setObjectName(QStringLiteral("nightPreset"));

    m_hint = new QLabel(L10n::text(QStringLiteral("Save a preset from the menu first.")));
    m_hint->setObjectName(QStringLiteral("scheduleHint"));
    QFont caption = m_hint->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_hint->setFont(caption);
    QPalette dim = m_hint->palette();
    dim.setColor(QPalette::WindowText, secondary(this));
    m_hint->setPalette(dim);
    column->addWidget(m_hint);

    connect(&m_presets, &Presets::scheduleChanged, this, &ScheduleEditor::sync);
    connect(&m_presets, &Presets::presetsChanged, this, &ScheduleEditor::sync);
    sync();
}

// Turns stored minutes into a time that exists today in the zone: 450 gives 07:30, while 1440
// gives hour 24 and falls back to the current hour and minute.
QTime ScheduleEditor::shownTime(qint64 minutes, const QDateTime& now, const QTimeZone& zone)
{
    const QDateTime local = now.toTimeZone(zone);
    const qint64 hour = minutes / 60;
    const qint64 minute = minutes % 60;
    const QTime time{int(hour), int(minute)};
    // The range test uses the 64-bit hour, so a huge value that the cast to int cut down to a
    // plausible hour is still refused. Negative minutes are tested separately, because -5 divides
    // to hour 0 with remainder -5.
    if (hour < 0 || hour > 23 || minute < 0 || !time.isValid())
        return QTime(local.time().hour(), local.time().minute());
    // A time the clock skips today (the spring change) shows as the first one after the gap.
    for (QTime t = time; t.isValid() && t >= time; t = t.addSecs(60)) {
        // The time is rebuilt in the zone and read back; inside a gap it is invalid or comes back
        // shifted. If 02:00 to 03:00 is skipped, 02:30 advances minute by minute to 03:00.
        // Wrapping past midnight makes t smaller than the start, which ends the loop.
        const QDateTime today(local.date(), t, zone);
        if (today.isValid() && today.toTimeZone(zone).time() == t)
            return t;
    }
    return QTime(local.time().hour(), local.time().minute());
}

void ScheduleEditor::fillPicker(QComboBox* picker, const std::optional<QUuid>& chosen)
{
    // Clearing and refilling moves the current index, so the picker stays silent until it is
    // complete.
    const QSignalBlocker quiet(picker);
    picker->clear();
    picker->addItem(L10n::text(QStringLiteral("none")), QString());
    for (const Preset& p : m_presets.presets()) {
        // Preset names are the user's: one line, cut when long; the list shows them as typed.
        picker->addItem(elided(picker, p.name, pickerMaxWidth - 40), p.id.toString(QUuid::WithoutBraces));
        picker->setItemData(picker->count() - 1, Qt::convertFromPlainText(p.name, Qt::WhiteSpaceNormal), Qt::ToolTipRole);
    }
    // Index 0 is "none". A chosen id that matches no preset gives -1, which leaves the picker
    // blank instead of claiming that nothing is chosen.
    const int index = chosen ? picker->findData(chosen->toString(QUuid::WithoutBraces)) : 0;
    picker->setCurrentIndex(index);
}

void ScheduleEditor::sync()
{
    const ScheduleRule& rule = m_presets.schedule();
    {
        const QSignalBlocker quiet(m_enabled);
        m_enabled->setChecked(rule.enabled);
    }
    // Both rows are worked out from the same instant and zone, so they agree on which day is
    // today.
    const QDateTime now = m_clock.now();
    const QTimeZone zone = m_zone.zone();
    for (auto [edit, minutes] : {std::pair{m_dayTime, rule.dayStart}, std::pair{m_nightTime, rule.nightStart}}) {
        const QSignalBlocker quiet(edit);
        edit->setTime(shownTime(minutes, now, zone));
    }
    fillPicker(m_dayPreset, rule.dayPreset);
    fillPicker(m_nightPreset, rule.nightPreset);
    m_hint->setVisible(m_presets.presets().isEmpty());
}

} // namespace kov
