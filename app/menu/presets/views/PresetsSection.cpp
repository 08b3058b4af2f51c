/*
 * Shows the presets as a sideways-scrolling row of buttons, or a caption in its place while there
 * are none. The constructor builds the fixed parts once; `sync` then fills the row, at the start
 * and again on each `presetsChanged`. Scrolling, resizing and a change of the scroll range all
 * lead to `updateFade`, which redraws the mask that fades the row's edges. The store and the click
 * handlers share only preset ids, so a button never works on an outdated copy of a preset.
 */
#include "app/menu/presets/views/PresetsSection.h"

#include "app/core/Localization.h"
#include "app/menu/presets/Presets.h"
#include "app/menu/presets/views/ViewParts.h"
#include "app/ui/Glass.h"
#include "app/ui/Shown.h"
#include "app/ui/Symbols.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLinearGradient>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace kov {

using namespace PresetViewParts;

namespace {

// Scales the font the button has now, so a second call would shrink it again. The font must be
// sized in points.
void makeSmall(QPushButton* b)
{
    QFont f = b->font();
    f.setPointSizeF(f.pointSizeF() * 0.92);
    b->setFont(f);
}

} // namespace

PresetsSection::PresetsSection(Presets& presets, std::function<void()> openEditor, QWidget* parent)
    : QWidget(parent)
    , m_presets(presets)
{
    setObjectName(QStringLiteral("presetsSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(symbolLabel(kovSymbol("square.stack.3d.up"), 14, secondary(this)));
    auto* title = new QLabel(L10n::text(QStringLiteral("Profiles")));
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 0.92);
    title->setFont(bold);
    header->addWidget(title);
    header->addStretch(1);
    m_edit = new QPushButton;
    m_edit->setObjectName(QStringLiteral("profilesEdit"));
    glassButton(m_edit, false);
    makeSmall(m_edit);
    // An empty callback leaves the button without effect.
    connect(m_edit, &QPushButton::clicked, this, [openEditor = std::move(openEditor)] {
        if (openEditor)
            openEditor();
    });
    header->addWidget(m_edit);
    column->addLayout(header);

    m_strip = new QWidget;
    m_stripLayout = new QHBoxLayout(m_strip);
    m_stripLayout->setContentsMargins(0, 0, 0, 0);
    m_stripLayout->setSpacing(6);
    // This stretch stays last: `sync` inserts the buttons before it, which keeps a short row at
    // the left when the strip is widened to fill the viewport.
    m_stripLayout->addStretch(1);
    glassGroup(m_strip, 6);
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("profilesScroller"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    m_scroll->setWidget(m_strip);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_strip->setAutoFillBackground(false);
    // Without scroll bars, the wheel (either direction) moves the row sideways.
    m_scroll->viewport()->installEventFilter(this);
    column->addWidget(m_scroll);
    // Buttons that run past an edge fade out there, so the row reads as one that scrolls
    // rather than as buttons cut in half.
    m_fade = new QGraphicsOpacityEffect(m_scroll);
    // The effect starts out partly transparent by default; at full opacity the mask alone decides
    // what fades.
    m_fade->setOpacity(1.0);
    m_scroll->setGraphicsEffect(m_fade);
    // The hidden bar still holds the scroll position and range. Its value changes on scrolling,
    // its range when the buttons or the width change, and either can alter which edge has more
    // beyond it.
    connect(m_scroll->horizontalScrollBar(), &QScrollBar::valueChanged, this, &PresetsSection::updateFade);
    connect(m_scroll->horizontalScrollBar(), &QScrollBar::rangeChanged, this, &PresetsSection::updateFade);

    m_caption = plainLabel(
        L10n::text(QStringLiteral("Save your favourite brightness, volume and input as a profile, then switch with one click.")));
    m_caption->setWordWrap(true);
    QFont caption = m_caption->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_caption->setFont(caption);
    QPalette dim = m_caption->palette();
    dim.setColor(QPalette::WindowText, secondary(this));
    m_caption->setPalette(dim);
    column->addWidget(m_caption);

    connect(&m_presets, &Presets::presetsChanged, this, &PresetsSection::sync);
    sync();
}

// Builds an alpha mask across the row: black keeps the pixels, transparent hides them. An end
// turns transparent while the bar can still move that way, so at the leftmost position just the
// right edge fades.
void PresetsSection::updateFade()
{
    const QScrollBar* bar = m_scroll->horizontalScrollBar();
    // At least 1, so that the division below is defined before the row has a width.
    const qreal w = std::max(1, m_scroll->width());
    // The gradient wants fractions of the width: at 280 pixels the 28-pixel fade is 0.1. At 60
    // pixels it would be 0.47, past the middle; the cap of 0.3 keeps the inner stops in order at
    // 0.3 and 0.7.
    const qreal edge = std::min<qreal>(fadeWidth / w, 0.3);
    QLinearGradient g(0, 0, w, 0);
    g.setColorAt(0, bar->value() > bar->minimum() ? Qt::transparent : Qt::black);
    g.setColorAt(edge, Qt::black);
    g.setColorAt(1 - edge, Qt::black);
    g.setColorAt(1, bar->value() < bar->maximum() ? Qt::transparent : Qt::black);
    m_fade->setOpacityMask(QBrush(g));
    // With nothing to scroll the effect is switched off and the row is drawn directly.
    m_fade->setEnabled(bar->maximum() > bar->minimum());
}

bool PresetsSection::eventFilter(QObject* watched, QEvent* event)
{
    // The mask is measured in pixels of the current width, so it is rebuilt even when the scroll
    // range stays the same. The event then goes on to its normal handling.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        updateFade();
    if (watched == m_scroll->viewport() && event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        const QPoint d = wheel->angleDelta();
        // Sideways movement wins when there is some; a plain wheel gives just the vertical part.
        const int step = d.x() != 0 ? d.x() : d.y();
        QScrollBar* bar = m_scroll->horizontalScrollBar();
        // A usual wheel notch is 120, which moves the row by 60. Turning the wheel up goes towards
        // the start, and the bar clamps the value at both ends.
        bar->setValue(bar->value() - step / 2);
        // Consumed even at an end of the row, so the scroll area does not handle the same turn a
        // second time.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Brings the button text, the row and the caption in line with the store's list.
void PresetsSection::sync()
{
    const QList<Preset>& list = m_presets.presets();
    m_edit->setText(L10n::text(list.isEmpty() ? QStringLiteral("Create…") : QStringLiteral("Edit…")));

    // Rebuilt from the list: a preset button holds no state worth keeping.
    for (QPushButton* b : std::as_const(m_buttons))
        b->deleteLater();
    // Deletion is deferred so that a rebuild started from a button's own click does not destroy
    // the sender. The list must be emptied now, as its pointers are about to go stale.
    m_buttons.clear();
    // Counting from 0 puts the new buttons in list order, ahead of the stretch and of old buttons
    // still waiting for deletion.
    int insertAt = 0;
    for (const Preset& preset : list) {
        auto* b = new QPushButton;
        b->setObjectName(QStringLiteral("presetButton"));
        glassButton(b, false);
        makeSmall(b);
        setButtonName(b, preset.name, maxButtonTextWidth);
        // Captures the id and looks the preset up at click time, so later edits are applied too;
        // an id no longer in the list does nothing. Returning right after `apply` matters, since
        // the loop must not go on over a list that may have changed.
        connect(b, &QPushButton::clicked, this, [this, id = preset.id] {
            for (const Preset& p : m_presets.presets()) {
                if (p.id == id) {
                    m_presets.apply(p);
                    return;
                }
            }
        });
        m_stripLayout->insertWidget(insertAt++, b);
        m_buttons.append(b);
    }
    m_strip->adjustSize();
    // The row is as high as its tallest button. Without presets this stays 0, and the caption is
    // shown instead.
    int rowHeight = 0;
    for (QPushButton* b : std::as_const(m_buttons))
        rowHeight = std::max(rowHeight, b->sizeHint().height());
    m_scroll->setFixedHeight(rowHeight);
    setShown(m_scroll, !list.isEmpty());
    setShown(m_caption, list.isEmpty());
}

} // namespace kov
