#pragma once

#include "app/tools/menubar/MenuBarItems.h"
#include "platform/Clock.h"

#include <QCoro/QCoroTask>

#include <QImage>
#include <QObject>

#include <memory>
#include <optional>
#include <vector>

namespace kov {

class Defaults;
class StatusItem;
class StatusItems;

// Hides other programs' menu-bar items behind an arrow: a thin separator item of ours
// stands left of the arrow, and collapsing stretches it leftwards until it reaches the
// frontmost program's menus, which pushes every item left of it out of the bar.
//
// Desktops whose tray lets no program move or hide another's items (canHideOthers() false,
// every Linux tray) get no arrow and no separator: they would stand in the tray doing
// nothing.
class MenuBarHider : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool collapsed READ collapsed NOTIFY collapsedChanged)
    Q_PROPERTY(double autoCollapse READ autoCollapse WRITE setAutoCollapse NOTIFY autoCollapseChanged)
public:
    MenuBarHider(StatusItems& bar, Defaults& defaults, Clock& clock, QObject* parent = nullptr);
    ~MenuBarHider() override;

    static MenuBarHider& shared();

    static constexpr double separatorLength = 8;
    // The gap kept between the application menus and the stretched separator.
    static constexpr double menusGap = 50;
    static constexpr qint64 installCollapseDelayMs = 500;

    bool enabled() const { return m_enabled; }
    // Saved at once; true installs the items, false removes them.
    void setEnabled(bool enabled);
    bool collapsed() const { return m_collapsed; }
    // Seconds after which an expanded bar collapses again; 0 or less: never.
    double autoCollapse() const { return m_autoCollapse; }
    void setAutoCollapse(double seconds);

    // Whether this desktop lets the hider hide other programs' items at all.
    bool canHideOthers() const;

    StatusItem* arrow() const { return m_arrow.get(); }
    StatusItem* separator() const { return m_separator.get(); }
    // The pending automatic collapse, if any.
    Timer* collapseWork() const { return m_collapseWork.get(); }
    void cancelCollapseWork();

    void install();
    void remove();
    void setCollapsed(bool collapsed, bool autoHide);
    void toggle();
    void relayout();
    std::optional<double> appMenusEnd() const;
    std::optional<QRectF> globalFrame(const StatusItem* item) const;
    // Command-drags the icon to the hidden side (just left of the separator) or the shown
    // side (just right of the arrow); nothing when either frame is unknown.
    QCoro::Task<> move(MenuBarIcon icon, bool hide);

    StatusItems& bar() const { return m_bar; }

    // The arrow's chevron, pointing right (collapsed) or left.
    static QImage chevron(bool pointsRight);

signals:
    void enabledChanged(bool enabled);
    void collapsedChanged(bool collapsed);
    void autoCollapseChanged(double seconds);
    // The arrow and separator came or went.
    void itemsChanged();

private:
    StatusItems& m_bar;
    Defaults& m_defaults;
    Clock& m_clock;
    bool m_enabled = false;
    bool m_collapsed = true;
    double m_autoCollapse = 15.0;
    std::unique_ptr<StatusItem> m_arrow;
    std::unique_ptr<StatusItem> m_separator;
    TimerHandle m_collapseWork;
    std::vector<QMetaObject::Connection> m_observers;
    // The collapse tried shortly after each install; not cancelled by anything.
    std::vector<TimerHandle> m_installCollapses;
};

} // namespace kov
