#pragma once
// JSON as nimbo-hdr writes it, streamed into the output's text as it is made: the emitter puts
// the commas, colons and spaces between members and elements, and the line ends and indentation
// where the writer asks for them; strings keep every path byte (a byte that is not part of
// well-formed UTF-8 is the lone surrogate \udcHH) and numbers are the shortest decimals that
// read back the same.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "FieldValues.h"

// The JSON number of a decoded numeric field: integers as integers, singles as the shortest
// decimal that reads back as the same single (negative zero as -0.0, which JSON readers keep
// apart from 0), "null" for NaN, infinities and unknown byte order.
std::string JsonNumber(const TFieldValue& value);
// A double as the shortest decimal that reads back as the same double; null when not finite.
std::string JsonDouble(double value);

class TJsonEmitter {
public:
    // Appends to `out`; `eol` ends the lines that Break and lined arrays start.
    explicit TJsonEmitter(std::string& out, std::string_view eol = "\n") : out_(out), eol_(eol) {}

    // An emitter that goes on inside an object that `out` leaves open with members in it: what a
    // writer adds to a file's object after its fields.
    static TJsonEmitter InOpenObject(std::string& out, std::string_view eol);

    TJsonEmitter& Object();
    TJsonEmitter& Array();
    // An array whose elements each begin a line of their own, indented by `indent` spaces, and
    // which closes on a line of its own, two spaces less indented: when it has an element, or
    // always with `closeOnItsLine`.
    TJsonEmitter& LinedArray(int indent, bool closeOnItsLine = false);
    TJsonEmitter& Close();
    // The next member or element begins a line of its own, indented by `indent` spaces.
    TJsonEmitter& Break(int indent);
    // Spaces that indent what follows on the current line.
    TJsonEmitter& Indent(int spaces);

    TJsonEmitter& Key(std::string_view name);
    TJsonEmitter& String(std::string_view text);
    // A string, or null when it is empty.
    TJsonEmitter& StringOrNull(std::string_view text);
    // `text` as it is: a number, true, false or null made elsewhere, or JSON that a parser
    // wrote.
    TJsonEmitter& Literal(std::string_view text);
    TJsonEmitter& Null() { return Literal("null"); }
    TJsonEmitter& Bool(bool value) { return Literal(value ? "true" : "false"); }
    TJsonEmitter& Integer(std::int64_t value);
    TJsonEmitter& OptionalInteger(std::optional<std::int64_t> value);
    TJsonEmitter& Double(double value) { return Literal(JsonDouble(value)); }
    TJsonEmitter& Number(const TFieldValue& value) { return Literal(JsonNumber(value)); }

private:
    struct TLevel {
        bool IsArray = false;
        bool First = true;
        int LineIndent = -1;  // each element on a line of its own, when not negative
        bool CloseOnItsLine = false;
    };
    TJsonEmitter& Open(char bracket, TLevel level);
    // What goes before a member's key or an element: its comma, a line end or a space.
    void Separate();
    // Before a value: separated as an element of an array, nothing after a key.
    void BeforeValue();

    TLevel& Innermost() { return levels_[depth_ - 1]; }

    // The writers nest a few levels deep; a fixed stack makes no allocation per file.
    static constexpr std::size_t kDeepest = 16;
    std::string& out_;
    std::string_view eol_;
    std::array<TLevel, kDeepest> levels_{};
    std::size_t depth_ = 0;
    int breakIndent_ = -1;
};
