/*
 * Puts a large numbered badge on the screen of each listed monitor for a while, and paints the
 * small number mark that uses the same accent colour. A show drops the previous badges, reads the
 * controller list, finds each monitor's screen by its connector name, places the badges and starts
 * a fade-in together with the timer that begins the fade-out. When the fade-out ends, the badges
 * are closed. The timer, the two fades and the panel list are state shared between these steps,
 * and a generation counter tells the fade-out whether the panels are still its own.
 */
#include "app/menu/Identify.h"

#include "app/ui/Glass.h"
#include "app/monitors/DisplayManager.h"
#include "platform/Displays.h"
#include "platform/Platform.h"

#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <algorithm>

namespace kov {

namespace {

QColor withAlpha(QColor c, qreal a)
{
    c.setAlphaF(a);
    return c;
}

QFont numberFont(const QFont& base)
{
    QFont f = base;
    f.setPixelSize(150);
    f.setBold(true);
    return f;
}

QFont nameFont(const QFont& base)
{
    QFont f = base;
    f.setPixelSize(22);
    f.setWeight(QFont::DemiBold);
    return f;
}

} // namespace

IdentifyBadge::IdentifyBadge(int number, const QString& name, QWidget* parent)
    : QWidget(parent)
    , m_number(number)
    , m_name(name)
{
    // Same constants as in placesOn, which spaces the badges by them. The fixed width also keeps
    // the elision in shownName steady: 320 - 32 leaves 288 for the text.
    setFixedSize(IdentifyMonitors::width, IdentifyMonitors::height);
}

QColor IdentifyBadge::fillColor() const
{
    // A deep accent under the white text, so it reads over any desktop picture; opaque
    // where the window cannot be translucent.
    QColor fill = Glass::readable(Glass::accent(), Qt::white, 5.5);
    if (testAttribute(Qt::WA_TranslucentBackground))
        fill.setAlphaF(0.9);
    return fill;
}

QString IdentifyBadge::shownName() const
{
    // Outside text: one line, never markup, cut to fit between 16-point margins.
    QString oneLine = m_name;
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QFontMetrics(nameFont(font())).elidedText(oneLine, Qt::ElideRight, width() - 32);
}

void IdentifyBadge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), 40, 40);
    p.fillPath(card, fillColor());
    p.setPen(Qt::white);
    const QFont nf = numberFont(font());
    const QFont tf = nameFont(font());
    const QFontMetrics nm(nf);
    const QFontMetrics tm(tf);
    // Number, a gap of 6 and name are centred as one block, so a font with taller metrics moves
    // both lines and not just one.
    const int total = nm.height() + 6 + tm.height();
    const int top = (height() - total) / 2;
    p.setFont(nf);
    p.drawText(QRect(0, top, width(), nm.height()), Qt::AlignCenter, QString::number(m_number));
    p.setFont(tf);
    p.drawText(QRect(16, top + nm.height() + 6, width() - 32, tm.height()), Qt::AlignCenter | Qt::TextSingleLine,
               shownName());
}

MonitorNumber::MonitorNumber(int number, QWidget* parent)
    : QWidget(parent)
    , m_number(number)
{
    setFixedSize(18, 18);
}

void MonitorNumber::setNumber(int number)
{
    m_number = number;
    update();
}

QColor MonitorNumber::textColor() const
{
    // The digits sit on a quarter-opaque circle, so the contrast is worked out against the accent
    // blended over the background behind the widget. The 0.25 has to match the one in paintEvent.
    return Glass::readable(Glass::accent(), Glass::over(withAlpha(Glass::accent(), 0.25), Glass::backgroundBehind(this)));
}

void MonitorNumber::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QColor circle = withAlpha(Glass::accent(), 0.25);
    p.setBrush(circle);
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    QFont f = font();
    f.setPixelSize(10);
    f.setBold(true);
    p.setFont(f);
    p.setPen(textColor());
    p.drawText(rect(), Qt::AlignCenter, QString::number(m_number));
}

// The clock is held by reference and must outlive this object. The controllers function is called
// unchecked, so it must be set; without a connector function no screen is matched and show puts up
// no badge.
IdentifyMonitors::IdentifyMonitors(Clock& clock, Controllers controllers, ConnectorOf connectorOf, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_controllers(std::move(controllers))
    , m_connectorOf(std::move(connectorOf))
{
}

IdentifyMonitors::~IdentifyMonitors() { close(); }

IdentifyMonitors& IdentifyMonitors::shared()
{
    // Created on first use and not destroyed at exit. The list and the connectors are asked for
    // through functions at each call, so monitors that come or go later are taken into account.
    static auto* instance = new IdentifyMonitors(
        *Platform::current().clock, [] { return DisplayManager::shared().controllers(); },
        [](quint32 id) { return Platform::current().displays->screenOf(id); });
    return *instance;
}

// Compares by address, and the number is the position in the current list: a controller's number
// can change when the list does.
std::optional<int> IdentifyMonitors::numberOf(const MonitorController& controller) const
{
    const auto list = m_controllers();
    for (int i = 0; i < list.size(); ++i) {
        if (list[i].get() == &controller)
            return i + 1;
    }
    return std::nullopt;
}

std::optional<int> IdentifyMonitors::number(const MonitorController& controller)
{
    return shared().numberOf(controller);
}

QList<QWidget*> IdentifyMonitors::panels() const
{
    QList<QWidget*> out;
    // A badge destroyed elsewhere leaves a null pointer here; skipping it lets the fades use the
    // result unchecked.
    for (const auto& p : m_panels) {
        if (p)
            out << p.data();
    }
    return out;
}

QList<QPoint> IdentifyMonitors::placesOn(const QRect& screen, int count)
{
    QList<QPoint> out;
    if (count <= 0)
        return out;
    // The gap is added to the screen width because the last column needs none after it: at 1920
    // wide, 1944 / 344 gives 5 columns. Seven badges then take two rows, of 5 and 2. The early
    // return above keeps the upper bound of the clamp at 1 or more.
    const int columns = std::clamp((screen.width() + gap) / (width + gap), 1, count);
    const int rows = (count + columns - 1) / columns;
    const int blockHeight = rows * height + (rows - 1) * gap;
    // QRect's centre rounds down on even sizes, hence the + 1: for 1080 high it is 539, and one
    // row starts at 540 - 150 = 390. A block taller than the screen starts at the top edge and
    // runs over the bottom.
    const int top = std::max(screen.top(), screen.center().y() + 1 - blockHeight / 2);
    for (int i = 0; i < count; ++i) {
        const int row = i / columns;
        // The last row may be short; it is centred of its own.
        const int inRow = std::min(columns, count - row * columns);
        const int rowWidth = inRow * width + (inRow - 1) * gap;
        const int left = std::max(screen.left(), screen.center().x() + 1 - rowWidth / 2);
        out << QPoint(left + (i % columns) * (width + gap), top + row * (height + gap));
    }
    return out;
}

void IdentifyMonitors::show(double durationSeconds)
{
    close();
    ++m_generation;
    const auto list = m_controllers();
    // Monitors that share a screen (a mirror, or simulated monitors on one screen) get their
    // badges side by side instead of on top of one another.
    QHash<QScreen*, QList<QWidget*>> onScreen;
    QList<QScreen*> screenOrder;
    for (int i = 0; i < list.size(); ++i) {
        const QString connector = m_connectorOf ? m_connectorOf(list[i]->monitor().displayID) : QString();
        QScreen* screen = nullptr;
        for (QScreen* s : QGuiApplication::screens()) {
            if (!connector.isEmpty() && s->name() == connector) {
                screen = s;
                break;
            }
        }
        if (!screen)
            continue; // no screen of its own: no panel, and the number is not passed on
        auto* badge = new IdentifyBadge(i + 1, list[i]->displayName());
        badge->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                              | Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint
                              | Qt::WindowTransparentForInput);
        badge->setAttribute(Qt::WA_ShowWithoutActivating);
        badge->setAttribute(Qt::WA_TransparentForMouseEvents);
        Glass::roundWindow(badge, 40);
        badge->setAttribute(Qt::WA_QuitOnClose, false);
        badge->setWindowTitle(QStringLiteral("Kovantri identify"));
        badge->setScreen(screen);
        // Has to come before the insertion below, which creates the key. The list keeps the
        // screens in the order first met, which a QHash does not.
        if (!onScreen.contains(screen))
            screenOrder << screen;
        onScreen[screen] << badge;
        m_panels.append(badge);
    }
    for (QScreen* screen : screenOrder) {
        const QList<QWidget*>& badges = onScreen[screen];
        const QList<QPoint> places = placesOn(screen->geometry(), int(badges.size()));
        for (int i = 0; i < badges.size(); ++i) {
            badges[i]->move(places[i]);
            // Fully transparent before it is shown, so the badge does not flash up ahead of the
            // fade-in.
            badges[i]->setWindowOpacity(0.0);
            badges[i]->show();
            badges[i]->raise();
        }
    }
    m_fadeIn = fade(m_clock, fadeInMs, [this](double a) {
        for (auto* p : panels())
            p->setWindowOpacity(a);
    });
    // Counted from the start of the fade-in: with 2.0 seconds the fade-out begins after 2000 ms,
    // the first 200 of them spent fading in, and the badges close about 400 ms later.
    m_hideWork = m_clock.singleShot(qint64(durationSeconds * 1000.0), [this] { fadeOut(); });
}

void IdentifyMonitors::fadeOut()
{
    // Ended first, so that two fades do not set the opacity in turn when the duration is shorter
    // than the fade-in.
    m_fadeIn.reset();
    const quint64 fading = m_generation;
    m_fadeOut = fade(
        m_clock, fadeOutMs,
        [this, fading](double t) {
            if (m_generation != fading)
                return;
            for (auto* p : panels())
                p->setWindowOpacity(1.0 - t);
        },
        [this, fading] {
            // A newer show owns the panels now: leave them.
            if (m_generation == fading)
                close();
        });
}

// Does nothing harmful when no badge is up, so show and the destructor call it unconditionally.
// The badges have no parent and are released here: they vanish at once, while deletion waits for
// the event loop.
void IdentifyMonitors::close()
{
    m_hideWork.reset();
    m_fadeIn.reset();
    m_fadeOut.reset();
    for (const auto& p : m_panels) {
        if (p) {
            p->hide();
            p->deleteLater();
        }
    }
    m_panels.clear();
}

} // namespace kov
