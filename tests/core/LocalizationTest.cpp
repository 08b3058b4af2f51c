/*
 * Checks the translation table, the choice of language, the lookup of texts and the filling of
 * placeholders. The English text is the key of a row, and translation column i belongs to
 * supported()[i + 1], because "en" has no column. The choice runs in two steps:
 * environmentLanguages() turns locale variables into an ordered list of ids, and chooseLanguage()
 * picks from it. Both take their input as arguments and are tested in place. language() and text()
 * depend on the process environment and keep their first choice, so their tests run in child
 * processes that report through the exit code.
 */
#include "app/core/Localization.h"

#include <QSet>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace kov {
namespace {

// The %@ / %d placeholders of a text in order, skipping the "%%" escape; written apart from
// L10n::format so the table check does not lean on the code it guards.
QStringList placeholders(const QString& text)
{
    QStringList found;
    // Stops one short of the end because a final "%" has no character after it to form a
    // placeholder. An empty text never enters the loop.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'%')
            continue;
        const QChar next = text[i + 1];
        if (next == u'@' || next == u'd')
            found.append(text.mid(i, 2));
        // Steps over the second character of a pair, so "%%d" reads as an escape followed by a
        // plain "d". Without this the second "%" would pair with the "d" and give a false "%d".
        // After a lone "%" the next character is still examined.
        if (next == u'@' || next == u'd' || next == u'%')
            ++i;
    }
    return found;
}

QString utf8(const char* s)
{
    return QString::fromUtf8(s);
}

TEST(L10nTable, EveryKeyIsUniqueAndEveryTranslationKeepsWhatCallersRelyOn)
{
    const auto& rows = L10n::rows();
    // Adding or removing a row means changing this count. It is an ASSERT because front() and
    // back() below need a table that is not empty.
    ASSERT_EQ(rows.size(), 346u);
    EXPECT_EQ(rows.front().key, u"Monitors");
    EXPECT_EQ(rows.back().key, u"Setup…");

    // Counted in each translation but not compared by position, since word order differs between
    // languages.
    const QList<QChar> symbols = {u'…', u'→', u'·'};
    QSet<QString> keys;
    for (const L10nRow& row : rows) {
        const QString& key = row.key;
        SCOPED_TRACE(key.toStdString());
        EXPECT_FALSE(keys.contains(key)) << "duplicate key";
        keys.insert(key);
        // Decoding replaces broken UTF-8 with this character, so finding it means the bytes in the
        // source text are damaged.
        EXPECT_FALSE(key.contains(QChar::ReplacementCharacter)) << "key is not valid UTF-8";

        for (std::size_t i = 0; i < row.translations.size(); ++i) {
            // Column 0 is the language after "en", hence the + 1.
            const QString language = L10n::supported().at(qsizetype(i) + 1);
            const QString& translation = row.translations[i];
            SCOPED_TRACE((language + QStringLiteral(": ") + translation).toStdString());

            EXPECT_FALSE(translation.trimmed().isEmpty());
            EXPECT_EQ(translation, translation.trimmed());
            EXPECT_FALSE(translation.contains(QChar::ReplacementCharacter));
            // The order counts as well as the number, because format() hands out arguments by
            // position. "%d windows · %@" must keep "%d" before "%@" in every language, or the
            // number and the text would land in each other's place.
            EXPECT_EQ(placeholders(translation), placeholders(key));
            for (QChar symbol : symbols)
                EXPECT_EQ(translation.count(symbol), key.count(symbol))
                    << "symbol U+" << std::hex << int(symbol.unicode());
            if (key.contains(u"Kovantri")) {
                EXPECT_TRUE(translation.contains(u"Kovantri")) << "product name lost";
            }
            // The column order of the table is the order of supported() after "en".
            EXPECT_EQ(L10n::textIn(language, key), translation);
        }
    }
}

TEST(L10nTable, FixedRowsKeepTheirExactWording)
{
    // Translations stand in table column order: hu, de, it, fr, es.
    struct Row {
        const char* key;
        std::array<const char*, 5> translations;
    };
    // The checks on the whole table see only structure, so a changed word would pass them. These
    // rows pin the wording itself, including a placeholder that moves to the front ("%@. hét") and
    // the space before French punctuation.
    const Row fixed[] = {
        {"Input:", {"Bemenet:", "Eingang:", "Ingresso:", "Entrée :", "Entrada:"}},
        {"week %@", {"%@. hét", "KW %@", "settimana %@", "semaine %@", "semana %@"}},
        {"Preset %@", {"%@. profil", "Preset %@", "Preset %@", "Préréglage %@", "Preajuste %@"}},
        {"Kovantri %@ is available",
         {"Elérhető a Kovantri %@", "Kovantri %@ ist verfügbar", "Kovantri %@ è disponibile",
          "Kovantri %@ est disponible", "Kovantri %@ está disponible"}},
        {"Welcome to Kovantri",
         {"Üdv a Kovantri-ben", "Willkommen bei Kovantri", "Benvenuto in Kovantri",
          "Bienvenue dans Kovantri", "Bienvenido a Kovantri"}},
        {"Delete profile %@?",
         {"Törlöd a(z) %@ profilt?", "Profil %@ löschen?", "Eliminare il profilo %@?",
          "Supprimer le profil %@ ?", "¿Eliminar el perfil %@?"}},
        {"Write error: %@",
         {"Írási hiba: %@", "Schreibfehler: %@", "Errore di scrittura: %@", "Erreur d'écriture : %@",
          "Error de escritura: %@"}},
        {"%d windows · %@",
         {"%d ablak · %@", "%d Fenster · %@", "%d finestre · %@", "%d fenêtres · %@",
          "%d ventanas · %@"}},
        {"%d minute", {"%d perc", "%d Minute", "%d minuto", "%d minute", "%d minuto"}},
        {"Monitors", {"Monitorok", "Monitore", "Monitor", "Moniteurs", "Monitores"}},
    };
    for (const Row& row : fixed) {
        SCOPED_TRACE(row.key);
        for (std::size_t i = 0; i < row.translations.size(); ++i) {
            const QString language = L10n::supported().at(qsizetype(i) + 1);
            EXPECT_EQ(L10n::textIn(language, utf8(row.key)), utf8(row.translations[i]))
                << language.toStdString();
        }
    }
}

TEST(L10nLanguage, FirstSupportedTwoLetterPrefixWins)
{
    // The order matters beyond the choice of language: it also decides which column of a table row
    // is read.
    EXPECT_EQ(L10n::supported(), QStringList({"en", "hu", "de", "it", "fr", "es"}));

    // The user's order decides, not that of supported(). For zh-Hans, es-419, it: "zh" matches
    // nothing, "es" matches and ends the search, and "it" is never reached.
    const struct {
        QStringList preferred;
        const char* expected;
    } cases[] = {
        {{"ja-JP", "de-DE"}, "de"},       // unsupported first language is skipped
        {{"pt-BR"}, "en"},                // nothing supported
        {{}, "en"},                       // nothing at all
        {{"en-GB", "hu-HU"}, "en"},       // English is a choice, not a fallback
        {{"h"}, "en"},                    // shorter than two characters: compared whole
        {{"h", "fr-CA"}, "fr"},
        {{"zh-Hans", "es-419", "it"}, "es"},
        {{"hu"}, "hu"},
        {{"iten", "de"}, "it"},           // only the first two characters count
        {{"DE-de", "it"}, "it"},          // compared exactly, case included
    };
    for (const auto& c : cases)
        EXPECT_EQ(L10n::chooseLanguage(c.preferred), c.expected) << c.preferred.join(',').toStdString();
}

TEST(L10nLookup, KeysMatchExactlyAndUnknownTextsStayEnglish)
{
    // A lookup that finds nothing returns the key itself, so a misspelt key shows up as English
    // text and not as an error. Where expected equals key below, the row tests that path.
    const struct {
        const char* language;
        const char* key;
        const char* expected;
    } cases[] = {
        {"fr", "Input:", "Entrée :"},
        {"hu", "week %@", "%@. hét"},
        {"it", "Monitors", "Monitor"},        // a translation equal to another key is still returned
        {"de", "Searching…", "Suche läuft…"},
        {"de", "Searching...", "Searching..."}, // three full stops are not the ellipsis
        {"de", "monitors", "monitors"},         // case matters
        {"fr", "Input: ", "Input: "},           // so does a trailing space
        {"pt", "Monitors", "Monitors"},         // not a supported code
        {"", "Monitors", "Monitors"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(L10n::textIn(utf8(c.language), utf8(c.key)), utf8(c.expected)) << c.language << " " << c.key;

    // The loop includes "en", where a text comes back unchanged whether or not the table knows it.
    const QString unknown = QStringLiteral("No such text in the table");
    for (const QString& language : L10n::supported())
        EXPECT_EQ(L10n::textIn(language, unknown), unknown) << language.toStdString();

    // A translated format string takes the arguments of its English key.
    EXPECT_EQ(L10n::format(L10n::textIn("hu", "week %@"), {"12"}), u"12. hét");
    // The number fills "%d" and the text fills "%@", so callers pass the same arguments whatever
    // the language.
    EXPECT_EQ(L10n::format(L10n::textIn("hu", "%d windows · %@"), {2, "Otthon"}), u"2 ablak · Otthon");
}

TEST(L10nEnvironment, FollowsGettextRules)
{
    const struct {
        const char* name;
        // The values are LANGUAGE, LC_ALL, LC_MESSAGES and LANG, in that order. The first of the
        // last three that is not empty names the locale.
        L10n::LocaleEnvironment env;
        // Entries of LANGUAGE come first and the locale is added at the end, with "_" turned into
        // "-". With "fr:de" and de_DE.UTF-8 the list is fr, de, de-DE: the plain "de" does not
        // displace the longer id.
        QStringList expected;
        const char* chosen;
    } cases[] = {
        {"LANGUAGE comes before the locale", {"fr:de", "", "", "de_DE.UTF-8"}, {"fr", "de", "de-DE"}, "fr"},
        {"LANGUAGE is ignored in the C locale", {"fr:de", "", "", "C"}, {"en"}, "en"},
        {"C with a codeset is still C", {"fr", "", "", "C.UTF-8"}, {"en"}, "en"},
        {"POSIX in LC_ALL hides LANG", {"fr", "POSIX", "", "de_DE.UTF-8"}, {"en"}, "en"},
        {"no locale at all is C", {"fr", "", "", ""}, {"en"}, "en"},
        {"LC_ALL over LANG", {"", "it_IT.UTF-8", "", "de_DE.UTF-8"}, {"it-IT"}, "it"},
        {"LC_ALL over LC_MESSAGES", {"", "hu_HU.UTF-8", "es_ES.UTF-8", "de_DE.UTF-8"}, {"hu-HU"}, "hu"},
        {"LC_MESSAGES over LANG", {"", "", "es_ES.UTF-8", "de_DE.UTF-8"}, {"es-ES"}, "es"},
        {"codeset and modifier dropped", {"", "", "", "de_DE.UTF-8@euro"}, {"de-DE"}, "de"},
        {"empty LANGUAGE entries skipped", {"pt_BR::fr_FR.UTF-8", "", "", "en_US.UTF-8"},
         {"pt-BR", "fr-FR", "en-US"}, "fr"},
        {"C inside LANGUAGE means English", {"C:fr", "", "", "fr_FR.UTF-8"}, {"en", "fr", "fr-FR"}, "en"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList ids = L10n::environmentLanguages(c.env);
        // The list is compared as well as the choice, because different lists can lead to the same
        // language. In pt-BR, fr-FR, en-US the unsupported first entry is kept here and skipped
        // only by chooseLanguage().
        EXPECT_EQ(ids, c.expected) << ids.join(',').toStdString();
        EXPECT_EQ(L10n::chooseLanguage(ids), c.chosen);
    }
}

TEST(L10nFormat, FillsPlaceholdersInOnePass)
{
    // The two large numbers test the full width of an argument: -5000000000 does not fit in 32
    // bits, and 18446744073709551615 is the highest unsigned 64-bit value, which would print as -1
    // if it were taken as signed.
    const struct {
        const char* name;
        QString fmt;
        // An initializer_list does not own its elements. They live as long as the cases array
        // because they are written in its initializer; a copy of the list kept beyond it would
        // dangle.
        std::initializer_list<FormatArg> args;
        QString expected;
    } cases[] = {
        {"number and text in order", "%d windows · %@", {3, "Desk"}, "3 windows · Desk"},
        {"missing argument keeps the placeholder", "%d windows · %@", {3}, "3 windows · %@"},
        {"no arguments at all", "Write error: %@", {}, "Write error: %@"},
        {"inserted text is not scanned again", "%@ and %@", {"%@", "x"}, "%@ and x"},
        {"inserted %d is not scanned either", "%@ / %d", {"%d", 4}, "%d / 4"},
        {"escaped percent", "100%% sure, %d", {5}, "100% sure, 5"},
        {"escaped percent before d is not a placeholder", "%%d", {7}, "%d"},
        {"lone percent signs stay", "Used % · 95 % · 50%x · %", {}, "Used % · 95 % · 50%x · %"},
        {"extra arguments are ignored", "%@", {"a", "b"}, "a"},
        {"64-bit and negative numbers", "%d %d", {qint64(-5000000000), quint64(18446744073709551615ull)},
         "-5000000000 18446744073709551615"},
        {"QString argument", "week %@", {QStringLiteral("éé")}, "week éé"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(L10n::format(c.fmt, c.args), c.expected) << c.name;
}

// The language and the table are one-time choices of the process, so these run in a fresh
// process each: whatever other tests looked up before must not decide the outcome.
class L10nDeathTest : public ::testing::Test {
protected:
    // The "threadsafe" style starts the test program again for the child. A plain fork would
    // inherit a language or table that an earlier test had already set up.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The statement under EXPECT_EXIT has to end the process itself, so this never returns. A failed
// check turns into exit code 1, with the values found on stderr for the test report.
[[noreturn]] void exitWith(bool ok, const QString& detail)
{
    if (!ok)
        std::fprintf(stderr, "%s\n", qPrintable(detail));
    std::exit(ok ? 0 : 1);
}

TEST_F(L10nDeathTest, EnglishRunNeverBuildsTheTable)
{
    // The variables are set inside the child, before the first L10n call, because that call fixes
    // the language. Hungarian stands second in LANGUAGE, so a choice that passed over English
    // would build the table and fail. tableBuilt() is read after both lookups, as they are what
    // could build it.
    EXPECT_EXIT(
        {
            qputenv("LANGUAGE", "en_GB:hu_HU");
            qputenv("LC_ALL", "en_GB.UTF-8");
            const QString language = L10n::language();
            const QString monitors = L10n::text("Monitors");
            const QString input = L10n::text("Input:");
            exitWith(language == u"en" && monitors == u"Monitors" && input == u"Input:"
                         && !L10n::tableBuilt(),
                     language + " " + monitors + " " + input);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(L10nDeathTest, OtherLanguageIsChosenOnceAndBuildsTheTableOnFirstLookup)
{
    // "ja" is not supported, so the choice falls to "hu". Asking for the language alone must leave
    // the table unbuilt; the first text() builds it. The switch to German then has to leave both
    // the language and the later lookup Hungarian, and an unknown text still comes back as it is.
    EXPECT_EXIT(
        {
            qputenv("LANGUAGE", "ja_JP:hu_HU");
            qputenv("LC_ALL", "ja_JP.UTF-8");
            const QString language = L10n::language();
            const bool builtBeforeLookup = L10n::tableBuilt();
            const QString monitors = L10n::text("Monitors");
            const bool builtAfterLookup = L10n::tableBuilt();
            // A later change of the environment does not move the running process.
            qputenv("LANGUAGE", "de");
            qputenv("LC_ALL", "de_DE.UTF-8");
            const QString later = L10n::text("Monitors");
            const QString unknown = L10n::text("Searching...");
            exitWith(language == u"hu" && !builtBeforeLookup && monitors == u"Monitorok"
                         && builtAfterLookup && later == u"Monitorok" && unknown == u"Searching..."
                         && L10n::language() == u"hu",
                     language + " " + monitors + " " + later + " " + unknown);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kov
