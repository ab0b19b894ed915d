/*
 * Appends JSON to a string the caller owns, piece by piece, with a small stack of the open
 * brackets as its only record of structure. Separators are written before an item, not after it:
 * Key does so for an object's member, BeforeValue for an array's element, both through Separate
 * and the innermost level's First flag. A member's value must therefore follow its Key directly,
 * and each opened bracket needs its own Close.
 */
#include "JsonEmitter.h"

#include <cmath>
#include <stdexcept>

#include "SingleText.h"
#include "TextEscapes.h"

std::string JsonDouble(double value) {
    if (!std::isfinite(value)) return "null";
    // Negative zero also compares equal to 0, so only the sign bit tells the two apart.
    if (value == 0) return std::signbit(value) ? "-0.0" : "0";
    return DecimalText(value);
}

std::string JsonNumber(const TFieldValue& value) {
    if (value.Kind == TFieldValueKind::Integer) return std::to_string(value.Integer);
    if (value.Kind == TFieldValueKind::Double) return JsonDouble(value.Double());
    if (value.Kind != TFieldValueKind::Single) return "null";
    const float single = value.Single();
    if (!std::isfinite(single)) return "null";
    if (single == 0) return std::signbit(single) ? "-0.0" : "0";
    return DecimalText(single);
}

TJsonEmitter TJsonEmitter::InOpenObject(std::string& out, std::string_view eol) {
    TJsonEmitter json(out, eol);
    // First is false because members are already there, so the next Key starts with a comma.
    json.levels_[json.depth_++] = {.IsArray = false, .First = false};
    return json;
}

TJsonEmitter& TJsonEmitter::Object() {
    return Open('{', {});
}

TJsonEmitter& TJsonEmitter::Array() {
    return Open('[', {.IsArray = true});
}

TJsonEmitter& TJsonEmitter::LinedArray(int indent, bool closeOnItsLine) {
    return Open('[', {.IsArray = true, .LineIndent = indent, .CloseOnItsLine = closeOnItsLine});
}

TJsonEmitter& TJsonEmitter::Open(char bracket, TLevel level) {
    // Runs before the push, while the innermost level is still the parent whose comma this bracket
    // may need.
    BeforeValue();
    if (depth_ == kDeepest) throw std::logic_error("JSON nested deeper than the emitter's stack");
    out_.push_back(bracket);
    levels_[depth_++] = level;
    return *this;
}

TJsonEmitter& TJsonEmitter::Close() {
    if (depth_ == 0) throw std::logic_error("a JSON close without its open");
    const TLevel level = levels_[--depth_];
    // First still true means no element came: LinedArray(4) then closes as [], otherwise on a new
    // line after 2 spaces. The indent must be at least 2, as the difference becomes an unsigned
    // count.
    if (level.LineIndent >= 0 && (!level.First || level.CloseOnItsLine))
        out_.append(eol_).append(static_cast<std::size_t>(level.LineIndent - 2), ' ');
    out_.push_back(level.IsArray ? ']' : '}');
    return *this;
}

TJsonEmitter& TJsonEmitter::Break(int indent) {
    breakIndent_ = indent;
    return *this;
}

TJsonEmitter& TJsonEmitter::Indent(int spaces) {
    out_.append(static_cast<std::size_t>(spaces), ' ');
    return *this;
}

void TJsonEmitter::Separate() {
    if (depth_ == 0) return;
    TLevel& level = Innermost();
    // A Break overrides the level's own indent for one item: in a plain array, Break(4) puts that
    // element on a new line, and the next follows after a comma and a space.
    const int indent = breakIndent_ >= 0 ? breakIndent_ : level.LineIndent;
    breakIndent_ = -1;
    if (!level.First) out_.push_back(',');
    if (indent >= 0)
        out_.append(eol_).append(static_cast<std::size_t>(indent), ' ');
    else if (!level.First)
        out_.push_back(' ');
    level.First = false;
}

void TJsonEmitter::BeforeValue() {
    if (depth_ > 0 && Innermost().IsArray) Separate();
}

TJsonEmitter& TJsonEmitter::Key(std::string_view name) {
    Separate();
    AppendJsonString(out_, name);
    out_.append(": ");
    return *this;
}

TJsonEmitter& TJsonEmitter::String(std::string_view text) {
    BeforeValue();
    AppendJsonString(out_, text);
    return *this;
}

TJsonEmitter& TJsonEmitter::StringOrNull(std::string_view text) {
    return text.empty() ? Null() : String(text);
}

TJsonEmitter& TJsonEmitter::Literal(std::string_view text) {
    BeforeValue();
    out_.append(text);
    return *this;
}

TJsonEmitter& TJsonEmitter::Integer(std::int64_t value) {
    return Literal(std::to_string(value));
}

TJsonEmitter& TJsonEmitter::OptionalInteger(std::optional<std::int64_t> value) {
    return value ? Integer(*value) : Null();
}
