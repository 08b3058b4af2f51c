#pragma once

#include "app/tools/stats/SystemStats.h"
#include "platform/StatusItems.h"

#include <QPointer>

#include <memory>

class QFrame;

namespace kov {

class StatDetailView;

// A statistic's item in the menu bar: the status item under "kova.stat." and the kind,
// and its detail view, which a click on the item opens hanging from it. (A tray's menu
// cannot hold a view, so the view is a popup of its own rather than a menu entry.)
class StatMenuBarItem final : public QObject, public StatItem {
    Q_OBJECT
public:
    StatMenuBarItem(StatKind kind, SystemStats& stats, StatusItems& bar, QObject* parent = nullptr);
    ~StatMenuBarItem() override;

    // Makes the items of a model in a bar.
    static StatItemFactory factory(SystemStats& stats, StatusItems& bar);
    // How a look is drawn in the bar.
    static StatusItemLook statusLook(const StatItemLook& look, qreal devicePixelRatio = 1.0);
    static QString autosaveName(StatKind kind);
    // The red of a statistic at a critical level, wherever it is shown.
    static QColor red();

    void show(const StatItemLook& look) override;
    void detailResized() override;

    StatusItem& statusItem() const { return *m_item; }
    // The detail's popup and its view (made with the item, shown on a click).
    QWidget* popup() const;
    StatDetailView* detailView() const { return m_view; }
    // Shows the detail view hanging from a point of the bar.
    void openDetail(QPointF at);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Tells the bar what the item shows now.
    void tellBar();

    StatKind m_kind;
    std::unique_ptr<StatusItem> m_item;
    // What the item was last told to show, at which pixel ratio and in which font.
    std::optional<StatItemLook> m_shown;
    qreal m_shownRatio = 0;
    QFont m_shownFont;
    std::unique_ptr<QFrame> m_popup;
    StatDetailView* m_view = nullptr;
};

} // namespace kov
