#pragma once

#include <QColor>
#include <QLabel>
#include <QPixmap>
#include <QString>

namespace kov {

// A label showing one symbol. It takes the symbol's room from the start, as a label holding
// the symbol's pixmap does, but draws the symbol only when it is first painted: a panel is
// laid out before it is drawn, and some of its symbols never are.
class SymbolLabel : public QLabel {
    Q_OBJECT
public:
    SymbolLabel(const QString& name, int size, const QColor& color, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QString m_name;
    int m_size;
    QColor m_color;
    QPixmap m_drawn;
};

} // namespace kov
