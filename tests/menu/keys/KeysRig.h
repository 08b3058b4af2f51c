#pragma once

#include "app/core/Async.h"
#include "app/menu/keys/MediaKeyController.h"
#include "app/monitors/model/SettingsStore.h"
#include "monitors/BackendFakes.h"
#include "platform/Defaults.h"
#include "platform/Platform.h"
#include "platform/sim/SimLevels.h"
#include "platform/sim/SimPlatform.h"

#include <QJsonObject>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kov::test {

// A monitor of the rig: its display, its name and what its DDC answers.
struct MonitorSpec {
    quint32 display = 0;
    const char* name = "";
    bool answers = true; // false: no method and no values until someone refreshes
    ControlValues values;
    const char* customName = nullptr;
};

inline MonitorSpec dell()
{
    return {1, "DELL U2720Q", true, {{Control::Brightness, {30, 100}}, {Control::Volume, {20, 100}}}};
}
inline MonitorSpec lg()
{
    return {2, "LG ULTRAFINE", true, {{Control::Brightness, {30, 100}}, {Control::Volume, {20, 100}}}};
}

// Makes DDC backends that answer with the values the simulated monitor was given.
class SpecFactory final : public BackendFactory {
public:
    MonitorBackendPtr makeDDC(const Monitor& m, bool) override
    {
        auto b = std::make_shared<FakeBackend>(ControlKind::Ddc);
        b->values = values[m.displayID];
        return b;
    }
    MonitorBackendPtr makeNetwork(const MonitorSettings&) override { return nullptr; }
    QCoro::Task<bool> probe(const Monitor& m) override { co_return answers[m.displayID]; }
    QCoro::Task<bool> isNetworkPaired(const MonitorSettings&) override { co_return false; }

    std::map<quint32, ControlValues> values;
    std::map<quint32, bool> answers;
};

// The media keys on a simulated desktop: displays on the test screens ("DP-1" is display 1,
// "HDMI-1" display 2) and a built-in panel (display 3, on no screen). Everything the keys
// change is written down as "monitor 1 brightness 36/100" or "desktop 3 brightness 36/64".
struct KeysRig {
    VirtualClock clock;
    MemoryDefaults defaults;
    SimPermissions permissions;
    SimDisplays displays;
    SimSoundOutput sound;
    SimPanelBrightness panel{QJsonObject{{"brightness", 32}, {"max", 64}}};
    SettingsStore store{defaults};
    std::shared_ptr<SpecFactory> factory = std::make_shared<SpecFactory>();
    std::shared_ptr<ControllerEnvironment> env = std::make_shared<ControllerEnvironment>();
    Platform platform;
    QList<MonitorControllerPtr> monitors;
    QPoint pointer{100, 100};
    std::vector<std::string> shown;
    std::unique_ptr<MediaKeyController> keys;

    explicit KeysRig(Keys& globalKeys, const std::vector<MonitorSpec>& specs = {dell(), lg()},
                     const QString& firstConnector = QStringLiteral("DP-1"))
    {
        env->now = [this] { return clock.now(); };
        QList<DisplayInfo> list;
        auto add = [&](quint32 id, const QString& connector, bool builtin) {
            DisplayInfo d;
            d.id = id;
            d.screenName = connector;
            d.builtin = builtin;
            list.append(d);
        };
        add(1, firstConnector, false);
        add(2, QStringLiteral("HDMI-1"), false);
        add(3, QStringLiteral("eDP-1"), true);
        displays.setDisplays(list);

        platform.name = QStringLiteral("sim");
        platform.clock = &clock;
        platform.defaults = &defaults;
        platform.displays = &displays;
        platform.permissions = &permissions;
        platform.keys = &globalKeys;
        platform.soundOutput = &sound;
        platform.panelBrightness = &panel;

        for (const MonitorSpec& s : specs) {
            factory->values[s.display] = s.values;
            factory->answers[s.display] = s.answers;
            if (s.customName)
                store.update(QStringLiteral("K%1").arg(s.display), false,
                             [&](MonitorSettings& m) { m.customName = QString::fromUtf8(s.customName); });
            Monitor m;
            m.displayID = s.display;
            m.key = QStringLiteral("K%1").arg(s.display);
            m.name = QString::fromUtf8(s.name);
            m.ddc = token();
            auto c = std::make_shared<MonitorController>(m, store, factory, env);
            QObject::connect(c.get(), &MonitorController::levelShowRequested,
                             [this, id = s.display](Control control, qint64 value, qint64 max) {
                                 record("monitor", id, control, value, max);
                             });
            if (s.answers)
                spawn(c->refresh());
            monitors.append(c);
        }
        clock.runPending();

        keys = std::make_unique<MediaKeyController>(platform, [this] { return monitors; }, [this] { return pointer; });
        QObject::connect(keys.get(), &MediaKeyController::levelShowRequested,
                         [this](Control control, qint64 value, qint64 max, quint32 display) {
                             record("desktop", display, control, value, max);
                         });
    }

    void record(const char* who, quint32 display, Control control, qint64 value, qint64 max)
    {
        shown.push_back(std::string(who) + " " + std::to_string(display) + " "
                        + Controls::rawValue(control).toStdString() + " " + std::to_string(value) + "/"
                        + std::to_string(max));
    }

    void setOutput(const char* name, SoundTransport transport, double volume = 0.5, bool muted = false)
    {
        if (!name) {
            sound.setCurrent(std::nullopt);
            return;
        }
        SoundOutputState s;
        s.name = QString::fromUtf8(name);
        s.transport = transport;
        s.volume = volume;
        s.muted = muted;
        sound.setCurrent(s);
    }

    // What happened since the last call, one entry per level shown.
    std::string take()
    {
        std::string out;
        for (const auto& s : shown)
            out += (out.empty() ? "" : "; ") + s;
        shown.clear();
        return out;
    }
};

} // namespace kov::test
