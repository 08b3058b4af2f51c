#pragma once

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace kov {

class AudioRouter;
class Defaults;

// The content of the settings pane "amplo": the day/night schedule of the presets (its editor
// belongs to the presets and is handed in), and the system-volume section, from which the
// virtual audio device is installed and removed and the system-volume path is switched on and
// off. Keeps no state of its own: it renders again whenever the router publishes a change.
class AmploSettings : public QWidget {
    Q_OBJECT
public:
    AmploSettings(AudioRouter& audio, Defaults& defaults, QWidget* scheduleEditor, QWidget* parent = nullptr);

    // The setting of the "Enable" switch.
    static const QString systemVolumeKey;

    // The system-volume section's content as it stands (rebuilt on every change).
    QWidget* systemVolumeContent() const { return m_content; }

private:
    void render();
    void setEnabled(bool on);

    AudioRouter& m_audio;
    Defaults& m_defaults;
    QVBoxLayout* m_contentLayout = nullptr;
    QPointer<QWidget> m_content;
};

} // namespace kov
