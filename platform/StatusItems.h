#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kov {

// What one of our own status items shows. The bar draws it as well as it can: a bar that
// shows text draws the image and the title side by side; a tray that only takes a picture
// gets both drawn into one picture of its own size, and the tool tip carries the full text.
struct StatusItemLook {
    enum class ImagePosition {
        None,    // the title alone
        Only,    // the image alone; a tray's square, where a wide image cannot be read, shows
                 // the title (if any) in its place
        Leading, // the image, then the title
    };

    QString title;
    // Invalid: the bar's own text colour.
    QColor titleColor;
    // The title's font; none: the bar's standard font.
    std::optional<QFont> font;
    // Null: no image.
    QImage image;
    // Only the image's alpha counts: it is drawn in the bar's foreground colour, or in tint.
    bool templateImage = false;
    // Invalid: none. Colours a template image (and the title when titleColor is invalid).
    QColor tint;
    ImagePosition imagePosition = ImagePosition::Leading;
    // Read by the image on screen readers; empty: none.
    QString accessibleDescription;
    // What the item is, in a word or two ("CPU", "Clock"), for a tray's list of items;
    // empty: the program's name alone.
    QString name;
    // Shown when the pointer rests on the item. Trays that show a picture only show the
    // full title here.
    QString toolTip;

    bool operator==(const StatusItemLook&) const = default;
};

// One entry of an item's menu.
struct StatusMenuEntry {
    QString title;
    std::function<void()> action;
    bool enabled = true;
};

// One of our own items in the menu bar (the desktop's tray on Linux). Destroying it takes
// it out of the bar.
class StatusItem : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~StatusItem() override = default;

    // The name under which the bar keeps the item's place between runs.
    virtual QString autosaveName() const = 0;

    virtual StatusItemLook look() const = 0;
    virtual void setLook(const StatusItemLook& look) = 0;

    // Width in points; StatusItems::variableLength: as wide as the look needs.
    virtual double length() const = 0;
    virtual void setLength(double points) = 0;

    // The entries a click on the item shows, in order; empty: the click shows no menu (and
    // only `activated` tells of it).
    virtual QList<StatusMenuEntry> menu() const = 0;
    virtual void setMenu(const QList<StatusMenuEntry>& entries) = 0;

    // Where the item is, in global top-left coordinates (origin at the top-left corner of
    // the primary screen, y down); none when the bar does not tell.
    virtual std::optional<QRectF> frame() const = 0;

signals:
    // A primary click on the item (after which its menu, when it has one, is shown). `at`
    // is where a popup belonging to the item should hang from, in global coordinates.
    void activated(QPointF at);
};

// One element of another program's item, as the desktop describes it. A bar that reports
// no positions (Linux trays) leaves position and size empty.
struct StatusElement {
    std::optional<QPointF> position;
    std::optional<QSizeF> size;
    QString description;
    QString title;
};

// Another program and the items it has in the bar.
struct StatusApplication {
    qint32 pid = 0;
    // The program's stable identity (a bundle or desktop-file identifier; a StatusNotifier Id).
    QString bundleId;
    QString localizedName;
    // The program's icon; null: none known.
    QImage icon;
    QList<StatusElement> elements;
};

// A synthetic pointer or key event, as a user's Command-drag is made of.
struct PointerEvent {
    enum class Type { CommandDown, CommandUp, Moved, ButtonDown, Dragged, ButtonUp };
    Type type = Type::Moved;
    // Global top-left coordinates; unused by the key events.
    QPointF at;
    // The Command (Super) modifier is held.
    bool command = false;

    bool operator==(const PointerEvent&) const = default;
};

// The status area of the menu bar: our own items, and what can be learnt of (and done to)
// other programs' items.
class StatusItems : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~StatusItems() override = default;

    static constexpr double variableLength = -1;

    // A new item of ours, placed where the bar remembers autosaveName, else at the left end
    // of the status area. Destroying the returned item removes it.
    virtual std::unique_ptr<StatusItem> add(const QString& autosaveName, double length) = 0;

    // Whether items report where they are (frames, the application menus' end, the screen).
    virtual bool reportsPositions() const = 0;
    // Whether other programs' items can be moved (a synthetic Command-drag) and hidden
    // behind a stretched item of ours. Linux trays allow neither.
    virtual bool canArrangeOthers() const = 0;

    // Whether the bar is a tray: it draws every item square, whatever its length, and keeps
    // the items in an order of its own that no drag changes.
    virtual bool isTray() const { return false; }

    // Whether the bar shows our items now. A desktop's tray may be missing, or come and go:
    // meanwhile the items are kept for it, and what only draws them rests. Never waits.
    virtual bool showsItems() const { return true; }

    // Whether other programs' items may be read now (a permission on some desktops).
    virtual bool canReadOthers() const = 0;
    // Other programs with items in the bar, in the desktop's order. Empty when they cannot
    // be read. Our own process's items are included when the desktop lists them: the
    // caller skips ownPid(). Never waits for another program: where each program has to be
    // asked, this is what the last readOthers() has learnt so far.
    virtual QList<StatusApplication> otherApplications() const = 0;
    // Asks the other programs afresh where their items are learnt by asking them; each
    // answer that changes otherApplications() is told by othersRead. Returns at once.
    // Where the bar knows its items itself this does nothing.
    virtual void readOthers() {}
    // While watched (each watchOthers(true) not yet matched by a watchOthers(false)), items
    // that register are read as they come, and told by othersRead; unwatched, nothing is read
    // until readOthers(). Where the bar knows its items itself this does nothing.
    virtual void watchOthers(bool on) { (void)on; }
    virtual qint32 ownPid() const = 0;

    // The screen the bar is on, in global top-left coordinates; none when unknown.
    virtual std::optional<QRectF> barScreen() const = 0;
    // Where the frontmost program's menus end on that screen (the x of their right edge);
    // none when that cannot be read.
    virtual std::optional<double> appMenusEnd() const = 0;

    // Synthetic input for the Command-drag. A desktop that does not allow it ignores them.
    virtual void postPointerEvent(const PointerEvent& event) = 0;
    // Where the pointer is; none when that cannot be read.
    virtual std::optional<QPointF> pointerPosition() const = 0;
    virtual void warpPointer(QPointF to) = 0;

signals:
    // showsItems() changed.
    void showsItemsChanged();
    // The set of other programs' items (or what they show) changed.
    void othersChanged();
    // Answers to readOthers() came in: otherApplications() tells more than before.
    void othersRead();
    // Another program came to the front: the application menus may end elsewhere.
    void frontmostApplicationChanged();
    // Screens were added, removed or changed.
    void screensChanged();
};

} // namespace kov
