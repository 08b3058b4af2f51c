#pragma once

#include "platform/Clock.h"

#include <functional>
#include <memory>

namespace kov {

// A timed transition on the app's clock (so tests run it in virtual time): step gets the
// progress from 0 to 1 about every frame and exactly 1 at the end, then done runs.
// Destroying the Fade stops it.
class Fade {
public:
    Fade(Clock& clock, qint64 durationMs, std::function<void(double progress)> step, std::function<void()> done = {});

private:
    TimerHandle m_frames;
    TimerHandle m_end;
};

using FadeHandle = std::unique_ptr<Fade>;

inline FadeHandle fade(Clock& clock, qint64 durationMs, std::function<void(double)> step, std::function<void()> done = {})
{
    return std::make_unique<Fade>(clock, durationMs, std::move(step), std::move(done));
}

} // namespace kov
