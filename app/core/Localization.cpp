/*
 * Picks the language of the run from the locale environment and looks English texts up in a table
 * decoded from an embedded JSON resource. text() takes the chosen language to textIn(), which
 * hands the key straight back for English and otherwise searches the hash that table() builds from
 * rows(). Language, rows and hash are function-local statics, so each is worked out once, on first
 * use, and a later change of the environment has no effect. format() stands apart from the lookup
 * and only fills placeholders.
 */
#include "app/core/Localization.h"

#include "app/core/Log.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <atomic>

// The resource lives in this static library; naming its initialiser keeps the linker from
// dropping it. Outside any namespace, as Q_INIT_RESOURCE requires.
static void initTextsResource()
{
    Q_INIT_RESOURCE(texts);
}

namespace kov {

namespace {

using Translations = std::array<QString, 5>;

// Set once, after the table exists; only ever read by tableBuilt().
std::atomic<bool> g_tableBuilt{false};

// Built on first use: an English-only run never pays for it. Function-local statics give
// the one-time, thread-safe initialisation; afterwards the table is read-only.
const QHash<QString, Translations>& table()
{
    static const QHash<QString, Translations> built = [] {
        QHash<QString, Translations> hash;
        const auto& rows = L10n::rows();
        hash.reserve(qsizetype(rows.size()));
        // Should a key occur twice, the later row replaces the earlier one.
        for (const L10nRow& row : rows)
            hash.insert(row.key, row.translations);
        // Pairs with the acquire load in tableBuilt(). It is set inside the initialiser, after the
        // last insert, so an English run leaves it false.
        g_tableBuilt.store(true, std::memory_order_release);
        return hash;
    }();
    return built;
}

const QString& chosenLanguage()
{
    static const QString chosen = L10n::chooseLanguage(L10n::preferredLanguages());
    return chosen;
}

// "de_DE.UTF-8@euro" -> "de_DE": the codeset and modifier say nothing about the language.
QString stripCodesetAndModifier(const QString& locale)
{
    // The cut falls at whichever mark comes first: "de_DE.UTF-8@euro" has its dot at 5 and its "@"
    // at 11, so five characters stay; "de_DE@euro" is cut at the "@".
    qsizetype end = locale.size();
    const qsizetype dot = locale.indexOf(u'.');
    if (dot >= 0)
        end = dot;
    const qsizetype at = locale.indexOf(u'@');
    if (at >= 0 && at < end)
        end = at;
    return locale.left(end);
}

bool isCLocale(const QString& locale)
{
    const QString base = stripCodesetAndModifier(locale);
    return base == u"C" || base == u"POSIX";
}

// A POSIX locale name as a language identifier: "de_DE.UTF-8@euro" -> "de-DE". The C locale
// is untranslated, i.e. English.
QString toIdentifier(const QString& locale)
{
    // "C" passed on as it is would match no supported language and let a later preference win;
    // "en" ends the search in chooseLanguage().
    if (isCLocale(locale))
        return QStringLiteral("en");
    QString id = stripCodesetAndModifier(locale);
    id.replace(u'_', u'-');
    return id;
}

} // namespace

const QStringList& L10n::supported()
{
    static const QStringList codes = {QStringLiteral("en"), QStringLiteral("hu"),
                                      QStringLiteral("de"), QStringLiteral("it"),
                                      QStringLiteral("fr"), QStringLiteral("es")};
    return codes;
}

QString L10n::language()
{
    return chosenLanguage();
}

QString L10n::text(const QString& key)
{
    return textIn(chosenLanguage(), key);
}

QString L10n::textIn(const QString& language, const QString& key)
{
    if (language == u"en")
        return key;
    const qsizetype column = supported().indexOf(language);
    // indexOf() gives -1 for an unsupported code, which must not reach the index arithmetic below.
    if (column <= 0)
        return key;
    const auto& rows = table();
    const auto it = rows.constFind(key);
    if (it == rows.cend())
        return key;
    if (std::size_t(column) > it->size())
        return key;
    // The translations leave English out, hence the shift by one: "de" is column 2 and stands at
    // index 1.
    return (*it)[std::size_t(column) - 1];
}

const std::vector<L10nRow>& L10n::rows()
{
    static const std::vector<L10nRow> all = [] {
        // The resource has to be registered before the file is opened, or the ":/" path would not
        // be found.
        initTextsResource();
        QFile file(QStringLiteral(":/core/texts.json"));
        // On failure the empty list is kept for the whole run, so every lookup falls back to its
        // English key.
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcApp) << "the text table is missing from the program:" << file.errorString();
            return std::vector<L10nRow>{};
        }
        QString error;
        std::vector<L10nRow> decoded = decodeRows(file.readAll(), &error);
        // Damage is not fatal: the rows that could be read are still used.
        if (!error.isEmpty())
            qCWarning(lcApp) << "the text table is damaged:" << error;
        return decoded;
    }();
    return all;
}

std::vector<L10nRow> L10n::decodeRows(const QByteArray& json, QString* error)
{
    // Keeps the first problem only; a string that is not empty on entry is left untouched.
    auto report = [error](const QString& problem) {
        if (error && error->isEmpty())
            *error = problem;
    };
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    // Covers both a parse failure, which leaves a null document, and valid JSON with another top
    // level, such as an array.
    if (!doc.isObject()) {
        report(parseError.error != QJsonParseError::NoError
                   ? QStringLiteral("%1 at offset %2").arg(parseError.errorString()).arg(parseError.offset)
                   : QStringLiteral("not an object"));
        return {};
    }
    const QJsonObject root = doc.object();
    const QJsonArray columns = root.value(QStringLiteral("columns")).toArray();
    const QJsonArray rows = root.value(QStringLiteral("rows")).toArray();

    QStringList codes;
    for (const QJsonValue& code : columns)
        codes.append(code.toString());
    // Where each supported language stands in a row; "en", the key, included.
    std::array<qsizetype, 6> position{};
    Q_ASSERT(supported().size() == qsizetype(position.size()));
    // A missing language rejects the whole document, because no row could then be filled. Further
    // columns are allowed and ignored, though their cells still count in the row check below.
    for (std::size_t i = 0; i < position.size(); ++i) {
        position[i] = codes.indexOf(supported().at(qsizetype(i)));
        if (position[i] < 0) {
            report(QStringLiteral("no column \"%1\"").arg(supported().at(qsizetype(i))));
            return {};
        }
    }

    std::vector<L10nRow> out;
    out.reserve(std::size_t(rows.size()));
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const QJsonArray cells = rows.at(r).toArray();
        // A row that is not an array turns into an empty one and fails on its size. The loop stops
        // at the first cell that is not a string.
        bool whole = cells.size() == columns.size();
        for (qsizetype c = 0; whole && c < cells.size(); ++c)
            whole = cells.at(c).isString();
        if (!whole) {
            report(QStringLiteral("row %1 is not %2 texts").arg(r).arg(columns.size()));
            continue;
        }
        L10nRow row;
        row.key = cells.at(position[0]).toString();
        for (std::size_t i = 0; i < row.translations.size(); ++i)
            row.translations[i] = cells.at(position[i + 1]).toString();
        out.push_back(std::move(row));
    }
    return out;
}

bool L10n::tableBuilt()
{
    return g_tableBuilt.load(std::memory_order_acquire);
}

QString L10n::chooseLanguage(const QStringList& preferred)
{
    for (const QString& id : preferred) {
        // The order of the preferences decides, not that of supported(): "pt-BR", then "fr-FR",
        // gives "fr". The comparison is case-sensitive.
        const QString prefix = id.left(2);
        if (supported().contains(prefix))
            return prefix;
    }
    return QStringLiteral("en");
}

QStringList L10n::environmentLanguages(const LocaleEnvironment& env)
{
    QString messages;
    // An empty variable counts as unset, so an empty LC_ALL lets LC_MESSAGES or LANG decide.
    for (const QString* candidate : {&env.lcAll, &env.lcMessages, &env.lang}) {
        if (!candidate->isEmpty()) {
            messages = *candidate;
            break;
        }
    }
    // With no locale set at all the process runs in the C locale.
    const bool cLocale = messages.isEmpty() || isCLocale(messages);

    QStringList ids;
    // gettext ignores LANGUAGE in the C locale: there the program is meant to be untranslated.
    if (!cLocale) {
        for (const QString& entry : env.language.split(u':', Qt::SkipEmptyParts))
            ids.append(toIdentifier(entry));
    }
    // The message locale comes last, as the fallback for the list: LANGUAGE "de:fr" with LANG
    // "it_IT.UTF-8" gives de, fr, it-IT.
    ids.append(cLocale ? QStringLiteral("en") : toIdentifier(messages));
    return ids;
}

QStringList L10n::preferredLanguages()
{
    LocaleEnvironment env;
    env.language = qEnvironmentVariable("LANGUAGE");
    env.lcAll = qEnvironmentVariable("LC_ALL");
    env.lcMessages = qEnvironmentVariable("LC_MESSAGES");
    env.lang = qEnvironmentVariable("LANG");
    QStringList ids = environmentLanguages(env);
    // These count only when nothing from the environment is supported; in the C locale the "en"
    // before them already settles the choice.
    ids.append(QLocale::system().uiLanguages());
    ids.removeDuplicates();
    return ids;
}

QString L10n::format(const QString& fmt, std::initializer_list<FormatArg> args)
{
    QString out;
    out.reserve(fmt.size());
    auto next = args.begin();
    const qsizetype n = fmt.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = fmt.at(i);
        // A "%" at the very end has no kind after it and is copied as plain text.
        if (c == u'%' && i + 1 < n) {
            const QChar kind = fmt.at(i + 1);
            if (kind == u'%') {
                out.append(u'%');
                ++i;
                continue;
            }
            // Either placeholder takes whatever argument is next, without a check of its type:
            // "%@: %d%%" with "Volume" and 40 gives "Volume: 40%". Arguments left over are
            // ignored.
            if (kind == u'@' || kind == u'd') {
                if (next != args.end()) {
                    out.append(next->text());
                    ++next;
                } else {
                    out.append(c);
                    out.append(kind);
                }
                // Steps over the kind character, which would otherwise be copied as text on the
                // next turn.
                ++i;
                continue;
            }
        }
        out.append(c);
    }
    return out;
}

} // namespace kov
