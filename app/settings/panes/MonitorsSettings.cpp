/*
 * Builds the pane in two layers: an outer widget that discards and rebuilds its content when the
 * monitor list, the chosen key or expert mode changes, and an inner view that keeps its widgets
 * and refreshes them in place. Inside the view, data runs in a loop: an edit goes into the
 * controller's settings, and the controller's signals lead back to sync, which writes the stored
 * state into the widgets. The edit handlers listen to signals Qt does not send when code sets a
 * value, so a refresh saves nothing back. Expert mode is fixed when a view is built; without it
 * the expert widgets stay null and are tested before use.
 */
#include "app/settings/panes/MonitorsSettings.h"

#include "app/core/Localization.h"
#include "app/monitors/DisplayManager.h"
#include "app/settings/SettingsWindow.h"
#include "app/settings/panes/NetworkPairingView.h"
#include "app/settings/panes/PaneParts.h"
#include "app/ui/Glass.h"
#include "app/ui/Symbols.h"
#include "platform/Defaults.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace kov {

namespace {

// The picker's segments share this much text width, so the row (with its label and the
// Identify button) fits the settings window at its default size however long the names.
constexpr int segmentsTextWidth = 280;
// The floor for one segment's share. Five monitors get 280 / 5 = 56, exactly this; six would get
// 46 and are raised to 56, so from there on the segments together exceed segmentsTextWidth.
constexpr int segmentTextMinWidth = 56;

// Fixes the format because a QLabel otherwise guesses it from the text, and a monitor name that
// looks like markup would be rendered as such. The label has no parent until a layout takes it.
QLabel* plain(const QString& text)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The colour is worked out from `on` rather than from the label, which may not have a parent yet
// when this is called. Returns the same label.
QLabel* secondary(QLabel* label, QWidget* on)
{
    Glass::setTextColor(label, Glass::secondaryText(on));
    return label;
}

QString yesNo(bool on) { return L10n::text(on ? QStringLiteral("yes") : QStringLiteral("no")); }

// Pads to four digits and does not cut longer numbers: 1234 gives 0x04D2. toUpper applies to the
// digits alone, so the prefix keeps its small x.
QString hex4(quint32 n) { return QStringLiteral("0x") + QStringLiteral("%1").arg(n, 4, 16, QLatin1Char('0')).toUpper(); }

// The key is the text to translate; the name is the object name and stays the same in every
// language. The box starts unchecked and unconnected: the caller connects it and sync sets its
// state.
QCheckBox* toggle(const QString& key, const char* name)
{
    auto* box = new QCheckBox(L10n::text(key));
    box->setObjectName(QLatin1String(name));
    return box;
}

// A field with its label in front, as a form lays it out.
QWidget* labelled(const QString& label, QWidget* field)
{
    auto* row = new QWidget;
    auto* form = new QFormLayout(row);
    form->setContentsMargins(0, 0, 0, 0);
    form->addRow(label, field);
    return row;
}

// Stacks the widgets in the order given and takes them over as children. Null entries are skipped,
// so callers can list expert widgets without asking whether they were created.
QWidget* column(std::initializer_list<QWidget*> widgets)
{
    auto* w = new QWidget;
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    for (QWidget* child : widgets) {
        if (child)
            l->addWidget(child);
    }
    return w;
}

} // namespace

// ---- MonitorSettingsView -----------------------------------------------------------------

MonitorSettingsView::MonitorSettingsView(MonitorControllerPtr controller, DisplayManager& manager, bool expert,
                                         MonitorsPaneActions actions, QWidget* parent)
    : QWidget(parent)
    , m_controller(std::move(controller))
    , m_expert(expert)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("monitorSettings.") + m_controller->key());
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(14);
    // The handlers below capture this raw pointer. They are connected with the view as context, so
    // they go away with the view, which holds the controller in m_controller.
    MonitorController* c = m_controller.get();

    // The name and the test.
    m_name = new QLineEdit;
    m_name->setObjectName(QStringLiteral("customName"));
    m_name->setMaximumWidth(260);
    // The monitor's own name shows through whenever no custom name is set, so an empty field still
    // tells which name is in use.
    m_name->setPlaceholderText(c->monitor().name);
    m_name->setText(c->settings().customName.value_or(QString()));
    QWidget* nameRow = labelled(L10n::text(QStringLiteral("Custom name")), m_name);
    // Every keystroke is saved; an emptied field gives the monitor its own name back.
    connect(m_name, &QLineEdit::textEdited, this, [c](const QString& text) {
        // The inner lambda captures the text by reference, so it may run only while this call
        // lasts. The same holds for the other updateSettings calls in this constructor.
        c->updateSettings([&](MonitorSettings& s) {
            s.customName = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
        });
    });
    auto* testRow = new QWidget;
    auto* testLine = new QHBoxLayout(testRow);
    testLine->setContentsMargins(0, 0, 0, 0);
    auto* test = new QPushButton(Symbols::icon(QLatin1String(kovSymbol("dot.radiowaves.left.and.right")), Glass::accent()),
                                 L10n::text(QStringLiteral("Monitor test…")));
    test->setObjectName(QStringLiteral("monitorTest"));
    glassButton(test, false);
    testLine->addWidget(test);
    auto* testNote = plain(L10n::text(QStringLiteral("Finds out which control method really works with this monitor and saves it.")));
    testNote->setWordWrap(true);
    testNote->setFont(PaneParts::captionFont(testNote->font()));
    secondary(testNote, this);
    testLine->addWidget(testNote, 1);
    connect(test, &QPushButton::clicked, this, [this] {
        // The action is optional; without it the button does nothing.
        if (m_actions.openMonitorTest)
            m_actions.openMonitorTest(*m_controller);
    });
    // Stays null outside expert mode, and column then leaves the row out.
    QWidget* controlRow = nullptr;
    if (m_expert) {
        m_control = new QComboBox;
        m_control->setObjectName(QStringLiteral("controlMethod"));
        m_control->setMaximumWidth(360);
        // The visible label is translated while the raw value travels as item data. Saving and
        // selecting both go by that value, so the order of the entries can change without changing
        // what a stored setting means.
        for (ControlKind kind : ControlKinds::all)
            m_control->addItem(ControlKinds::label(kind), ControlKinds::rawValue(kind));
        controlRow = labelled(L10n::text(QStringLiteral("Control")), m_control);
        connect(m_control, &QComboBox::activated, this, [this, c](int index) {
            // Turns the item's raw value back into a kind. A value that names no kind leaves the
            // settings untouched.
            const auto kind = ControlKinds::fromRawValue(m_control->itemData(index).toString());
            if (kind)
                c->updateSettings([&](MonitorSettings& s) { s.control = *kind; });
        });
    }
    auto* nameSection = new SettingsSection(c->displayName(), QLatin1String(kovSymbol("display")), nullptr,
                                            column({nameRow, testRow, controlRow}));
    // The section creates its own title label, so it is looked up by object name to let sync
    // rename it while the custom name is edited. If the lookup finds nothing, sync skips the
    // title.
    m_title = nameSection->findChild<QLabel*>(QStringLiteral("sectionTitle"));
    stack->addWidget(nameSection);

    // When the monitor connects.
    m_autoSwitch = toggle(QStringLiteral("Switch input on connect"), "autoSwitchInput");
    m_target = new QComboBox;
    m_target->setObjectName(QStringLiteral("targetInput"));
    m_target->setMaximumWidth(360);
    QWidget* targetRow = labelled(L10n::text(QStringLiteral("Target input")), m_target);
    m_restore = toggle(QStringLiteral("Restore saved brightness/volume"), "restoreOnConnect");
    if (m_expert) {
        m_lgMode = toggle(QStringLiteral("LG-style DDC input switching"), "lgInputMode");
        m_usbSwitch = toggle(QStringLiteral("Also switch on USB connect (before the picture appears)"),
                             "switchViaUSBDetection");
    }
    // Uses clicked, not toggled: setChecked in sync would emit toggled, but never clicked.
    connect(m_autoSwitch, &QCheckBox::clicked, this,
            [c](bool on) { c->updateSettings([&](MonitorSettings& s) { s.autoSwitchInput = on; }); });
    connect(m_restore, &QCheckBox::clicked, this,
            [c](bool on) { c->updateSettings([&](MonitorSettings& s) { s.restoreOnConnect = on; }); });
    // One test covers both boxes, because m_lgMode and m_usbSwitch are created together in expert
    // mode. Creating one without the other would break this.
    if (m_lgMode) {
        connect(m_lgMode, &QCheckBox::clicked, this,
                [c](bool on) { c->updateSettings([&](MonitorSettings& s) { s.lgInputMode = on; }); });
        connect(m_usbSwitch, &QCheckBox::clicked, this,
                [c](bool on) { c->updateSettings([&](MonitorSettings& s) { s.switchViaUSBDetection = on; }); });
    }
    connect(m_target, &QComboBox::activated, this, [this, c](int index) {
        const QString id = m_target->itemData(index).toString();
        // The dash of a monitor without inputs stands for no choice.
        c->updateSettings([&](MonitorSettings& s) {
            s.preferredInputId = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
        });
    });
    stack->addWidget(new SettingsSection(L10n::text(QStringLiteral("When this computer connects")),
                                         QLatin1String(kovSymbol("cable.connector")), nullptr,
                                         column({m_autoSwitch, targetRow, m_restore, m_lgMode, m_usbSwitch})));

    // Network control.
    stack->addWidget(new SettingsSection(L10n::text(QStringLiteral("Network control (LG webOS / Samsung)")),
                                         QLatin1String(kovSymbol("wifi")), nullptr,
                                         new NetworkPairingView(m_controller, manager)));

    // Identity, for those who want to see it.
    if (m_expert) {
        // Outside expert mode m_details stays null, which is how fillDetails knows there is no
        // grid to fill.
        auto* grid = new QWidget;
        m_details = new QGridLayout(grid);
        m_details->setContentsMargins(0, 0, 0, 0);
        m_details->setHorizontalSpacing(14);
        m_details->setVerticalSpacing(4);
        m_details->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        grid->setObjectName(QStringLiteral("monitorDetails"));
        stack->addWidget(new SettingsSection(L10n::text(QStringLiteral("Monitor details")),
                                             QLatin1String(kovSymbol("info.circle")), nullptr, grid));
    }

    // All three signals lead to the same full refresh, so it does not matter which part of the
    // controller changed.
    connect(c, &MonitorController::settingsChanged, this, &MonitorSettingsView::sync);
    connect(c, &MonitorController::inputsChanged, this, &MonitorSettingsView::sync);
    connect(c, &MonitorController::monitorChanged, this, &MonitorSettingsView::sync);
    // The first fill comes last because sync uses the name field, the input list and the check
    // boxes without asking whether they exist.
    sync();
}

// Appends below the rows the grid already has; the new labels become children of the widget that
// carries the grid.
void MonitorSettingsView::row(QGridLayout* grid, const QString& label, const QString& value)
{
    // Read once, before anything is added: placing the label raises the row count, and asking
    // again for the value would put it one row lower. An empty QGridLayout already reports one
    // row, so the first entry lands in row 1.
    const int r = grid->rowCount();
    auto* l = plain(label);
    l->setObjectName(QStringLiteral("detailLabel"));
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* v = plain(value);
    v->setObjectName(QStringLiteral("detailValue"));
    v->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(l, r, 0);
    grid->addWidget(v, r, 1);
    secondary(l, grid->parentWidget());
}

// Works from its two arguments alone, without a view or a controller. Nine rows are there for any
// monitor; manufacture date, resolution, maximum refresh, EDID UUID, network and USB hub appear
// only when their value is known.
QList<std::pair<QString, QString>> MonitorSettingsView::details(const Monitor& m, const MonitorSettings& s)
{
    QList<std::pair<QString, QString>> rows;
    // Translates the label but not the value, so callers translate values themselves. The HDR and
    // EDID UUID rows bypass it and keep their labels in every language.
    auto add = [&](const char* key, const QString& value) { rows.append({L10n::text(QLatin1String(key)), value}); };
    add("Name", m.name);
    add("Display ID", QString::number(m.displayID));
    add("Settings key", m.key);
    // Falls back to the vendor number in hex when the manufacturer has no name.
    add("Manufacturer", m.manufacturer ? *m.manufacturer : hex4(m.vendorID));
    add("Product ID", hex4(m.productID) + QStringLiteral(" (%1)").arg(m.productID));
    add("Serial number", QString::number(m.serial));
    // The week is shown only as an addition to the year; a week without a year gives no row.
    if (m.year) {
        QString made = QString::number(*m.year);
        if (m.week)
            made += QStringLiteral(", ") + L10n::format(L10n::text(QStringLiteral("week %@")), {QString::number(*m.week)});
        add("Manufactured", made);
    }
    // A mode nobody told (no windowing output, no timing in the EDID) is left out rather
    // than shown as a made-up one.
    if (!m.pixelSize.isEmpty()) {
        QString mode = QStringLiteral("%1 \u00D7 %2").arg(qint64(m.pixelSize.width())).arg(qint64(m.pixelSize.height()));
        // The cast cuts a fraction instead of rounding, so a rate of 59.94 reads 59 Hz. A rate of
        // zero counts as unknown and leaves the size standing alone.
        if (m.refreshRate > 0)
            mode += QStringLiteral(" @ %1 Hz").arg(qint64(m.refreshRate));
        add("Resolution", mode);
    }
    if (m.maxRefresh)
        add("Max refresh", QString::number(*m.maxRefresh) + QStringLiteral(" Hz"));
    rows.append({QStringLiteral("HDR (PQ)"), yesNo(m.supportsHDR)});
    add("Main display", yesNo(m.isMain));
    add("DDC channel", L10n::text(m.ddc ? QStringLiteral("available") : QStringLiteral("none")));
    if (m.edidUUID)
        rows.append({QStringLiteral("EDID UUID"), *m.edidUUID});
    if (s.networkHost)
        add("Network", *s.networkHost);
    if (!s.usbSignature.isEmpty())
        add("USB hub", s.usbSignature.join(QStringLiteral(", ")));
    return rows;
}

// Rebuilds the list from scratch on every sync, since inputs can appear, vanish or be renamed, and
// then selects the preferred one again by its id.
void MonitorSettingsView::fillInputs()
{
    // Clearing and refilling moves the current index several times; the blocker keeps those steps
    // from being reported as changes.
    const QSignalBlocker quiet(m_target);
    m_target->clear();
    const auto& inputs = m_controller->inputs();
    if (inputs.isEmpty()) {
        // The dash carries an empty id. With no preferred input the search below also looks for an
        // empty id, finds this entry and selects it.
        m_target->addItem(QStringLiteral("\u2013"), QString());
    } else {
        for (const InputOption& i : inputs)
            m_target->addItem(i.name, i.id);
    }
    const auto preferred = m_controller->preferredInput();
    // If there are inputs but none is preferred, the search normally gives -1 and the box shows no
    // selection, rather than suggesting that the first input was chosen.
    m_target->setCurrentIndex(m_target->findData(preferred ? preferred->id : QString()));
}

void MonitorSettingsView::fillDetails()
{
    if (!m_details)
        return;
    // Taking an item off the layout deletes neither the item nor its label, so both are released
    // here. The label is fetched first because the item is gone after the delete, and takeAt
    // returns null once the grid is empty, which ends the loop.
    while (QLayoutItem* item = m_details->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    for (const auto& [label, value] : details(m_controller->monitor(), m_controller->settings()))
        row(m_details, label, value);
}

// Copies the controller's state into the widgets and never writes settings. It can run at any time
// and any number of times after construction.
void MonitorSettingsView::sync()
{
    const MonitorSettings& s = m_controller->settings();
    if (m_title)
        m_title->setText(m_controller->displayName());
    // The field being typed in is left alone: it is where the change came from.
    const QString name = s.customName.value_or(QString());
    // Equal text is skipped as well, because setText would move the cursor to the end. A name
    // changed elsewhere while the field has focus is not shown until a later sync finds it without
    // focus.
    if (m_name->text() != name && !m_name->hasFocus()) {
        const QSignalBlocker quiet(m_name);
        m_name->setText(name);
    }
    m_name->setPlaceholderText(m_controller->monitor().name);
    if (m_control) {
        const QSignalBlocker quiet(m_control);
        // Selects by raw value, matching the item data stored when the list was built.
        m_control->setCurrentIndex(m_control->findData(ControlKinds::rawValue(s.control)));
    }
    for (auto [box, on] : {std::pair{m_autoSwitch, s.autoSwitchInput}, std::pair{m_restore, s.restoreOnConnect},
                           std::pair{m_lgMode, s.lgInputMode}, std::pair{m_usbSwitch, s.switchViaUSBDetection}}) {
        // The last two boxes are null outside expert mode.
        if (box) {
            const QSignalBlocker quiet(box);
            box->setChecked(on);
        }
    }
    // The USB option is offered only while a network host is stored; hiding it leaves its setting
    // as it was. The box must already sit in its section here, because showing a widget without a
    // parent opens it as a window.
    if (m_usbSwitch)
        m_usbSwitch->setVisible(s.networkHost.has_value());
    fillInputs();
    // The target has an effect only with automatic switching, so it is greyed out otherwise but
    // still shows the choice.
    m_target->setEnabled(s.autoSwitchInput);
    fillDetails();
}

// ---- MonitorsSettings --------------------------------------------------------------------

MonitorsSettings::MonitorsSettings(SettingsNavigation& nav, DisplayManager& manager, Defaults& defaults,
                                   MonitorsPaneActions actions, QWidget* parent)
    : QWidget(parent)
    , m_nav(nav)
    , m_manager(manager)
    , m_defaults(defaults)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("settingsPane.monitors"));
    m_stack = new QVBoxLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    connect(&m_manager, &DisplayManager::controllersChanged, this, &MonitorsSettings::rebuild);
    connect(&m_nav, &SettingsNavigation::monitorKeyChanged, this, &MonitorsSettings::rebuild);
    // Filters by key, since a rebuild replaces the widgets and would take the focus from a field
    // in use whenever an unrelated setting changed.
    connect(&m_defaults, &Defaults::changed, this, [this](const QString& key) {
        if (key == QLatin1String("expertMode"))
            rebuild();
    });
    rebuild();
}

// A setting that was never stored counts as off.
bool MonitorsSettings::expert() const { return m_defaults.boolean(QStringLiteral("expertMode")).value_or(false); }

// Replaces the whole content rather than patching it, because the picker, the chosen view and its
// expert sections all depend on what may have changed. Edits survive, as they are already in the
// controller's settings.
void MonitorsSettings::rebuild()
{
    // Null on the first call. Later, deletion has to wait for the event loop because a click on a
    // segment can lead here while that segment, part of this content, is still handling it.
    // Removing and hiding it first keeps old and new content from showing together.
    if (m_content) {
        m_stack->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
    }
    // Cleared at once so that monitorView does not hand out the old view while it waits for
    // deletion; it stays null when no monitor is connected.
    m_view = nullptr;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    const QList<MonitorControllerPtr> controllers = m_manager.controllers();
    if (controllers.isEmpty()) {
        auto* none = plain(L10n::text(QStringLiteral("No external monitor connected.")));
        none->setObjectName(QStringLiteral("noMonitors"));
        column->addWidget(new SettingsSection(L10n::text(QStringLiteral("Monitors")), QLatin1String(kovSymbol("display")),
                                              nullptr, none));
        secondary(none, content);
    } else {
        // A key that names no connected monitor (unplugged, stale) shows the first one and
        // stays, so its monitor is shown again when it returns.
        MonitorControllerPtr selected = controllers.first();
        for (const auto& c : controllers) {
            // The key may be unset, so it is tested before it is read; then the first monitor
            // stays selected.
            if (m_nav.monitorKey() && c->key() == *m_nav.monitorKey()) {
                selected = c;
                break;
            }
        }
        if (controllers.size() >= 2) {
            auto* row = new QHBoxLayout;
            row->addWidget(plain(L10n::text(QStringLiteral("Monitor"))));
            // A button group is exclusive by default, so checking one segment unchecks the others.
            // It belongs to the content and goes with it.
            auto* group = new QButtonGroup(content);
            auto* segments = new QHBoxLayout;
            segments->setSpacing(0);
            for (int i = 0; i < controllers.size(); ++i) {
                const MonitorControllerPtr& c = controllers[i];
                auto* segment = new QPushButton;
                // Follows the name while it is typed in the monitor's section below.
                const int segmentTextWidth = std::max(segmentTextMinWidth, segmentsTextWidth / int(controllers.size()));
                auto label = [segment, number = i + 1, c = c.get(), segmentTextWidth] {
                    // A long name is cut so every segment fits; the whole name is its tip. A
                    // name is plain text: an ampersand in it is no shortcut mark.
                    const QString full = QString::number(number) + QStringLiteral(" \u00B7 ") + c->displayName();
                    QString text = segment->fontMetrics().elidedText(full, Qt::ElideRight, segmentTextWidth);
                    // Doubling comes after the cut: "A & B" is measured as it will appear, then
                    // set as "A && B", which the button draws as "A & B". The other way round, the
                    // cut could split a pair and leave a single mark.
                    segment->setText(text.replace(QLatin1Char('&'), QStringLiteral("&&")));
                    // The paragraph tag makes the tip rich text, which lets a long name wrap;
                    // escaping keeps characters such as < in the name literal.
                    segment->setToolTip(QStringLiteral("<p>%1</p>").arg(full.toHtmlEscaped()));
                };
                label();
                // The segment is the context object, so the connection ends when a rebuild deletes
                // it, although the controller may live on.
                connect(c.get(), &MonitorController::settingsChanged, segment, label);
                segment->setObjectName(QStringLiteral("monitorSegment"));
                segment->setCheckable(true);
                segment->setChecked(c == selected);
                // All segments share one object name; this property tells which monitor each
                // stands for.
                segment->setProperty("monitorKey", c->key());
                glassButton(segment, c == selected);
                group->addButton(segment);
                segments->addWidget(segment);
                // Only the key is written here; the new view comes from rebuild, which listens for
                // the key's change. The key is captured by value, so the handler does not rely on
                // the loop's variables.
                connect(segment, &QPushButton::clicked, this, [this, key = c->key()] { m_nav.setMonitorKey(key); });
            }
            row->addLayout(segments);
            row->addStretch(1);
            auto* identify = new QPushButton(Symbols::icon(QLatin1String(kovSymbol("number.circle")), Glass::accent()),
                                             L10n::text(QStringLiteral("Identify")));
            identify->setObjectName(QStringLiteral("identify"));
            identify->setToolTip(L10n::text(QStringLiteral("Shows a big number on each monitor so you know which is which")));
            glassButton(identify, false);
            connect(identify, &QPushButton::clicked, this, [this] {
                // The overlay is asked to stay for 4 seconds.
                if (m_actions.identify)
                    m_actions.identify(4);
            });
            row->addWidget(identify);
            column->addLayout(row);
        }
        // Expert mode is read afresh for each view, because a view cannot switch modes after it is
        // built.
        auto* view = new MonitorSettingsView(selected, m_manager, expert(), m_actions);
        column->addWidget(view);
        m_view = view;
    }
    m_stack->addWidget(content);
    // Comes after the layout has given the content its parent; shown before that, it would open as
    // a separate window.
    content->show();
    m_content = content;
}

} // namespace kov
