#pragma once

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace kov {

class DisplayManager;

// The panel behind the tray item: the monitor menu bound to the display manager.
class MenuView : public QWidget {
    Q_OBJECT
public:
    explicit MenuView(DisplayManager& manager, QWidget* parent = nullptr);

private:
    void rebuild();

    DisplayManager& m_manager;
    QVBoxLayout* m_list = nullptr;
    QLabel* m_notice = nullptr;
};

} // namespace kov
