#pragma once

#include <thread>

namespace kov {

// Fills Qt's font database on a thread of its own while the program assembles itself and
// builds its panel. Reading the system's font configuration is about a third of start-up,
// and the first text the panel measures would otherwise wait for all of it. The database
// takes its own lock, so that measurement waits only for what is left of the fill, and
// measures as it would have.
//
// Made after the QGuiApplication and gone before it (the database goes with it): the end
// waits for the fill.
class FontWarmup {
public:
    FontWarmup();
    ~FontWarmup();
    FontWarmup(const FontWarmup&) = delete;
    FontWarmup& operator=(const FontWarmup&) = delete;

private:
    std::thread m_thread;
};

} // namespace kov
