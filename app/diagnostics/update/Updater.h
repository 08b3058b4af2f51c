#pragma once

#include "platform/Clock.h"

#include <QObject>
#include <QString>

#include <optional>

namespace kov {

// The self-updater's published state: where it stands and the last release it found.
class Updater : public QObject {
    Q_OBJECT
public:
    enum class Phase { Idle, Checking, UpToDate, Available, Downloading, Installing, Failed };
    struct State {
        Phase phase = Phase::Idle;
        double progress = 0;  // with Downloading
        QString message;      // with Failed
        bool operator==(const State&) const = default;
    };
    struct Release {
        QString version;
        bool operator==(const Release&) const = default;
    };

    explicit Updater(Clock& clock, QObject* parent = nullptr);
    static Updater& shared();

    const State& state() const { return m_state; }
    const std::optional<Release>& latest() const { return m_latest; }

    // Once: a due-check 10 s from now, then one every hour.
    void start();
    // Whether a check is due, and if so the check; the release feed comes with its own work.
    void checkIfDue();

    // A completed check: latest first, then the state.
    void publish(std::optional<Release> latest, State state);

signals:
    void changed();

private:
    Clock& m_clock;
    State m_state;
    std::optional<Release> m_latest;
    TimerHandle m_first;
    TimerHandle m_hourly;
};

} // namespace kov
