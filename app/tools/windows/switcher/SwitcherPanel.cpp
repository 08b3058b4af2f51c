/*
 * Draws the window switcher as a floating panel of cards laid out in centred lines. The cards hold
 * no window data: each keeps an index and reads its row, picture and selection from the shared
 * WindowSwitcher when it paints. A change of rows makes the panel lay its cards out again, while a
 * new selection or thumbnail only repaints them. Clicks and hovering go the other way, as calls
 * that select, expand, commit or close by index. Showing starts at present, which picks the
 * screen, reuses a kept panel where it can, then sizes, places and shows it.
 */
#include "app/tools/windows/switcher/SwitcherPanel.h"

#include "app/core/Localization.h"
#include "app/tools/windows/switcher/WindowSwitcher.h"
#include "app/ui/Glass.h"
#include "app/ui/Symbols.h"

#include <QCursor>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kov {

namespace {

// How long the pointer rests on a group's card before the group opens.
constexpr qint64 kExpandAfterMs = 700;
constexpr int kBodyPadding = 14;
constexpr int kSpacing = 10;

// Lightness runs from 0 to 255, so a window colour in the lower half counts as dark.
bool darkPalette(const QWidget* w) { return w->palette().color(QPalette::Window).lightness() < 128; }

QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}

// The secondary colour of the look: the text colour, faded.
QColor secondary(const QWidget* w) { return w->palette().color(QPalette::WindowText); }

// The widget's font at 85 percent, but no smaller than 7 points: 10 becomes 8.5, while 8 would
// give 6.8 and becomes 7. A font sized in pixels reports -1 points and so also ends at 7.
QFont captionFont(const QWidget* w, bool bold = false)
{
    QFont f = w->font();
    f.setPointSizeF(std::max(7.0, f.pointSizeF() * 0.85));
    f.setBold(bold);
    return f;
}

} // namespace

// ---- Card ----

SwitcherCard::SwitcherCard(WindowSwitcher& sw, int index, QSize card, QWidget* parent)
    : QWidget(parent)
    , m_sw(sw)
    , m_index(index)
    , m_card(card)
{
    setAttribute(Qt::WA_Hover);
    // Without tracking, move events come only while a button is down, and mouseMoveEvent could not
    // bring the hover state back after a reset.
    setMouseTracking(true);
    setFixedSize(sizeHint());
}

// The index must lie within the switcher's current rows. The rows can shrink before the card is
// reset, so painting and clicking compare the index with the row count first.
const SwitcherWindow& SwitcherCard::row() const { return m_sw.windows().at(m_index); }

// Gives a pooled card another row. The hover state is dropped because it belonged to the previous
// row; if the pointer is still on the card, its next move sets it again.
void SwitcherCard::reset(int index, QSize card)
{
    m_index = index;
    m_hover = false;
    if (card != m_card) {
        m_card = card;
        setFixedSize(sizeHint());
    }
    update();
}

// The picture area, a gap of 6, the title row and the padding on both sides. The panel's
// cardHeight repeats this sum to plan its lines, so the two must change together.
QSize SwitcherCard::sizeHint() const
{
    const QSize card = m_card;
    return {card.width() + 2 * padding, card.height() + 6 + titleHeight + 2 * padding};
}

// A 20 by 20 square in the picture's upper right corner, 2 pixels in from both edges: for a
// picture 200 wide it spans 178 to 198 from the picture's left. Painting, clicks and the tooltip
// share it, so the drawn button and the active area agree.
QRect SwitcherCard::closeButtonRect() const
{
    const QSize card = m_card;
    return QRect(padding + card.width() - 22, padding + 2, 20, 20);
}

QString SwitcherCard::closeToolTip() const
{
    return m_sw.isGroup(row()) ? L10n::text(QStringLiteral("Quit app")) : L10n::text(QStringLiteral("Close window"));
}

void SwitcherCard::paintEvent(QPaintEvent*)
{
    // A repaint can arrive when the rows are already fewer than this card's index; row() would
    // then read past the end.
    if (m_index >= m_sw.windows().size())
        return;
    const SwitcherWindow& w = row();
    const bool group = m_sw.isGroup(w);
    // The number of windows the card stands for; 1 for a single window, which gets neither plates
    // nor a badge.
    const int k = group ? m_sw.groupCounts().value(w.pid, 1) : 1;
    const QSize card = m_card;
    const qreal W = card.width();
    const qreal H = card.height();

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);

    if (m_index == m_sw.selection()) {
        QPainterPath bg;
        bg.addRoundedRect(QRectF(rect()), 14, 14);
        p.fillPath(bg, withAlpha(Glass::accent(), 0.35));
    }

    const QRectF area(padding, padding, W, H);
    // Up to two plates peek out towards the upper right behind a group's picture.
    for (int j = std::min(k - 1, 2) - 1; j >= 0; --j) {
        // The farthest plate is drawn first so that the nearer one covers it. With three or more
        // windows, j = 1 is shifted by 10 pixels and then j = 0 by 5; with two windows only j = 0
        // is drawn.
        QRectF plate(0, 0, 0.9 * W, 0.9 * H);
        plate.moveCenter(area.center() + QPointF(5 * (j + 1), -5 * (j + 1)));
        QPainterPath path;
        path.addRoundedRect(plate, 8, 8);
        p.fillPath(path, withAlpha(secondary(this), 0.25));
    }

    // The thumbnail is preferred; until there is one the icon stands in, and with neither the area
    // stays empty.
    const auto thumb = m_sw.thumbnails().constFind(w.id);
    if (thumb != m_sw.thumbnails().cend() && !thumb->isNull()) {
        // Fitted whole and centred, never cropped: a 400 by 200 picture in a 200 by 150 area is
        // drawn at 200 by 100.
        QSizeF fitted = QSizeF(thumb->size()).scaled(area.size(), Qt::KeepAspectRatio);
        QRectF target(QPointF(0, 0), fitted);
        target.moveCenter(area.center());
        QPainterPath clip;
        clip.addRoundedRect(target, 6, 6);
        // The rounded clip applies to the picture alone; without the restore, the badge, close
        // button and title would be cut off by it.
        p.save();
        p.setClipPath(clip);
        p.drawImage(target, *thumb);
        p.restore();
    } else if (!w.icon.isNull()) {
        // 60 percent of the picture's height, up to 64 pixels: a height of 100 gives 60, a height
        // of 150 would give 90 and is held at 64.
        const qreal s = std::min(0.6 * H, 64.0);
        QRectF target(0, 0, s, s);
        target.moveCenter(area.center());
        p.drawImage(target, w.icon);
    }

    if (k >= 2) {
        QFont f = captionFont(this, true);
        f.setStyleHint(QFont::Monospace);
        p.setFont(f);
        const QString text = QString::number(k);
        const QFontMetricsF fm(f);
        const QSizeF size(fm.horizontalAdvance(text) + 12, fm.height() + 4);
        const QRectF badge(area.right() - 4 - size.width(), area.bottom() - 4 - size.height(), size.width(), size.height());
        QPainterPath capsule;
        // A corner radius of half the height turns the rectangle into a capsule, however wide the
        // number makes it.
        capsule.addRoundedRect(badge, badge.height() / 2, badge.height() / 2);
        p.fillPath(capsule, Glass::readable(Glass::accent(), Qt::white));
        p.setPen(Qt::white);
        p.drawText(badge, Qt::AlignCenter, text);
    }

    if (m_hover) {
        const QRectF button = closeButtonRect();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(224, 52, 48));
        p.drawEllipse(button);
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        // Insetting the 20 pixel button by 6.5 on each side leaves a cross 7 pixels wide.
        const QRectF x = button.adjusted(6.5, 6.5, -6.5, -6.5);
        p.drawLine(x.topLeft(), x.bottomRight());
        p.drawLine(x.topRight(), x.bottomLeft());
    }

    // Title row: the application's icon and the window's title (the application's name for
    // a group), on one line.
    qreal x = padding;
    const qreal y = padding + H + 6;
    if (!w.icon.isNull()) {
        p.drawImage(QRectF(x, y + 1, 16, 16), w.icon);
        x += 16 + 4;
    }
    const QFont f = captionFont(this);
    p.setFont(f);
    p.setPen(palette().color(QPalette::WindowText));
    const QString title = group ? w.appName : w.title;
    // Shortened to what is left of the line: the picture's width, less the 20 pixels the icon and
    // its gap take when there is an icon.
    const QString elided = QFontMetrics(f).elidedText(title, Qt::ElideRight, int(padding + W - x));
    // Outside text (titles) is drawn as it is, never read as markup.
    p.drawText(QRectF(x, y, padding + W - x, titleHeight), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, elided);
}

void SwitcherCard::enterEvent(QEnterEvent*)
{
    m_hover = true;
    update();
    emit hoverChanged(m_index, true);
}

void SwitcherCard::leaveEvent(QEvent*)
{
    m_hover = false;
    update();
    emit hoverChanged(m_index, false);
}

// Brings the hover state back after reset cleared it under a pointer that never left the card,
// since no new enter event comes then.
void SwitcherCard::mouseMoveEvent(QMouseEvent*)
{
    if (!m_hover) {
        m_hover = true;
        update();
        emit hoverChanged(m_index, true);
    }
}

void SwitcherCard::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || m_index >= m_sw.windows().size())
        return;
    // Taken before the calls below: they can change the rows, and a rebuild gives this same card
    // another index while its click is still being handled.
    const int i = m_index;
    if (m_hover && closeButtonRect().contains(e->position().toPoint())) {
        // The button lies inside the card, so the click ends here; otherwise it would also switch
        // to the window or open the group.
        m_sw.closeSelected(i);
        return;
    }
    if (m_sw.isGroup(row()))
        m_sw.expand(i);
    else
        m_sw.commit(i);
}

bool SwitcherCard::event(QEvent* e)
{
    // Only the close button has a tooltip. Elsewhere on the card a tooltip still showing is
    // hidden, and the event counts as handled either way.
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        if (m_hover && closeButtonRect().contains(help->pos()))
            QToolTip::showText(help->globalPos(), closeToolTip(), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(e);
}

// ---- Panel ----

SwitcherPanel* SwitcherPanel::present(WindowSwitcher& sw, SwitcherPanel* kept)
{
    // The screen under the pointer when the switcher was asked for, else the primary one. With no
    // screen at all the result is null and a kept panel is left as it was.
    QScreen* screen = nullptr;
    for (QScreen* s : QGuiApplication::screens()) {
        if (s->geometry().contains(sw.mouseAtShow())) {
            screen = s;
            break;
        }
    }
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return nullptr;
    const QRect visible = screen->availableGeometry();
    SwitcherPanel* panel = kept;
    if (!panel) {
        panel = new SwitcherPanel(sw, visible);
        panel->setScreen(screen);
    } else if (panel->m_area != visible || panel->m_builtSize != sw.size() || panel->screen() != screen) {
        // Its rows are up to date (it follows them while hidden); its screen or size is not.
        panel->m_area = visible;
        // The same side margin as in the constructor, and set before rebuild, which derives the
        // columns from it: a work area 1920 wide leaves 1840.
        panel->m_maxWidth = visible.width() - 80;
        panel->setScreen(screen);
        panel->rebuild();
    }
    // Applies pending layout changes first, so that adjustSize and the placement after it work
    // with the final size.
    panel->m_body->activate();
    panel->adjustSize();
    // Remembered for refit, which centres on this point again when the cards change.
    panel->m_centre = visible.center();
    panel->placeInArea(visible.center());
    panel->show();
    panel->showSelection();
    panel->raise();
    return panel;
}

// Builds the panel for the given work area without showing it. The panel has no parent, so Qt's
// parent ownership does not delete it.
SwitcherPanel::SwitcherPanel(WindowSwitcher& sw, const QRect& area)
    : QWidget(nullptr)
    , m_sw(sw)
    , m_area(area)
    , m_maxWidth(area.width() - 80)
{
    // Never the active window: the keys reach the switcher through its keyboard grab.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
                   | Qt::X11BypassWindowManagerHint);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Closing the panel must not count as closing the application's last window, which would end
    // the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    setObjectName(QStringLiteral("switcherPanel"));
    Glass::roundWindow(this, 24);
    m_body = new QVBoxLayout(this);
    m_body->setContentsMargins(kBodyPadding, kBodyPadding, kBodyPadding, kBodyPadding);
    m_body->setSpacing(kSpacing);
    // The layout holds the panel at its size hint, so the panel follows its cards. Such a resize
    // keeps the top left corner, not the centre, which refit then corrects.
    m_body->setSizeConstraint(QLayout::SetFixedSize);
    // Needs the area, the maximum width and m_body, all set above.
    rebuild();
    connect(&sw, &WindowSwitcher::rowsChanged, this, &SwitcherPanel::rebuild);
    connect(&sw, &WindowSwitcher::selectionChanged, this, [this] {
        // All cards repaint, because the signal does not tell which card was selected before.
        for (SwitcherCard* c : m_cards)
            c->update();
        showSelection();
    });
    connect(&sw, &WindowSwitcher::thumbnailChanged, this, [this](quint64 id) {
        for (SwitcherCard* c : m_cards) {
            // The cards may still carry indexes from a longer list until the next rebuild.
            if (c->index() < m_sw.windows().size() && m_sw.windows()[c->index()].id == id)
                c->update();
        }
    });
}

SwitcherPanel::~SwitcherPanel() = default;

// How many cards go on one line: as many as fit, but no more than there are rows and at least one,
// so callers can divide by it. With a width of 1840 and cards 200 wide, 1816 / 226 is 8.03, so 8
// fit; 3 rows give 3 columns, and 0 rows give 1.
int SwitcherPanel::columnsFor(int rows, int maxWidth, int cardWidth)
{
    const int fit = int((maxWidth - 24) / double(cardWidth + 26));
    return std::max(1, std::min(rows, fit));
}

// Depends on m_step, so rebuild sets the step before it asks for the columns.
int SwitcherPanel::columns() const
{
    return columnsFor(int(m_sw.windows().size()), m_maxWidth, WindowSwitcher::cardSize(m_step).width());
}

namespace {

// The height of a card widget around a picture area of the given size.
int cardHeight(QSize card) { return card.height() + 6 + SwitcherCard::titleHeight + 2 * SwitcherCard::padding; }

} // namespace

// The largest card step, no larger than the wanted one, at which all lines fit the height;
// reserved is the header's share. Three lines of 200 need 28 + 600 + 20 = 648, so with 640
// available the next smaller step is tried. Step 1 is returned without a test, and rebuild then
// scrolls if even that is too tall.
int SwitcherPanel::stepFor(int rows, int wanted, int maxWidth, int maxHeight, int reserved)
{
    for (int step = std::clamp(wanted, 1, 5); step > 1; --step) {
        const QSize card = WindowSwitcher::cardSize(step);
        const int perLine = columnsFor(rows, maxWidth, card.width());
        // Rounded up: 10 rows at 4 per line make (10 + 3) / 4 = 3 lines. No rows count as one
        // line.
        const int lines = (std::max(rows, 1) + perLine - 1) / perLine;
        const int height = 2 * kBodyPadding + reserved + lines * cardHeight(card) + (lines - 1) * kSpacing;
        if (height <= maxHeight)
            return step;
    }
    return 1;
}

// A work area 1080 high allows 1040. Without a valid area the limit is Qt's largest widget size,
// so the wanted step is kept in practice and nothing scrolls.
int SwitcherPanel::maxHeight() const
{
    // A margin like the one left at the sides, so the panel never touches the work area's edges.
    return m_area.isValid() ? m_area.height() - 40 : QWIDGETSIZE_MAX;
}

// Centres the panel on the point, then pushes it back into the work area: in an area from 0 to
// 1920, a panel 800 wide centred at 1700 would start at 1300 and is moved to 1120. The left and
// top limits are applied last, so a panel larger than the area keeps its upper left corner
// visible.
void SwitcherPanel::placeInArea(const QPoint& centre)
{
    const QSize size = this->size();
    int x = centre.x() - size.width() / 2, y = centre.y() - size.height() / 2;
    if (m_area.isValid()) {
        x = std::max(m_area.left(), std::min(x, m_area.left() + m_area.width() - size.width()));
        y = std::max(m_area.top(), std::min(y, m_area.top() + m_area.height() - size.height()));
    }
    move(x, y);
}

// Scrolls the selected card into view with one gap above or below it. Does nothing while the grid
// fits without scrolling, or when the selection has no card yet.
void SwitcherPanel::showSelection()
{
    const int selected = m_sw.selection();
    if (m_scroll && selected >= 0 && selected < int(m_cards.size()))
        m_scroll->ensureWidgetVisible(m_cards[std::size_t(selected)], 0, kSpacing);
}

// Brings header, card size, lines and scrolling in step with the switcher's rows. It does not
// place the panel; present and refit do that.
void SwitcherPanel::rebuild()
{
    // A pending expansion belongs to the old rows and is dropped, together with the hovered
    // window.
    m_hoverWork.reset();
    m_hover.reset();
    if (m_header) {
        // Hidden at once, so the layout no longer counts it, but deleted later: its back button
        // may still be delivering the click that led here.
        m_header->hide();
        m_header->deleteLater();
        m_header = nullptr;
    }
    // Only the list of cards in use is emptied; the widgets stay in m_pool.
    m_cards.clear();

    if (const auto pid = m_sw.expandedPid()) {
        m_header = new QWidget(this);
        auto* row = new QHBoxLayout(m_header);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto* back = new QPushButton(Symbols::icon(QStringLiteral("chevron.left"), secondary(this)),
                                     L10n::text(QStringLiteral("All windows")), m_header);
        back->setObjectName(QStringLiteral("allWindows"));
        back->setFocusPolicy(Qt::NoFocus);
        back->setCursor(Qt::PointingHandCursor);
        QFont bf = font();
        bf.setWeight(QFont::Medium);
        back->setFont(bf);
        const QColor fill = withAlpha(secondary(this), 0.18);
        back->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 11px; padding: 4px 10px;"
                                           " background: rgba(%1,%2,%3,%4); }")
                                .arg(fill.red())
                                .arg(fill.green())
                                .arg(fill.blue())
                                .arg(fill.alpha()));
        connect(back, &QPushButton::clicked, &m_sw, [this] { m_sw.collapseGroup(); });
        row->addWidget(back);
        const auto& all = m_sw.allWindows();
        // Any window of the process supplies the icon and name. If none is left, the header keeps
        // just the back button and the hint.
        const auto app = std::find_if(all.cbegin(), all.cend(), [&](const SwitcherWindow& w) { return w.pid == *pid; });
        if (app != all.cend()) {
            if (!app->icon.isNull()) {
                auto* icon = new QLabel(m_header);
                // Scaled in device pixels: at a ratio of 2 the icon gets 36 by 36 pixels and, with
                // the ratio set on the pixmap, still shows at 18 by 18, but sharp.
                QPixmap pm = QPixmap::fromImage(app->icon.scaled(QSize(18, 18) * devicePixelRatioF(), Qt::KeepAspectRatio,
                                                                  Qt::SmoothTransformation));
                pm.setDevicePixelRatio(devicePixelRatioF());
                icon->setPixmap(pm);
                row->addWidget(icon);
            }
            auto* name = new QLabel(app->appName, m_header);
            name->setTextFormat(Qt::PlainText);
            QFont nf = font();
            nf.setBold(true);
            name->setFont(nf);
            row->addWidget(name);
        }
        row->addStretch(1);
        auto* hint = new QLabel(L10n::text(QStringLiteral("Esc: back")), m_header);
        hint->setFont(captionFont(this));
        Glass::setTextColor(hint, Glass::secondaryText(this));
        row->addWidget(hint);
        m_body->insertWidget(0, m_header);
        m_header->show(); // now, so the next fit counts it
    }

    const int n = int(m_sw.windows().size());
    // The wanted size, not the step that fitted: present compares it with the switcher's size to
    // tell whether a kept panel must be rebuilt.
    m_builtSize = m_sw.size();
    const int header = m_header ? m_header->sizeHint().height() + kSpacing : 0;
    m_step = stepFor(n, m_sw.size(), m_maxWidth, maxHeight(), header);
    const QSize cardSize = WindowSwitcher::cardSize(m_step);
    // The grid and its cards are kept from one show to the next and only laid out anew: the
    // cards take their new rows, more are made when there are more rows, the rest hide. A
    // card may be in the middle of its own click handler here, so none is ever deleted.
    if (!m_grid) {
        m_grid = new QWidget(this);
        m_body->addWidget(m_grid);
    }
    // A widget takes a new layout only once the old one is gone. Deleting it also removes the
    // nested lines, but not the cards, which are children of the grid.
    delete m_grid->layout();
    auto* lines = new QVBoxLayout(m_grid);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(kSpacing);
    const int perLine = columns();
    for (int start = 0; start < n; start += perLine) {
        auto* line = new QHBoxLayout;
        line->setSpacing(kSpacing);
        line->addStretch(1);
        for (int i = start; i < std::min(n, start + perLine); ++i) {
            // The index grows by one at a time, so a missing card is always the next to append,
            // and a card's place in the pool equals its row index.
            if (std::size_t(i) == m_pool.size()) {
                auto* card = new SwitcherCard(m_sw, i, cardSize, m_grid);
                connect(card, &SwitcherCard::hoverChanged, this, &SwitcherPanel::cardHover);
                m_pool.push_back(card);
            }
            SwitcherCard* card = m_pool[std::size_t(i)];
            card->reset(i, cardSize);
            line->addWidget(card);
            card->show();
            m_cards.push_back(card);
        }
        line->addStretch(1);
        lines->addLayout(line);
    }
    for (std::size_t i = std::size_t(n); i < m_pool.size(); ++i)
        m_pool[i]->hide();
    const int lineCount = (std::max(n, 1) + perLine - 1) / perLine;
    const int gridHeight = lineCount * cardHeight(cardSize) + (lineCount - 1) * kSpacing;
    // The height left for the grid. The check for a positive value below keeps a tiny work area
    // from giving the scroll area a negative height.
    const int room = maxHeight() - 2 * kBodyPadding - header;
    const bool scroll = gridHeight > room && room > 0;
    if (scroll && !m_scroll) {
        // Even the smallest cards are too many: the rows scroll, the frontmost in view.
        m_body->removeWidget(m_grid);
        m_scroll = new QScrollArea(this);
        m_scroll->setObjectName(QStringLiteral("switcherRows"));
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        m_scroll->setFocusPolicy(Qt::NoFocus);
        m_scroll->viewport()->setAutoFillBackground(false);
        m_grid->setAutoFillBackground(false);
        m_scroll->setWidget(m_grid);
        m_body->addWidget(m_scroll);
        m_scroll->show();
    } else if (!scroll && m_scroll) {
        // The scroll area owns the grid, so the grid is taken out before the scroll area goes;
        // otherwise all pooled cards would be deleted with it.
        m_grid = m_scroll->takeWidget();
        m_body->removeWidget(m_scroll);
        m_scroll->hide();
        m_scroll->deleteLater();
        m_scroll = nullptr;
        m_grid->setParent(this);
        m_body->addWidget(m_grid);
    }
    // The new lines are laid out now, because the width of the scroll area below is read from the
    // grid's size hint.
    lines->activate();
    m_grid->adjustSize();
    if (m_scroll)
        m_scroll->setFixedSize(m_grid->sizeHint().width() + m_scroll->verticalScrollBar()->sizeHint().width(), room);
    m_grid->show();
    showSelection();
}

// Follows the pointer over the cards. Entering a card selects its row; leaving keeps the selection
// but cancels a pending expansion.
void SwitcherPanel::cardHover(int index, bool inside)
{
    if (index >= m_sw.windows().size())
        return;
    // A copy, because setSelection below notifies others and a reference into the rows might not
    // outlast that.
    const SwitcherWindow w = m_sw.windows()[index];
    if (inside)
        m_hover = w.id;
    else if (m_hover == w.id)
        m_hover.reset();
    if (inside)
        m_sw.setSelection(index);
    m_hoverWork.reset();
    // A group opens when the pointer rests on it, but not while the pointer has not moved
    // since the panel came up (the card under a still pointer was not chosen).
    if (inside && m_sw.isGroup(w) && QCursor::pos() != m_sw.mouseAtShow()) {
        // The timer remembers the window, not the index, since the rows may have shifted when it
        // fires. It acts only if that window is still hovered and still has a row.
        const quint64 id = w.id;
        m_hoverWork = m_sw.clock().singleShot(kExpandAfterMs, [this, id] {
            if (m_hover != id)
                return;
            const auto& rows = m_sw.windows();
            for (int i = 0; i < rows.size(); ++i) {
                if (rows[i].id == id) {
                    m_sw.expand(i);
                    return;
                }
            }
        });
    }
}

// Fits the panel to its cards again around m_centre. Starting from that point rather than the
// present position keeps the panel from drifting after it was pushed back from an edge.
void SwitcherPanel::refit()
{
    // The centre it was given: new cards may have resized it (from its corner) already.
    const QPoint centre = m_centre;
    // The new cards are laid out now, not on a later turn that would move the panel again.
    m_body->activate();
    adjustSize();
    placeInArea(centre);
}

void SwitcherPanel::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // The rounding is applied again for the new size.
    Glass::roundWindow(this, 24);
}

void SwitcherPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = darkPalette(this);
    const QColor bg = dark ? QColor(36, 36, 40, 235) : QColor(246, 246, 248, 240);
    if (!testAttribute(Qt::WA_TranslucentBackground))
        p.fillRect(rect(), bg.rgb());
    QPainterPath shape;
    // Inset by half a pixel so that the one pixel edge line lies inside the panel and falls on
    // whole pixels.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 24, 24);
    p.fillPath(shape, bg);
    const QColor edge = dark ? QColor(255, 255, 255, 40) : QColor(0, 0, 0, 40);
    p.setPen(QPen(edge, 1));
    p.drawPath(shape);
    // Painting ends before the signal, so that receivers do not run while a painter is still
    // active on the panel.
    p.end();
    emit painted();
}

} // namespace kov
