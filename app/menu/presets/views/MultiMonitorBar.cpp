/*
 * Builds the row with the Together/Separately picker and the Identify button, and keeps the picker
 * in step with the store. Control runs in a circle: a click writes the setting to `Presets`, whose
 * `syncBrightnessChanged` signal runs `sync`, which checks the matching button. The setting itself
 * lives in the store, so a change made elsewhere reaches the picker by the same path. The store is
 * held by reference and must outlive the bar.
 */
#include "app/menu/presets/views/MultiMonitorBar.h"

#include "app/core/Localization.h"
#include "app/menu/presets/Presets.h"
#include "app/menu/presets/views/ViewParts.h"
#include "app/ui/Glass.h"
#include "app/ui/Symbols.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace kov {

using namespace PresetViewParts;

MultiMonitorBar::MultiMonitorBar(Presets& presets, std::function<void(double)> identify, QWidget* parent)
    : QWidget(parent)
    , m_presets(presets)
{
    setObjectName(QStringLiteral("allMonitorsBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(symbolLabel(kovSymbol("sun.max"), 16, secondary(this)), 0, Qt::AlignVCenter);

    m_picker = new QWidget;
    m_picker->setObjectName(QStringLiteral("brightnessPicker"));
    m_picker->setAccessibleName(L10n::text(QStringLiteral("Brightness")));
    m_picker->setToolTip(L10n::text(QStringLiteral("Brightness of all monitors together, or each on its own")));
    auto* segments = new QHBoxLayout(m_picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    auto* group = new QButtonGroup(m_picker);
    // Checking one button unchecks the other, so the two read as one choice.
    group->setExclusive(true);
    m_together = new QPushButton(L10n::text(QStringLiteral("Together")));
    m_separately = new QPushButton(L10n::text(QStringLiteral("Separately")));
    for (QPushButton* b : {m_together, m_separately}) {
        b->setCheckable(true);
        glassSegment(b, b == m_together);
        group->addButton(b);
        segments->addWidget(b);
    }
    m_together->setObjectName(QStringLiteral("together"));
    m_separately->setObjectName(QStringLiteral("separately"));
    m_picker->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A pick is written at once; the store's notice then redraws the picker.
    connect(m_together, &QPushButton::clicked, this, [this] { m_presets.setSyncBrightness(true); });
    connect(m_separately, &QPushButton::clicked, this, [this] { m_presets.setSyncBrightness(false); });
    row->addWidget(m_picker, 0, Qt::AlignVCenter);
    row->addStretch(1);

    m_identify = new QPushButton(L10n::text(QStringLiteral("Identify")));
    m_identify->setObjectName(QStringLiteral("identify"));
    m_identify->setIcon(Symbols::icon(QLatin1String(kovSymbol("number.circle")), palette().color(QPalette::ButtonText)));
    m_identify->setToolTip(L10n::text(QStringLiteral("Shows a big number on each monitor so you know which is which")));
    glassButton(m_identify, false);
    // The callback is moved into the handler, which lives as long as the connection. An empty
    // callback makes the click do nothing.
    connect(m_identify, &QPushButton::clicked, this, [identify = std::move(identify)] {
        if (identify)
            identify(identifySeconds);
    });
    row->addWidget(m_identify, 0, Qt::AlignVCenter);

    connect(&m_presets, &Presets::syncBrightnessChanged, this, &MultiMonitorBar::sync);
    // The signal reports later changes, so the first state has to be read here.
    sync();
}

// `setChecked` does not emit `clicked`, so this never writes back to the store. An exclusive group
// refuses to uncheck its checked button: going from together to separately, the first call is
// ignored and the second one moves the check.
void MultiMonitorBar::sync()
{
    const bool together = m_presets.syncBrightness();
    m_together->setChecked(together);
    m_separately->setChecked(!together);
}

} // namespace kov
