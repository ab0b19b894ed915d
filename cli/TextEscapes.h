#pragma once
// How text goes out of nimbo-hdr: table cells that stay on one line, JSON strings that keep every
// path byte, and, on a terminal only, control characters shown instead of obeyed.

#include <cstddef>
#include <string>
#include <string_view>

enum class TTextTarget { Pipe, Terminal };

// On a terminal, C0 controls and DEL as caret notation (ESC as ^[, DEL as ^?), the C1
// controls U+0080 to U+009F as M-^@ to M-^_, as cat -v shows them, and the bidirectional
// embeddings, overrides and isolates (U+202A-202E, U+2066-2069) as \u202E; piped, unchanged.
void AppendVisible(std::string& out, std::string_view text, TTextTarget target);
std::string Visible(std::string_view text, TTextTarget target);

// A table cell: TAB, CR, LF and backslash as \t, \r, \n and \\; a byte that is not part of
// well-formed UTF-8 as \xHH; then made visible for a terminal.
void AppendTableCell(std::string& out, std::string_view text, TTextTarget target);
std::string TableCell(std::string_view text, TTextTarget target = TTextTarget::Pipe);

// A message for people, on one line: as a table cell, but a backslash stays one, since the
// message's own quotes escape the bytes that they show ("\0\0\0\0").
void AppendMessage(std::string& out, std::string_view text, TTextTarget target);

// A JSON string literal. A byte that is not part of well-formed UTF-8 becomes the lone
// surrogate \udcHH, the convention by which Python's os.fsencode gets the byte back.
void AppendJsonString(std::string& out, std::string_view text);
std::string JsonString(std::string_view text);

// Breaks `text` at its spaces into lines of at most `width` characters, each after the first
// indented by `indent` spaces.
std::string Wrapped(std::string_view text, std::size_t indent, std::size_t width);
