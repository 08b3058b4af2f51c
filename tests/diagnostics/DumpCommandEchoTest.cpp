#include "app/diagnostics/DumpCommand.h"
#include "app/monitors/model/SettingsStore.h"
#include "platform/Defaults.h"

#include <QTextStream>

#include <gtest/gtest.h>

using namespace kov;

// An argument is repeated on one line whatever it holds: one with a control character is
// shown as an escaped literal, so it can neither add lines of output nor steer the terminal.
TEST(DumpCommandEcho, ArgumentsWithControlCharactersAreEscaped)
{
    struct Case {
        const char* name;
        QStringList operands;
        int status;
        QString output;
    };
    const Case cases[] = {
        {"hostWithLineBreak", {"K", "webos", "tv.local\nOK: forged"}, 1,
         "hiba: \"tv.local\\nOK: forged\" is not an IP address or host name\n"},
        {"hostWithEscape", {"K", "samsung", "\x1b[2Jtv"}, 1, "hiba: \"\\u{1b}[2Jtv\" is not an IP address or host name\n"},
        {"keyWithLineBreak", {"A\nB", "webos", "10.0.0.2"}, 0, "OK: \"A\\nB\" \u2192 webos 10.0.0.2\n"},
        {"plainKeyAsTyped", {"a \"quoted\" key", "webos", "10.0.0.2"}, 0, "OK: a \"quoted\" key \u2192 webos 10.0.0.2\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        MemoryDefaults defaults;
        SettingsStore store(defaults);
        QString text;
        QTextStream out(&text);
        EXPECT_EQ(DumpCommand::assign(store, k.operands, out), k.status);
        out.flush();
        EXPECT_EQ(text, k.output);
        EXPECT_EQ(text.count(QLatin1Char('\n')), 1);
    }
}
