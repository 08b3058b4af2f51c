#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <concepts>
#include <initializer_list>
#include <type_traits>
#include <vector>

namespace kov {

// One row of the translation table: the English text is the key, followed by its
// translations in the order hu, de, it, fr, es (the order of L10n::supported() after "en").
struct L10nRow {
    QString key;
    std::array<QString, 5> translations;
};

// One argument for L10n::format: a text, or an integer written in decimal.
class FormatArg {
public:
    FormatArg(const QString& text) : m_text(text) {}
    FormatArg(const char* text) : m_text(QString::fromUtf8(text)) {}

    // Characters and bools are not numbers; passing one is almost always a mistake.
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char8_t>
                 && !std::same_as<T, char16_t> && !std::same_as<T, char32_t>
                 && !std::same_as<T, wchar_t>)
    FormatArg(T number)
        : m_text(std::is_signed_v<T> ? QString::number(static_cast<qint64>(number))
                                     : QString::number(static_cast<quint64>(number)))
    {
    }

    const QString& text() const { return m_text; }

private:
    QString m_text;
};

// Every user-visible text is written in English in the code and passed through text(),
// which returns it in the language of this run. The English wording is the key; a text
// without a row stays English.
class L10n {
public:
    L10n() = delete;

    // "en" first; the position of a code is also its column in the table (en = the key).
    static const QStringList& supported();

    // The language of this run, chosen once from preferredLanguages(). Thread-safe.
    static QString language();

    // `key` in the language of this run. Thread-safe.
    static QString text(const QString& key);

    // Fills "%@" (a text) and "%d" (an integer) in one left-to-right pass, each taking the
    // next argument. Inserted text is never scanned again; a placeholder without an argument
    // stays as it is; "%%" gives "%". Translated strings go through here, never through printf.
    static QString format(const QString& fmt, std::initializer_list<FormatArg> args);

    // The first identifier whose first two characters (all of it when shorter) equal one of
    // supported(); "en" when none does.
    static QString chooseLanguage(const QStringList& preferred);

    // `key` in `language`: unchanged for "en" (without building the table), for a code that
    // is not supported, and for a key without a row.
    static QString textIn(const QString& language, const QString& key);

    // Whether the table has been built. It is built on the first lookup in a language other
    // than English, never before.
    static bool tableBuilt();

    // The locale variables that decide the message language on Linux.
    struct LocaleEnvironment {
        QString language;   // LANGUAGE
        QString lcAll;      // LC_ALL
        QString lcMessages; // LC_MESSAGES
        QString lang;       // LANG
    };

    // The user's languages, most preferred first: environmentLanguages() of the process
    // environment, then the system locale's UI languages.
    static QStringList preferredLanguages();

    // The languages GNU gettext would use for messages, as identifiers like "de-DE": the
    // LANGUAGE list (ignored when the message locale is C/POSIX), then the message locale
    // itself (LC_ALL, else LC_MESSAGES, else LANG; C, POSIX or none at all mean "en").
    static QStringList environmentLanguages(const LocaleEnvironment& env);

    // All rows of the table, in file order: app/core/texts.json, compiled in as a resource
    // and read once, on first use.
    static const std::vector<L10nRow>& rows();

    // The rows of a table document like texts.json. Columns are matched by their language
    // code, so their order in the file is free; a malformed document or row is reported in
    // `error` (the first problem) and leaves that part out.
    static std::vector<L10nRow> decodeRows(const QByteArray& json, QString* error = nullptr);
};

} // namespace kov
