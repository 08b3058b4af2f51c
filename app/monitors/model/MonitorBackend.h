#pragma once

#include "app/monitors/model/Control.h"
#include "app/monitors/model/MonitorSettings.h"

#include <QList>
#include <QMap>

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>

namespace kov {

// A failure of a monitor operation; its description is what the user sees.
class BackendError : public std::exception {
public:
    virtual QString localizedDescription() const = 0;
    // The monitor did not answer in time (a network request that timed out).
    virtual bool isTimeout() const { return false; }
    // The method cannot reach the monitor at all for now (its bus cannot be opened):
    // nothing was sent, and the controller keeps saying why.
    virtual bool isUnreachable() const { return false; }
    const char* what() const noexcept override;

private:
    mutable QByteArray m_what;
};

using ControlValues = QMap<Control, ControlValue>;

// One way of controlling a monitor (cable or network). All operations are called on the
// main thread; the input and output happen elsewhere and the caller is resumed after.
class MonitorBackend {
public:
    virtual ~MonitorBackend() = default;

    virtual ControlKind kind() const = 0;
    // Exactly the controls read successfully this time; possibly empty. Never fails.
    virtual QCoro::Task<ControlValues> read() = 0;
    // May throw a BackendError.
    virtual QCoro::Task<> set(Control control, qint64 value) = 0;
    // In the order offered to the user; possibly empty. Never fails.
    virtual QCoro::Task<QList<InputOption>> inputs() = 0;
    // The id of the input now shown, or none. Never fails.
    virtual QCoro::Task<std::optional<QString>> currentInput() = 0;
    // May throw a BackendError.
    virtual QCoro::Task<> switchInput(QString id) = 0;
};

using MonitorBackendPtr = std::shared_ptr<MonitorBackend>;

} // namespace kov
