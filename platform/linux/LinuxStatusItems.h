#pragma once

#include "platform/linux/Internal.h"

#include "platform/StatusItems.h"
#include "platform/TrayHost.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QAbstractNativeEventFilter>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class QMenu;
class QSystemTrayIcon;

namespace kov {

class StatusNotifierExport;

// One of our items as a tray item (StatusNotifier through QSystemTrayIcon). A tray shows a
// square picture: the look is drawn into a picture of the tray's size, and the full title
// goes into the tool tip.
class LinuxStatusItem final : public StatusItem {
    Q_OBJECT
public:
    // Published as a StatusNotifier item of its own where the host is a StatusNotifier tray;
    // else a tray icon through Qt (an XEmbed tray). Put into the tray once the host is known.
    explicit LinuxStatusItem(QString autosaveName, double length, const TrayHost* host = nullptr);
    ~LinuxStatusItem() override;

    QString autosaveName() const override { return m_name; }
    StatusItemLook look() const override { return m_look; }
    void setLook(const StatusItemLook& look) override;
    double length() const override { return m_length; }
    void setLength(double points) override { m_length = points; }
    QList<StatusMenuEntry> menu() const override { return m_entries; }
    void setMenu(const QList<StatusMenuEntry>& entries) override;
    // Trays do not tell where their items are.
    std::optional<QRectF> frame() const override { return std::nullopt; }

    // How a title is set in a tray's square, in a font no smaller than minTextPixels: one
    // line, shortened to its telling part where needed (the tool tip keeps it whole); where
    // that does not fit, two lines (the hours over the minutes, a number over its unit).
    struct TitleFit {
        // The lines, parted by a line feed.
        QString text;
        int pixelSize = 0;
        // Horizontal scale of the glyphs (1: as designed), the last resort of a tight fit.
        qreal squeeze = 1.0;
        // Whether the look's image still stands before the title.
        bool withImage = false;
        bool operator==(const TitleFit&) const = default;
    };
    static TitleFit fitTitle(const StatusItemLook& look, QSize size, int minTextPixels);
    // The picture a tray of that size (device pixels) and ink shows for a look.
    static QImage render(const StatusItemLook& look, QSize size, const TrayInk& ink, int minTextPixels);
    // The tool tip: the look's own, else its title.
    static QString toolTipOf(const StatusItemLook& look);
    // The title a tray's list of items shows: the program and what the item is.
    static QString trayTitleOf(const StatusItemLook& look);
    // Published as a StatusNotifier item of its own (null: a Qt tray icon).
    StatusNotifierExport* published() const { return m_export.get(); }
    // The desktop's small font in device pixels: the least a title in the tray is set in.
    static int smallTextPixels();
    // The smallest side a tray is seen to show a picture at (Xfce's StatusNotifier tray on a
    // panel of its default size shrinks every picture to about this).
    static constexpr int smallestShownSide = 20;
    // The least text size in a picture of that side, such that the text is still smallPixels
    // high when the tray shrinks the picture to smallestShownSide.
    static int leastTextPixels(int smallPixels, int side);

protected:
    // A new palette may mean a panel of another shade: the picture is drawn again.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    // Puts the item into the tray, of the kind the host is, once it is known.
    void enterTray();
    // Takes the item out of the tray for good (its icon, its export, its menu).
    void leaveTray();

    QString m_name;
    double m_length;
    const TrayHost* m_host;
    TrayInk m_ink;
    StatusItemLook m_look;
    // What the tray was last given: a sample that changes nothing drawn draws nothing.
    std::optional<StatusItemLook> m_drawnLook;
    TrayInk m_drawnInk;
    QString m_shownToolTip;
    QList<StatusMenuEntry> m_entries;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::unique_ptr<StatusNotifierExport> m_export;
};

// The desktop's tray. Our items are tray items; other programs' items are read from the
// StatusNotifier watcher (KDE Plasma; GNOME with the AppIndicator extension). Trays tell no
// positions and let no program move or hide another's item.
//
// Any program may register an item, and some never answer or answer with values of the
// wrong shape: every item is asked at once and nothing waits for the answers, and a value
// is read only when its D-Bus signature is the one the protocol gives. A panel restart
// registers every item of the session at once: the watcher's list is read one reading at a
// time (what comes meanwhile is folded into one more), an item is asked once at a time, and
// registrations are read only while someone watches.
class LinuxStatusItems final : public StatusItems, private QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit LinuxStatusItems(const QDBusConnection& bus = QDBusConnection::sessionBus(), const TrayHost* host = nullptr,
                              QObject* parent = nullptr);
    ~LinuxStatusItems() override;

    std::unique_ptr<StatusItem> add(const QString& autosaveName, double length) override;
    bool reportsPositions() const override { return false; }
    bool canArrangeOthers() const override { return false; }
    bool isTray() const override { return true; }
    // Whether a watcher is there, as last heard from the bus; never asks.
    bool canReadOthers() const override { return m_watcherPresent; }
    // A StatusNotifier watcher on the bus, or an XEmbed tray on the X screen, as last heard.
    bool showsItems() const override { return m_watcherPresent || m_xembedTray; }
    QList<StatusApplication> otherApplications() const override;
    void readOthers() override;
    void watchOthers(bool on) override;
    qint32 ownPid() const override;
    std::optional<QRectF> barScreen() const override { return std::nullopt; }
    std::optional<double> appMenusEnd() const override { return std::nullopt; }
    void postPointerEvent(const PointerEvent&) override {}
    std::optional<QPointF> pointerPosition() const override { return std::nullopt; }
    void warpPointer(QPointF) override {}

    // How long the bus itself may take (who owns a name).
    static constexpr int answerTimeoutMs = 500;
    // How long an item may take; nothing waits meanwhile, and a large picture takes a while.
    static constexpr int itemTimeoutMs = 10000;

private slots:
    void registrationsChanged();

private:
    // One registered item: its watcher entry, and its program once it has answered.
    struct Slot {
        QString entry;
        std::optional<StatusApplication> app;
        // Tells this slot's answers from those of an earlier slot of the same entry.
        quint64 id = 0;
        // Asked at least once.
        bool asked = false;
        // A question is out; another is not sent until it is answered.
        bool asking = false;
        // Asked afresh while a question was out: asked once more when it is answered.
        bool askAgain = false;
    };
    // Reads the watcher's list; askAll: every item is asked afresh, else only new ones.
    void readList(bool askAll);
    void ask(Slot& slot);
    void setWatcherPresent(bool present);
    // An XEmbed tray is the owner of the screen's tray selection; it announces itself to the
    // root window when it comes, and its window is destroyed when it goes. Both are heard on
    // Qt's own X connection.
    void followXEmbedTray();
    void lookForXEmbedTray();
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
    static QCoro::Task<> readListTask(QPointer<LinuxStatusItems> self, QDBusConnection bus);
    static QCoro::Task<> readItem(QPointer<LinuxStatusItems> self, QDBusConnection bus, QString entry, quint64 id);
    static QCoro::Task<> lookForWatcher(QPointer<LinuxStatusItems> self, QDBusConnection bus);

    QDBusConnection m_bus;
    QList<Slot> m_slots;
    quint64 m_nextId = 0;
    // One reading of the list at a time: the one out asks every item when askAll.
    bool m_listing = false;
    bool m_listAskAll = false;
    // Readings asked for while one was out, folded into one (asking all when any did).
    bool m_listAgain = false;
    bool m_listAgainAskAll = false;
    int m_watchers = 0;
    bool m_watcherPresent = false;
    bool m_xembedTray = false;
    // Qt's X connection (none off X11), the selection, the MANAGER atom and the tray's window.
    void* m_x11 = nullptr;
    quint32 m_traySelection = 0;
    quint32 m_managerAtom = 0;
    quint32 m_trayOwner = 0;
    QDBusServiceWatcher* m_ownerWatch = nullptr;
    const TrayHost* m_host;
};

} // namespace kov
