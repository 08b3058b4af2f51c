#pragma once

#include "platform/linux/Internal.h"

#include "platform/StatusItems.h"

#include <QDBusConnection>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class QMenu;
class QSystemTrayIcon;

namespace kov {

// One of our items as a tray item (StatusNotifier through QSystemTrayIcon). A tray shows a
// square picture: the look is drawn into a picture of the tray's size, and the full title
// goes into the tool tip.
class LinuxStatusItem final : public StatusItem {
    Q_OBJECT
public:
    explicit LinuxStatusItem(QString autosaveName, double length);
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

    // The picture a tray of that size (device pixels) and text colour shows for a look.
    static QImage render(const StatusItemLook& look, QSize size, const QColor& foreground);
    // The tool tip: the look's own, else its title.
    static QString toolTipOf(const StatusItemLook& look);

protected:
    // A new palette may mean a panel of another shade: the picture is drawn again.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    QString m_name;
    double m_length;
    StatusItemLook m_look;
    QList<StatusMenuEntry> m_entries;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
};

// The desktop's tray. Our items are tray items; other programs' items are read from the
// StatusNotifier watcher (KDE Plasma; GNOME with the AppIndicator extension). Trays tell no
// positions and let no program move or hide another's item.
//
// Any program may register an item, and some never answer or answer with values of the
// wrong shape: every item is asked at once and nothing waits for the answers, and a value
// is read only when its D-Bus signature is the one the protocol gives.
class LinuxStatusItems final : public StatusItems {
    Q_OBJECT
public:
    explicit LinuxStatusItems(const QDBusConnection& bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    std::unique_ptr<StatusItem> add(const QString& autosaveName, double length) override;
    bool reportsPositions() const override { return false; }
    bool canArrangeOthers() const override { return false; }
    bool isTray() const override { return true; }
    bool canReadOthers() const override;
    QList<StatusApplication> otherApplications() const override;
    void readOthers() override;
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
    void registrationsChanged() { readOthers(); }

private:
    // One registered item: its watcher entry, and its program once it has answered.
    struct Slot {
        QString entry;
        std::optional<StatusApplication> app;
        // The reading whose answer app is.
        quint64 round = 0;
    };
    static QCoro::Task<> readAll(QPointer<LinuxStatusItems> self, QDBusConnection bus, quint64 round);
    static QCoro::Task<> readItem(QPointer<LinuxStatusItems> self, QDBusConnection bus, quint64 round, QString entry);

    QDBusConnection m_bus;
    QList<Slot> m_slots;
    // Each reading counts up. An answer older than what is already known is dropped; an
    // item's answer to an earlier reading still counts, so an item slower than the
    // readings is listed all the same.
    quint64 m_round = 0;
    quint64 m_listRound = 0;
};

} // namespace kov
