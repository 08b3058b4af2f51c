/*
 * Defines the logging categories, which let warnings and worse through by default, and turns
 * exceptions into text for log lines.
 */
#include "app/core/Log.h"

#include <exception>

namespace kov {

// QtWarningMsg: debug and info stay off until a rule turns them on.
Q_LOGGING_CATEGORY(lcApp, "kovantri.app", QtWarningMsg)
Q_LOGGING_CATEGORY(lcMonitors, "kovantri.monitors", QtWarningMsg)
Q_LOGGING_CATEGORY(lcDdc, "kovantri.ddc", QtWarningMsg)
Q_LOGGING_CATEGORY(lcWebos, "kovantri.webos", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSamsung, "kovantri.samsung", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSsdp, "kovantri.ssdp", QtWarningMsg)
Q_LOGGING_CATEGORY(lcUsb, "kovantri.usb", QtWarningMsg)
Q_LOGGING_CATEGORY(lcAudio, "kovantri.audio", QtWarningMsg)
Q_LOGGING_CATEGORY(lcKeys, "kovantri.keys", QtWarningMsg)
Q_LOGGING_CATEGORY(lcWindows, "kovantri.windows", QtWarningMsg)
Q_LOGGING_CATEGORY(lcUpdate, "kovantri.update", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSettings, "kovantri.settings", QtWarningMsg)

QString describeException(const std::exception_ptr& error)
{
    if (!error)
        return QStringLiteral("no exception");
    // An exception_ptr gives no direct access to what it holds; throwing it again lets the catch
    // clauses sort it by type.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("an exception of unknown type");
    }
}

QString describeCurrentException()
{
    // Outside a catch block current_exception() is null, and the result is then "no exception".
    return describeException(std::current_exception());
}

} // namespace kov
