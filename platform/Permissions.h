#pragma once

#include <QObject>

namespace kov {

// What the desktop lets the app do to other programs' windows, keys and screen.
class Permissions : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Reading and moving other windows, global key grabs.
    virtual bool accessibility() const = 0;
    // Window images for previews.
    virtual bool screenRecording() const = 0;
    // Shows how to get the permission where the desktop has a way; may do nothing.
    virtual void requestAccessibility() {}
    virtual void requestScreenRecording() {}
};

} // namespace kov
