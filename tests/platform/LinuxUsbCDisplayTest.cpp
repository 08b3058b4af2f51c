/*
 * Checks when LinuxUsbCDisplay reports a connected display, using small imitations of the kernel's
 * Type-C folder. Each case lists attribute files; the test writes them into a temporary folder,
 * points the class at it and compares connected() with the expected answer. No real port is read.
 */
#include "platform/linux/LinuxUsbCDisplay.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace kov {
namespace {

// A /sys/class/typec tree: each entry is a path below the class folder and the text of the
// attribute file there.
using Files = std::map<QString, QByteArray>;

// Paths in files are relative to the temporary root. PrintTo lets a failure show the case's name
// instead of a dump of the map.
struct TypeCCase {
    const char* name;
    Files files;
    bool connected;
    friend void PrintTo(const TypeCCase& c, std::ostream* os) { *os << c.name; }
};

class LinuxUsbCDisplayTree : public ::testing::TestWithParam<TypeCCase> {};

} // namespace

TEST_P(LinuxUsbCDisplayTree, DisplayOnlyInActiveDisplayPortMode)
{
    QTemporaryDir root;
    for (const auto& [path, text] : GetParam().files) {
        const QString file = root.filePath(path);
        // QFile creates no folders, so the path is made first; making it again for a second file
        // of the same mode does no harm.
        QDir().mkpath(QFileInfo(file).path());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    EXPECT_EQ(LinuxUsbCDisplay(root.path()).connected(), GetParam().connected);
}

// A true case needs svid ff01 and active "yes" in the same mode folder below a partner. In
// secondPortCarriesTheDisplay port0 has 8087 active and port1 has ff01 active, so stopping at the
// first active mode would fail. The names become test names, hence letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinuxUsbCDisplayTree,
    ::testing::Values(
        TypeCCase{"noTypeCPorts", {}, false},
        TypeCCase{"portWithoutPartner", {{"port0/data_role", "[host] device\n"}, {"port0/port0.0/svid", "ff01\n"}}, false},
        TypeCCase{"displayPortPartnerActive",
                  {{"port0-partner/port0-partner.0/svid", "ff01\n"}, {"port0-partner/port0-partner.0/active", "yes\n"}},
                  true},
        TypeCCase{"upperCaseSvid",
                  {{"port1-partner/port1-partner.2/svid", "FF01\n"}, {"port1-partner/port1-partner.2/active", "yes\n"}},
                  true},
        TypeCCase{"displayPortOfferedNotEntered",
                  {{"port0-partner/port0-partner.0/svid", "ff01\n"}, {"port0-partner/port0-partner.0/active", "no\n"}},
                  false},
        TypeCCase{"stateNotReported", {{"port0-partner/port0-partner.0/svid", "ff01\n"}}, false},
        TypeCCase{"otherAlternateModeActive",
                  {{"port0-partner/port0-partner.0/svid", "8087\n"}, {"port0-partner/port0-partner.0/active", "yes\n"}},
                  false},
        TypeCCase{"secondPortCarriesTheDisplay",
                  {{"port0-partner/port0-partner.0/svid", "8087\n"},
                   {"port0-partner/port0-partner.0/active", "yes\n"},
                   {"port1-partner/port1-partner.0/svid", "ff01\n"},
                   {"port1-partner/port1-partner.0/active", "yes\n"}},
                  true},
        TypeCCase{"cableModeIsNoPartner",
                  {{"port0-cable/port0-plug0/port0-plug0.0/svid", "ff01\n"},
                   {"port0-cable/port0-plug0/port0-plug0.0/active", "yes\n"}},
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace kov
