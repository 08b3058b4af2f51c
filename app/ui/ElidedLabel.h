#pragma once

#include <QFrame>
#include <QString>

namespace kov {

// One line of plain text that never asks for more width than it is given: what does not
// fit ends in "…", and the whole text is the tool tip. For names and other outside text
// that must not push a row wider than its card.
class ElidedLabel : public QFrame {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }
    // The text as drawn at the current width.
    QString shownText() const;
    // Outside text may be of any length: no more than this many characters of it are ever
    // measured or drawn (far more than a screen's width), so a hostile one costs no more.
    static constexpr qsizetype longestMeasured = 1000;
    void setAlignment(Qt::Alignment alignment);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void updateToolTip();

    QString m_text;
    // m_text, cut to longestMeasured characters.
    QString m_measured;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
};

} // namespace kov
