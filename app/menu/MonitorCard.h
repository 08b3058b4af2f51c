#pragma once

#include "app/menu/MenuActions.h"
#include "app/monitors/MonitorController.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QSlider;
class QMenu;
class QVBoxLayout;

namespace kov {

class Badge;
class DisplayManager;
class ElidedLabel;
class Defaults;
class GlassFrame;
class MonitorNumber;

// One monitor in the menu: name, connection, sliders, input menu, pairing hint and status.
// It keeps no state of its own: it shows the controller and calls it.
class MonitorCard : public QWidget {
    Q_OBJECT
public:
    MonitorCard(MonitorControllerPtr controller, DisplayManager& manager, Defaults& defaults,
                std::shared_ptr<MenuActions> actions, QWidget* parent = nullptr);

    const MonitorControllerPtr& controller() const { return m_controller; }
    // For tests: the slider of a control, null when its row is hidden.
    QSlider* slider(Control control) const;
    QPushButton* inputButton() const { return m_inputButton; }
    QString inputLabel() const;
    // The input menu as it is when it opens.
    QMenu* inputMenu()
    {
        buildInputMenu();
        return m_inputMenu;
    }
    // Draws the card again from the controller, the manager and the settings.
    void sync();
    // For tests: the name as shown in the header (one line, elided to fit).
    ElidedLabel* nameLabel() const { return m_name; }
    QLabel* statusLabel() const { return m_status; }

protected:
    void changeEvent(QEvent* e) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct SliderRow {
        QWidget* row = nullptr;
        QSlider* slider = nullptr;
        QLabel* value = nullptr;
    };
    void buildInputMenu();
    bool expert() const;
    // Text colours follow the palette and what the text sits on.
    void applyTextColors();

    MonitorControllerPtr m_controller;
    DisplayManager& m_manager;
    Defaults& m_defaults;
    std::shared_ptr<MenuActions> m_actions;

    QLabel* m_symbol = nullptr;
    MonitorNumber* m_number = nullptr;
    ElidedLabel* m_name = nullptr;
    ElidedLabel* m_idLine = nullptr;
    QWidget* m_busy = nullptr;
    Badge* m_cableBadge = nullptr;
    Badge* m_wifiBadge = nullptr;
    GlassFrame* m_hint = nullptr;
    ElidedLabel* m_hintDetail = nullptr;
    QMap<Control, SliderRow> m_sliders;
    QWidget* m_inputRow = nullptr;
    QPushButton* m_inputButton = nullptr;
    QMenu* m_inputMenu = nullptr;
    QWidget* m_statusRow = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_lastEvent = nullptr;
};

} // namespace kov
