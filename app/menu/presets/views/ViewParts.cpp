#include "app/menu/presets/views/ViewParts.h"

#include "app/ui/Symbols.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QLabel>
#include <QPalette>
#include <QTextDocument>

namespace kov::PresetViewParts {

QColor secondary(const QWidget* w) { return w->palette().color(QPalette::PlaceholderText); }

QLabel* symbolLabel(const char* name, int size, const QColor& color)
{
    auto* l = new QLabel;
    l->setPixmap(Symbols::pixmap(QLatin1String(name), size, color));
    l->setFixedSize(size, size);
    return l;
}

QLabel* plainLabel(const QString& text)
{
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setTextInteractionFlags(Qt::NoTextInteraction);
    return l;
}

QString elided(const QWidget* w, const QString& text, int maxWidth)
{
    // Line breaks and tabs in a name would make a button or a title grow; one line it is.
    QString line = text;
    for (QChar& c : line) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t'))
            c = QLatin1Char(' ');
    }
    return QFontMetrics(w->font()).elidedText(line, Qt::ElideRight, maxWidth);
}

void setButtonName(QAbstractButton* button, const QString& name, int maxWidth)
{
    const QString shown = elided(button, name, maxWidth);
    QString escaped = shown;
    escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
    button->setText(escaped);
    // Tooltips take rich text when they look like it: the name is turned into text that shows as typed.
    button->setToolTip(shown == name ? QString() : Qt::convertFromPlainText(name, Qt::WhiteSpaceNormal));
    // The accessible name is the real one, not the escaped or elided form.
    button->setAccessibleName(name);
}

} // namespace kov::PresetViewParts
