#pragma once

#include "app/settings/SettingsWindow.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QWidget>

namespace kov::test {

// What reaches past the right edge of the view's pane column (its content wider than the
// column, or a visible part of the pane cut by it), named by class and object name; empty:
// it fits.
inline QStringList paneOverflow(const SettingsView& view)
{
    QStringList out;
    QScrollArea* detail = view.detail();
    const int room = detail->viewport()->width();
    if (detail->widget()->width() > room)
        out << QStringLiteral("content %1 > %2").arg(detail->widget()->width()).arg(room);
    if (detail->horizontalScrollBar()->maximum() > 0)
        out << QStringLiteral("horizontal scroll");
    QWidget* pane = view.paneView();
    if (!pane)
        return out << QStringLiteral("no pane");
    for (QWidget* w : pane->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(pane) || w->isWindow())
            continue;
        const QRect r(w->mapTo(detail->viewport(), QPoint(0, 0)), w->size());
        if (r.right() >= room)
            out << QStringLiteral("%1 %2 right %3 > %4")
                       .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName())
                       .arg(r.right())
                       .arg(room - 1);
    }
    return out;
}

// A pane shown in a settings window of the default size, as a person first sees it.
struct PaneInWindow {
    SettingsNavigation nav;
    SettingsView view{nav};

    PaneInWindow(SettingsPane pane, SettingsPaneBuilder builder)
    {
        view.setPaneBuilder(pane, std::move(builder));
        view.resize(SettingsWindowHost::contentWidth, SettingsWindowHost::contentHeight);
        nav.setPane(pane);
        view.show();
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }

    // What reaches past the pane column's right edge; empty: it fits (see paneOverflow).
    QStringList overflowing() const;
};

inline QStringList PaneInWindow::overflowing() const { return paneOverflow(view); }

} // namespace kov::test
