#include "platform/Platform.h"

#include <gtest/gtest.h>

using kov::PlatformChoice;

namespace {

struct ChoiceCase {
    const char* requested;
    bool display;
    bool monitor;
    bool report; // the command line's report of this computer
    const char* expected;
};

} // namespace

// A desktop display means the real desktop, with or without an external monitor (an undocked
// laptop stays real and monitors appear when plugged in); the simulation only when asked for
// or with no display at all, and never for the report of this computer unless asked for.
TEST(PlatformChoice, Table)
{
    const ChoiceCase table[] = {
        // requested, display, monitor, report → platform
        {"", true, true, false, "linux"},
        {"", true, false, false, "linux"},
        {"", false, true, false, "sim"},
        {"", false, false, false, "sim"},
        {"linux", true, true, false, "linux"},
        {"linux", true, false, false, "linux"},
        {"linux", false, true, false, "linux"},
        {"linux", false, false, false, "linux"},
        {"sim", true, true, false, "sim"},
        {"sim", true, false, false, "sim"},
        {"sim", false, true, false, "sim"},
        {"sim", false, false, false, "sim"},
        // Anything else asks for no simulation.
        {"x11", false, false, false, "linux"},
        // The report of this computer.
        {"", false, false, true, "linux"},
        {"", true, false, true, "linux"},
        {"sim", false, false, true, "sim"},
        {"sim", true, true, true, "sim"},
    };
    for (const ChoiceCase& row : table) {
        PlatformChoice choice;
        choice.requested = QString::fromLatin1(row.requested);
        choice.displayPresent = row.display;
        choice.externalMonitor = row.monitor;
        choice.describesThisComputer = row.report;
        EXPECT_EQ(kov::choosePlatform(choice), QString::fromLatin1(row.expected))
            << "requested=" << row.requested << " display=" << row.display << " monitor=" << row.monitor
            << " report=" << row.report;
    }
}
