#pragma once

#include "app/monitors/model/Control.h"
#include "app/ui/Fade.h"
#include "platform/Clock.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace kov {

// What the indicator shows: one control and its level.
class OSDModel : public QObject {
    Q_OBJECT
public:
    Control control() const { return m_control; }
    double fraction() const { return m_fraction; }
    void set(Control control, double fraction);

signals:
    void changed();

private:
    Control m_control = Control::Brightness;
    double m_fraction = 0;
};

// The indicator's content: symbol, level bar and number.
class OSDView : public QWidget {
    Q_OBJECT
public:
    explicit OSDView(OSDModel& model, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    OSDModel& m_model;
};

// The one level indicator of the app: comes up on the monitor whose value changed, stays
// 1.3 s after the latest change and fades out in 0.3 s. It never takes focus or clicks.
class OSD : public QObject {
    Q_OBJECT
public:
    // connectorOf: the connector (screen) name of a display ID, empty when unknown.
    OSD(Clock& clock, std::function<QString(quint32)> connectorOf, QObject* parent = nullptr);
    ~OSD() override;

    static OSD& shared();

    void show(Control control, qint64 value, qint64 max, quint32 displayID);

    OSDModel& model() { return m_model; }
    // Made on the first show and kept.
    QWidget* panel() const { return m_panel; }
    bool visible() const;

    static QString symbolName(Control control, double fraction);
    // The number shown: the fraction as a whole percentage, halves away from zero.
    static qint64 percent(double fraction);

    static constexpr int width = 220;
    static constexpr int height = 60;
    static constexpr qint64 visibleMs = 1300;
    static constexpr qint64 fadeMs = 300;

private:
    void ensurePanel();
    void startFade();

    Clock& m_clock;
    std::function<QString(quint32)> m_connectorOf;
    OSDModel m_model;
    QPointer<QWidget> m_panel;
    TimerHandle m_hideWork;
    FadeHandle m_fade;
};

} // namespace kov
