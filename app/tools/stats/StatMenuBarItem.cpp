#include "app/tools/stats/StatMenuBarItem.h"

#include "app/tools/stats/StatDetailView.h"
#include "app/ui/Glass.h"
#include "app/ui/Symbols.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QToolTip>
#include <QVBoxLayout>

#include <vector>

namespace kov {

namespace {

// The symbols' box in the bar, in points (an 11-point symbol).
constexpr int kSymbolSize = 14;

QFont titleFont()
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    return font;
}

bool widgetsRunning() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

// A symbol's picture, drawn once per name, size, colour and pixel ratio: an item's title
// changes with most samples, its symbol hardly ever.
QImage symbolImage(const QString& name, int size, const QColor& color, qreal devicePixelRatio)
{
    struct Drawn {
        QString name;
        int size;
        QRgb color;
        qreal ratio;
        QImage image;
    };
    static std::vector<Drawn> drawn;
    for (const Drawn& d : drawn) {
        if (d.name == name && d.size == size && d.color == color.rgba() && d.ratio == devicePixelRatio)
            return d.image;
    }
    QImage image = Symbols::pixmap(name, size, color, devicePixelRatio).toImage();
    image.setDevicePixelRatio(devicePixelRatio);
    // A handful of symbols (five kinds, the battery's levels) at one or two ratios.
    constexpr size_t kKept = 32;
    if (drawn.size() >= kKept)
        drawn.erase(drawn.begin());
    drawn.push_back({name, size, color.rgba(), devicePixelRatio, image});
    return image;
}

} // namespace

QColor StatMenuBarItem::red() { return QColor(0xFF, 0x3B, 0x30); }

QString StatMenuBarItem::autosaveName(StatKind kind) { return QStringLiteral("kova.stat.") + StatKinds::rawValue(kind); }

StatItemFactory StatMenuBarItem::factory(SystemStats& stats, StatusItems& bar)
{
    return [&stats, &bar](StatKind kind) -> std::unique_ptr<StatItem> {
        return std::make_unique<StatMenuBarItem>(kind, stats, bar);
    };
}

StatusItemLook StatMenuBarItem::statusLook(const StatItemLook& look, qreal devicePixelRatio)
{
    StatusItemLook s;
    s.toolTip = look.toolTip;
    s.name = look.name;
    s.templateImage = true;
    if (!look.image.isNull()) {
        // The network's two lines: the image alone, coloured by the bar; a tray's square,
        // too small for two lines, shows the received rate.
        s.image = look.image;
        s.title = look.oneLine;
        s.font = titleFont();
        s.imagePosition = StatusItemLook::ImagePosition::Only;
        return s;
    }
    s.title = look.title;
    s.font = titleFont();
    if (look.critical) {
        s.titleColor = red();
        s.tint = red();
    }
    // A symbol the program has no drawing for leaves the title alone.
    if (look.symbol && Symbols::exists(*look.symbol)) {
        s.image = symbolImage(*look.symbol, kSymbolSize, Qt::black, devicePixelRatio);
        s.imagePosition = StatusItemLook::ImagePosition::Leading;
        s.accessibleDescription = look.symbolDescription;
    } else {
        s.imagePosition = StatusItemLook::ImagePosition::None;
    }
    return s;
}

StatMenuBarItem::StatMenuBarItem(StatKind kind, SystemStats& stats, StatusItems& bar, QObject* parent)
    : QObject(parent)
    , m_kind(kind)
    , m_item(bar.add(autosaveName(kind), StatusItems::variableLength))
{
    // The item's click opens the view; the item keeps no menu of its own.
    m_item->setMenu({});
    if (widgetsRunning()) {
        m_popup = std::make_unique<QFrame>(nullptr, Qt::Popup | Qt::FramelessWindowHint);
        m_popup->setObjectName(QStringLiteral("statDetailPopup"));
        m_popup->setFrameShape(QFrame::StyledPanel);
        m_popup->setAutoFillBackground(true);
        Glass::keepOpaqueWithoutCompositor(m_popup.get());
        auto* column = new QVBoxLayout(m_popup.get());
        column->setContentsMargins(0, 0, 0, 0);
        m_view = new StatDetailView(kind, stats);
        column->addWidget(m_view);
        m_popup->adjustSize();
        // The settings window comes up in place of the detail.
        connect(m_view->settingsButton(), &QAbstractButton::clicked, m_popup.get(), &QWidget::hide);
        m_popup->installEventFilter(this);
    }
    connect(m_item.get(), &StatusItem::activated, this, &StatMenuBarItem::openDetail);
}

StatMenuBarItem::~StatMenuBarItem() = default;

QWidget* StatMenuBarItem::popup() const { return m_popup.get(); }

void StatMenuBarItem::show(const StatItemLook& look)
{
    // Most samples change nothing an item shows: then neither its symbol is drawn again nor
    // the bar told (a tray redraws its picture on every look).
    const qreal dpr = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    const QFont font = titleFont();
    if (m_shown && *m_shown == look && m_shownRatio == dpr && m_shownFont == font)
        return;
    m_shown = look;
    m_shownRatio = dpr;
    m_shownFont = font;
    tellBar();
}

void StatMenuBarItem::tellBar()
{
    if (!m_shown)
        return;
    StatusItemLook next = statusLook(*m_shown, m_shownRatio);
    // While the detail is open the item has no tool tip: the tray would show it over the
    // detail's header, which says the same.
    if (m_popup && m_popup->isVisible())
        next.toolTip.clear();
    if (!(m_item->look() == next))
        m_item->setLook(next);
}

bool StatMenuBarItem::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_popup.get() && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        tellBar();
    return QObject::eventFilter(watched, event);
}

void StatMenuBarItem::detailResized()
{
    // A closed detail is fitted when it opens.
    if (m_popup && m_popup->isVisible())
        m_popup->adjustSize();
}

void StatMenuBarItem::openDetail(QPointF at)
{
    if (!m_popup)
        return;
    m_view->catchUp();
    m_popup->adjustSize();
    const QSize size = m_popup->size();
    const QPoint anchor = at.toPoint();
    QScreen* screen = QGuiApplication::screenAt(anchor);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(anchor, size);
    // Centred under the point; above it when the bar is at the bottom of the screen.
    QPoint topLeft(anchor.x() - size.width() / 2, anchor.y());
    if (topLeft.y() + size.height() > area.bottom())
        topLeft.setY(anchor.y() - size.height());
    topLeft.setX(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() - size.width())));
    topLeft.setY(std::clamp(topLeft.y(), area.top(), std::max(area.top(), area.bottom() - size.height())));
    m_popup->move(topLeft);
    QToolTip::hideText();
    m_popup->show();
    m_popup->raise();
}

} // namespace kov
