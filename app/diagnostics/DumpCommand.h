#pragma once

#include <QStringList>

#include <optional>

class QTextStream;

namespace kov {

class SettingsStore;

// The command-line diagnostics mode: options beginning with "--" that print to a terminal.
namespace DumpCommand {

enum class Option { Discover, Assign, Identify, Window, RecordDemo, WebosSet, WebosButton, WebosRaw, WebosGet, Dump };

struct Request {
    Option option;
    QStringList operands;
    bool operator==(const Request&) const = default;
};

// The option that wins: options are tested in a fixed order, the first present and
// complete one wins; an incomplete one is passed over.
std::optional<Request> scan(const QStringList& arguments);

// Writes the network assignment and prints the confirmation (or the error line).
// Returns the exit status.
int assign(SettingsStore& store, const QStringList& operands, QTextStream& out);

// Called first of all at start-up. "--assign" ends the process here; any other option is
// queued on the main loop to run after start-up and returned.
std::optional<Request> runIfRequested(const QStringList& arguments);

QString optionName(Option option);

} // namespace DumpCommand
} // namespace kov
