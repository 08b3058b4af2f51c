#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QUuid>

#include <optional>

namespace kov {

// The day/night schedule: one preset by day, another by night, by the local time of day.
struct ScheduleRule {
    enum class Period { Day, Night };

    bool enabled = false;
    // `Preset::id`s; none applies nothing in that period.
    std::optional<QUuid> dayPreset;
    std::optional<QUuid> nightPreset;
    // Minutes after midnight. Any stored number takes part in the comparison as it is.
    qint64 dayStart = 480;
    qint64 nightStart = 1200;

    bool operator==(const ScheduleRule&) const = default;

    // The period at a minute of the day (hour × 60 + minute). With night starting before
    // day on the clock the night runs over midnight; equal starts make it always night.
    Period periodAt(qint64 minuteOfDay) const;

    // What the schedule handled last: the period and the date it fell on, such as
    // "night-2026-03-29". A new text means the preset of that period is due.
    static QString slot(Period period, const QDate& date);

    // One compact JSON object; absent presets are left out.
    QByteArray encode() const;
    // None when "enabled", "dayStart" or "nightStart" is missing or of the wrong type, or a
    // preset id is not a string holding a UUID; a missing or null preset id reads as none.
    static std::optional<ScheduleRule> decode(const QByteArray& data);
};

} // namespace kov
