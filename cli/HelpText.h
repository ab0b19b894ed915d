#pragma once
// nimbo-hdr --help: the usage lines and what the program does, the options from their table,
// and what the commands list of themselves (the rules of --check, the repairs of --fix).

#include <string>

std::string UsageText();
