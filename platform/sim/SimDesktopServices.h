#pragma once

#include "platform/sim/Internal.h"

#include "platform/Displays.h"
#include "platform/LoginItem.h"
#include "platform/Processes.h"
#include "platform/SystemBrightness.h"

#include <QHash>
#include <QJsonArray>
#include <QSet>

namespace kov {

// The login item of the simulated desktop: a flag. A failure set by a test makes every
// change fail with that text and leaves the flag as it was.
class SimLoginItem final : public LoginItem {
    Q_OBJECT
public:
    using LoginItem::LoginItem;

    bool enabled() const override { return m_enabled; }
    bool setEnabled(bool on, QString* error = nullptr) override;

    void setFailure(const QString& failure) { m_failure = failure; }
    int changes() const { return m_changes; }

private:
    bool m_enabled = false;
    QString m_failure;
    int m_changes = 0;
};

// The running programs of the simulated desktop. From the scenario's "processes":
//   [{"pid": number, "name": text, "executable": text, "parent": number}, ...]
class SimProcesses final : public Processes {
    Q_OBJECT
public:
    explicit SimProcesses(const QJsonArray& processes = {}, QObject* parent = nullptr);

    QList<RunningProcess> running() const override { return m_processes; }
    void setRunning(const QList<RunningProcess>& processes) { m_processes = processes; }

private:
    QList<RunningProcess> m_processes;
};

// The software brightness of the simulated displays: a value per display, 1.0 until it is
// set, for every display that is online; none for one that is not.
class SimSystemBrightness final : public SystemBrightness {
    Q_OBJECT
public:
    explicit SimSystemBrightness(const Displays* displays, QObject* parent = nullptr);

    bool canChange(quint32 displayId) const override;
    std::optional<double> brightness(quint32 displayId) const override;
    bool setBrightness(quint32 displayId, double value) override;
    bool tintedAtFull(quint32 displayId) const override;

    // What another program (the desktop's slider) does: the value changes, no write counted.
    void move(quint32 displayId, double value)
    {
        m_values[displayId] = value;
        m_tinted.remove(displayId);
    }
    // What a night light does: a tinted curve at full, no write counted.
    void tint(quint32 displayId)
    {
        m_values[displayId] = 1.0;
        m_tinted.insert(displayId);
    }
    // Reads of the display fail from now on (true) or work again (false).
    void setUnreadable(quint32 displayId, bool unreadable);
    int writes() const { return m_writes; }

private:
    bool online(quint32 displayId) const;

    const Displays* m_displays;
    QHash<quint32, double> m_values;
    QSet<quint32> m_unreadable;
    QSet<quint32> m_tinted;
    int m_writes = 0;
};

} // namespace kov
