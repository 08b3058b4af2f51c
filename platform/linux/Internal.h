#pragma once

// The linux services are reached through the platform/*.h interfaces; only the platform
// bundle (platform/Platform.cpp) and their own tests see these headers.
#ifndef KOV_PLATFORM_LINUX_INTERNAL
#error "platform/linux is private to the platform layer: include the platform/*.h interface instead"
#endif
