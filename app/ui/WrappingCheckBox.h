#pragma once

#include <QCheckBox>

namespace kov {

// A check box whose text wraps onto further lines when its row is narrow, so a long label
// (or a long translation) never makes its pane wider than its window.
class WrappingCheckBox : public QCheckBox {
public:
    explicit WrappingCheckBox(const QString& text, QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    // Where the text starts, after the box and its spacing.
    int textLeft() const;
};

} // namespace kov
