/*
 * Builds one monitor's card from widgets made once in the constructor and keeps them in step with
 * the controller. Change signals from the controller, the manager and the settings lead to sync(),
 * which reads their state afresh and only shows, hides or refills what is there. User input runs
 * the other way: slider moves, input choices and the pair button call the controller, whose
 * signals then bring the result back through sync(). The input menu is the exception, filled when
 * it opens. Text colours are kept apart in applyTextColors(), run after the first sync() and again
 * when the palette or the parent changes.
 */
#include "app/menu/MonitorCard.h"

#include "app/ui/ElidedLabel.h"
#include "app/ui/Glass.h"
#include "app/ui/Shown.h"
#include "app/menu/Identify.h"
#include "app/ui/SymbolLabel.h"
#include "app/ui/Symbols.h"
#include "app/core/Async.h"
#include "app/monitors/DisplayManager.h"
#include "app/core/Localization.h"
#include "platform/Defaults.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

namespace kov {

namespace {

QColor secondary(const QWidget* w) { return w->palette().color(QPalette::PlaceholderText); }

QLabel* symbolLabel(const char* name, const QColor& color, int size = 16)
{
    auto* l = new SymbolLabel(QLatin1String(name), size, color);
    // One width for all sizes, so the sliders and texts beside a size 12 or 16 symbol start at the
    // same left edge.
    l->setFixedWidth(22);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

// Outside text (input names from a screen) as a menu entry or button shows it literally:
// "&" is no shortcut marker, and a tab or line break does not split the entry.
QString literalText(QString text)
{
    // Runs before the loop, which swaps characters one for one and leaves the length alone. "A &
    // B" becomes "A && B", which Qt draws with a single ampersand.
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        // Matches the control ranges below 0x20 (tab, line breaks) and 0x7f to 0x9f; from 0xa0 on
        // characters are kept.
        if (u < 0x20 || (u >= 0x7f && u < 0xa0))
            c = QLatin1Char(' ');
    }
    return text;
}

QFont scaled(QFont f, qreal factor, bool bold = false)
{
    f.setPointSizeF(f.pointSizeF() * factor);
    // Set both ways: a bold base font comes out regular unless the caller asks for bold.
    f.setBold(bold);
    return f;
}

} // namespace

// The controller must not be null: its signals are connected here and sync() dereferences it. The
// manager and the settings are held by reference and must outlive the card. Null actions are
// replaced by a default MenuActions, so the menu handlers can call through m_actions without a
// check.
MonitorCard::MonitorCard(MonitorControllerPtr controller, DisplayManager& manager, Defaults& defaults,
                         std::shared_ptr<MenuActions> actions, QWidget* parent)
    : QWidget(parent)
    , m_controller(std::move(controller))
    , m_manager(manager)
    , m_defaults(defaults)
    , m_actions(actions ? std::move(actions) : std::make_shared<MenuActions>())
{
    setObjectName(QStringLiteral("MonitorCard"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    // Header
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    m_symbol = new SymbolLabel(QLatin1String(kovSymbol("display")), 20, palette().color(QPalette::WindowText));
    // The 1 only fills the constructor argument; sync() sets the real number or hides the mark.
    m_number = new MonitorNumber(1);
    header->addWidget(m_symbol);
    header->addWidget(m_number);
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    // Names come from the monitor or the user and may be long: one line, cut to fit, so
    // the badges, the menu and the values keep their places.
    m_name = new ElidedLabel;
    m_name->setObjectName(QStringLiteral("monitorName"));
    m_name->setFont(scaled(font(), 1.05, true));
    m_idLine = new ElidedLabel;
    m_idLine->setFont(scaled(font(), 0.8));
    names->addWidget(m_name);
    names->addWidget(m_idLine);
    // The names are the only stretching part of the header, so they take the spare width and give
    // it up first when the card is narrow.
    header->addLayout(names, 1);
    auto* busy = new QProgressBar;
    busy->setRange(0, 0); // indeterminate
    busy->setFixedSize(36, 6);
    busy->setTextVisible(false);
    m_busy = busy;
    header->addWidget(m_busy);
    m_cableBadge = new Badge(L10n::text(QStringLiteral("Cable")), QColor(0x0A, 0x84, 0xFF));
    m_wifiBadge = new Badge(QStringLiteral("Wi-Fi"), QColor(0x30, 0xB0, 0xC7));
    header->addWidget(m_cableBadge);
    header->addWidget(m_wifiBadge);
    auto* more = new QToolButton;
    more->setObjectName(QStringLiteral("cardMenu"));
    more->setIcon(Symbols::icon(QLatin1String(kovSymbol("ellipsis")), palette().color(QPalette::WindowText)));
    more->setAutoRaise(true);
    // The button has no action of its own, so a plain click opens the menu at once.
    more->setPopupMode(QToolButton::InstantPopup);
    hideMenuIndicator(more);
    auto* cardMenu = new QMenu(more);
    Glass::keepOpaqueWithoutCompositor(cardMenu);
    cardMenu->addAction(L10n::text(QStringLiteral("Monitor settings…")), this, [this] {
        m_actions->showSettings(QStringLiteral("monitors"), m_controller->key());
    });
    cardMenu->addAction(L10n::text(QStringLiteral("Monitor test…")), this, [this] {
        m_actions->showMonitorTest(*m_controller);
    });
    more->setMenu(cardMenu);
    header->addWidget(more);
    column->addLayout(header);

    // Network pairing hint
    auto* hintBody = new QWidget;
    auto* hintRow = new QHBoxLayout(hintBody);
    hintRow->setContentsMargins(0, 0, 0, 0);
    hintRow->addWidget(symbolLabel(kovSymbol("wifi"), Glass::accent()));
    auto* hintTexts = new QVBoxLayout;
    hintTexts->setSpacing(0);
    auto* hintTitle = new QLabel(L10n::text(QStringLiteral("This monitor was found on the network")));
    hintTitle->setFont(scaled(font(), 0.9, true));
    hintTitle->setWordWrap(true);
    m_hintDetail = new ElidedLabel;
    m_hintDetail->setFont(scaled(font(), 0.8));
    hintTexts->addWidget(hintTitle);
    hintTexts->addWidget(m_hintDetail);
    hintRow->addLayout(hintTexts, 1);
    auto* pairButton = new QPushButton(L10n::text(QStringLiteral("Pair")));
    pairButton->setObjectName(QStringLiteral("pairButton"));
    glassButton(pairButton, true);
    // Asks for the suggested device again at the click, because the one drawn by the last sync()
    // may have gone since; without one the click does nothing. The device is assigned before
    // pairing starts.
    connect(pairButton, &QPushButton::clicked, this, [this] {
        const auto device = m_manager.suggestedDevice(*m_controller);
        if (!device)
            return;
        m_controller->assignNetwork(device);
        spawn(m_controller->pair());
    });
    hintRow->addWidget(pairButton);
    m_hint = glassTint(hintBody, Glass::accent(), 12, 8);
    column->addWidget(m_hint);

    // Sliders: brightness, volume, then contrast (advanced mode only)
    struct RowSpec {
        Control control;
        const char* symbol;
        const char* tooltip;
    };
    // The order of this list is the order on the card. m_sliders is a QMap sorted by control, so
    // its own order has no effect on the layout.
    for (const RowSpec& row : {RowSpec{Control::Brightness, kovSymbol("sun.max.fill"), "Brightness"},
                                RowSpec{Control::Volume, kovSymbol("speaker.wave.2.fill"), "Volume"},
                                RowSpec{Control::Contrast, kovSymbol("circle.lefthalf.filled"), "Contrast"}}) {
        SliderRow r;
        r.row = new QWidget;
        r.row->setToolTip(L10n::text(QLatin1String(row.tooltip)));
        auto* h = new QHBoxLayout(r.row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        h->addWidget(symbolLabel(row.symbol, secondary(this)));
        r.slider = new QSlider(Qt::Horizontal);
        // Steps count in the monitor's own units, since sync() sets the range to 0 up to the
        // reported maximum and not to a percentage.
        r.slider->setSingleStep(1);
        r.slider->setPageStep(1);
        // Taken by a click or the keyboard, never by the wheel: the wheel scrolls the menu
        // until the user has picked the slider (see eventFilter).
        r.slider->setFocusPolicy(Qt::StrongFocus);
        r.slider->installEventFilter(this);
        // Copied out of the loop variable, so the handler below holds a value that is still good
        // after the loop has ended.
        const Control control = row.control;
        // Every value the user's drag reports goes to the controller; a model update moves
        // the slider with its signals blocked, so it never calls back.
        connect(r.slider, &QSlider::valueChanged, this,
                [this, control](int v) {
                    m_manager.choose(m_controller);
                    m_controller->set(control, double(v), true);
                });
        h->addWidget(r.slider, 1);
        r.value = new QLabel;
        r.value->setFixedWidth(30);
        r.value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        QFont mono = font();
        mono.setFamily(QStringLiteral("DejaVu Sans Mono"));
        mono.setStyleHint(QFont::Monospace);
        r.value->setFont(mono);
        h->addWidget(r.value);
        column->addWidget(r.row);
        m_sliders.insert(control, r);
    }

    // Input row
    m_inputRow = new QWidget;
    auto* inputLayout = new QHBoxLayout(m_inputRow);
    inputLayout->setContentsMargins(0, 0, 0, 0);
    inputLayout->addWidget(symbolLabel(kovSymbol("cable.connector"), secondary(this)));
    // A push button that opens a menu: the style draws its arrow with the usual room
    // between it and the text.
    m_inputButton = new QPushButton;
    m_inputButton->setObjectName(QStringLiteral("inputMenu"));
    m_inputButton->setToolTip(L10n::text(QStringLiteral("Input")));
    m_inputMenu = new QMenu(m_inputButton);
    Glass::keepOpaqueWithoutCompositor(m_inputMenu);
    // Filled when it opens: rebuilding it while one of its items fires would delete that item.
    connect(m_inputMenu, &QMenu::aboutToShow, this, &MonitorCard::buildInputMenu);
    m_inputButton->setMenu(m_inputMenu);
    inputLayout->addWidget(m_inputButton);
    inputLayout->addStretch(1);
    column->addWidget(m_inputRow);

    // Status and last event
    m_statusRow = new QWidget;
    auto* statusLayout = new QHBoxLayout(m_statusRow);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    // Aligned to the top, so the symbol stays beside the first line when a long status wraps.
    statusLayout->addWidget(symbolLabel(kovSymbol("exclamationmark.triangle.fill"), Glass::orange(), 12), 0, Qt::AlignTop);
    m_status = new QLabel;
    // The default format guesses, and would render a message that looks like HTML as markup; plain
    // text shows it as it came. The last event below is handled the same way.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->setFont(scaled(font(), 0.9));
    statusLayout->addWidget(m_status, 1);
    column->addWidget(m_statusRow);
    m_lastEvent = new QLabel;
    m_lastEvent->setTextFormat(Qt::PlainText);
    m_lastEvent->setWordWrap(true);
    m_lastEvent->setFont(scaled(font(), 0.8));
    column->addWidget(m_lastEvent);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(glassCard(body, 18, 14));

    const auto redraw = [this] { sync(); };
    auto* c = m_controller.get();
    // The loop works because these signals share one signature; a signal with other parameters
    // needs a connect of its own. With the card as context, each connection ends when the card is
    // destroyed.
    for (auto signal : {&MonitorController::monitorChanged, &MonitorController::settingsChanged,
                        &MonitorController::valuesChanged, &MonitorController::inputsChanged,
                        &MonitorController::currentInputChanged, &MonitorController::statusChanged,
                        &MonitorController::busyChanged, &MonitorController::activeKindChanged,
                        &MonitorController::lastEventChanged})
        connect(c, signal, this, redraw);
    connect(&m_manager, &DisplayManager::controllersChanged, this, redraw);
    connect(&m_manager, &DisplayManager::networkDevicesChanged, this, redraw);
    // The signal names the key that changed, and this is the one setting the card draws from.
    connect(&m_defaults, &Defaults::changed, this, [this](const QString& key) {
        if (key == QLatin1String("expertMode"))
            sync();
    });
    // No signal has arrived yet, so the first state is drawn by hand; until then rows without a
    // value or a status would stand there empty.
    sync();
    applyTextColors();
}

void MonitorCard::applyTextColors()
{
    // The warning hue stays for the symbol; the text takes the darkest (or, on a dark
    // panel, lightest) shade of it that still reads on the card.
    Glass::setTextColor(m_status, Glass::orange());
    // The colour is asked for label by label because the backgrounds differ: the hint detail sits
    // on the tinted banner, the other two on the card. Only the text role is replaced; the rest of
    // each palette is kept.
    for (QWidget* label : std::initializer_list<QWidget*>{m_idLine, m_hintDetail, m_lastEvent}) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, Glass::secondaryText(label));
        label->setPalette(p);
    }
}

// The colours are set on child labels, which does not send the card itself another palette change,
// so this does not loop. A queued call still waiting when the card is destroyed is dropped by Qt.
void MonitorCard::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    // Queued: the cards and banners the texts sit on take the new palette after the card.
    if (e->type() == QEvent::PaletteChange || e->type() == QEvent::ParentChange)
        QMetaObject::invokeMethod(this, &MonitorCard::applyTextColors, Qt::QueuedConnection);
}

// A setting that was never stored counts as off.
bool MonitorCard::expert() const { return m_defaults.boolean(QStringLiteral("expertMode")).value_or(false); }

// Asks isHidden(), the row's own flag, and not isVisible(), which would be false for every row as
// long as the card itself is not on screen.
QSlider* MonitorCard::slider(Control control) const
{
    const auto it = m_sliders.constFind(control);
    return it != m_sliders.cend() && !it->row->isHidden() ? it->slider : nullptr;
}

// Gives the button's text as it was set, so an ampersand in the input's name comes back doubled.
QString MonitorCard::inputLabel() const { return m_inputButton->text(); }

// Takes no hint of what changed and may be called at any time, any number of times. Keep it cheap
// and free of widget creation: a slider drag can bring it back for each value, while the user
// still holds that slider.
void MonitorCard::sync()
{
    const MonitorController& c = *m_controller;
    const bool advanced = expert();

    // Identity mark: the number from two monitors on, else the display symbol.
    const auto number = m_manager.controllers().size() >= 2 ? [&]() -> std::optional<int> {
        const auto& list = m_manager.controllers();
        for (int i = 0; i < list.size(); ++i)
            if (list[i].get() == &c)
                return i + 1;
        return std::nullopt;
    }()
                                                          : std::nullopt;
    setShown(m_number, number.has_value());
    setShown(m_symbol, !number.has_value());
    if (number)
        m_number->setNumber(*number);

    m_name->setText(c.displayName());
    setShown(m_idLine, advanced);
    if (advanced)
        m_idLine->setText(QStringLiteral("ID %1 · %2").arg(c.monitor().displayID).arg(c.key()));
    setShown(m_busy, c.busy());

    // Drawn again on every value change (a drag): only show or hide the badges made once.
    setShown(m_cableBadge, c.activeKind() == ControlKind::Ddc);
    // With no active kind both badges are hidden. An empty optional never equals Ddc, which
    // settles the line above; here has_value() must come first, as reading an empty optional is
    // undefined.
    setShown(m_wifiBadge, c.activeKind().has_value() && *c.activeKind() != ControlKind::Ddc);

    const auto device = m_manager.suggestedDevice(c);
    setShown(m_hint, device.has_value());
    // The model is preferred and the name stands in when it is empty. Passing both texts to one
    // arg() call fills the markers together, so a "%2" inside a device's name is not taken for a
    // marker.
    if (device)
        m_hintDetail->setText(QStringLiteral("%1 · %2").arg(device->model.isEmpty() ? device->name : device->model,
                                                            device->host));

    for (auto it = m_sliders.begin(); it != m_sliders.end(); ++it) {
        const Control control = it.key();
        const auto value = c.values().constFind(control);
        // A row appears only once the controller holds a value for its control; contrast needs
        // advanced mode as well.
        const bool shown = value != c.values().cend() && (control != Control::Contrast || advanced);
        setShown(it->row, shown);
        if (!shown)
            continue;
        // The range needs blocking as much as the value: a slider at 80 given a maximum of 50
        // moves to 50 by itself and would send that to the monitor.
        const QSignalBlocker block(it->slider);
        // Set before the value, which Qt cuts to the current range: with an old maximum of 50, a
        // new value of 80 would stop at 50. The clamps fit 64-bit readings into the slider's int,
        // and a negative maximum becomes 0.
        it->slider->setRange(0, int(std::clamp<qint64>(value->max, 0, INT_MAX)));
        it->slider->setValue(int(std::clamp<qint64>(value->current, INT_MIN, INT_MAX)));
        // The number is the reading itself, not the slider's position: 120 with a maximum of 100
        // puts the slider at 100 and shows 120.
        it->value->setText(QString::number(value->current));
    }

    setShown(m_inputRow, !c.inputs().isEmpty());
    // Falls back in steps: the name of the current input, its bare id when the list has no such
    // entry, and "unknown" when no current input is known.
    QString label = L10n::text(QStringLiteral("unknown"));
    if (c.currentInput()) {
        label = *c.currentInput();
        for (const auto& i : c.inputs()) {
            if (i.id == *c.currentInput()) {
                label = i.name;
                break;
            }
        }
    }
    m_inputButton->setText(literalText(label));

    setShown(m_statusRow, !c.status().isEmpty());
    m_status->setText(c.status());
    setShown(m_lastEvent, advanced && !c.lastEvent().isEmpty());
    m_lastEvent->setText(c.lastEvent());
}

// Receives the events of the sliders, on which the constructor installed it. A slider with focus
// falls through to the base class and takes the wheel as usual.
bool MonitorCard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Wheel) {
        auto* slider = qobject_cast<QSlider*>(watched);
        if (slider && !slider->hasFocus()) {
            // A wheel turn over a slider the user has not picked scrolls the list it is in:
            // a slider passing under the pointer is not being set.
            for (QWidget* w = slider->parentWidget(); w; w = w->parentWidget()) {
                // The nearest enclosing scroll area wins. The event goes to its viewport, where
                // Qt's scroll areas take wheel input, and returning true keeps it from the slider.
                if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
                    QCoreApplication::sendEvent(area->viewport(), event);
                    return true;
                }
            }
            // Without a scroll area the slider must still not move, hence true; ignoring the event
            // marks it unhandled, so Qt can offer it to the parent widgets.
            event->ignore();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Starts from an empty menu each time, so the entries and the check mark match the controller at
// the moment of opening.
void MonitorCard::buildInputMenu()
{
    m_inputMenu->clear();
    const MonitorController& c = *m_controller;
    for (const auto& input : c.inputs()) {
        // Compares an optional with a plain id, so no entry is marked while the current input is
        // unknown.
        const bool current = c.currentInput() == input.id;
        QAction* a = current ? m_inputMenu->addAction(
                                   Symbols::icon(QLatin1String(kovSymbol("checkmark")), palette().color(QPalette::WindowText)),
                                   literalText(input.name))
                             : m_inputMenu->addAction(literalText(input.name));
        a->setData(input.id);
        // The handler keeps its own copy, because input refers into the controller's list, which
        // may change while the menu is open.
        const QString id = input.id;
        connect(a, &QAction::triggered, this, [this, id] {
            m_manager.choose(m_controller);
            // The button's text is not touched here; it follows when the controller reports the
            // new input and sync() runs.
            spawn(m_controller->switchInput(id));
        });
    }
}

} // namespace kov
