#include "app/ui/FontWarmup.h"

#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QString>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace kov;

namespace {

// What the panel measures first: names, values and buttons at its sizes and weights.
std::vector<int> measure()
{
    std::vector<int> out;
    for (const auto& [pixels, weight] : {std::pair{13, QFont::Bold}, {12, QFont::Normal}, {12, QFont::DemiBold},
                                         {11, QFont::Bold}, {10, QFont::Normal}}) {
        QFont font;
        font.setPixelSize(pixels);
        font.setWeight(weight);
        const QFontMetrics metrics(font);
        out.push_back(metrics.height());
        out.push_back(metrics.horizontalAdvance(QStringLiteral("DELL U2723QE – Helligkeit 100 %")));
    }
    return out;
}

qsizetype threadCount()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// A joined thread can stay listed for a moment while the kernel finishes its exit; a thread
// still filling the database stays for the whole fill, far longer than these turns.
qsizetype settledThreadCount(qsizetype expected)
{
    for (int turn = 0; turn < 100 && threadCount() != expected; ++turn)
        std::this_thread::yield();
    return threadCount();
}

} // namespace

// Each case runs in a process of its own, where nothing has read the fonts yet: text is
// measured while the database fills, and measures as it does once it is full. Ending the
// warm-up waits for the fill, so the application can go right after it.
TEST(FontWarmup, TextMeasuredDuringTheFillMeasuresAsAfterIt)
{
    std::vector<int> during;
    {
        FontWarmup warmup;
        during = measure();
    }
    EXPECT_FALSE(QFontDatabase::families().isEmpty());
    EXPECT_EQ(during, measure());
    EXPECT_GT(during.front(), 0);
}

// Ended right after it starts, in the middle of the fill, it has waited for it: the
// application (and the database with it) may go right after.
TEST(FontWarmup, EndsRightAfterItStartsWithItsThreadGone)
{
    const qsizetype before = threadCount();
    { FontWarmup warmup; }
    EXPECT_EQ(settledThreadCount(before), before);
    EXPECT_FALSE(QFontDatabase::families().isEmpty());
}
