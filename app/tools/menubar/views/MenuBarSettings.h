#pragma once

#include "app/tools/menubar/MenuBarItems.h"
#include "platform/Clock.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QSpinBox;
class QVBoxLayout;

namespace kov {

class MenuBarClock;
class MenuBarHider;
class MenuBarSpacers;

// Makes one section of the Menu bar pane; called each time the pane comes into view.
using MenuBarSection = std::function<QWidget*()>;

// The Menu bar pane: the sections the assembly gives, stacked in that order.
class MenuBarSettings : public QWidget {
    Q_OBJECT
public:
    explicit MenuBarSettings(const QList<MenuBarSection>& sections, QWidget* parent = nullptr);
};

// The clock section: the switch, the four choices and a live preview.
class ClockSettings : public QWidget {
    Q_OBJECT
public:
    ClockSettings(MenuBarClock& clock, Clock& time, QWidget* parent = nullptr);
    ~ClockSettings() override;

    QCheckBox* enabledSwitch() const { return m_enabled; }
    // Date, day of the week, seconds, 24-hour.
    QList<QCheckBox*> choices() const { return m_choices; }
    QWidget* details() const { return m_details; }
    QLabel* preview() const { return m_preview; }
    // The moment the preview shows.
    QDateTime now() const { return m_now; }

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void refresh();

    MenuBarClock& m_clock;
    Clock& m_time;
    QDateTime m_now;
    QCheckBox* m_enabled;
    QList<QCheckBox*> m_choices;
    QWidget* m_details;
    QLabel* m_preview;
    TimerHandle m_timer;
};

// The spacer section: how many, how wide, what they show.
class SpacerSettings : public QWidget {
    Q_OBJECT
public:
    explicit SpacerSettings(MenuBarSpacers& spacers, QWidget* parent = nullptr);

    QSpinBox* stepper() const { return m_count; }
    QLabel* countLabel() const { return m_countLabel; }
    // Narrow, Medium, Wide and Line, Dot, Empty.
    QList<QAbstractButton*> widthSegments() const;
    QList<QAbstractButton*> lookSegments() const;
    QWidget* widthPicker() const { return m_widthPicker; }
    QWidget* lookPicker() const { return m_lookPicker; }

private:
    void refresh();

    MenuBarSpacers& m_spacers;
    QSpinBox* m_count;
    QLabel* m_countLabel;
    QWidget* m_widthPicker;
    QWidget* m_lookPicker;
    QButtonGroup* m_widths;
    QButtonGroup* m_looks;
};

// The icon hider section: the switch, the delay, and other programs' items with a button
// each that moves the item to the hidden or the shown side. Where the desktop lets no
// program hide or move another's items, it says so and lists the items only.
class HiderSettings : public QWidget {
    Q_OBJECT
public:
    HiderSettings(MenuBarHider& hider, Clock& clock, QWidget* parent = nullptr);
    ~HiderSettings() override;

    static constexpr qint64 listDelayOnShowMs = 400;
    static constexpr qint64 listDelayOnEnableMs = 800;
    static constexpr qint64 listDelayAfterMoveMs = 300;

    QCheckBox* enabledSwitch() const { return m_enabled; }
    QComboBox* delayPicker() const { return m_delay; }
    QLabel* notice() const { return m_notice; }
    const QList<MenuBarIcon>& icons() const { return m_icons; }
    const std::optional<QString>& moving() const { return m_moving; }
    // The row buttons, in list order ("Show" or "Hide"); none where items cannot be moved.
    QList<QAbstractButton*> rowButtons() const;
    // Whether the icon counts as hidden now.
    bool isHidden(const MenuBarIcon& icon) const;

    // Reads other programs' items afresh; the rows fill in as their answers come.
    void refreshIcons();
    void move(const MenuBarIcon& icon, bool hide);

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    // What one row shows.
    struct RowLook {
        MenuBarIcon icon;
        bool hidden = false;
        bool moving = false;
        bool arrange = false;
        bool enabled = true;
        bool operator==(const RowLook& o) const;
    };
    struct Row {
        RowLook look;
        QWidget* widget = nullptr;
        QAbstractButton* button = nullptr;
    };

    void refresh();
    // The rows for m_icons; only those whose look changed are made again.
    void rebuildRows();
    Row makeRow(const RowLook& look);
    // The rows for what is known of other programs' items now.
    void showIcons();
    // The same once the answers that have come are all in.
    void showIconsSoon();
    void listLater(qint64 ms);

    MenuBarHider& m_hider;
    Clock& m_clock;
    QList<MenuBarIcon> m_icons;
    std::optional<QString> m_moving;
    QCheckBox* m_enabled;
    QLabel* m_explain;
    QWidget* m_details;
    QComboBox* m_delay;
    QLabel* m_notice;
    QWidget* m_listHeader;
    QVBoxLayout* m_rows;
    QList<QAbstractButton*> m_rowButtons;
    QList<Row> m_shownRows;
    bool m_showSoon = false;
    // Whether other programs' items could be read when the section last looked.
    bool m_readable = false;
    std::vector<TimerHandle> m_later;
    bool m_shown = false;
    bool m_listShown = false;
};

} // namespace kov
