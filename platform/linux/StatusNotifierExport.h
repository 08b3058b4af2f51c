#pragma once

#include "platform/linux/Internal.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

namespace kov {

// The StatusNotifier protocol's picture: width, height, ARGB32 in network byte order.
struct StatusNotifierImage {
    int width = 0;
    int height = 0;
    QByteArray bytes;
    bool operator==(const StatusNotifierImage&) const = default;
};
using StatusNotifierImages = QList<StatusNotifierImage>;
// Icon name, icon, title, text.
struct StatusNotifierToolTip {
    QString iconName;
    StatusNotifierImages icon;
    QString title;
    QString text;
};

} // namespace kov

Q_DECLARE_METATYPE(kov::StatusNotifierImage)
Q_DECLARE_METATYPE(kov::StatusNotifierToolTip)

namespace kov {

QDBusArgument& operator<<(QDBusArgument& a, const StatusNotifierImage& p);
const QDBusArgument& operator>>(const QDBusArgument& a, StatusNotifierImage& p);
QDBusArgument& operator<<(QDBusArgument& a, const StatusNotifierToolTip& t);
const QDBusArgument& operator>>(const QDBusArgument& a, StatusNotifierToolTip& t);

// One of our items published on the session bus as a StatusNotifierItem of its own, so a
// tray that keeps settings per item (visibility, order) can tell each apart by its Id. Qt's
// tray icon reports the program's name as the Id of every item, hence this small export for
// the items that carry no menu of their own beyond a click.
class StatusNotifierExport final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(kov::StatusNotifierImages IconPixmap READ iconPixmap)
    Q_PROPERTY(kov::StatusNotifierToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
public:
    // Publishes the item under a name of its own on a connection of its own (ok() tells
    // whether it could), and has it registered with the watcher without waiting: in turn
    // with the other items, in the order they were made, and again in that order whenever
    // a watcher comes.
    StatusNotifierExport(const QString& id, const QDBusConnection& bus, QObject* parent = nullptr);
    ~StatusNotifierExport() override;

    bool ok() const { return m_ok; }
    // Whether the watcher took the latest registration.
    bool isRegistered() const { return m_registered; }
    // How long the watcher may take to answer a registration.
    static constexpr int registerTimeoutMs = 5000;

    // The registration's call, sent now; and its answer.
    QDBusPendingCall sendRegistration();
    void registrationAnswered(bool taken);
    QString serviceName() const { return m_service; }

    void setTitle(const QString& title);
    // The picture at the sizes a tray may ask for. Pictures the same as before are not
    // announced again (the tray would fetch and draw them again).
    void setImages(const QList<QImage>& images);
    void setToolTip(const QString& text);

    // A primary click (x, y: where, in global coordinates; 0, 0 when the tray does not say).
    std::function<void(int x, int y)> onActivate;
    // A secondary click: the item's menu, if any.
    std::function<void(int x, int y)> onContextMenu;

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return m_id; }
    QString title() const { return m_title; }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString iconName() const { return {}; }
    StatusNotifierImages iconPixmap() const { return m_images; }
    StatusNotifierToolTip toolTip() const { return StatusNotifierToolTip{{}, {}, m_toolTip, {}}; }
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const { return QDBusObjectPath(QStringLiteral("/NO_DBUSMENU")); }

    static StatusNotifierImage toSni(const QImage& image);

public slots:
    void Activate(int x, int y);
    void SecondaryActivate(int x, int y);
    void ContextMenu(int x, int y);
    void Scroll(int delta, const QString& orientation);

signals:
    void NewTitle();
    void NewIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    QString m_id;
    QString m_connectionName;
    QString m_service;
    QDBusConnection m_bus;
    QString m_title;
    StatusNotifierImages m_images;
    QString m_toolTip;
    bool m_ok = false;
    bool m_registered = false;
};

} // namespace kov
