#pragma once

#include "platform/sim/Internal.h"

#include "platform/StatusItems.h"

#include <QHash>
#include <QJsonValue>
#include <QPointer>

#include <vector>

namespace kov {

class SimStatusItems;

class SimStatusItem final : public StatusItem {
    Q_OBJECT
public:
    SimStatusItem(SimStatusItems* bar, QString autosaveName, double length);
    ~SimStatusItem() override;

    QString autosaveName() const override { return m_name; }
    StatusItemLook look() const override { return m_look; }
    void setLook(const StatusItemLook& look) override;
    double length() const override { return m_length; }
    void setLength(double points) override;
    QList<StatusMenuEntry> menu() const override { return m_menu; }
    void setMenu(const QList<StatusMenuEntry>& entries) override { m_menu = entries; }
    std::optional<QRectF> frame() const override;

    // A user's primary click: tells of it (the menu, if any, is then the caller's to open).
    void click();
    // The width the bar gives it now.
    double width() const;

private:
    friend class SimStatusItems;
    QPointer<SimStatusItems> m_bar;
    QString m_name;
    double m_length;
    StatusItemLook m_look;
    QList<StatusMenuEntry> m_menu;
};

// The simulated menu bar: one bar across the top of one screen. Status items are laid out
// from the bar's right end leftwards, in one left-to-right order of our items and other
// programs' items; what does not fit right of the frontmost program's menus (with the bar's
// clearance) is not shown, which is how a stretched item of ours hides the items left of it. A Command-drag (pointer events
// with Command held) moves the item under the press to where the button is released.
class SimStatusItems final : public StatusItems {
    Q_OBJECT
public:
    explicit SimStatusItems(QObject* parent = nullptr);
    ~SimStatusItems() override;

    std::unique_ptr<StatusItem> add(const QString& autosaveName, double length) override;
    bool reportsPositions() const override { return true; }
    bool canArrangeOthers() const override { return true; }
    bool canReadOthers() const override { return m_trusted; }
    bool showsItems() const override { return m_showsItems; }
    // A bar that goes away (a tray that quits) and comes back.
    void setShowsItems(bool shows)
    {
        if (shows == m_showsItems)
            return;
        m_showsItems = shows;
        emit showsItemsChanged();
    }
    QList<StatusApplication> otherApplications() const override;
    qint32 ownPid() const override { return m_ownPid; }
    std::optional<QRectF> barScreen() const override { return m_screen; }
    std::optional<double> appMenusEnd() const override;
    void postPointerEvent(const PointerEvent& event) override;
    std::optional<QPointF> pointerPosition() const override { return m_pointer; }
    void warpPointer(QPointF to) override { m_pointer = to; }

    static constexpr double barHeight = 24;
    // The pixels an item of variable length adds around what it shows.
    static constexpr double itemPadding = 8;
    // The room the bar keeps free between the application menus and its first item: an
    // item that would reach into it is not shown.
    static constexpr double menusClearance = 50;
    // The width one character of a title takes.
    static constexpr double charWidth = 7;

    // Another program starts with items of these widths (one per element, at the left end
    // of the status area, in order). Its elements' positions and sizes are the bar's.
    void addApplication(const StatusApplication& app, const QList<double>& widths);
    // Adds the programs a scenario lists (see the README's scenario table), or two made-up
    // ones when the scenario names none.
    void addScenarioApplications(const QJsonValue& programs);
    void removeApplication(qint32 pid);
    // The frontmost program's menus end at x (on the bar's screen).
    void setAppMenusEnd(double x);
    double realAppMenusEnd() const { return m_menusEnd; }
    void setTrusted(bool trusted);
    void setScreen(const QRectF& screen);
    void setOwnPid(qint32 pid) { m_ownPid = pid; }

    // Our items now in the bar, in creation order.
    QList<SimStatusItem*> ownItems() const;
    SimStatusItem* ownItem(const QString& autosaveName) const;
    // Every item left to right: our items by autosave name, others as bundleId#index.
    QStringList order() const;
    // The frame of an item named as order() names it; none when there is no such item.
    std::optional<QRectF> frameOf(const QString& name) const;
    // Whether that item can be seen (it fits right of the application menus).
    bool isShown(const QString& name) const;
    // The events posted so far, in order.
    const QList<PointerEvent>& postedEvents() const { return m_events; }
    void clearPostedEvents() { m_events.clear(); }

private:
    bool m_showsItems = true;
    friend class SimStatusItem;
    struct Slot {
        SimStatusItem* own = nullptr;
        qint32 pid = 0;
        int element = -1;
    };
    struct App {
        StatusApplication app;
        QList<double> widths;
    };

    void forget(SimStatusItem* item);
    void changed();
    QString nameOf(const Slot& slot) const;
    double widthOf(const Slot& slot) const;
    std::vector<QRectF> layout() const;
    std::optional<QRectF> frameOfOwn(const SimStatusItem* item) const;
    int slotAt(QPointF p) const;
    void dropGrabbed(QPointF at);

    std::vector<Slot> m_slots;
    std::vector<App> m_apps;
    // Where each removed item stood, counted from the right end.
    QHash<QString, int> m_remembered;
    QRectF m_screen{0, 0, 1440, 900};
    double m_menusEnd = 400;
    bool m_trusted = true;
    qint32 m_ownPid = 1;
    std::optional<QPointF> m_pointer = QPointF(700, 450);
    bool m_commandDown = false;
    QString m_grabbed;
    QList<PointerEvent> m_events;
};

} // namespace kov
