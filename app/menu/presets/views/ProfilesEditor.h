#pragma once

#include "app/menu/presets/Preset.h"

#include <QList>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

class QPushButton;
class QSlider;
class QVBoxLayout;

namespace kov {

class DisplayManager;
class Presets;

// One preset in the profiles editor: its name, apply, update with the current values, delete
// after a confirmation, and for each connected monitor it has values for, the stored
// brightness and volume and the input to switch to.
class ProfileCard : public QWidget {
    Q_OBJECT
public:
    ProfileCard(const Preset& preset, Presets& presets, DisplayManager& manager, QWidget* parent = nullptr);

    const Preset& preset() const { return m_preset; }
    // The store's newer version of the same preset; a name being typed is left alone.
    void setPreset(const Preset& preset);
    // Rebuilds the monitor blocks when the monitors or their inputs changed.
    void refreshMonitors();

    QLineEdit* nameField() const { return m_name; }
    QPushButton* applyButton() const { return m_apply; }
    QPushButton* updateButton() const { return m_update; }
    QPushButton* deleteButton() const { return m_delete; }
    // The open delete confirmation, if any.
    QMessageBox* confirmation() const { return m_confirm; }

    // The monitor blocks, by monitor key.
    QStringList shownMonitors() const;
    QSlider* slider(const QString& monitorKey, const QString& control) const;
    QLabel* valueLabel(const QString& monitorKey, const QString& control) const;
    QComboBox* inputPicker(const QString& monitorKey) const;

    static constexpr int sliderMaxWidth = 280;
    static constexpr int pickerMaxWidth = 320;

private:
    struct ValueRow {
        QSlider* slider = nullptr;
        QLabel* number = nullptr;
    };
    struct Block {
        QString key;
        ValueRow brightness;
        ValueRow volume;
        QComboBox* input = nullptr;
    };

    QWidget* valueRow(const QString& tooltip, const char* symbol, ValueRow& row,
                      std::function<void(qint64)> set);
    void showValues();
    void askToDelete();
    QString monitorsSignature() const;

    Preset m_preset;
    Presets& m_presets;
    DisplayManager& m_manager;
    QLineEdit* m_name;
    QPushButton* m_apply;
    QPushButton* m_update;
    QPushButton* m_delete;
    QWidget* m_blocksHost;
    QVBoxLayout* m_blocksLayout;
    QList<Block> m_blocks;
    QString m_signature;
    QList<QMetaObject::Connection> m_controllerWatch;
    QPointer<QMessageBox> m_confirm;
};

// The content of the profiles pane: saves the monitors' current values as a new preset,
// shows one card per preset, and holds the brightness-sync switch.
class ProfilesEditor : public QWidget {
    Q_OBJECT
public:
    ProfilesEditor(Presets& presets, DisplayManager& manager, QWidget* parent = nullptr);

    QLineEdit* newNameField() const { return m_newName; }
    QPushButton* saveButton() const { return m_save; }
    QCheckBox* syncSwitch() const { return m_sync; }
    QList<ProfileCard*> cards() const { return m_cards; }

private:
    void save();
    void syncCards();

    Presets& m_presets;
    DisplayManager& m_manager;
    QLineEdit* m_newName;
    QPushButton* m_save;
    QCheckBox* m_sync;
    QVBoxLayout* m_cardsLayout;
    QList<ProfileCard*> m_cards;
};

} // namespace kov
