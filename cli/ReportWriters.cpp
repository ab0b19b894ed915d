#include "ReportWriters.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <utility>

namespace {

class CopyTextWriter : public ReportWriter {
public:
    CopyTextWriter(std::ostream& out, std::string eol, ReportIdentity identity)
        : out_(out), eol_(std::move(eol)), identity_(std::move(identity)) {}

    void Write(const TAnalyzeHeaderLoader& loader) override {
        out_ << LoadedExportText(loader, identity_, eol_);
    }

private:
    std::ostream& out_;
    std::string eol_;
    ReportIdentity identity_;
};

class TableWriter : public ReportWriter {
public:
    TableWriter(std::ostream& out, std::string eol) : out_(out), eol_(std::move(eol)) {}

    void Begin() override {
        out_ << "path\tstatus\tlayout";
        for (const auto& row : AnalyzeMetaData) out_ << '\t' << row.Name;
        out_ << eol_;
    }

    void Write(const TAnalyzeHeaderLoader& loader) override {
        std::string line = EscapeTableCell(loader.FilePath);
        line.append("\t").append(LoadStatusName(loader.Status));
        line.append("\t").append(MemoryLayoutName(loader.Layout));
        for (std::int32_t i = 0; i < AnalyzeFieldCount; ++i)
            line.append("\t").append(EscapeTableCell(FieldDisplayText(loader, i)));
        out_ << line << eol_;
    }

private:
    std::ostream& out_;
    std::string eol_;
};

class JsonWriter : public ReportWriter {
public:
    JsonWriter(std::ostream& out, std::string eol) : out_(out), eol_(std::move(eol)) {}

    void Begin() override { out_ << '['; }

    void Write(const TAnalyzeHeaderLoader& loader) override {
        std::string text = first_ ? eol_ : "," + eol_;
        first_ = false;
        text += "  {\"path\": " + JsonString(loader.FilePath);
        text += ", \"status\": " + JsonString(LoadStatusName(loader.Status));
        text += ", \"layout\": " + JsonString(MemoryLayoutName(loader.Layout));
        text += ", \"file_size\": " + std::to_string(loader.FileSize);
        text += ", \"fields\": [";
        for (std::int32_t i = 0; i < AnalyzeFieldCount; ++i) {
            const FieldRowCells cells = FieldRow(i, FieldDisplayText(loader, i));
            text += (i == 0 ? "" : ",") + eol_ + "    {\"index\": " + cells[0];
            text += ", \"name\": " + JsonString(cells[1]);
            text += ", \"offset\": " + cells[2];
            text += ", \"type\": " + JsonString(cells[3]);
            text += ", \"value\": " + JsonString(cells[4]);
            text += ", \"note\": " + JsonString(cells[5]);
            if (AnalyzeMetaData[static_cast<std::size_t>(i)].ValueType != TAnalyzeValueType::Char)
                text += ", \"number\": " + JsonFieldNumber(loader, i);
            text += "}";
        }
        text += eol_ + "  ]}";
        out_ << text;
    }

    void End() override { out_ << (first_ ? "" : eol_) << ']' << eol_; }

private:
    std::ostream& out_;
    std::string eol_;
    bool first_ = true;
};

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t Utf8SequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t code = 0;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, code = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, code = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, code = lead & 0x07;
    else
        return 0;
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return overlong || surrogate || code > 0x10FFFF ? 0 : length;
}

}  // namespace

std::unique_ptr<ReportWriter> MakeReportWriter(OutputMode mode, std::ostream& out, std::string eol,
                                               ReportIdentity identity) {
    switch (mode) {
        case OutputMode::Table:
            return std::make_unique<TableWriter>(out, std::move(eol));
        case OutputMode::Json:
            return std::make_unique<JsonWriter>(out, std::move(eol));
        case OutputMode::Copy:
            break;
    }
    return std::make_unique<CopyTextWriter>(out, std::move(eol), std::move(identity));
}

std::string EscapeTableCell(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string JsonString(std::string_view text) {
    constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    while (!text.empty()) {
        const std::size_t length = Utf8SequenceLength(text);
        if (length == 0) {
            out += "\\ufffd";
            text.remove_prefix(1);
            continue;
        }
        const char c = text[0];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            out += "\\u00";
            out += kHex[(c >> 4) & 0xF];
            out += kHex[c & 0xF];
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return out + "\"";
}

std::string JsonFieldNumber(const TAnalyzeHeaderLoader& loader, std::int32_t index) {
    const std::optional<std::uint32_t> bits = loader.GetFieldBits(index);
    if (!bits) return "null";
    const TAnalyzeValueType type = AnalyzeMetaData[static_cast<std::size_t>(index)].ValueType;
    if (type != TAnalyzeValueType::Single) return std::to_string(FieldIntegerValue(type, *bits));
    const float value = std::bit_cast<float>(*bits);
    if (!std::isfinite(value)) return "null";
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}
