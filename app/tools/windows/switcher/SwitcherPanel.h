#pragma once

#include "platform/Clock.h"

#include <QWidget>

#include <optional>
#include <vector>

class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

namespace kov {

class WindowSwitcher;
struct SwitcherWindow;

// One row of the switcher as a card: the window's preview (or its application's icon), its
// title, a count badge and back plates for a group, a close button while the pointer is on
// it. Painted in one piece, so fifty cards come up at once.
class SwitcherCard : public QWidget {
    Q_OBJECT
public:
    // card: the size of the picture area (the size step's, or a smaller one the panel chose).
    SwitcherCard(WindowSwitcher& sw, int index, QSize card, QWidget* parent = nullptr);

    int index() const { return m_index; }
    // Takes another row, and another size, when the panel lays its kept cards out anew.
    void reset(int index, QSize card);
    bool hovered() const { return m_hover; }
    // Where the close button sits (shown while hovered), in card coordinates.
    QRect closeButtonRect() const;
    // The tool tip of the close button.
    QString closeToolTip() const;
    QSize sizeHint() const override;

    static constexpr int padding = 8;
    static constexpr int titleHeight = 18;

signals:
    // The pointer came onto the card or left it.
    void hoverChanged(int index, bool inside);

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    bool event(QEvent* e) override;

private:
    const SwitcherWindow& row() const;

    WindowSwitcher& m_sw;
    int m_index;
    QSize m_card;
    bool m_hover = false;
};

// The switcher's panel: a borderless floating window that never takes the focus, centred on
// the screen under the pointer, holding the cards in rows, with a header while a group is
// open. It stays inside the screen's work area: when the cards of the chosen size would not
// fit, smaller ones are used, and at the smallest the rows scroll, the frontmost first.
// Made at the first show and kept, hidden, for the next ones.
class SwitcherPanel : public QWidget {
    Q_OBJECT
public:
    // Shows the panel on the screen that holds the switcher's pointer position (else the
    // primary screen): the kept one from an earlier show, brought up to date, or a new one.
    // Null when there is no screen at all.
    static SwitcherPanel* present(WindowSwitcher& sw, SwitcherPanel* kept = nullptr);

    // area: the work area the panel must stay in; its width less 80 is what the cards fill.
    SwitcherPanel(WindowSwitcher& sw, const QRect& area);
    ~SwitcherPanel() override;

    int maxWidth() const { return m_maxWidth; }
    // The size step the cards are drawn at: the switcher's, or a smaller one that fits.
    int cardStep() const { return m_step; }
    // Whether the rows scroll (even the smallest cards do not fit the work area's height).
    bool scrolls() const { return m_scroll != nullptr; }
    // The largest size step, at most `wanted`, whose rows fit in maxHeight; 1 when none does.
    static int stepFor(int rows, int wanted, int maxWidth, int maxHeight, int reserved = 0);
    // How many cards fit on one line (at least one, at most one per row).
    int columns() const;
    static int columnsFor(int rows, int maxWidth, int cardWidth);
    // Resizes to the content, keeping the centre.
    void refit();
    const std::vector<SwitcherCard*>& cards() const { return m_cards; }
    QWidget* header() const { return m_header; }
    // The window under the pointer; none when the pointer is on no card.
    std::optional<quint64> hover() const { return m_hover; }
    // Whether a group is waiting to open under the resting pointer.
    bool hoverPending() const { return m_hoverWork && m_hoverWork->isActive(); }

signals:
    // The panel was drawn (each time; the first after a show is when the user sees it).
    void painted();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void rebuild();
    void cardHover(int index, bool inside);

    int maxHeight() const;
    void placeInArea(const QPoint& centre);
    void showSelection();

    WindowSwitcher& m_sw;
    QRect m_area;
    int m_maxWidth;
    int m_step = 2;
    int m_builtSize = 0; // the switcher's size step at the last layout
    QVBoxLayout* m_body;
    QWidget* m_header = nullptr;
    QWidget* m_grid = nullptr;
    QScrollArea* m_scroll = nullptr;
    std::vector<SwitcherCard*> m_cards;
    // Every card made so far, kept for later shows; the first m_cards.size() are in use.
    std::vector<SwitcherCard*> m_pool;
    std::optional<quint64> m_hover;
    TimerHandle m_hoverWork;
    QPoint m_centre;
};

} // namespace kov
