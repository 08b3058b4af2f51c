#include "platform/Log.h"

namespace kov {

// QtWarningMsg: debug and info stay off until a rule turns them on.
Q_LOGGING_CATEGORY(lcPlatformDdc, "kovantri.ddc", QtWarningMsg)
Q_LOGGING_CATEGORY(lcPlatformDisplays, "kovantri.displays", QtWarningMsg)
Q_LOGGING_CATEGORY(lcPlatformUsb, "kovantri.usb", QtWarningMsg)
Q_LOGGING_CATEGORY(lcPlatformCredentials, "kovantri.credentials", QtWarningMsg)
Q_LOGGING_CATEGORY(lcPlatformSettings, "kovantri.settings", QtWarningMsg)
Q_LOGGING_CATEGORY(lcPlatformAudio, "kovantri.audio", QtWarningMsg)
Q_LOGGING_CATEGORY(lcPlatformKeys, "kovantri.keys", QtWarningMsg)
Q_LOGGING_CATEGORY(lcPlatformWindows, "kovantri.windows", QtWarningMsg)

} // namespace kov
