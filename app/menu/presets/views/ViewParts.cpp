#include "app/menu/presets/views/ViewParts.h"

#include "app/ui/SymbolLabel.h"
#include "app/ui/Symbols.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPalette>
#include <QTextDocument>

namespace kov::PresetViewParts {

QColor secondary(const QWidget* w) { return w->palette().color(QPalette::PlaceholderText); }

QLabel* symbolLabel(const char* name, int size, const QColor& color)
{
    auto* l = new SymbolLabel(QLatin1String(name), size, color);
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
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u < 0xa0))
            c = QLatin1Char(' ');
    }
    return QFontMetrics(w->font()).elidedText(line, Qt::ElideRight, maxWidth);
}

namespace {

class WheelGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* control = qobject_cast<QWidget*>(watched);
        if (event->type() != QEvent::Wheel || !control || control->hasFocus())
            return false;
        for (QWidget* w = control->parentWidget(); w; w = w->parentWidget()) {
            if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
                QCoreApplication::sendEvent(area->viewport(), event);
                return true;
            }
        }
        event->ignore();
        return true;
    }
};

} // namespace

void wheelOnlyWhenPicked(QWidget* control)
{
    control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(new WheelGuard(control));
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
