#pragma once

#include "app/monitors/Monitor.h"
#include "app/monitors/MonitorSettings.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace kov {

class SettingsStore;

// The one object through which the app reads and changes a monitor.
class MonitorController : public QObject, public std::enable_shared_from_this<MonitorController> {
    Q_OBJECT
public:
    MonitorController(const Monitor& monitor, SettingsStore& store);

    const QString& key() const { return m_key; }
    const Monitor& monitor() const { return m_monitor; }
    const MonitorSettings& settings() const { return m_settings; }
    std::optional<ControlKind> activeKind() const { return m_activeKind; }
    QString displayName() const;

    // A kept controller gets the fresh record of its display on every reload.
    virtual void update(const Monitor& monitor);
    // Re-reads values and inputs; problems end in the status line.
    virtual QCoro::Task<> refresh();
    // The actions run when the monitor connects or the machine wakes.
    virtual QCoro::Task<> onConnected();

    void updateSettings(const std::function<void(MonitorSettings&)>& change);

signals:
    void monitorChanged();
    void settingsChanged();
    void activeKindChanged();

protected:
    void setActiveKind(std::optional<ControlKind> kind);
    bool defaultLG() const;

    Monitor m_monitor;
    QString m_key;
    SettingsStore& m_store;
    MonitorSettings m_settings;
    std::optional<ControlKind> m_activeKind;
};

using MonitorControllerPtr = std::shared_ptr<MonitorController>;

} // namespace kov
