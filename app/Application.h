#pragma once

#include <QObject>
#include <QStringList>

#include <memory>

namespace kov {

class AudioRouter;
class BrightnessTakeover;
class Onboarding;
class DisplayManager;
class KovantriApp;
class MediaKeyController;
class MenuActions;
class Presets;
class WindowManager;
struct ControllerEnvironment;
struct Features;
struct Platform;

// The one place that assembles the program. It picks the platform, hands the arguments to
// the command line, builds the display manager with the controllers' services and the
// features' start-up work, connects the parts that listen to each other, installs the
// scene, and owns what lives for the whole process. main() makes one after the QApplication.
class Application : public QObject {
    Q_OBJECT
public:
    // "--assign" ends the process in here; other command-line work is queued behind start-up.
    explicit Application(const QStringList& arguments, QObject* parent = nullptr);
    ~Application() override;

    // The instance main() made; null when there is none.
    static Application* current();

    Platform& platform() const { return m_platform; }
    // Made on first use: by the scene, or by queued command-line work that comes first.
    DisplayManager& displayManager();
    // Made with the display manager.
    Presets& presets();
    // Made on first use, with the display manager.
    AudioRouter& audioRouter();
    // Made on first use, with the display manager.
    WindowManager& windowManager();
    MenuActions& menuActions() const { return *m_actions; }
    MediaKeyController& mediaKeys() const { return *m_mediaKeys; }
    BrightnessTakeover& brightnessTakeover() const { return *m_takeover; }
    Onboarding& onboarding() const { return *m_onboarding; }
    KovantriApp& scene() const { return *m_scene; }

private:
    void buildDisplayManager();

    const QStringList m_arguments;
    Platform& m_platform;
    std::shared_ptr<ControllerEnvironment> m_environment;
    std::shared_ptr<MenuActions> m_actions;
    std::unique_ptr<MediaKeyController> m_mediaKeys;
    std::unique_ptr<BrightnessTakeover> m_takeover;
    std::unique_ptr<Onboarding> m_onboarding;
    std::unique_ptr<Features> m_features;
    bool m_buildingManager = false;
    // Declared in the order they may refer to each other, so they go in reverse.
    std::unique_ptr<DisplayManager> m_manager;
    std::unique_ptr<Presets> m_presets;
    std::unique_ptr<AudioRouter> m_audioRouter;
    std::unique_ptr<WindowManager> m_windowManager;
    std::unique_ptr<KovantriApp> m_scene;
};

} // namespace kov
