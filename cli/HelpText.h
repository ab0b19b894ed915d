#pragma once
// nimbo-hdr's help: the program's own (usage, the commands with a line each, the options that
// every command takes), each command's (usage, what it does, its options, its exit status) and
// the rules of check with the repairs of fix, all from their tables.

#include <string>
#include <string_view>

// --help and -h: within 60 lines of 80 columns.
std::string UsageText();
// help TOPIC and COMMAND --help: TOPIC is a command's name or "rules"; "" is UsageText's.
std::string HelpText(std::string_view topic);
