#pragma once

#include "app/monitors/MonitorController.h"
#include "app/ui/Fade.h"
#include "platform/Clock.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace kov {

// The big numbered badge with the monitor's name, shown on each monitor.
class IdentifyBadge : public QWidget {
    Q_OBJECT
public:
    IdentifyBadge(int number, const QString& name, QWidget* parent = nullptr);
    int number() const { return m_number; }
    QString name() const { return m_name; }
    // The name as drawn: one line, elided to the badge's width.
    QString shownName() const;
    // The badge's background: behind the white number and name.
    QColor fillColor() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int m_number;
    QString m_name;
};

// The small numbered circle of a monitor card's header.
class MonitorNumber : public QWidget {
    Q_OBJECT
public:
    explicit MonitorNumber(int number, QWidget* parent = nullptr);
    int number() const { return m_number; }
    void setNumber(int number);
    // The number's colour on its circle where the mark sits now.
    QColor textColor() const;
    QSize sizeHint() const override { return {18, 18}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int m_number;
};

// Numbers the monitors on their own screens for a while, so the user can tell which is
// which. The panels never take clicks or focus.
class IdentifyMonitors : public QObject {
    Q_OBJECT
public:
    using Controllers = std::function<QList<MonitorControllerPtr>()>;
    using ConnectorOf = std::function<QString(quint32 displayID)>;

    IdentifyMonitors(Clock& clock, Controllers controllers, ConnectorOf connectorOf, QObject* parent = nullptr);
    ~IdentifyMonitors() override;

    static IdentifyMonitors& shared();

    void show(double durationSeconds);
    // Position in the controller list counted from 1; none when the controller is not listed.
    std::optional<int> numberOf(const MonitorController& controller) const;
    // The same for the app's display manager.
    static std::optional<int> number(const MonitorController& controller);

    QList<QWidget*> panels() const;

    // Where count badges go on one screen (top-left corners): one in the middle, several
    // (monitors that share the screen) side by side, in rows when a row is full, the whole
    // group centred and kept on the screen.
    static QList<QPoint> placesOn(const QRect& screen, int count);
    static constexpr int gap = 24;

    static constexpr int width = 320;
    static constexpr int height = 300;
    static constexpr qint64 fadeInMs = 200;
    static constexpr qint64 fadeOutMs = 400;

private:
    void fadeOut();
    void close();

    Clock& m_clock;
    Controllers m_controllers;
    ConnectorOf m_connectorOf;
    QList<QPointer<QWidget>> m_panels;
    // Which show the panels belong to, so an old fade-out leaves newer panels alone.
    quint64 m_generation = 0;
    TimerHandle m_hideWork;
    FadeHandle m_fadeIn;
    FadeHandle m_fadeOut;
};

} // namespace kov
