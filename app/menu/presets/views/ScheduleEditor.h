#pragma once

#include <QDateTime>
#include <QTime>
#include <QTimeZone>
#include <QUuid>
#include <QWidget>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QTimeEdit;

namespace kov {

class Clock;
class LocalTimeZone;
class Presets;

// The day/night schedule form: the switch, and for day and night the time it starts and the
// preset it applies. Every edit goes straight into the store, which saves it and looks at
// the clock at once; the form keeps nothing of its own.
class ScheduleEditor : public QWidget {
    Q_OBJECT
public:
    ScheduleEditor(Presets& presets, Clock& clock, LocalTimeZone& zone, QWidget* parent = nullptr);

    QCheckBox* enabledSwitch() const { return m_enabled; }
    QTimeEdit* dayTime() const { return m_dayTime; }
    QTimeEdit* nightTime() const { return m_nightTime; }
    QComboBox* dayPreset() const { return m_dayPreset; }
    QComboBox* nightPreset() const { return m_nightPreset; }
    QLabel* hint() const { return m_hint; }

    // The time of day a start time shows as, today in the local zone: a time that today
    // skips shows the next one that exists; one the day cannot hold at all shows now.
    static QTime shownTime(qint64 minutes, const QDateTime& now, const QTimeZone& zone);

    static constexpr int titleWidth = 80;
    static constexpr int timeWidth = 90;

private:
    void sync();
    void fillPicker(QComboBox* picker, const std::optional<QUuid>& chosen);

    Presets& m_presets;
    Clock& m_clock;
    LocalTimeZone& m_zone;
    QCheckBox* m_enabled;
    QTimeEdit* m_dayTime;
    QTimeEdit* m_nightTime;
    QComboBox* m_dayPreset;
    QComboBox* m_nightPreset;
    QLabel* m_hint;
};

} // namespace kov
