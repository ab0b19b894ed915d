#pragma once
// Which byte source reads what an operand names, decided in one place for every command: an
// https://, http:// or s3:// URL is read by the remote source (in a build that has it), anything
// else by the local one. Nothing past this choice knows which source it is.

#include <string>

#include "ByteSource.h"

TByteSource& OperandSource(const std::string& operand);

// True for an operand that OperandSource gives to a source other than the local one: its files
// are read only.
bool IsRemoteOperand(const std::string& operand);
