#include "app/menu/presets/Presets.h"

#include "app/core/Async.h"
#include "app/core/Localization.h"
#include "app/monitors/DisplayManager.h"
#include "app/monitors/MonitorController.h"
#include "platform/Defaults.h"
#include "platform/LocalTimeZone.h"


#include <cmath>

namespace kov {

namespace {

// The text of a stored data blob; none for a value of another type, which cannot be read
// as a document either.
std::optional<QByteArray> blobText(const QJsonValue& stored)
{
    if (!stored.isString())
        return std::nullopt;
    return stored.toString().toUtf8();
}

} // namespace

Presets::Presets(Defaults& defaults, Clock& clock, LocalTimeZone& timeZone, DisplayManager& manager, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_clock(clock)
    , m_timeZone(timeZone)
    , m_manager(manager)
{
    m_syncBrightness = m_defaults.boolean(QLatin1String(syncKey)).value_or(false);
    loadSchedule();
    loadPresets();
    startOrStopTicking();

    // A zone change moves the local time of day at once; the period is looked at again then
    // rather than at the next periodic look.
    connect(&m_timeZone, &LocalTimeZone::changed, this, &Presets::tick);
    connect(&m_manager, &DisplayManager::brightnessPropagated, this, &Presets::brightnessChanged);
}

Presets::~Presets() = default;

void Presets::loadPresets()
{
    const QJsonValue stored = m_defaults.value(QLatin1String(presetsKey));
    if (stored.isUndefined())
        return;
    const auto text = blobText(stored);
    auto list = text ? Preset::decodeList(*text) : std::nullopt;
    if (list)
        m_presets = std::move(*list);
    else
        m_unreadablePresets = stored;
}

void Presets::loadSchedule()
{
    const QJsonValue stored = m_defaults.value(QLatin1String(scheduleKey));
    if (stored.isUndefined())
        return;
    const auto text = blobText(stored);
    const auto rule = text ? ScheduleRule::decode(*text) : std::nullopt;
    if (rule)
        m_schedule = *rule;
    else
        m_unreadableSchedule = stored;
}

void Presets::keepUnreadable(const char* backupKey, std::optional<QJsonValue>& stored)
{
    // Never lose a user's document silently: it goes aside, as it was stored, before the first
    // write replaces it. A key that already keeps another one is left alone; the next free
    // one of backupKey.2, .3... takes it.
    if (!stored)
        return;
    for (int n = 1;; ++n) {
        const QString key = n == 1 ? QLatin1String(backupKey) : QLatin1String(backupKey) + QLatin1Char('.') + QString::number(n);
        if (!m_defaults.contains(key)) {
            m_defaults.setValue(key, *stored);
            break;
        }
        if (m_defaults.value(key) == *stored)
            break;
    }
    stored.reset();
}

void Presets::persist()
{
    keepUnreadable(presetsBackupKey, m_unreadablePresets);
    m_defaults.setData(QLatin1String(presetsKey), Preset::encodeList(m_presets));
}

void Presets::saveSchedule()
{
    keepUnreadable(scheduleBackupKey, m_unreadableSchedule);
    m_defaults.setData(QLatin1String(scheduleKey), m_schedule.encode());
}

int Presets::indexOf(const QUuid& id) const
{
    for (int i = 0; i < m_presets.size(); ++i) {
        if (m_presets[i].id == id)
            return i;
    }
    return -1;
}

Preset::Entry Presets::capture(const MonitorController& c) const
{
    Preset::Entry e;
    const auto current = [&c](Control control) -> std::optional<qint64> {
        const auto it = c.values().constFind(control);
        if (it == c.values().cend())
            return std::nullopt;
        return it->current;
    };
    e.brightness = current(Control::Brightness);
    e.contrast = current(Control::Contrast);
    e.volume = current(Control::Volume);
    e.input = c.currentInput();
    return e;
}

void Presets::saveCurrent(const QString& name)
{
    Preset p;
    p.id = QUuid::createUuid();
    // Two controllers of one key: the later one wins.
    for (const auto& c : m_manager.controllers())
        p.monitors.insert(c->key(), capture(*c));
    p.name = name.isEmpty() ? L10n::format(L10n::text(QStringLiteral("Preset %@")), {m_presets.size() + 1}) : name;
    m_presets.append(std::move(p));
    emit presetsChanged();
    persist();
}

void Presets::updateWithCurrent(const Preset& preset)
{
    const int i = indexOf(preset.id);
    if (i < 0)
        return;
    // Whole entries are replaced: a value the monitor no longer reports becomes absent.
    for (const auto& c : m_manager.controllers())
        m_presets[i].monitors.insert(c->key(), capture(*c));
    emit presetsChanged();
    persist();
}

void Presets::rename(const Preset& preset, const QString& name)
{
    const int i = indexOf(preset.id);
    if (i < 0)
        return;
    m_presets[i].name = name;
    emit presetsChanged();
    persist();
}

void Presets::remove(const Preset& preset)
{
    const QUuid id = preset.id;
    if (m_presets.removeIf([&id](const Preset& p) { return p.id == id; }) > 0)
        emit presetsChanged();
    // Through the schedule's setter, so the schedule is saved and looked at again.
    if (m_schedule.dayPreset == id) {
        ScheduleRule rule = m_schedule;
        rule.dayPreset.reset();
        setSchedule(rule);
    }
    if (m_schedule.nightPreset == id) {
        ScheduleRule rule = m_schedule;
        rule.nightPreset.reset();
        setSchedule(rule);
    }
    persist();
}

void Presets::updateEntry(const QUuid& presetId, const QString& monitorKey,
                          const std::function<void(Preset::Entry&)>& change)
{
    const int i = indexOf(presetId);
    if (i < 0)
        return;
    Preset::Entry entry = m_presets[i].monitors.value(monitorKey);
    change(entry);
    m_presets[i].monitors.insert(monitorKey, entry);
    emit presetsChanged();
    persist();
}

void Presets::apply(const Preset& preset)
{
    // A copy: setting a value notifies listeners, which must not change the list under us.
    const QList<MonitorControllerPtr> controllers = m_manager.controllers();
    for (const auto& c : controllers) {
        const auto it = preset.monitors.constFind(c->key());
        if (it == preset.monitors.cend())
            continue;
        const Preset::Entry& e = *it;
        // Without propagation, so applying a preset never sets off brightness sync. Values go
        // as stored; what the monitor cannot take is its controller's to report.
        if (e.brightness)
            c->set(Control::Brightness, double(*e.brightness), false);
        if (e.contrast)
            c->set(Control::Contrast, double(*e.contrast), false);
        if (e.volume)
            c->set(Control::Volume, double(*e.volume), false);
        if (e.input && c->currentInput() != e.input)
            spawn(c->switchInput(*e.input));
    }
}

void Presets::setSyncBrightness(bool on)
{
    const bool changedValue = m_syncBrightness != on;
    m_syncBrightness = on;
    if (changedValue)
        emit syncBrightnessChanged();
    m_defaults.setBool(QLatin1String(syncKey), on);
}

void Presets::setSchedule(const ScheduleRule& rule)
{
    const bool changedValue = !(m_schedule == rule);
    m_schedule = rule;
    if (changedValue)
        emit scheduleChanged();
    saveSchedule();
    m_lastScheduledSlot.reset();
    startOrStopTicking();
    tick();
}

void Presets::startOrStopTicking()
{
    // The periodic look runs only while there is a schedule to follow; a running one keeps
    // its rhythm across edits of the rule.
    if (!m_schedule.enabled)
        m_timer.reset();
    else if (!m_timer)
        m_timer = m_clock.repeating(tickIntervalMs, [this] { tick(); });
}

void Presets::tick()
{
    if (!m_schedule.enabled)
        return;
    const QDateTime local = m_clock.now().toTimeZone(m_timeZone.zone());
    const QTime time = local.time();
    const qint64 minute = time.isValid() ? time.hour() * 60 + time.minute() : 0;
    const ScheduleRule::Period period = m_schedule.periodAt(minute);
    const QString slot = ScheduleRule::slot(period, local.date());
    if (m_lastScheduledSlot == slot)
        return;
    // Recorded also when nothing is applied, so the same period is not tried again.
    m_lastScheduledSlot = slot;
    const auto due = period == ScheduleRule::Period::Day ? m_schedule.dayPreset : m_schedule.nightPreset;
    if (!due)
        return;
    const int i = indexOf(*due);
    if (i >= 0)
        apply(Preset(m_presets[i])); // a copy: applying must not see the list change under it
}

void Presets::brightnessChanged(MonitorController* source, double fraction)
{
    if (!m_syncBrightness)
        return;
    const QList<MonitorControllerPtr> controllers = m_manager.controllers();
    for (const auto& c : controllers) {
        if (c.get() == source)
            continue;
        const auto it = c->values().constFind(Control::Brightness);
        if (it == c->values().cend())
            continue;
        // Halves away from zero; no clamping, the follower's controller takes what it gets.
        c->set(Control::Brightness, std::round(fraction * double(it->max)), false);
    }
}

} // namespace kov
