/*
 * Shows the latest level on the screen of the monitor it belongs to, then fades it away. Each
 * show() stores the level in the model, whose signal repaints the view, then places the one reused
 * panel and starts the wait again. When the wait ends, startFade() lowers the opacity and hides
 * the panel; a show() during the fade drops it and returns to full opacity.
 */
#include "app/menu/OSD.h"

#include "app/ui/Glass.h"
#include "app/ui/Symbols.h"
#include "platform/Displays.h"
#include "platform/Platform.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <cmath>

namespace kov {

// Both fields are stored before the signal, so a listener never reads a new control with an old
// fraction.
void OSDModel::set(Control control, double fraction)
{
    m_control = control;
    m_fraction = fraction;
    emit changed();
}

OSDView::OSDView(OSDModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    setFixedSize(OSD::width, OSD::height);
    Glass::roundWindow(this, 14);
    // update() has several overloads, so the one without arguments is named. It only schedules a
    // paint, and Qt merges quick changes into one.
    connect(&m_model, &OSDModel::changed, this, qOverload<>(&QWidget::update));
}

void OSDView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    const QColor bg = dark ? QColor(40, 40, 44, 230) : QColor(246, 246, 248, 235);
    const QColor fg = dark ? QColor(240, 240, 240) : QColor(30, 30, 30);
    if (!testAttribute(Qt::WA_TranslucentBackground))
        p.fillRect(r, bg.rgb()); // cut to shape by its mask: drawn opaque
    QPainterPath card;
    // The half-pixel inset puts the 1 wide outline, which is centred on the path, on whole pixels
    // inside the widget.
    card.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    p.fillPath(card, bg);
    p.setPen(QPen(QColor(fg.red(), fg.green(), fg.blue(), 40), 1));
    p.drawPath(card);

    // symbol (28 wide) · 12 · bar · 12 · number (30 wide), 16 on both sides
    const double fraction = m_model.fraction();
    const qreal symbolX = 16;
    const QPixmap symbol = Symbols::pixmap(OSD::symbolName(m_model.control(), fraction), 22, fg, devicePixelRatioF());
    p.drawPixmap(QPointF(symbolX + 3, (r.height() - 22) / 2), symbol);
    const qreal numberW = 30;
    const qreal barX = symbolX + 28 + 12;
    // With a width of 220 the bar starts at 56 and is 220 - 16 - 30 - 12 - 56 = 106 wide, so a
    // fraction of 0.5 fills 53.
    const qreal barW = r.width() - 16 - numberW - 12 - barX;
    const QRectF track(barX, r.height() / 2 - 3, barW, 6);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(fg.red(), fg.green(), fg.blue(), 50));
    p.drawRoundedRect(track, 3, 3);
    // Only the bar is limited: a fraction of 1.2 fills the track and the number still reads 120.
    const qreal filled = std::clamp(fraction, 0.0, 1.0) * barW;
    if (filled > 0) {
        p.setBrush(QColor(10, 132, 255));
        p.drawRoundedRect(QRectF(track.x(), track.y(), filled, track.height()), 3, 3);
    }
    QFont f = font();
    f.setStyleHint(QFont::Monospace);
    f.setFamily(QStringLiteral("DejaVu Sans Mono"));
    f.setPointSizeF(f.pointSizeF() * 1.1);
    p.setFont(f);
    p.setPen(fg);
    p.drawText(QRectF(r.width() - 16 - numberW, 0, numberW, r.height()), Qt::AlignRight | Qt::AlignVCenter,
               QString::number(OSD::percent(fraction)));
}

OSD::OSD(Clock& clock, std::function<QString(quint32)> connectorOf, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_connectorOf(std::move(connectorOf))
{
}

// The panel is a top-level window without a parent, so nothing else deletes it; before the first
// show the pointer is null and this does nothing.
OSD::~OSD() { delete m_panel; }

OSD& OSD::shared()
{
    // Made on the first call and never deleted, so no widget is destroyed during static teardown.
    // The clock is fixed at that first call, while the displays are looked up anew each time.
    static OSD* osd = new OSD(*Platform::current().clock,
                              [](quint32 id) { return Platform::current().displays->screenOf(id); });
    return *osd;
}

QString OSD::symbolName(Control control, double fraction)
{
    switch (control) {
    case Control::Brightness: return QLatin1String(kovSymbol("sun.max.fill"));
    case Control::Contrast: return QLatin1String(kovSymbol("circle.lefthalf.filled"));
    case Control::Volume:
        // Only an exact zero shows the muted symbol: 1 of 255 rounds to the number 0 but keeps the
        // sound waves.
        return QLatin1String(fraction == 0 ? kovSymbol("speaker.slash.fill") : kovSymbol("speaker.wave.2.fill"));
    }
    return {};
}

qint64 OSD::percent(double fraction)
{
    const double v = fraction * 100.0;
    // The clamp keeps the conversion to a 64-bit integer defined for huge fractions, and an
    // infinite or undefined one gives 0. For example, 0.125 becomes 12.5 and shows as 13.
    return std::isfinite(v) ? qint64(std::round(std::clamp(v, -1e15, 1e15))) : 0;
}

bool OSD::visible() const { return m_panel && m_panel->isVisible(); }

void OSD::ensurePanel()
{
    if (m_panel)
        return;
    // A tool window the window manager leaves alone: no focus, no clicks, above all.
    auto* view = new OSDView(m_model);
    view->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
                         | Qt::X11BypassWindowManagerHint | Qt::WindowTransparentForInput);
    view->setAttribute(Qt::WA_ShowWithoutActivating);
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Closing this panel must not count as closing the app's last window.
    view->setAttribute(Qt::WA_QuitOnClose, false);
    view->setWindowTitle(QStringLiteral("Kovantri level"));
    m_panel = view;
}

void OSD::show(Control control, qint64 value, qint64 max, quint32 displayID)
{
    // A maximum below 1 shows as empty and avoids a division by zero; 30 of 120 gives 0.25.
    m_model.set(control, max < 1 ? 0.0 : double(value) / double(max));

    QScreen* screen = nullptr;
    const QString connector = m_connectorOf ? m_connectorOf(displayID) : QString();
    if (!connector.isEmpty()) {
        for (QScreen* s : QGuiApplication::screens()) {
            if (s->name() == connector) {
                screen = s;
                break;
            }
        }
    }
    // Reached with an unknown display ID as well as with a connector no present screen carries.
    if (!screen)
        screen = QGuiApplication::primaryScreen();

    ensurePanel();
    if (screen) {
        // Centred, its bottom edge 12 % of the screen height above the screen's bottom.
        const QRect g = screen->geometry();
        const int x = g.x() + g.width() / 2 - width / 2;
        // On a 1920 by 1080 screen at the origin, x is 960 - 110 = 850 and y is 1080 - 130 - 60 =
        // 890. Adding the screen's own origin makes this hold for screens placed elsewhere.
        const int y = g.y() + g.height() - qRound(0.12 * g.height()) - height;
        m_panel->setScreen(screen);
        m_panel->move(x, y);
    }
    // The running fade goes first; otherwise its next step would dim the panel again after the
    // opacity is restored.
    m_fade.reset();
    m_panel->setWindowOpacity(1.0);
    m_panel->show();
    m_panel->raise();

    // Replaces the handle of the previous wait, so the time counts from the latest change.
    m_hideWork = m_clock.singleShot(visibleMs, [this] { startFade(); });
}

void OSD::startFade()
{
    // The progress t runs up to 1, so the opacity falls to 0 before the panel is hidden. It is
    // kept for the next show().
    m_fade = fade(
        m_clock, fadeMs,
        [this](double t) {
            if (m_panel)
                m_panel->setWindowOpacity(1.0 - t);
        },
        [this] {
            if (m_panel)
                m_panel->hide();
        });
}

} // namespace kov
