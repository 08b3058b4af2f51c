#pragma once

#include <QLoggingCategory>

// The platform layer's logging categories. They carry the same names as the app's areas
// (app/core/Log.h), so one rule turns on both sides of an area: "kovantri.ddc" shows the
// I2C bus beside the DDC/CI transactions. Quiet below warnings; never log a secret.
// A new one is one line here and one in Log.cpp.
namespace kov {

Q_DECLARE_LOGGING_CATEGORY(lcPlatformDdc)         // kovantri.ddc: I2C buses and the DDC scan
Q_DECLARE_LOGGING_CATEGORY(lcPlatformDisplays)    // kovantri.displays: the display list
Q_DECLARE_LOGGING_CATEGORY(lcPlatformUsb)         // kovantri.usb: USB hubs
Q_DECLARE_LOGGING_CATEGORY(lcPlatformCredentials) // kovantri.credentials: the secret store
Q_DECLARE_LOGGING_CATEGORY(lcPlatformSettings)    // kovantri.settings: the defaults file
Q_DECLARE_LOGGING_CATEGORY(lcPlatformAudio)       // kovantri.audio
Q_DECLARE_LOGGING_CATEGORY(lcPlatformKeys)        // kovantri.keys
Q_DECLARE_LOGGING_CATEGORY(lcPlatformWindows)     // kovantri.windows

} // namespace kov
