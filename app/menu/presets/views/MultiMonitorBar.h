#pragma once

#include <QWidget>

#include <functional>

class QPushButton;

namespace kov {

class Presets;

// The menu's row for all monitors at once: whether brightness changes are shared by all of
// them or made on each alone, and the button that numbers them on their screens.
class MultiMonitorBar : public QWidget {
    Q_OBJECT
public:
    // `identify` shows the numbers (for the given seconds).
    MultiMonitorBar(Presets& presets, std::function<void(double seconds)> identify, QWidget* parent = nullptr);

    QPushButton* togetherButton() const { return m_together; }
    QPushButton* separatelyButton() const { return m_separately; }
    QPushButton* identifyButton() const { return m_identify; }

    static constexpr double identifySeconds = 4;

private:
    void sync();

    Presets& m_presets;
    QWidget* m_picker;
    QPushButton* m_together;
    QPushButton* m_separately;
    QPushButton* m_identify;
};

} // namespace kov
