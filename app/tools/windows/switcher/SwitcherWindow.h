#pragma once

#include <QFuture>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRectF>
#include <QString>

namespace kov {

// One row of the window switcher. Two rows are the same row when their ids are.
struct SwitcherWindow {
    // The desktop's id of the window.
    quint64 id = 0;
    // The process that owns it; rows of one application share it.
    qint64 pid = 0;
    // The window's title, or the application's name when the window has none.
    QString title;
    // The application's name; empty when it has none.
    QString appName;
    // The application's icon; null when it has none.
    QImage icon;
    // Where the window was when listed; kept with the row only.
    QRectF bounds;

    bool operator==(const SwitcherWindow& other) const { return id == other.id; }
};

// What the switcher asks of the desktop. The app's form goes through the platform's window
// service; tests may give their own.
class SwitcherDesktop {
public:
    virtual ~SwitcherDesktop() = default;

    // The windows a person switches between, front to back: ordinary, shown, and larger than
    // a helper window; the app's own (Settings) among them.
    virtual QList<SwitcherWindow> listWindows() = 0;
    // Brings the window to the front and gives it the focus.
    virtual void raise(const SwitcherWindow& window) = 0;
    // Asks the program to close the window, as its close button does; a window that cannot
    // be asked is left alone. Nothing is killed.
    virtual void close(const SwitcherWindow& window) = 0;
    // Asks every window of the application to close; the application may ask its user or
    // refuse. Nothing is killed.
    virtual void quit(qint64 pid) = 0;
    // Whether window images can be taken for previews.
    virtual bool previewsAllowed() = 0;
    // Asks for the permission where the desktop has a way; may do nothing.
    virtual void requestPreviews() {}
    // The window's image at most maxWidth pixels wide (never enlarged), made off the main
    // thread; a null image when it cannot be taken.
    virtual QFuture<QImage> preview(quint64 window, int maxWidth) = 0;
};

} // namespace kov
