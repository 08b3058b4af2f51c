/*
 * Drives step from a 16 ms repeating timer; a single-shot timer stops the repeats before the last
 * step.
 */
#include "app/ui/Fade.h"

#include <algorithm>

namespace kov {

Fade::Fade(Clock& clock, qint64 durationMs, std::function<void(double)> step, std::function<void()> done)
{
    const qint64 start = clock.monotonicMs();
    m_frames = clock.repeating(16, [&clock, start, durationMs, step] {
        // 40 of 160 ms gives 0.25; a zero duration divides by 1.
        step(std::clamp(double(clock.monotonicMs() - start) / double(std::max<qint64>(durationMs, 1)), 0.0, 1.0));
    });
    m_end = clock.singleShot(durationMs, [this, step, done] {
        m_frames.reset();
        step(1.0);
        if (done)
            done(); // may destroy this Fade: nothing after it
    });
}

} // namespace kov
