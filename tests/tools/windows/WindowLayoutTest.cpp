/*
 * Checks the pure functions behind saved window layouts: JSON encoding and decoding, the key for a
 * monitor setup, and the matching of saved windows to live ones. The round trip encodes sample
 * layouts and decodes them again, then looks at the text itself, since a symmetric change to both
 * directions would still round-trip. Decoding faults and matching rules are tables of cases, each
 * run as a separately named test through shared printing and naming helpers. No window manager or
 * desktop is involved.
 */
#include "app/tools/windows/WindowLayout.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

using namespace kov;
using namespace kov::WindowLayouts;

namespace {

// A table case's name as a test name: every character but letters and digits becomes '_'.
const auto caseName = [](const auto& info) {
    // GoogleTest accepts only letters, digits and underscores here and needs unique names within a
    // suite, so two cases must differ in more than punctuation: "a-b" and "a b" would both become
    // "a_b".
    std::string n = info.param.name;
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold for non-ASCII bytes.
    for (char& c : n)
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return n;
};

SavedLayouts sampleLayouts()
{
    SavedLayout layout;
    layout.setup = "1E6D-5B0A-1+4C2D-0E3F-7";
    layout.name = "LG + Dell";
    // A date with a fraction of a second, after the 2001 reference.
    layout.savedAt = QDateTime(QDate(2026, 12, 17), QTime(12, 30, 5, 250), Qt::UTC);
    // The dash outside ASCII, the empty title, the gap in the indexes and the negative fractional
    // x are all values a careless encoder could lose.
    layout.windows = {SavedWindow{"firefox", "Inbox — Mail", 0, QRectF(0, 32, 960, 1048)},
                      SavedWindow{"firefox", "", 2, QRectF(-100.5, 10, 640, 480)}};
    SavedLayout empty;
    empty.setup = "";
    empty.name = "Built-in display only";
    // Exactly the reference date, so it encodes as 0, which the round-trip test looks for in the
    // text.
    empty.savedAt = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return {{layout.setup, layout}, {QString(), empty}};
}

} // namespace

TEST(WindowLayoutStore, RoundTripKeepsEveryFieldAndTheDocumentShape)
{
    const SavedLayouts layouts = sampleLayouts();
    const QByteArray json = encode(layouts);
    // decode returns an optional, so a failed decode compares unequal here too.
    EXPECT_EQ(decode(json), layouts);
    // Dates count seconds from 2001; frames are [[x, y], [w, h]]; nothing is pretty-printed.
    EXPECT_TRUE(json.contains(R"("savedAt":0)")) << json.toStdString();
    EXPECT_TRUE(json.contains(R"("frame":[[-100.5,10],[640,480]])")) << json.toStdString();
    EXPECT_FALSE(json.contains('\n'));
    // An empty object is a valid document with no layouts, unlike the broken ones below, which
    // give no value.
    EXPECT_EQ(decode("{}"), SavedLayouts{});
}

struct BrokenDocument {
    const char* name;
    const char* json;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of its raw bytes.
void PrintTo(const BrokenDocument& c, std::ostream* os) { *os << c.name; }

class WindowLayoutDecoding : public testing::TestWithParam<BrokenDocument> {};

// A layout and a window that decode; each case breaks one thing.
#define KOV_WINDOW R"({"bundleID": "xterm", "title": "t", "index": 1, "frame": [[1, 2], [300, 200]]})"
// In the last case "A" is complete and "B" lacks only its date, so a decoder that skipped bad
// entries and returned the rest would fail.
const BrokenDocument kBrokenDocuments[] = {
    {"not JSON", "{"},
    {"not an object", "[]"},
    {"a layout that is not an object", R"({"A": 3})"},
    {"no setup", R"({"A": {"name": "n", "savedAt": 1, "windows": []}})"},
    {"no name", R"({"A": {"setup": "A", "savedAt": 1, "windows": []}})"},
    {"a date as text", R"({"A": {"setup": "A", "name": "n", "savedAt": "2026-01-01", "windows": []}})"},
    {"no windows", R"({"A": {"setup": "A", "name": "n", "savedAt": 1}})"},
    {"a window without a title", R"({"A": {"setup": "A", "name": "n", "savedAt": 1, "windows": [)"
                                 R"({"bundleID": "x", "index": 0, "frame": [[0, 0], [1, 1]]}]}})"},
    {"a fractional index", R"({"A": {"setup": "A", "name": "n", "savedAt": 1, "windows": [)"
                           R"({"bundleID": "x", "title": "", "index": 0.5, "frame": [[0, 0], [1, 1]]}]}})"},
    {"a flat frame", R"({"A": {"setup": "A", "name": "n", "savedAt": 1, "windows": [)"
                     R"({"bundleID": "x", "title": "", "index": 0, "frame": [0, 0, 1, 1]}]}})"},
    {"a frame with a text number", R"({"A": {"setup": "A", "name": "n", "savedAt": 1, "windows": [)"
                                   R"({"bundleID": "x", "title": "", "index": 0, "frame": [[0, "0"], [1, 1]]}]}})"},
    {"one good layout and one broken", R"({"A": {"setup": "A", "name": "n", "savedAt": 1, "windows": [)" KOV_WINDOW
                                       R"(]}, "B": {"setup": "B", "name": "n", "windows": []}})"},
};
#undef KOV_WINDOW

INSTANTIATE_TEST_SUITE_P(Cases, WindowLayoutDecoding, testing::ValuesIn(kBrokenDocuments), caseName);

TEST_P(WindowLayoutDecoding, AnyFaultFailsTheWholeDocument)
{
    EXPECT_FALSE(decode(GetParam().json).has_value());
}

TEST(WindowLayoutStore, SetupKeyIgnoresOrder)
{
    EXPECT_EQ(setupKey({"B", "A"}), "A+B");
    EXPECT_EQ(setupKey({"A", "B"}), "A+B");
    // Character codes: digits before upper case, upper case before "#" suffixed copies' tails.
    EXPECT_EQ(setupKey({"1E6D-0001-5#2", "1E6D-0001-5", "0A1B-0002-0"}), "0A1B-0002-0+1E6D-0001-5+1E6D-0001-5#2");
    EXPECT_EQ(setupKey({}), "");
}

namespace {

// The expected pairs are compared in order, so list them in the order of the live windows.
struct MatchCase {
    const char* name;
    QList<SavedWindow> saved;
    QList<LiveWindow> live;
    // Live window id → the index of the saved window whose frame it takes.
    QList<std::pair<WindowId, int>> expected;
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

// The frame depends on the index, so a wrong match shows up as a wrong frame: index 1 gives x 100
// and width 51, index 2 gives x 200 and width 52.
SavedWindow savedAt(int index, const char* title)
{
    return SavedWindow{"app", QString::fromUtf8(title), index, QRectF(index * 100, 0, 50 + index, 50)};
}

class WindowLayoutMatching : public testing::TestWithParam<MatchCase> {};

// Titles win over positions, and a position means the saved index, not the place in the saved
// list. In the "already applied" case window 11 takes index 1 by title; window 12, at position 1,
// finds that index used and gets nothing, although index 0 is still free.
const MatchCase kMatchCases[] = {
    {"titles find their windows in any order",
     {savedAt(0, "a"), savedAt(1, "b")}, {{11, "b"}, {12, "a"}}, {{11, 1}, {12, 0}}},
    {"a title that changed falls back to the position",
     {savedAt(0, "report.txt"), savedAt(1, "notes")}, {{11, "report.txt (edited)"}, {12, "notes"}}, {{11, 0}, {12, 1}}},
    {"an empty live title matches by position only",
     {savedAt(0, ""), savedAt(1, "b")}, {{11, ""}, {12, ""}}, {{11, 0}, {12, 1}}},
    {"two live windows titled alike: the second falls back to its position",
     {savedAt(0, "x"), savedAt(1, "other")}, {{11, "x"}, {12, "x"}}, {{11, 0}, {12, 1}}},
    {"two alike, the saved window at the second's position already applied",
     {savedAt(1, "x"), savedAt(0, "y")}, {{11, "x"}, {12, "x"}}, {{11, 1}}},
    {"a missing window leaves its saved frame unused",
     {savedAt(0, "a"), savedAt(1, "b"), savedAt(2, "c")}, {{11, "c"}}, {{11, 2}}},
    {"a new window with no saved counterpart stays",
     {savedAt(0, "a")}, {{11, "a"}, {12, "new"}}, {{11, 0}}},
    {"nothing saved", {}, {{11, "a"}}, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, WindowLayoutMatching, testing::ValuesIn(kMatchCases), caseName);

TEST_P(WindowLayoutMatching, EachSavedWindowGoesToOneLiveWindow)
{
    const MatchCase& c = GetParam();
    QList<std::pair<WindowId, QRectF>> expected;
    // Turns each expected index into its saved frame. An index must occur exactly once in the
    // case's saved windows: a missing one adds no pair, a repeated one adds several.
    for (const auto& [id, index] : c.expected) {
        for (const SavedWindow& s : c.saved) {
            if (s.index == index)
                expected.append({id, s.frame});
        }
    }
    EXPECT_EQ(match(c.saved, c.live), expected);
}

} // namespace
