#pragma once

#include "app/menu/presets/Preset.h"
#include "app/menu/presets/ScheduleRule.h"
#include "platform/Clock.h"

#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace kov {

class Defaults;
class DisplayManager;
class LocalTimeZone;
class MonitorController;

// The user's presets, the day/night schedule that applies them and the brightness-sync
// switch: one observable store on the main thread. Presets capture and set the connected
// monitors through their controllers; every change is written to the user defaults at once.
class Presets : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<kov::Preset> presets READ presets NOTIFY presetsChanged)
    Q_PROPERTY(bool syncBrightness READ syncBrightness WRITE setSyncBrightness NOTIFY syncBrightnessChanged)
    Q_PROPERTY(kov::ScheduleRule schedule READ schedule WRITE setSchedule NOTIFY scheduleChanged)
public:
    // Reads the stored list, schedule and switch; writes nothing. The schedule looks at the
    // local time of day in the given zone on the given clock; brightness sync follows the
    // manager's controllers.
    Presets(Defaults& defaults, Clock& clock, LocalTimeZone& timeZone, DisplayManager& manager,
            QObject* parent = nullptr);
    ~Presets() override;

    // The process instance, made with the display manager by the application's assembly.
    static Presets& shared();

    static constexpr const char* presetsKey = "presets.v1";
    static constexpr const char* scheduleKey = "schedule.v1";
    static constexpr const char* syncKey = "sync.brightness";
    // Where a stored document that could not be read is kept before it is first replaced
    // (with ".2", ".3"... appended when an earlier one is kept there already).
    static constexpr const char* presetsBackupKey = "presets.v1.unreadable";
    static constexpr const char* scheduleBackupKey = "schedule.v1.unreadable";
    // How often the schedule looks at the clock.
    static constexpr qint64 tickIntervalMs = 60'000;

    // In the user's order: creation order, a new preset at the end.
    const QList<Preset>& presets() const { return m_presets; }

    // Captures every connected monitor into a new preset at the end of the list. An empty
    // name gives "Preset n" (n: the list's length plus one); any other is kept exactly.
    void saveCurrent(const QString& name);
    // Replaces the entries of the connected monitors in the preset of that id with their
    // current values; entries of other monitors stay. Nothing happens for an unknown id.
    void updateWithCurrent(const Preset& preset);
    // Nothing happens for an unknown id.
    void rename(const Preset& preset, const QString& name);
    // Removes every preset of that id and takes it out of the schedule.
    void remove(const Preset& preset);
    // Sets the connected monitors to the preset's entries (the value given, not looked up).
    // Writes and input switches that fail show on the monitor's own status line.
    void apply(const Preset& preset);
    // Changes one monitor's entry of the preset of that id (an empty entry when it has none
    // yet) and writes the list; nothing happens for an unknown id. For the profile editor.
    void updateEntry(const QUuid& presetId, const QString& monitorKey, const std::function<void(Preset::Entry&)>& change);
    // Writes the whole list.
    void persist();

    // When on, a brightness change made on one monitor is followed by the others.
    bool syncBrightness() const { return m_syncBrightness; }
    void setSyncBrightness(bool on);

    const ScheduleRule& schedule() const { return m_schedule; }
    // Saves the rule, forgets the period handled last and looks at once, so the current
    // period's preset is applied again even when the period did not change.
    void setSchedule(const ScheduleRule& rule);

    // One schedule step: applies the preset of the current period when the period (or its
    // date) differs from the one handled last. Also called by start-up, after a wake and
    // after a display change.
    void tick();

    // Lets the other monitors follow a brightness change made on `source` with propagation
    // on, at the same fraction of each one's own maximum. Connected to the display manager's
    // relay of that notice; followers are set without propagation, so nothing comes back.
    void brightnessChanged(MonitorController* source, double fraction);

    // For tests and diagnostics: the period handled last, as its slot text.
    const std::optional<QString>& lastScheduledSlot() const { return m_lastScheduledSlot; }
    // Whether the schedule's periodic look is running (only while the schedule is on).
    bool ticking() const { return m_timer != nullptr; }

signals:
    void presetsChanged();
    void syncBrightnessChanged();
    void scheduleChanged();

private:
    void loadPresets();
    void loadSchedule();
    void saveSchedule();
    void keepUnreadable(const char* backupKey, std::optional<QJsonValue>& stored);
    void startOrStopTicking();
    Preset::Entry capture(const MonitorController& controller) const;
    int indexOf(const QUuid& id) const;

    Defaults& m_defaults;
    Clock& m_clock;
    LocalTimeZone& m_timeZone;
    DisplayManager& m_manager;

    QList<Preset> m_presets;
    bool m_syncBrightness = false;
    ScheduleRule m_schedule;
    std::optional<QString> m_lastScheduledSlot;
    TimerHandle m_timer;

    // Stored documents that could not be read, kept aside before the first write replaces them.
    std::optional<QJsonValue> m_unreadablePresets;
    std::optional<QJsonValue> m_unreadableSchedule;
};

} // namespace kov
