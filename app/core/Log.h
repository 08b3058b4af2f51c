#pragma once

#include <QLoggingCategory>

#include <exception>

// One logging category per area of the app. All are quiet below warnings, so a normal run
// prints nothing; QT_LOGGING_RULES turns an area on, e.g.
//   QT_LOGGING_RULES="kovantri.ddc.debug=true"   or   QT_LOGGING_RULES="kovantri.*.debug=true"
// Failures that the app swallows by design (a monitor that does not answer, an SSDP reply
// whose description cannot be read) are logged at debug level in their area; warnings are
// for faults of the program itself. Never log a secret (client key, token, PIN).
// The platform layer has categories of the same names in platform/Log.h.
// A new area is one line here and one in Log.cpp.
namespace kov {

Q_DECLARE_LOGGING_CATEGORY(lcApp)        // kovantri.app: start-up, texts, tasks that end in an error
Q_DECLARE_LOGGING_CATEGORY(lcMonitors)   // kovantri.monitors: the monitor list and controllers
Q_DECLARE_LOGGING_CATEGORY(lcDdc)        // kovantri.ddc: DDC/CI transactions
Q_DECLARE_LOGGING_CATEGORY(lcWebos)      // kovantri.webos: the LG webOS client
Q_DECLARE_LOGGING_CATEGORY(lcSamsung)    // kovantri.samsung: the Samsung client
Q_DECLARE_LOGGING_CATEGORY(lcSsdp)       // kovantri.ssdp: network discovery
Q_DECLARE_LOGGING_CATEGORY(lcUsb)        // kovantri.usb: USB hub arrivals
Q_DECLARE_LOGGING_CATEGORY(lcAudio)      // kovantri.audio: system volume and the audio device
Q_DECLARE_LOGGING_CATEGORY(lcKeys)       // kovantri.keys: media keys and hot keys
Q_DECLARE_LOGGING_CATEGORY(lcWindows)    // kovantri.windows: window tools
Q_DECLARE_LOGGING_CATEGORY(lcUpdate)     // kovantri.update: the updater
Q_DECLARE_LOGGING_CATEGORY(lcSettings)   // kovantri.settings: stored settings

// A category as Q_DECLARE_LOGGING_CATEGORY declares it: pass `lcDdc`, not `lcDdc()`.
using LogCategory = const QLoggingCategory& (*)();

// What an exception says, for a log line: what() of a std::exception, else a placeholder.
QString describeException(const std::exception_ptr& error);
// The same for the exception being handled (inside a catch block).
QString describeCurrentException();

} // namespace kov
