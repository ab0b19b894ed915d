// The report writers over arbitrary headers and arbitrary path bytes, checked for what scripts
// rely on: a --table row is one line of a cell per file column and per field, which unescape
// back to the path and the value texts, and the JSON parses (by a strict parser here) and gives
// back the path's bytes and the values, in its fields and by name. The same of info's table and
// JSON, whose facts are decoded from the same bytes. Input: the first 348 bytes are the header,
// the rest the path.
// Speed: about 500 inputs a second under the fuzz preset, not thousands, and that is the cost of
// what each input proves: five whole outputs (the table, the JSON and the JSON Lines of all 61
// fields, info's table and JSON), some 30 KB of text written and read back through a file and
// four documents parsed strictly, all under AddressSanitizer and UndefinedBehaviorSanitizer.
// Fewer fields or fewer forms would run faster and prove less.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "HeaderReport.h"
#include "InfoCommand.h"
#include "ReportWriters.h"
#include "WriterBasics.h"

namespace {

// The trap kills the process on the spot, so the fuzzer keeps the input that led here. Being
// noreturn, it also lets HexDigit and Json's operator[] end without a value to return.
[[noreturn]] void Fail() {
    __builtin_trap();
}

void Require(bool condition) {
    if (!condition) Fail();
}

std::string WriterOutput(TOutputFormat format, const std::string& path, const THeaderRead& read,
                         TCommand command = TCommand::Report) {
    const int fd = ::memfd_create("report", 0);
    Require(fd >= 0);
    {
        TCheckedOutput out(fd);
        TCliOptions options;
        options.Format = format;
        options.Command = command;
        auto writer = command == TCommand::Info ? MakeInfoWriter(options, out)
                                                : MakeReportWriter(options, out, {});
        TWalkItem item;
        item.Path = path;
        item.Read = read;
        // As standard input, so that info looks for no image file beside arbitrary names.
        if (command == TCommand::Info) item.Origin = TFoundOrigin::StandardInput;
        writer->Begin();
        writer->Prepare(item);
        writer->Emit(item);
        writer->End(0);
        Require(out.Flush());
    }
    std::string text(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
    Require(::pread(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()));
    ::close(fd);
    return text;
}

// Empty parts are kept: n separators give n + 1 parts, so "a\nb\n" gives "a", "b" and "", and an
// empty line gives one empty part.
std::vector<std::string> Split(const std::string& line, char separator) {
    std::vector<std::string> parts(1);
    for (char c : line) {
        if (c == separator)
            parts.emplace_back();
        else
            parts.back().push_back(c);
    }
    return parts;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    Fail();
}

// Strict on purpose: an escape outside this set stops the run instead of passing through, so a
// cell has to be something a script could decode.
std::string UnescapeCell(const std::string& cell) {
    std::string out;
    for (std::size_t i = 0; i < cell.size(); ++i) {
        if (cell[i] != '\\') {
            out.push_back(cell[i]);
            continue;
        }
        // Steps onto the escape letter; a backslash that ends the cell has none and fails here.
        Require(++i < cell.size());
        switch (cell[i]) {
            case 't':
                out.push_back('\t');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case 'x':
                // i stands on the x, so the digits are at i + 1 and i + 2. For \x1f they give 1 *
                // 16 + 15 = 31; i then moves to the last digit and the loop steps past it.
                Require(i + 2 < cell.size());
                out.push_back(
                    static_cast<char>(HexDigit(cell[i + 1]) * 16 + HexDigit(cell[i + 2])));
                i += 2;
                break;
            default:
                Fail();
        }
    }
    return out;
}

// A strict JSON reader, just enough to walk the writer's output. Strings come back as bytes:
// UTF-8 for code points, the byte itself for a lone low surrogate \udc80 to \udcff.
class Json {
public:
    // Keeps a reference, so the text must outlive the parser. The Values it returns own their
    // strings and may outlive both.
    explicit Json(const std::string& text) : text_(text) {}

    struct Value {
        enum Kind { Null, Number, String, Array, Object, Bool } kind = Null;
        std::string Text;  // a string's bytes, a number's digits
        std::vector<Value> items;
        std::vector<std::string> keys;
        // A missing key stops the run, so each lookup also checks that the writer wrote that key.
        // The same happens on a value that is not an object, as it has no keys.
        const Value& operator[](const std::string& key) const {
            for (std::size_t i = 0; i < keys.size(); ++i)
                if (keys[i] == key) return items[i];
            Fail();
        }
    };

    // White space may follow the value, such as a closing newline, but a second value or stray
    // bytes fail.
    Value Document() {
        Value value = Parse();
        Space();
        Require(at_ == text_.size());
        return value;
    }

private:
    void Space() {
        while (at_ < text_.size() &&
               std::string_view(" \t\r\n").find(text_[at_]) != std::string_view::npos)
            ++at_;
    }
    char Next() {
        Require(at_ < text_.size());
        return text_[at_++];
    }
    void Expect(std::string_view word) {
        Require(text_.compare(at_, word.size(), word) == 0);
        at_ += word.size();
    }
    Value Parse() {
        Space();
        Require(at_ < text_.size());
        Value value;
        const char c = text_[at_];
        if (c == '[') return Sequence(']');
        if (c == '{') return Sequence('}');
        if (c == '"') {
            value.kind = Value::String;
            value.Text = String();
        } else if (c == 'n') {
            Expect("null");
        } else if (c == 't' || c == 'f') {
            value.kind = Value::Bool;
            Expect(c == 't' ? "true" : "false");
        } else {
            value.kind = Value::Number;
            const std::size_t start = at_;
            if (text_[at_] == '-') ++at_;
            Require(at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_])));
            while (at_ < text_.size() &&
                   std::string_view("0123456789.eE+-").find(text_[at_]) != std::string_view::npos)
                ++at_;
            value.Text = text_.substr(start, at_ - start);
        }
        return value;
    }
    Value Sequence(char close) {
        Value value;
        value.kind = close == ']' ? Value::Array : Value::Object;
        ++at_;
        Space();
        if (at_ < text_.size() && text_[at_] == close) {
            ++at_;
            return value;
        }
        for (;;) {
            if (close == '}') {
                Space();
                Require(at_ < text_.size() && text_[at_] == '"');
                value.keys.push_back(String());
                Space();
                Require(Next() == ':');
            }
            value.items.push_back(Parse());
            Space();
            const char c = Next();
            if (c == close) return value;
            Require(c == ',');
        }
    }
    unsigned Hex4() {
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) code = code * 16 + static_cast<unsigned>(HexDigit(Next()));
        return code;
    }
    static void Utf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    std::string String() {
        Require(Next() == '"');
        std::string out;
        for (;;) {
            const char c = Next();
            if (c == '"') return out;
            Require(static_cast<unsigned char>(c) >= 0x20);  // raw controls are not JSON
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            const char e = Next();
            const std::string_view simple = "\"\\/bfnrt";
            const std::string_view meant = "\"\\/\b\f\n\r\t";
            if (const auto at = simple.find(e); at != std::string_view::npos) {
                out.push_back(meant[at]);
                continue;
            }
            Require(e == 'u');
            const unsigned code = Hex4();
            if (code >= 0xDC80 && code <= 0xDCFF) {
                out.push_back(static_cast<char>(code - 0xDC00));
            } else {
                Require(code < 0xD800 || code > 0xDFFF);
                Utf8(out, code);
            }
        }
    }

    const std::string& text_;
    std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    THeaderRead read;
    read.Kind = TPathKind::Regular;
    read.Size = {AnalyzeHeaderSize, false};
    read.Complete = true;
    std::copy_n(data, std::min(size, read.Bytes.size()), read.Bytes.begin());
    // What the file holds is what it stores: no compression.
    read.ContentSize = read.Size;
    read.HeaderRead = true;
    read.Header = read.Bytes;
    read.Format = FormatOf(read.Header, read.ContentSize.Bytes);
    std::string path = size > read.Bytes.size()
                           ? std::string(reinterpret_cast<const char*>(data) + read.Bytes.size(),
                                         size - read.Bytes.size())
                           : std::string("h.hdr");
    TAnalyzeHeaderLoader loader;
    loader.LoadFromRead(path, read, TAcceptance::HeaderFirst);
    std::vector<std::string> values;
    for (std::int32_t i = 0; i < AnalyzeFieldCount; ++i)
        values.push_back(FieldDisplayText(loader, i));

    const std::vector<std::string> lines =
        Split(WriterOutput(TOutputFormat::Table, path, read), '\n');
    Require(lines.size() == 3 && lines[2].empty());
    const std::vector<std::string> cells = Split(lines[1], '\t');
    const std::size_t fileColumns = TableFileColumnCount();
    Require(cells.size() == fileColumns + values.size());
    Require(UnescapeCell(cells[0]) == path);
    Require(cells[1] == LoadStatusName(loader.Status) &&
            cells[2] == MemoryLayoutName(loader.Layout) &&
            cells[3] == FileFormatName(loader.Format) && cells[4] == "false");
    for (std::size_t i = 0; i < values.size(); ++i)
        Require(UnescapeCell(cells[i + fileColumns]) == values[i]);

    const std::string json = WriterOutput(TOutputFormat::Json, path, read);
    const Json::Value document = Json(json).Document();
    Require(document.kind == Json::Value::Array && document.items.size() == 1);
    const Json::Value& file = document.items[0];
    Require(file["path"].Text == path);
    const Json::Value& fields = file["fields"];
    Require(fields.items.size() == values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        Require(fields.items[i]["value"].Text == values[i]);
        if (AnalyzeMetaData[i].ValueType != TAnalyzeValueType::Char) {
            const Json::Value& number = fields.items[i]["number"];
            Require(number.kind == Json::Value::Number || number.kind == Json::Value::Null);
        }
    }

    const Json::Value& byName = file["values"];
    Require(byName.kind == Json::Value::Object && byName.items.size() == values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const Json::Value& value = byName[std::string(AnalyzeMetaData[i].Name)];
        if (AnalyzeMetaData[i].ValueType == TAnalyzeValueType::Char)
            Require(value.kind == Json::Value::String && value.Text == values[i]);
        else
            Require(value.kind == Json::Value::Number || value.kind == Json::Value::Null);
    }

    // info: a table row of a cell per column, its path first, and JSON that parses.
    const std::vector<std::string> infoLines =
        Split(WriterOutput(TOutputFormat::Table, path, read, TCommand::Info), '\n');
    Require(infoLines.size() == 3 && infoLines[2].empty());
    const std::vector<std::string> names = Split(infoLines[0], '\t');
    const std::vector<std::string> infoCells = Split(infoLines[1], '\t');
    Require(infoCells.size() == names.size() && UnescapeCell(infoCells[0]) == path);
    Require(infoCells[1] == LoadStatusName(loader.Status));
    const Json::Value info =
        Json(WriterOutput(TOutputFormat::Json, path, read, TCommand::Info)).Document();
    Require(info.kind == Json::Value::Array && info.items.size() == 1);
    Require(info.items[0]["path"].Text == path);
    if (loader.Status == TLoadStatus::OK) {
        const Json::Value& summary = info.items[0];
        Require(summary["dim"].kind == Json::Value::Array);
        for (const char* transform : {"sform", "qform"})
            Require(summary[transform].kind == Json::Value::Null ||
                    summary[transform]["code"].kind == Json::Value::Number);
    }

    // JSON Lines: the same object, on one line.
    const std::string line = WriterOutput(TOutputFormat::JsonLines, path, read);
    Require(line.find('\n') == line.size() - 1);
    const Json::Value object = Json(line).Document();
    Require(object.kind == Json::Value::Object && object["path"].Text == path &&
            object["fields"].items.size() == values.size());
    return 0;
}
