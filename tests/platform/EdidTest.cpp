/*
 * Feeds synthetic EDID bytes to the edid functions and checks what they read from them. A builder
 * turns a set of fields into a base block plus one extension, and the tests vary the result in two
 * ways: they change the fields before building, or they patch bytes afterwards. A patched base
 * block fails on its checksum alone, so a test aimed at another rule must repair the sum with
 * fixEdidChecksum first. The expected values are mostly the builder's defaults, so changing those
 * defaults means changing the expectations here.
 */
#include "fixtures/EdidBuilder.h"
#include "platform/Edid.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace kov {
namespace {

using test::buildEdid;
using test::EdidFields;

// Starts from the default fields on each call, so one case's change cannot leak into another.
EdidFields with(auto change)
{
    EdidFields s;
    change(s);
    return s;
}

TEST(EdidParse, ReadsAMonitorWithHdrExtension)
{
    const QByteArray bytes = buildEdid();
    // Two blocks of 128 bytes; the offsets patched in the tests below rely on this layout.
    ASSERT_EQ(bytes.size(), 256);
    const auto info = edid::parse(bytes);
    ASSERT_TRUE(info);
    // "GSM" is vendor number 7789 (0x1E6D), packed big-endian, the same number the
    // displays list computes.
    EXPECT_EQ(info->ids.vendor, 7789u);
    EXPECT_EQ(info->ids, edid::decodeIds(bytes));
    EXPECT_EQ(info->ids.model, 0x5b09u);
    EXPECT_EQ(info->ids.serial, 0x01010101u);
    EXPECT_EQ(info->manufacturer, QStringLiteral("GSM"));
    EXPECT_EQ(info->productName, QStringLiteral("LG ULTRAFINE"));
    EXPECT_EQ(info->week, 12);
    EXPECT_EQ(info->year, 2021);
    EXPECT_EQ(info->maxRefreshHz, 60);
    EXPECT_TRUE(info->supportsPQ);
}

TEST(EdidParse, Variants)
{
    QByteArray badBase = buildEdid();
    // Flipping one bit changes the block's byte sum, which must be 0 modulo 256. The checksum is
    // left unrepaired on purpose.
    badBase[20] = char(badBase[20] ^ 0x01);
    QByteArray badExtension = buildEdid();
    // Offset 128 starts the extension, so the base block stays valid and only what the extension
    // tells, PQ support, may be lost.
    badExtension[128 + 10] = char(badExtension[128 + 10] ^ 0x01);
    QByteArray extensionMissing = buildEdid().left(128); // announced, never sent
    QByteArray noHeader = buildEdid();
    noHeader[0] = 0x01;
    // With the sum repaired, only the damaged header can be the reason for the refusal.
    test::fixEdidChecksum(noHeader, 0);
    QByteArray modelYear = buildEdid(with([](EdidFields& s) { s.week = 0xff; }));

    // The defaults describe the unchanged EDID, so each row names only what differs from it. For
    // invalid rows the other fields are never looked at.
    struct Expected {
        bool valid = true;
        std::optional<QString> name = QStringLiteral("LG ULTRAFINE");
        std::optional<int> week = 12;
        std::optional<int> maxRefresh = 60;
        bool pq = true;
    };
    // Two rows rest on their numbers: EOTF 0x09 sets bits 0 and 3 (SDR and HLG) but not bit 2,
    // which is PQ; and 360 Hz does not fit in a single byte, so reading that byte alone would give
    // a wrong rate.
    const struct {
        const char* what;
        QByteArray bytes;
        Expected expected;
    } cases[] = {
        {"base block checksum wrong", badBase, {.valid = false}},
        {"no header", noHeader, {.valid = false}},
        {"short", buildEdid().left(127), {.valid = false}},
        {"empty", QByteArray(), {.valid = false}},
        {"extension checksum wrong: extension passed over", badExtension, {.pq = false}},
        {"extension announced but cut off", extensionMissing, {.pq = false}},
        {"no extension", buildEdid(with([](EdidFields& s) { s.ctaExtension = false; })), {.pq = false}},
        {"HDR block with HLG only", buildEdid(with([](EdidFields& s) { s.hdrEotf = 0x09; })), {.pq = false}},
        {"CTA extension without HDR block", buildEdid(with([](EdidFields& s) { s.hdrEotf.reset(); })), {.pq = false}},
        {"no name descriptor", buildEdid(with([](EdidFields& s) { s.name.clear(); })), {.name = std::nullopt}},
        {"name of full 13 characters, no line feed", buildEdid(with([](EdidFields& s) { s.name = "LG HDR 4K 27U"; })),
         {.name = QStringLiteral("LG HDR 4K 27U")}},
        {"no range limits", buildEdid(with([](EdidFields& s) { s.maxRefreshHz.reset(); })), {.maxRefresh = std::nullopt}},
        {"range beyond 255 Hz", buildEdid(with([](EdidFields& s) { s.maxRefreshHz = 360; })), {.maxRefresh = 360}},
        {"week byte marks a model year", modelYear, {.week = std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto info = edid::parse(c.bytes);
        // A mismatch here ends the whole test, so later rows do not run. Past it, an empty result
        // is one the row expected.
        ASSERT_EQ(info.has_value(), c.expected.valid);
        if (!info)
            continue;
        EXPECT_EQ(info->productName, c.expected.name);
        EXPECT_EQ(info->week, c.expected.week);
        // Not part of Expected because no row changes it: the model year row loses its week but
        // keeps the year.
        EXPECT_EQ(info->year, 2021);
        EXPECT_EQ(info->maxRefreshHz, c.expected.maxRefresh);
        EXPECT_EQ(info->supportsPQ, c.expected.pq);
    }
}

TEST(EdidParse, ControlCharactersInTheNameAreDropped)
{
    // The length of 8 counts the escape byte. Only that byte is dropped; the printable rest of the
    // sequence stays, leaving 7 characters.
    const auto info = edid::parse(buildEdid(with([](EdidFields& s) { s.name = QByteArray("AB\x1b[2JCD", 8); })));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->productName, QStringLiteral("AB[2JCD"));
}

// The preferred mode is the base block's first detailed timing; a block that opens with a
// display descriptor or fails its checksum tells none.
TEST(EdidPreferredMode, FirstDetailedTiming)
{
    const auto mode = edid::preferredMode(buildEdid());
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->width, 3840);
    EXPECT_EQ(mode->height, 2160);
    EXPECT_DOUBLE_EQ(mode->refreshHz, 60.0);

    QByteArray descriptorFirst = buildEdid();
    // Bytes 54 and 55 are the pixel clock of the first descriptor; zero there marks a display
    // descriptor instead of a timing.
    descriptorFirst[54] = 0;
    descriptorFirst[55] = 0;
    test::fixEdidChecksum(descriptorFirst, 0);
    QByteArray badChecksum = buildEdid();
    // Byte 56 lies inside the first timing. The pixel clock is still there, so only the checksum
    // can turn this block down.
    badChecksum[56] = char(badChecksum[56] ^ 0x01);
    for (const QByteArray& none : {descriptorFirst, badChecksum, buildEdid().left(100), QByteArray()})
        EXPECT_FALSE(edid::preferredMode(none));
}

TEST(EdidManufacturer, LettersFromVendorNumber)
{
    // Three letters of five bits each, with A as 1: 0x1e6d is 0 00111 10011 01101, so 7, 19, 13,
    // which gives G, S, M.
    EXPECT_EQ(edid::manufacturerLetters(0x1e6d), QStringLiteral("GSM"));
    EXPECT_EQ(edid::manufacturerLetters(0x10ac), QStringLiteral("DEL"));
    EXPECT_EQ(edid::manufacturerLetters(0x4c2d), QStringLiteral("SAM"));
    EXPECT_EQ(edid::manufacturerLetters(0), std::nullopt);       // letter 0 is no letter
    EXPECT_EQ(edid::manufacturerLetters(0x8000 | 0x1e6d), std::nullopt); // reserved bit set
    EXPECT_EQ(edid::manufacturerLetters(0x7fff), std::nullopt);  // 31 is past Z
}

TEST(EdidUuid, StableAndDistinct)
{
    const QByteArray a = buildEdid();
    // Only the serial differs, as with two monitors of the same model on one desk.
    const QByteArray b = buildEdid(with([](EdidFields& s) { s.serial = 2; }));
    const QString ua = edid::uuid(a);
    EXPECT_EQ(ua, edid::uuid(QByteArray(a)));
    EXPECT_NE(ua, edid::uuid(b));
    // The anchors and the upper-case class also turn down braces and lower-case digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(ua)
                    .hasMatch())
        << ua.toStdString();
}

} // namespace
} // namespace kov
