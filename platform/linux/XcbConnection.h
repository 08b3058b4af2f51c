#pragma once

#include "platform/linux/Internal.h"

#include <QByteArray>
#include <QString>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace kov {

// What xcb hands over (replies, errors, lists) is the caller's to free().
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// A fresh connection to an X display and its default screen. Each service opens its own
// (they live on different threads and for different spans); only the opening is shared.
struct XcbScreen {
    xcb_connection_t* connection = nullptr; // the caller's to disconnect
    xcb_screen_t* screen = nullptr;         // inside the connection's setup
    int number = 0;
};

// Connects to `displayName` (DISPLAY when empty) and finds its default screen. When that
// fails the result has no connection and `problem` (if given) says why.
XcbScreen openXcbScreen(const QByteArray& displayName, QString* problem = nullptr);

} // namespace kov
