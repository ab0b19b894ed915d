/*
 * Builds the program's help screens from the rows of the command table: a general one, one for
 * each command, and one that joins the check rules to the fix repairs. HelpText chooses among them
 * by topic. Running prose passes through Paragraphs to be wrapped, while usage lines, option lists
 * and command summaries are added unwrapped, so their width has to be kept where they are written.
 */
#include "HelpText.h"

#include <algorithm>
#include <span>

#include "CheckCommand.h"
#include "CliOptions.h"
#include "EditCommand.h"
#include "TextEscapes.h"

namespace {

constexpr std::size_t kWidth = 79;

// Paragraphs separated by an empty line, each wrapped within the help's width.
std::string Paragraphs(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        // Without a further empty line, end is npos and substr takes all that is left; the loop
        // must then break, since npos + 2 would wrap round to 1.
        const std::size_t end = text.find("\n\n");
        out += Wrapped(text.substr(0, end), 0, kWidth) + "\n";
        if (end == std::string_view::npos) break;
        out += "\n";
        text.remove_prefix(end + 2);
    }
    return out;
}

std::string CommandUsage(const TCommandRow& command) {
    std::string usage = "nimbo-hdr " + std::string(command.Name);
    if (command.ReadsFiles) usage += " [OPTION]...";
    return usage + " " + std::string(command.Operands);
}

std::string CommandHelp(const TCommandRow& command) {
    std::string text = "Usage: " + CommandUsage(command) + "\n";
    if (command.ReadsFiles)
        text += "  or:  nimbo-hdr " + std::string(command.Name) + " [OPTION]... " +
                (command.Command == TCommand::Set ? "FIELD=VALUE... " : "") +
                "--files0-from=FILE\n";
    // The option that stood for the command before there were commands, as it still does.
    if (!command.Option.empty()) {
        std::string_view operands = command.Operands;
        // Drops the first word of the operands, as the option form puts FIELD=VALUE ahead of
        // [OPTION]. With no space in them, npos + 1 is 0 and nothing is dropped.
        if (command.Command == TCommand::Set) operands.remove_prefix(operands.find(' ') + 1);
        text += "  or:  nimbo-hdr " + std::string(command.Option) +
                (command.Command == TCommand::Set ? " FIELD=VALUE" : "") + " [OPTION]... " +
                std::string(operands) + "\n";
    }
    text += Paragraphs(command.About);
    if (command.ReadsFiles) {
        text += "\nOptions:\n" + OptionsHelp(command.Name);
        text += "and the options of every command (nimbo-hdr --help).\n";
    }
    return text + "\nExit status:\n" + Paragraphs(command.Exit);
}

std::string RulesHelp() {
    // The rules' text loses its first character, and must have one: substr(1) throws on an empty
    // string.
    return CheckRulesHelp().substr(1) + FixRepairsHelp();
}

}  // namespace

std::string UsageText() {
    std::string text =
        "Usage: nimbo-hdr [COMMAND] [OPTION]... FILE...\n"
        "  or:  nimbo-hdr COMMAND [OPTION]... --files0-from=FILE\n"
        "  or:  nimbo-hdr help [COMMAND | rules]\n" +
        Paragraphs(
            "Shows, checks and repairs the headers of Analyze 7.5, NIfTI-1 and NIfTI-2 "
            "images (.hdr, .nii, .nii.gz), a file or a whole BIDS study at a time.") +
        "\nCommands:\n";
    std::size_t column = 0;  // two spaces after the longest name
    // The 4 is the two-space indent plus the two-space gap: a longest name of 10 characters puts
    // the summaries at column 14.
    for (const TCommandRow& command : CommandRows())
        column = std::max(column, command.Name.size() + 4);
    for (const TCommandRow& command : CommandRows()) {
        std::string line = "  " + std::string(command.Name);
        // Pads shorter names; resize would cut a longer line, so the column has to be measured
        // over every row first.
        line.resize(column, ' ');
        text += line + std::string(command.Summary) + "\n";
    }
    text += "\nOptions of every command:\n" + OptionsHelp("");
    text += "\n" + Paragraphs(
                       "A FILE of - is standard input, which may be named once; \"--\" ends the "
                       "options. A FILE named as a command is reached as ./FILE or after "
                       "\"show --\". The options that stood for commands before there were "
                       "any (--check, --diff, --fix, --set F=V, --html, --stats, --extensions) "
                       "still do.\n\n"
                       "nimbo-hdr help COMMAND, or nimbo-hdr COMMAND --help, shows a command's "
                       "options and exit status; nimbo-hdr help rules lists the rules of check "
                       "and the repairs of fix.");
    return text;
}

// "rules" is matched before the command names; an empty or unknown topic gets the general usage,
// not an error.
std::string HelpText(std::string_view topic) {
    if (topic == "rules") return RulesHelp();
    if (const TCommandRow* command = CommandNamed(topic)) return CommandHelp(*command);
    return UsageText();
}
