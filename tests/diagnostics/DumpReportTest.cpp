/*
 * Checks the exact text of the diagnostic report. Each test fills an Entry, passes it to block or
 * report and compares the returned string, so no monitor is involved. Control names come from
 * L10n::text at run time, while the other words are written out here and must match to the letter.
 * The full entry from dell() is the starting point that several tests change in a field or two.
 */
#include "app/diagnostics/DumpReport.h"
#include "app/core/Localization.h"

#include <gtest/gtest.h>

using namespace kov;
using DumpReport::Entry;

namespace {

Entry dell()
{
    Entry e;
    e.displayName = "DELL U2720Q";
    e.displayID = 1;
    e.key = "10AC-A14B-808530508";
    e.hasDDC = true;
    e.activeKind = ControlKind::Ddc;
    e.values = {{Control::Brightness, {70, 100}}, {Control::Contrast, {40, 100}}, {Control::Volume, {12, 100}}};
    e.currentInput = "0x0F";
    e.inputIds = {"0x0F", "0x11"};
    return e;
}

// The expected texts hold letters and dashes outside ASCII, so they are decoded explicitly as
// UTF-8.
QString english(const char* text) { return QString::fromUtf8(text); }

} // namespace

TEST(DumpReport, OneBlockPerMonitorWithFixedWords)
{
    EXPECT_EQ(DumpReport::report(true, {dell()}),
              english("accessibility: true\n"
                      "DELL U2720Q  displayID=1  key=10AC-A14B-808530508  ddcChannel=true  vezérlés=ddc\n"
                      "  " )
                  + L10n::text("brightness") + ": 70/100\n  " + L10n::text("contrast") + ": 40/100\n  "
                  + L10n::text("volume") + english(": 12/100\n"
                                                   "  bemenet: 0x0F  [0x0F, 0x11]\n"));
}

TEST(DumpReport, MissingValuesAndInputsShowDashes)
{
    Entry e;
    e.displayName = "LG TV";
    e.displayID = 7;
    e.key = "1E6D-0001-0";
    e.hasDDC = false;
    // Only volume has a value, so brightness and contrast must still get a row each, with a dash.
    // The unset activeKind prints a plain hyphen, whereas missing values and the missing input
    // print an en dash.
    e.values = {{Control::Volume, {3, 100}}};
    e.status = "No control method.";
    const QString text = DumpReport::block(e);
    EXPECT_TRUE(text.startsWith(english("LG TV  displayID=7  key=1E6D-0001-0  ddcChannel=false  vezérlés=-\n")));
    EXPECT_TRUE(text.contains(L10n::text("brightness") + english(": –\n")));
    EXPECT_TRUE(text.contains(L10n::text("contrast") + english(": –\n")));
    EXPECT_TRUE(text.contains(L10n::text("volume") + ": 3/100\n"));
    EXPECT_TRUE(text.endsWith(english("  bemenet: –  []\n  állapot: No control method.\n")));
}

TEST(DumpReport, NoMonitorLine)
{
    EXPECT_EQ(DumpReport::report(false, {}), english("accessibility: false\nNincs külső monitor\n"));
}

// When the cable method failed because its bus cannot be opened, the status line says why.
TEST(DumpReport, StatusCarriesTheBusProblemOfAFailedCable)
{
    const QString problem = "cannot open /dev/i2c-5: Permission denied";
    // The problem is appended only when DDC is the active method, a status exists and the status
    // does not already contain it.
    struct Case {
        const char* name;
        std::optional<ControlKind> active;
        QString status;
        QString problem;
        QString line; // empty: no status line
    } cases[] = {
        {"ddcFailed", ControlKind::Ddc, "The monitor does not answer on DDC/CI.", problem,
         english("  állapot: The monitor does not answer on DDC/CI. – ") + problem + "\n"},
        {"alreadySaid", ControlKind::Ddc, "Failed: " + problem, problem, english("  állapot: Failed: ") + problem + "\n"},
        {"busFine", ControlKind::Ddc, "The monitor does not answer on DDC/CI.", "",
         english("  állapot: The monitor does not answer on DDC/CI.\n")},
        {"networkInUse", ControlKind::Webos, "Not reachable.", problem, english("  állapot: Not reachable.\n")},
        {"noStatus", ControlKind::Ddc, "", problem, ""},
    };
    for (const auto& c : cases) {
        Entry e = dell();
        e.activeKind = c.active;
        e.status = c.status;
        e.ddcProblem = c.problem;
        const QString text = DumpReport::block(e);
        const qsizetype at = text.indexOf(english("  állapot:"));
        // The comparison runs from the status label to the end of the block, so extra text after
        // the status fails too. Without a label indexOf gives -1, which becomes an empty string
        // and matches noStatus.
        EXPECT_EQ(at < 0 ? QString() : text.mid(at), c.line) << c.name;
    }
}

TEST(DumpReport, OutsideTextCannotBreakTheLines)
{
    Entry e = dell();
    e.displayName = "Evil\nName\x1b[2J";
    e.inputIds = {"a\tb"};
    e.currentInput = QString(QChar(0x9b)) + "1m"; // CSI of 8-bit terminals
    e.status = "two\nlines";
    const QString text = DumpReport::block(e);
    // One header, three values, one input line and one status line make six line ends; a newline
    // let through from the name or status would make more.
    EXPECT_EQ(text.count(u'\n'), 6);
    EXPECT_FALSE(text.contains(QChar(0x1b)));
    EXPECT_TRUE(text.startsWith(english("Evil\uFFFDName\uFFFD[2J  displayID=1")));
    EXPECT_TRUE(text.contains(english("  bemenet: \uFFFD1m  [a\uFFFDb]\n")));
    EXPECT_TRUE(text.endsWith(english("  állapot: two\uFFFDlines\n")));
    // Accented letters, arrows and dashes are not control characters and must come through
    // unchanged.
    EXPECT_EQ(DumpReport::printable(english("é → ✓ \u2013")), english("é → ✓ \u2013"));
}
