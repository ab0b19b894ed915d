/*
 * Rewrites text that may hold control characters or broken UTF-8 for a terminal, a table cell, a
 * message or a JSON string, and wraps text at spaces. Cells and messages share AppendEscaped,
 * which for a terminal passes its result on through AppendVisible. The escaping loops take valid
 * UTF-8 sequences whole and turn a byte that starts none into an escape of its own.
 */
#include "TextEscapes.h"

#include <algorithm>

#include "AsciiText.h"
#include "HeaderReport.h"

namespace {

// ESC (0x1B) gives 0x5B, so "^[". DEL has its own case because 0x7F + 0x40 would leave ASCII.
void AppendCaret(std::string& out, unsigned char control) {
    out.push_back('^');
    out.push_back(control == 0x7F ? '?' : static_cast<char>(control + 0x40));
}

// U+202A-202E and U+2066-2069, the controls that turn the order in which text after them is
// shown: a name that holds one would be read as another name.
bool IsBidiControl(std::string_view text, std::size_t at) {
    // `at` must not be past the end, or the unsigned subtraction wraps. The length test comes
    // first because the two bytes after `at` are read below.
    if (text.size() - at < 3 || text[at] != '\xE2') return false;
    const auto second = static_cast<unsigned char>(text[at + 1]);
    const auto third = static_cast<unsigned char>(text[at + 2]);
    return (second == 0x80 && third >= 0xAA && third <= 0xAE) ||
           (second == 0x81 && third >= 0xA6 && third <= 0xA9);
}

// As \uXXXX, the code point in upper-case hex.
void AppendBidiEscape(std::string& out, std::string_view sequence) {
    const unsigned code = ((static_cast<unsigned char>(sequence[0]) & 0x0Fu) << 12) |
                          ((static_cast<unsigned char>(sequence[1]) & 0x3Fu) << 6) |
                          (static_cast<unsigned char>(sequence[2]) & 0x3Fu);
    out.append("\\u");
    for (int shift = 12; shift >= 0; shift -= 4)
        out.push_back(UpperHexDigits[(code >> shift) & 0xF]);
}

}  // namespace

void AppendVisible(std::string& out, std::string_view text, TTextTarget target) {
    if (target == TTextTarget::Pipe) {
        out.append(text);
        return;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Zero at the end of the text, so a last byte of C2 fails the range test below and is
        // copied.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (byte < 0x20 || byte == 0x7F) {
            AppendCaret(out, byte);
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            // C2 80 to C2 9F encode the controls U+0080 to U+009F. C2 9B leaves 0x1B after the
            // subtraction and shows as "M-^[".
            out.append("M-");
            AppendCaret(out, static_cast<unsigned char>(next - 0x80));
            ++i;
        } else if (IsBidiControl(text, i)) {
            AppendBidiEscape(out, text.substr(i, 3));
            // The loop's own step passes the third byte.
            i += 2;
        } else {
            out.push_back(static_cast<char>(byte));
        }
    }
}

std::string Visible(std::string_view text, TTextTarget target) {
    std::string out;
    AppendVisible(out, text, target);
    return out;
}

namespace {

void AppendEscaped(std::string& out, std::string_view text, TTextTarget target,
                   bool escapeBackslash) {
    // Terminal output is collected here first, since AppendVisible needs whole sequences to look
    // at; for a pipe the bytes go straight to `out`.
    std::string escaped;
    std::string& into = target == TTextTarget::Pipe ? out : escaped;
    while (!text.empty()) {
        // Plain ASCII goes out in one piece; only what follows needs a look of its own.
        const auto plain = std::find_if(text.begin(), text.end(), [escapeBackslash](char c) {
            const auto byte = static_cast<unsigned char>(c);
            // Other control characters, such as ESC, count as plain here: a pipe gets them
            // unchanged, and a terminal gets them in caret form from AppendVisible.
            return byte >= 0x80 || c == '\t' || c == '\r' || c == '\n' ||
                   (c == '\\' && escapeBackslash);
        });
        into.append(text.begin(), plain);
        text.remove_prefix(static_cast<std::size_t>(plain - text.begin()));
        if (text.empty()) break;
        const std::size_t length = Utf8SequenceLength(text);
        const auto byte = static_cast<unsigned char>(text[0]);
        if (length == 0) {
            // A byte that starts no valid sequence is shown in hex, so 0xFF becomes \xFF.
            into.append("\\x").push_back(UpperHexDigits[byte >> 4]);
            into.push_back(UpperHexDigits[byte & 0xF]);
        } else if (byte < 0x80) {
            into.push_back('\\');
            // The last case is the backslash itself, which gets here only with `escapeBackslash`.
            into.push_back(byte == '\t' ? 't' : byte == '\r' ? 'r' : byte == '\n' ? 'n' : '\\');
        } else {
            into.append(text.substr(0, length));
        }
        // A length of zero must still take one byte, or the loop would never end.
        text.remove_prefix(length == 0 ? 1 : length);
    }
    if (target == TTextTarget::Terminal) AppendVisible(out, escaped, target);
}

}  // namespace

// Doubling the backslash keeps a TAB, written \t, apart from a backslash and a "t" in the text,
// written \\t.
void AppendTableCell(std::string& out, std::string_view text, TTextTarget target) {
    AppendEscaped(out, text, target, true);
}

// Backslashes stay single, so a path such as C:\data reads as it was given.
void AppendMessage(std::string& out, std::string_view text, TTextTarget target) {
    AppendEscaped(out, text, target, false);
}

std::string TableCell(std::string_view text, TTextTarget target) {
    std::string out;
    AppendTableCell(out, text, target);
    return out;
}

namespace {

// Printable ASCII other than the quote and the backslash, which a JSON string holds as it is.
bool PlainInJson(char c) {
    return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
    out.push_back('"');
    while (!text.empty()) {
        // Names, notes and most paths are plain ASCII: a run of it goes out at once.
        const auto plain = static_cast<std::size_t>(
            std::find_if_not(text.begin(), text.end(), PlainInJson) - text.begin());
        out.append(text.substr(0, plain));
        text.remove_prefix(plain);
        if (text.empty()) break;
        const std::size_t length = Utf8SequenceLength(text);
        const auto byte = static_cast<unsigned char>(text[0]);
        if (length == 0) {
            out.append("\\udc");
            out.push_back(LowerHexDigits[byte >> 4]);
            out.push_back(LowerHexDigits[byte & 0xF]);
        } else if (byte == '"' || byte == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(byte));
        } else if (byte == '\n') {
            out.append("\\n");
        } else if (byte == '\r') {
            out.append("\\r");
        } else if (byte == '\t') {
            out.append("\\t");
        } else if (byte < 0x20 || byte == 0x7F) {
            out.append("\\u00");
            out.push_back(LowerHexDigits[byte >> 4]);
            out.push_back(LowerHexDigits[byte & 0xF]);
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length == 0 ? 1 : length);
    }
    out.push_back('"');
}

std::string JsonString(std::string_view text) {
    std::string out;
    AppendJsonString(out, text);
    return out;
}

// `width` counts bytes and leaves out the indent, which only the lines after the first get. With
// indent 2 and width 5, "aa bb cc" gives "aa bb", which is just 5, then "cc" after two spaces.
std::string Wrapped(std::string_view text, std::size_t indent, std::size_t width) {
    std::string out;
    std::size_t lineLength = 0;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        // A word longer than `width` is never split: it stands whole, since an empty line takes a
        // word of any length.
        if (lineLength > 0 && lineLength + 1 + word.size() > width) {
            out.append("\n").append(indent, ' ');
            lineLength = 0;
        } else if (lineLength > 0) {
            out.push_back(' ');
            ++lineLength;
        }
        out.append(word);
        lineLength += word.size();
        // The last word has no space after it, and npos + 1 would wrap to zero, remove nothing and
        // keep the loop going.
        text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
    }
    return out;
}
