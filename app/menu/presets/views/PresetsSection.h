#pragma once

#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QGraphicsOpacityEffect;
class QScrollArea;

namespace kov {

class Presets;

// The profiles row of the menu: one button per preset that applies it, and a header button
// that opens the profiles editor. Follows the store's list as it changes.
class PresetsSection : public QWidget {
    Q_OBJECT
public:
    // `openEditor` opens the settings window at the profiles pane.
    PresetsSection(Presets& presets, std::function<void()> openEditor, QWidget* parent = nullptr);

    QPushButton* editButton() const { return m_edit; }
    // One per preset, in list order.
    QList<QPushButton*> presetButtons() const { return m_buttons; }
    QScrollArea* scroller() const { return m_scroll; }
    QLabel* emptyCaption() const { return m_caption; }

    // The widest a preset's button grows before its name is cut.
    static constexpr int maxButtonTextWidth = 150;
    // How far the row fades out at an edge with more buttons beyond it.
    static constexpr int fadeWidth = 28;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();
    void updateFade();

    Presets& m_presets;
    QPushButton* m_edit;
    QScrollArea* m_scroll;
    QWidget* m_strip;
    QHBoxLayout* m_stripLayout;
    QLabel* m_caption;
    QGraphicsOpacityEffect* m_fade;
    QList<QPushButton*> m_buttons;
};

} // namespace kov
