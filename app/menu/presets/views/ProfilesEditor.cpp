/*
 * Lets the user save, rename, edit, apply and delete presets, with one card per preset and one
 * block per connected monitor that the preset has an entry for. Edits flow one way: a control
 * writes to `Presets`, its `presetsChanged` signal runs `ProfilesEditor::syncCards`, and that
 * hands the new preset to the existing card through `setPreset`. The card then refreshes its
 * values, or rebuilds its blocks when the monitors differ. Controls filled from the store have
 * their signals blocked or use signals for user input, so showing a value never writes it back.
 */
#include "app/menu/presets/views/ProfilesEditor.h"

#include "app/core/Localization.h"
#include "app/menu/presets/Presets.h"
#include "app/menu/presets/views/ViewParts.h"
#include "app/monitors/DisplayManager.h"
#include "app/monitors/MonitorController.h"
#include "app/ui/Glass.h"
#include "app/ui/Symbols.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

namespace kov {

using namespace PresetViewParts;

namespace {

// The control names that `slider` and `valueLabel` accept; another name gets null.
constexpr const char* brightnessControl = "brightness";
constexpr const char* volumeControl = "volume";

// A dash tells a value the preset does not hold apart from a stored 0.
QString numberText(const std::optional<qint64>& value)
{
    return value ? QString::number(*value) : QStringLiteral("\u2013");
}

// Shows a stored value without reporting it as an edit. No value puts the slider at 0 with a dash
// beside it; 130 puts it at 100 with the label reading 130.
void setSlider(QSlider* slider, QLabel* number, const std::optional<qint64>& value)
{
    // Without this, `valueChanged` would store what the slider shows: a missing value would become
    // 0 and 130 would become 100.
    const QSignalBlocker quiet(slider);
    // Values above the slider's end show their number while the slider stands at the end.
    slider->setValue(int(std::clamp<qint64>(value.value_or(0), 0, 100)));
    number->setText(numberText(value));
}

// The button has no text, so the tooltip doubles as its name for screen readers.
QPushButton* symbolButton(const char* symbol, const QString& tooltip, const QColor& color)
{
    auto* b = new QPushButton;
    b->setIcon(Symbols::icon(QLatin1String(symbol), color));
    b->setToolTip(tooltip);
    b->setAccessibleName(tooltip);
    glassButton(b, false);
    return b;
}

} // namespace

ProfileCard::ProfileCard(const Preset& preset, Presets& presets, DisplayManager& manager, QWidget* parent)
    : QWidget(parent)
    , m_preset(preset)
    , m_presets(presets)
    , m_manager(manager)
{
    setObjectName(QStringLiteral("profileCard"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    m_name = new QLineEdit(preset.name);
    m_name->setObjectName(QStringLiteral("profileName"));
    m_name->setPlaceholderText(L10n::text(QStringLiteral("Name")));
    m_name->setFrame(false);
    m_name->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    QFont headline = m_name->font();
    headline.setBold(true);
    headline.setPointSizeF(headline.pointSizeF() * 1.08);
    m_name->setFont(headline);
    // Shows a long name from its beginning rather than its end.
    m_name->setCursorPosition(0);
    // Every keystroke renames, exactly as typed (the empty name included).
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& text) { m_presets.rename(m_preset, text); });
    header->addWidget(m_name, 1);

    m_apply = new QPushButton(L10n::text(QStringLiteral("Apply")));
    m_apply->setObjectName(QStringLiteral("profileApply"));
    glassButton(m_apply, true);
    // Reads `m_preset` at click time, so it applies the copy last given to `setPreset`.
    connect(m_apply, &QPushButton::clicked, this, [this] { m_presets.apply(m_preset); });
    header->addWidget(m_apply);

    const QColor ink = palette().color(QPalette::ButtonText);
    m_update = symbolButton(kovSymbol("arrow.triangle.2.circlepath"), L10n::text(QStringLiteral("Update with current values")), ink);
    m_update->setObjectName(QStringLiteral("profileUpdate"));
    connect(m_update, &QPushButton::clicked, this, [this] { m_presets.updateWithCurrent(m_preset); });
    header->addWidget(m_update);

    m_delete = symbolButton(kovSymbol("trash"), L10n::text(QStringLiteral("Delete")), ink);
    m_delete->setObjectName(QStringLiteral("profileDelete"));
    connect(m_delete, &QPushButton::clicked, this, &ProfileCard::askToDelete);
    header->addWidget(m_delete);
    column->addLayout(header);

    m_blocksHost = new QWidget;
    m_blocksLayout = new QVBoxLayout(m_blocksHost);
    m_blocksLayout->setContentsMargins(0, 0, 0, 0);
    m_blocksLayout->setSpacing(10);
    column->addWidget(m_blocksHost);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(glassCard(body, 18, 14));

    // Monitors that come or go change which blocks the card needs. The first fill below needs the
    // blocks' layout, so it comes last.
    connect(&m_manager, &DisplayManager::controllersChanged, this, &ProfileCard::refreshMonitors);
    refreshMonitors();
}

// Takes over the store's newer version of the same preset. The name field listens to `textEdited`,
// which `setText` does not emit, so a name set here is not sent back as a rename.
void ProfileCard::setPreset(const Preset& preset)
{
    // Comes first because `refreshMonitors` reads the monitors and values from this copy.
    m_preset = preset;
    // The field already holds what the user typed; setting it again would move the cursor.
    if (m_name->text() != preset.name)
        m_name->setText(preset.name);
    refreshMonitors();
}

// Describes the blocks' structure as text, one line per connected monitor in the preset, such as
// "k1|Left|a=HDMI,b=DP". Brightness, volume and the chosen input are left out on purpose, since a
// change to those needs no new widgets. It is empty when no connected monitor is in the preset.
QString ProfileCard::monitorsSignature() const
{
    QStringList parts;
    for (const auto& c : m_manager.controllers()) {
        if (!m_preset.monitors.contains(c->key()))
            continue;
        QStringList inputs;
        for (const InputOption& o : c->inputs())
            inputs << o.id + QLatin1Char('=') + o.name;
        parts << c->key() + QLatin1Char('|') + c->displayName() + QLatin1Char('|') + inputs.join(QLatin1Char(','));
    }
    return parts.join(QLatin1Char('\n'));
}

// Refreshes the values in place when the structure is unchanged, and otherwise rebuilds the
// blocks.
void ProfileCard::refreshMonitors()
{
    const QString signature = monitorsSignature();
    // Dragging a slider comes back here through the store with an equal signature. Rebuilding then
    // would destroy the slider under the mouse. An equal signature with text but no blocks still
    // goes on to build them.
    if (signature == m_signature && (!m_blocks.isEmpty() || signature.isEmpty())) {
        showValues();
        return;
    }
    m_signature = signature;
    // The loop below connects to the controllers again; without dropping the old links, each
    // rebuild would add another round of refreshes per signal.
    for (const auto& c : std::as_const(m_controllerWatch))
        disconnect(c);
    m_controllerWatch.clear();
    // Cleared before the widgets go, so no block is left pointing at a deleted slider or label.
    m_blocks.clear();
    // `takeAt` hands over the layout item, which is deleted here. The widget is separate from its
    // item and is deleted later, as one of its own signals may have led here.
    while (QLayoutItem* item = m_blocksLayout->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }

    for (const auto& controller : m_manager.controllers()) {
        // A renamed monitor or a new input list changes what the block shows.
        m_controllerWatch << connect(controller.get(), &MonitorController::inputsChanged, this,
                                     &ProfileCard::refreshMonitors, Qt::QueuedConnection);
        // Queued, so the rebuild runs from the event loop after the controller has finished its
        // own change, and not in the middle of it.
        m_controllerWatch << connect(controller.get(), &MonitorController::monitorChanged, this,
                                     &ProfileCard::refreshMonitors, Qt::QueuedConnection);
        const QString key = controller->key();
        // The links above are made before this check, so a monitor outside the preset is watched
        // but gets no block.
        if (!m_preset.monitors.contains(key))
            continue;
        Block block;
        block.key = key;
        auto* w = new QWidget;
        w->setObjectName(QStringLiteral("profileMonitor"));
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(4);
        auto* name = plainLabel(elided(this, controller->displayName(), 420));
        QFont sub = name->font();
        sub.setPointSizeF(sub.pointSizeF() * 0.92);
        name->setFont(sub);
        QPalette dim = name->palette();
        dim.setColor(QPalette::WindowText, secondary(this));
        name->setPalette(dim);
        v->addWidget(name);

        // The handlers capture the id and the monitor key by value. They outlive this loop, and
        // `m_preset` may be replaced while they are connected.
        const QUuid id = m_preset.id;
        // `valueRow` creates the slider and label and stores their pointers in `block.brightness`.
        // The setter changes that one field of the entry and leaves the others alone.
        v->addWidget(valueRow(L10n::text(QStringLiteral("Brightness")), kovSymbol("sun.max"), block.brightness,
                              [this, id, key](qint64 value) {
                                  m_presets.updateEntry(id, key, [value](Preset::Entry& e) { e.brightness = value; });
                              }));
        v->addWidget(valueRow(L10n::text(QStringLiteral("Volume")), kovSymbol("speaker.wave.2"), block.volume,
                              [this, id, key](qint64 value) {
                                  m_presets.updateEntry(id, key, [value](Preset::Entry& e) { e.volume = value; });
                              }));
        // A monitor that lists no inputs gets no picker, which is why `showValues` tests the
        // pointer.
        if (!controller->inputs().isEmpty()) {
            auto* row = new QHBoxLayout;
            row->addWidget(new QLabel(L10n::text(QStringLiteral("Input"))));
            block.input = new QComboBox;
            block.input->setObjectName(QStringLiteral("profileInput"));
            block.input->setMaximumWidth(pickerMaxWidth);
            wheelOnlyWhenPicked(block.input);
            block.input->setSizeAdjustPolicy(QComboBox::AdjustToContents);
            // The first item carries an empty text as its data and stands for an entry without an
            // input; the handler below turns it back into none.
            block.input->addItem(L10n::text(QStringLiteral("don't change")), QString());
            for (const InputOption& option : controller->inputs())
                block.input->addItem(elided(block.input, option.name, pickerMaxWidth - 40), option.id);
            // `activated` reports picks by the user, not changes made by `setCurrentIndex`. The
            // picker's pointer is copied because `block` ends with this round of the loop.
            connect(block.input, &QComboBox::activated, this, [this, id, key, combo = block.input](int index) {
                const QString chosen = combo->itemData(index).toString();
                m_presets.updateEntry(id, key, [chosen](Preset::Entry& e) {
                    e.input = chosen.isEmpty() ? std::nullopt : std::optional<QString>(chosen);
                });
            });
            row->addWidget(block.input);
            row->addStretch(1);
            v->addLayout(row);
        }
        m_blocksLayout->addWidget(w);
        // The block is copied into the list, so its pointers must all be set by now.
        m_blocks.append(block);
    }
    // Hiding the empty host keeps it from taking up space in the card.
    m_blocksHost->setVisible(!m_blocks.isEmpty());
    // New sliders stand at 0 and have to be filled from the preset.
    showValues();
}

// Builds one slider line and returns its widget, leaving the slider and the number label in `row`
// for later updates. `set` runs on every value change that is not blocked, including the steps of
// a drag. The label is not touched by the drag itself; it follows when the stored value comes back
// through `showValues`.
QWidget* ProfileCard::valueRow(const QString& tooltip, const char* symbol, ValueRow& row, std::function<void(qint64)> set)
{
    auto* w = new QWidget;
    w->setToolTip(tooltip);
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    auto* icon = symbolLabel(symbol, 14, secondary(this));
    icon->setFixedWidth(18);
    icon->setAlignment(Qt::AlignCenter);
    h->addWidget(icon);
    row.slider = new QSlider(Qt::Horizontal);
    // Set before the handler is connected, so the setup cannot reach `set`.
    row.slider->setRange(0, 100);
    row.slider->setSingleStep(1);
    row.slider->setPageStep(10);
    row.slider->setMaximumWidth(sliderMaxWidth);
    row.slider->setAccessibleName(tooltip);
    wheelOnlyWhenPicked(row.slider);
    connect(row.slider, &QSlider::valueChanged, this, [set = std::move(set)](int value) { set(value); });
    h->addWidget(row.slider, 1);
    row.number = new QLabel;
    QFont mono = row.number->font();
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily(QStringLiteral("monospace"));
    row.number->setFont(mono);
    // A fixed width keeps the sliders from shifting as the number gains or loses a digit.
    row.number->setFixedWidth(32);
    row.number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    h->addWidget(row.number);
    h->addStretch(0);
    return w;
}

// Writes the preset's values into the existing widgets. A key without an entry would read as an
// empty one: dashes, and sliders at 0.
void ProfileCard::showValues()
{
    for (const Block& b : std::as_const(m_blocks)) {
        const Preset::Entry entry = m_preset.monitors.value(b.key);
        setSlider(b.brightness.slider, b.brightness.number, entry.brightness);
        setSlider(b.volume.slider, b.volume.number, entry.volume);
        if (b.input) {
            const QSignalBlocker quiet(b.input);
            // No stored input matches the first item, whose data is empty. A stored input that the
            // monitor does not list gives index -1, which leaves the picker blank and the stored
            // value as it is.
            b.input->setCurrentIndex(b.input->findData(entry.input.value_or(QString())));
        }
    }
}

// Asks before removing the preset. A second request while the dialog is up brings it forward
// instead of opening another.
void ProfileCard::askToDelete()
{
    if (m_confirm) {
        m_confirm->raise();
        return;
    }
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    // Keeps a name that contains markup from being rendered as rich text.
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(L10n::text(QStringLiteral("Delete")));
    box->setText(L10n::format(L10n::text(QStringLiteral("Delete profile %@?")), {elided(this, m_preset.name, 360)}));
    QPushButton* confirm = box->addButton(L10n::text(QStringLiteral("Delete")), QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("confirmDelete"));
    box->addButton(QMessageBox::Cancel);
    // Pressing Enter at once therefore cancels and deletes nothing.
    box->setDefaultButton(QMessageBox::Cancel);
    // Cancel also arrives here, so the button is compared before the preset is removed.
    connect(box, &QMessageBox::buttonClicked, this, [this, confirm](QAbstractButton* clicked) {
        if (clicked == confirm)
            m_presets.remove(m_preset);
    });
    m_confirm = box;
    // Returns at once; the answer comes through the handler above while the event loop keeps
    // running.
    box->open();
}

// The keys in block order, which is the order of the manager's controllers.
QStringList ProfileCard::shownMonitors() const
{
    QStringList keys;
    for (const Block& b : m_blocks)
        keys << b.key;
    return keys;
}

// Null when the monitor has no block or the control is unknown. The pointer is good until the
// blocks are next rebuilt, so look it up again rather than keep it.
QSlider* ProfileCard::slider(const QString& monitorKey, const QString& control) const
{
    for (const Block& b : m_blocks) {
        if (b.key == monitorKey)
            return control == QLatin1String(brightnessControl) ? b.brightness.slider
                   : control == QLatin1String(volumeControl)   ? b.volume.slider
                                                               : nullptr;
    }
    return nullptr;
}

QLabel* ProfileCard::valueLabel(const QString& monitorKey, const QString& control) const
{
    for (const Block& b : m_blocks) {
        if (b.key == monitorKey)
            return control == QLatin1String(brightnessControl) ? b.brightness.number
                   : control == QLatin1String(volumeControl)   ? b.volume.number
                                                               : nullptr;
    }
    return nullptr;
}

// Null both for a monitor without a block and for one whose block has no picker.
QComboBox* ProfileCard::inputPicker(const QString& monitorKey) const
{
    for (const Block& b : m_blocks) {
        if (b.key == monitorKey)
            return b.input;
    }
    return nullptr;
}

// ---- the editor ---------------------------------------------------------------------------

ProfilesEditor::ProfilesEditor(Presets& presets, DisplayManager& manager, QWidget* parent)
    : QWidget(parent)
    , m_presets(presets)
    , m_manager(manager)
{
    setObjectName(QStringLiteral("profilesEditor"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    auto* intro = new QWidget;
    auto* introLayout = new QVBoxLayout(intro);
    introLayout->setContentsMargins(0, 0, 0, 0);
    introLayout->setSpacing(10);
    auto* text = new QLabel(L10n::text(QStringLiteral(
        "A profile remembers the brightness, volume, contrast and input of every monitor. Apply it from the menu with one click.")));
    text->setWordWrap(true);
    QPalette dim = text->palette();
    dim.setColor(QPalette::WindowText, secondary(this));
    text->setPalette(dim);
    introLayout->addWidget(text);
    auto* saveRow = new QHBoxLayout;
    m_newName = new QLineEdit;
    m_newName->setObjectName(QStringLiteral("newProfileName"));
    m_newName->setPlaceholderText(L10n::text(QStringLiteral("Name, e.g. Work or Movie")));
    m_newName->setClearButtonEnabled(true);
    // Return in the field and the button run the same `save`.
    connect(m_newName, &QLineEdit::returnPressed, this, &ProfilesEditor::save);
    saveRow->addWidget(m_newName, 1);
    m_save = new QPushButton(L10n::text(QStringLiteral("Save current settings as a profile")));
    m_save->setObjectName(QStringLiteral("saveProfile"));
    m_save->setIcon(Symbols::icon(QLatin1String(kovSymbol("plus")), Qt::white));
    glassButton(m_save, true);
    m_save->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_save, &QPushButton::clicked, this, &ProfilesEditor::save);
    saveRow->addWidget(m_save);
    introLayout->addLayout(saveRow);
    column->addWidget(new SettingsSection(L10n::text(QStringLiteral("Profiles")), QStringLiteral("square.stack.3d.up"),
                                          nullptr, intro));

    m_cardsLayout = new QVBoxLayout;
    m_cardsLayout->setContentsMargins(0, 0, 0, 0);
    m_cardsLayout->setSpacing(14);
    column->addLayout(m_cardsLayout);

    m_sync = new QCheckBox(L10n::text(QStringLiteral("When one monitor's brightness changes, the others follow")));
    m_sync->setObjectName(QStringLiteral("syncBrightness"));
    m_sync->setChecked(m_presets.syncBrightness());
    connect(m_sync, &QCheckBox::toggled, this, [this](bool on) { m_presets.setSyncBrightness(on); });
    connect(&m_presets, &Presets::syncBrightnessChanged, this, [this] {
        // Without this, showing the store's setting would emit `toggled` and write it straight
        // back.
        const QSignalBlocker quiet(m_sync);
        m_sync->setChecked(m_presets.syncBrightness());
    });
    column->addWidget(new SettingsSection(L10n::text(QStringLiteral("Sync brightness across monitors")),
                                          QStringLiteral("link"), nullptr, m_sync));

    // Later changes come through the signal; the call below builds the cards for presets that
    // exist already.
    connect(&m_presets, &Presets::presetsChanged, this, &ProfilesEditor::syncCards);
    syncCards();
}

// The text is passed as typed, an empty one included, and the field is cleared afterwards for the
// next name.
void ProfilesEditor::save()
{
    m_presets.saveCurrent(m_newName->text());
    m_newName->clear();
}

// Matches the cards to the store's list. With cards A, B, C and a new list C, A, D, the cards C
// and A are reused, D is created, and B is left over and removed.
void ProfilesEditor::syncCards()
{
    // Cards are kept by preset id, so a name being typed keeps its field and cursor.
    QList<ProfileCard*> old = m_cards;
    QList<ProfileCard*> next;
    for (const Preset& preset : m_presets.presets()) {
        ProfileCard* card = nullptr;
        for (int i = 0; i < old.size(); ++i) {
            if (old[i]->preset().id == preset.id) {
                // Taking the card out of `old` means that what remains after the loop is exactly
                // the cards whose presets are gone.
                card = old.takeAt(i);
                break;
            }
        }
        if (card)
            card->setPreset(preset);
        else
            card = new ProfileCard(preset, m_presets, m_manager);
        next.append(card);
    }
    for (ProfileCard* gone : std::as_const(old)) {
        m_cardsLayout->removeWidget(gone);
        gone->hide();
        // The card may be the sender of the change (its delete dialog).
        gone->deleteLater();
    }
    // Puts the cards in list order: after round `i`, places 0 to `i` hold the right cards.
    // Removing first avoids a second layout entry for a reused card and does nothing for a new
    // one. A new card has no parent until it is inserted here, which makes the editor its owner.
    for (int i = 0; i < next.size(); ++i) {
        m_cardsLayout->removeWidget(next[i]);
        m_cardsLayout->insertWidget(i, next[i]);
    }
    m_cards = next;
}

} // namespace kov
