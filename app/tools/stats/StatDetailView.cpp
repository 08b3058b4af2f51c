/*
 * Builds and updates the detail panel for one system statistic, with a small line graph for
 * processor load. The constructor picks the bar, note, rows and graph from the kind and then fills
 * them once. After that the change signal of the shared statistics object leads to refresh, which
 * reads the current snapshot and sets texts, bar and graph. While the surrounding window is
 * closed, refresh only marks the panel stale, and the next show event catches up. Rows are created
 * once under fixed English keys; later updates find them by key and show or hide them.
 */
#include "app/tools/stats/StatDetailView.h"

#include "app/core/Localization.h"
#include "app/tools/stats/StatMenuBarItem.h"
#include "app/ui/Glass.h"
#include "app/ui/Symbols.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace kov {

namespace {

// Takes the font by value, so the caller's font stays as it is. The size must be set in points: Qt
// reports -1 for a font sized in pixels, and scaling that gives no usable size.
QFont scaled(QFont f, double factor, bool bold = false)
{
    f.setPointSizeF(f.pointSizeF() * factor);
    if (bold)
        f.setBold(true);
    return f;
}

// The literal is read as UTF-8 because not all of them are ASCII: the settings button's text ends
// in an ellipsis character.
QString txt(const char* english) { return L10n::text(QString::fromUtf8(english)); }

} // namespace

// ---- sparkline ---------------------------------------------------------------------------

Sparkline::Sparkline(QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(40);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Sparkline::setValues(const QList<double>& values)
{
    m_values = values;
    // Only schedules a repaint; the points are worked out from the stored values and the current
    // size when paintEvent runs.
    QWidget::update();
}

// Spreads the values evenly over the width, with the first at the left edge and the last at the
// right. Since y grows downwards, 1 maps to the top and 0 to the bottom: 0, 0.5 and 1 in a 100 by
// 40 area give (0, 40), (50, 20) and (100, 0).
QList<QPointF> Sparkline::points(const QList<double>& values, const QSizeF& size)
{
    QList<QPointF> list;
    // One value makes no line, and it would make the step below divide by zero.
    if (values.size() < 2)
        return list;
    const double step = size.width() / double(values.size() - 1);
    for (qsizetype i = 0; i < values.size(); ++i) {
        // Values outside 0 to 1 are pinned to the edge, so the line cannot leave the area.
        const double v = std::clamp(values[i], 0.0, 1.0);
        list << QPointF(step * double(i), size.height() * (1.0 - v));
    }
    return list;
}

void Sparkline::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::PlaceholderText);
    // A faint tint of the palette's own text colour, so the background follows the colour scheme.
    fill.setAlphaF(0.10f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), 6, 6);

    const QList<QPointF> line = points(m_values, QSizeF(size()));
    // With fewer than two values only the rounded background is drawn.
    if (line.isEmpty())
        return;
    QPainterPath path(line.front());
    for (qsizetype i = 1; i < line.size(); ++i)
        path.lineTo(line[i]);
    QPen pen(Glass::accent(), 1.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    // Load curves have sharp peaks; a higher limit than Qt's default of 2 keeps more of them
    // pointed instead of cut off.
    pen.setMiterLimit(10);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

// ---- detail view -------------------------------------------------------------------------

QString StatDetailView::pct(double x) { return QString::number(SystemStats::percent(x)) + QLatin1Char('%'); }

// Both limits are exclusive: 0.85 is still orange and 0.65 still has the accent colour.
QColor StatDetailView::barColor(double x)
{
    if (x > 0.85)
        return StatMenuBarItem::red();
    if (x > 0.65)
        return Glass::orange();
    return Glass::accent();
}

// The minutes are padded to two digits, so 125 becomes 2:05 and 45 becomes 0:45.
QString StatDetailView::hoursAndMinutes(int minutes)
{
    return QString::number(minutes / 60) + QLatin1Char(':') + QString::asprintf("%02d", minutes % 60);
}

StatDetailView::StatDetailView(StatKind kind, SystemStats& stats, QWidget* parent)
    : QWidget(parent)
    , m_kind(kind)
    , m_stats(stats)
{
    setFixedWidth(width);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    auto* symbol = new QLabel;
    symbol->setObjectName(QStringLiteral("detailSymbol"));
    symbol->setPixmap(Symbols::pixmap(SystemStats::symbolName(kind), 16, palette().color(QPalette::WindowText),
                                      devicePixelRatioF()));
    auto* title = new QLabel(SystemStats::title(kind));
    title->setObjectName(QStringLiteral("detailTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(scaled(font(), 1.05, true));
    header->addWidget(symbol);
    header->addWidget(title);
    header->addStretch(1);
    column->addLayout(header);

    if (kind == StatKind::Memory || kind == StatKind::Battery || kind == StatKind::Disk) {
        m_bar = new QProgressBar;
        // A thousand steps let the bar move by tenths of a percent; setBar scales its fraction to
        // the same range.
        m_bar->setRange(0, 1000);
        m_bar->setTextVisible(false);
        m_bar->setFixedHeight(8);
        column->addWidget(m_bar);
    }
    if (kind == StatKind::Battery) {
        m_note = new QLabel(txt("No battery"));
        m_note->setTextFormat(Qt::PlainText);
        column->addWidget(m_note);
    }

    // The rows get a container of their own, which must exist before the first addRow call,
    // because addRow appends to its layout. The graph goes into the outer column and so stays
    // below the rows.
    m_figures = new QWidget;
    auto* rows = new QVBoxLayout(m_figures);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    column->addWidget(m_figures);
    switch (kind) {
    case StatKind::Cpu:
        // These strings are lookup keys, not shown text. They must match the keys refresh passes
        // to setRow, which also supplies the translated label.
        addRow(QStringLiteral("Total"));
        addRow(QStringLiteral("User"));
        addRow(QStringLiteral("System"));
        m_sparkline = new Sparkline;
        column->addWidget(m_sparkline);
        break;
    case StatKind::Memory:
        addRow(QStringLiteral("Used"));
        addRow(QStringLiteral("Compressed"));
        addRow(QStringLiteral("Swap"));
        break;
    case StatKind::Battery:
        addRow(QStringLiteral("Charge"));
        addRow(QStringLiteral("Power"));
        addRow(QStringLiteral("Time"));
        break;
    case StatKind::Disk:
        addRow(QStringLiteral("Free"));
        addRow(QStringLiteral("Size"));
        break;
    case StatKind::Network:
        addRow(QStringLiteral("Upload"));
        addRow(QStringLiteral("Download"));
        addRow(QStringLiteral("Sent since start-up"));
        addRow(QStringLiteral("Received since start-up"));
        break;
    }

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    m_settings = new QPushButton(txt("Menu bar settings…"));
    m_settings->setObjectName(QStringLiteral("menuBarSettings"));
    m_settings->setFlat(true);
    m_settings->setCursor(Qt::PointingHandCursor);
    m_settings->setFont(scaled(font(), 0.85));
    // Together with the left alignment this keeps the button as wide as its text instead of
    // filling the column.
    m_settings->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    column->addWidget(m_settings, 0, Qt::AlignLeft);
    connect(m_settings, &QPushButton::clicked, this, [this] { m_stats.openSettings(); });

    // With this view as the context object, Qt drops the connection when the view is destroyed, so
    // the captured pointer is not used afterwards.
    connect(&m_stats, &SystemStats::changed, this, [this] { refresh(); });
    // The first fill is forced, since the window is usually not visible yet and refresh would
    // otherwise only mark the view stale.
    refresh(true);
}

QLabel* StatDetailView::addRow(const QString& key)
{
    auto* widget = new QWidget;
    auto* line = new QHBoxLayout(widget);
    line->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel;
    auto* value = new QLabel;
    label->setTextFormat(Qt::PlainText);
    value->setTextFormat(Qt::PlainText);
    const QFont callout = scaled(font(), 0.95);
    label->setFont(callout);
    value->setFont(callout);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(label);
    line->addStretch(1);
    line->addWidget(value);
    m_figures->layout()->addWidget(widget);
    // Kept in order of creation, which is also the order on screen and the order rows() reports.
    m_rows.push_back({key, Row{widget, label, value}});
    return value;
}

// Fills the row and makes it visible again after refresh has hidden it. A key that addRow never
// registered is ignored without any message.
void StatDetailView::setRow(const QString& key, const QString& label, const QString& value)
{
    for (auto& [k, row] : m_rows) {
        if (k != key)
            continue;
        row.label->setText(label);
        row.value->setText(value);
        row.widget->setVisible(true);
    }
}

QList<QPair<QString, QString>> StatDetailView::rows() const
{
    QList<QPair<QString, QString>> list;
    for (const auto& [key, row] : m_rows) {
        // isHidden looks at the row's own flag, whereas isVisible would also be false for a row
        // inside a closed window. The list is therefore right even while the popup is closed.
        if (!row.widget->isHidden())
            list << qMakePair(row.label->text(), row.value->text());
    }
    return list;
}

// Takes a fraction, not a percentage: 0.4567 sets the bar to 457 of 1000. Kinds built without a
// bar are skipped.
void StatDetailView::setBar(double x)
{
    if (!m_bar)
        return;
    m_bar->setValue(int(std::lround(std::clamp(x, 0.0, 1.0) * 1000)));
    QPalette p = m_bar->palette();
    // The colour is set on the bar's own palette, so other widgets keep their highlight colour.
    p.setColor(QPalette::Highlight, barColor(x));
    m_bar->setPalette(p);
    m_bar->setVisible(true);
}

void StatDetailView::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // Catches up on changes that arrived while the window was closed; without them the contents
    // are still current.
    if (m_stale)
        refresh();
}

// Brings the view up to date with the snapshot. A view without a parent is not held back by the
// visibility test, and evenIfClosed skips that test altogether.
void StatDetailView::refresh(bool evenIfClosed)
{
    // Nobody sees a detail in a closed popup: it is laid out again only when it opens.
    if (!evenIfClosed && parentWidget() && !window()->isVisible()) {
        m_stale = true;
        return;
    }
    m_stale = false;
    const StatsSnapshot& s = m_stats.snap();
    // All rows start hidden and setRow brings back those that have a value now, so a row whose
    // value has gone does not linger with old text.
    for (auto& [key, row] : m_rows)
        row.widget->setVisible(false);
    switch (m_kind) {
    case StatKind::Cpu:
        setRow(QStringLiteral("Total"), txt("Total"), pct(s.cpu));
        setRow(QStringLiteral("User"), txt("User"), pct(s.cpuUser));
        setRow(QStringLiteral("System"), txt("System"), pct(s.cpuSystem));
        m_sparkline->setValues(m_stats.cpuHistory());
        break;
    case StatKind::Memory:
        // A total of zero gives an empty bar instead of a division by zero.
        setBar(s.memTotal == 0 ? 0.0 : double(s.memUsed) / double(s.memTotal));
        setRow(QStringLiteral("Used"), txt("Used"),
               SystemStats::bytes(s.memUsed) + QStringLiteral(" / ") + SystemStats::bytes(s.memTotal));
        setRow(QStringLiteral("Compressed"), txt("Compressed"), SystemStats::bytes(s.memCompressed));
        setRow(QStringLiteral("Swap"), QStringLiteral("Swap"), SystemStats::bytes(s.swapUsed));
        break;
    case StatKind::Battery:
        // The note and the bar exclude each other. Without a battery the rows stay hidden too,
        // leaving just the note between header and divider.
        m_note->setVisible(!s.battery);
        m_bar->setVisible(bool(s.battery));
        if (s.battery) {
            setBar(*s.battery / 100.0);
            setRow(QStringLiteral("Charge"), txt("Charge"), QString::number(*s.battery) + QLatin1Char('%'));
            setRow(QStringLiteral("Power"), txt("Power"),
                   s.charging ? txt("Charging") : s.onAC ? txt("On power adapter") : txt("On battery"));
            // The time row stays hidden while there is no estimate. Its label depends on the
            // direction, but its key stays the same.
            if (s.timeRemaining)
                setRow(QStringLiteral("Time"), s.charging ? txt("Until full") : txt("Remaining"),
                       hoursAndMinutes(*s.timeRemaining));
        }
        break;
    case StatKind::Disk:
        // The bar shows the used part while the first row shows the free part: 25 free of 100
        // fills it to 0.75.
        setBar(s.diskTotal == 0 ? 0.0 : 1.0 - double(s.diskFree) / double(s.diskTotal));
        setRow(QStringLiteral("Free"), txt("Free"), SystemStats::bytes(s.diskFree));
        setRow(QStringLiteral("Size"), txt("Size"), SystemStats::bytes(s.diskTotal));
        break;
    case StatKind::Network:
        setRow(QStringLiteral("Upload"), txt("Upload"), SystemStats::rate(s.netOut));
        setRow(QStringLiteral("Download"), txt("Download"), SystemStats::rate(s.netIn));
        setRow(QStringLiteral("Sent since start-up"), txt("Sent since start-up"), SystemStats::bytes(s.netOutTotal));
        setRow(QStringLiteral("Received since start-up"), txt("Received since start-up"),
               SystemStats::bytes(s.netInTotal));
        break;
    }
    // Set again on each refresh from the current palette, so the dimmed labels follow a changed
    // colour scheme at the next update.
    for (auto& [key, row] : m_rows)
        Glass::setTextColor(row.label, palette().color(QPalette::PlaceholderText));
    // The note exists only for the battery kind.
    if (m_note)
        Glass::setTextColor(m_note, palette().color(QPalette::PlaceholderText));
}

} // namespace kov
