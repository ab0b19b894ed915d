/*
 * Lists the extensions that follow a NIfTI header, as a text block per file, a tab-separated table
 * or JSON. Prepare loads one walked file, parses its extension area and has the chosen form's
 * Format build the text in the item's payload; Emit later writes that text, sends problems to the
 * diagnostics and remembers files that did not load for the exit status. The three forms share
 * that path and differ in Format and, for JSON, in how a finished text is written. The text and
 * JSON forms ask FormOf how to show a content, so they agree on what is text, JSON or binary.
 */
#include "ExtensionsCommand.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "AsciiText.h"
#include "ExtensionContent.h"
#include "HeaderReport.h"
#include "NiftiExtensions.h"
#include "NiftiView.h"
#include "Png.h"
#include "WriterBasics.h"

namespace {

// What a hex dump shows without --full.
constexpr std::size_t kDumpedBytes = 64;
// Bytes per dump row. AppendHexDump splits a row in two halves and pads a short one to this width.
constexpr std::size_t kDumpRow = 16;
// JSON nested deeper than this is shown as its text: indenting it would recurse that deep. Its
// keys keep their order.
constexpr std::size_t kIndentedJsonDepth = 64;

// How a content is shown.
enum class TContentForm : std::uint8_t { Text, Json, Binary };

// Well-formed UTF-8 with no zero byte: text a reader can show. The text extensions (AFNI's,
// comments, CIFTI-2's) are shown as text whatever their bytes; any other content only when it is
// such text up to its zero padding.
bool IsUtf8Text(std::string_view text) {
    // Takes one whole UTF-8 sequence off the front per pass; a zero byte or a malformed sequence
    // ends the loop with false. Empty text passes, so an empty content counts as text and not as
    // binary.
    while (!text.empty()) {
        const std::size_t length = text[0] == '\0' ? 0 : Utf8SequenceLength(text);
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

// Decides the form from the content first and the code second: bytes that are not text become
// Binary unless the code is a text extension's, and only the MRS code is tried as JSON. JSON that
// does not parse, or nests deeper than 64 levels, falls through to Text.
TContentForm FormOf(const TNiftiExtension& extension) {
    const std::string_view text = ContentText(extension.Content);
    if (!IsUtf8Text(text))
        return IsTextExtensionCode(extension.Ecode) ? TContentForm::Text : TContentForm::Binary;
    if (extension.Ecode == NiftiMrsCode) {
        // The scan comes before the Json answer because both AppendContent methods then call parse
        // with no catch around it, and that call throws on malformed input.
        const TJsonScan scan = ScanJson(text);
        if (scan.Parses && scan.Depth <= kIndentedJsonDepth) return TContentForm::Json;
    }
    return TContentForm::Text;
}

// Views the same bytes without copying, so the result must not outlive them.
std::string_view BytesText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The flag's bytes in decimal with one space between, such as "1 0 0 0".
std::string FlagText(const TNiftiExtender& flag) {
    std::string text;
    for (const std::uint8_t byte : flag) text += (text.empty() ? "" : " ") + std::to_string(byte);
    return text;
}

// "esize 20 at byte 352 is not a multiple of 16 from 16 up".
std::string ProblemText(const TExtensionProblem& problem, const TExtensionArea& area) {
    const std::string at = std::to_string(problem.Offset);
    // Where the area stops: vox_offset when the bounds have an end, otherwise the end of the
    // header file. The NoRoom and Overrun messages share this wording.
    const std::string end = area.Bounds.End ? "vox_offset " + std::to_string(*area.Bounds.End)
                                            : std::string("the end of the header file");
    switch (problem.Fault) {
        case TExtensionFault::NoRoom:
            return "the flag is set, but " + end + " leaves no byte for an extension";
        case TExtensionFault::Size:
            // Value is the esize as found. One below the size of an extension's own head cannot be
            // stepped over, so the message then adds that reading stopped there.
            return "esize " + std::to_string(problem.Value) + " at byte " + at +
                   " is not a multiple of 16 from 16 up" +
                   (problem.Value < NiftiExtensionHeadSize ? "; nothing after it is read" : "");
        case TExtensionFault::Overrun:
            return "extension " + std::to_string(problem.Index.value_or(0)) + " runs " +
                   std::to_string(problem.Value) + " bytes past " + end;
        case TExtensionFault::Trailing:
            return std::to_string(problem.Value) + " bytes that are not zero after the last " +
                   "extension, from byte " + at;
        case TExtensionFault::Unread:
            // Two reasons for an unread end: the area was cut at the reading limit, or the file
            // itself ran out. In the second case the position is the area's start plus the bytes
            // read: a start of 352 with 100 bytes read gives byte 452.
            return area.Capped ? "the area is read no further than its first " +
                                     std::to_string(NiftiExtensionAreaLimit) + " bytes, inside " +
                                     "extension " + std::to_string(problem.Index.value_or(0))
                               : "the file ends inside extension " +
                                     std::to_string(problem.Index.value_or(0)) + ", at byte " +
                                     std::to_string(area.Bounds.Start +
                                                    static_cast<std::int64_t>(area.Bytes.size()));
    }
    return {};
}

// One loaded file and its extensions, as every form shows them.
struct TListedFile {
    TAnalyzeHeaderLoader Loader;
    // Points into the walk item's read, so a TListedFile must not outlive the item it was made
    // from.
    const TExtensionArea* Area = nullptr;  // none for a header that is not NIfTI's
    TNiftiExtensionList List;
};

// Loads the header and, when its extension area was read, parses that area in the header's own
// layout. If the load fails or there is no area, Area stays null and List empty; each Format has
// to test Area before using its bounds or flag.
TListedFile ListOf(const TWalkItem& item) {
    TListedFile file{LoadedFile(item, true), nullptr, {}};
    const TExtensionArea& area = item.Read.ExtensionArea;
    if (file.Loader.Status != TLoadStatus::OK || !area.Read) return file;
    file.Area = &area;
    file.List = ParseNiftiExtensions(area, file.Loader.Layout);
    return file;
}

class TExtensionsWriter : public TFileWriter {
public:
    TExtensionsWriter(TCheckedOutput& out, TOutputStyle style, bool full)
        : out_(out), style_(std::move(style)), full_(full) {}

    TWalkReads Reads() const override { return {TReadExtent::Extensions, false}; }

    // Does the costly work and keeps the result in the item, changing no member of the writer;
    // output and the run's state are left to Emit.
    void Prepare(TWalkItem& item) const override {
        const TListedFile file = ListOf(item);
        TFileText& listed = item.MakePayload<TFileText>();
        listed.Loaded = file.Loader.Status == TLoadStatus::OK;
        item.Problem = NotLoadedText(item.Path, file.Loader);
        if (listed.Loaded) Format(file, listed.Text);
    }

    void Emit(const TWalkItem& item) override {
        const TFileText& listed = item.PayloadAs<TFileText>();
        // A file that did not load has no text to write; it is only diagnosed and counted against
        // the exit status.
        if (listed.Loaded) Write(listed.Text);
        if (!item.Problem.empty()) Diagnose(item.Path, item.Problem);
        if (!listed.Loaded) anyNotLoaded_ = true;
    }

    // Problems found inside an extension area are part of the listing and do not change the
    // status; a file that was not loaded or not readable makes it 1.
    int ExitStatus(int unreadable) const override {
        return anyNotLoaded_ || unreadable > 0 ? 1 : 0;
    }

protected:
    // Appends one file's listing to `text`. Called for loaded files only, so the loader's header
    // can be relied on.
    virtual void Format(const TListedFile& file, std::string& text) const = 0;
    // Virtual so that the JSON form can pass each file's object through its array output.
    virtual void Write(const std::string& text) { out_.Write(text); }

    // The bytes of a content that a hex dump shows.
    std::span<const std::uint8_t> Dumped(std::span<const std::uint8_t> content) const {
        // The minimum matters: first() with a count beyond the span's size is undefined.
        return full_ ? content : content.first(std::min(content.size(), kDumpedBytes));
    }

    TCheckedOutput& out_;
    const TOutputStyle style_;
    const bool full_;

private:
    bool anyNotLoaded_ = false;
};

// A block per file: its path and flag, each extension's line and its content indented under it,
// the problems; an empty line after it.
class TExtensionsTextWriter : public TExtensionsWriter {
public:
    using TExtensionsWriter::TExtensionsWriter;

private:
    void Line(std::string& text, std::string_view line) const {
        AppendVisible(text, line, style_.Target);
        text.append(style_.Eol);
    }

    // Each line of `content` indented; on a terminal its control characters made visible.
    void AppendIndented(std::string& text, std::string_view content) const {
        // A newline at the very end adds no empty line: "a\nb\n" gives two lines, "a\n\nb" three.
        // Empty content gives none.
        while (!content.empty()) {
            const std::size_t end = content.find('\n');
            text.append(4, ' ');
            // A text extension's bytes that are no UTF-8 reach a terminal as \xHH.
            const std::string_view line = content.substr(0, end);
            if (style_.Target == TTextTarget::Terminal && !IsUtf8Text(line))
                AppendMessage(text, line, style_.Target);
            else
                AppendVisible(text, line, style_.Target);
            text.append(style_.Eol);
            // With no newline left the rest was the last line, so everything is removed; end + 1
            // would wrap to 0 on npos and loop forever.
            content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
        }
    }

    void AppendHexDump(std::string& text, std::span<const std::uint8_t> content) const {
        const auto shown = Dumped(content);
        for (std::size_t row = 0; row < shown.size(); row += kDumpRow) {
            const auto bytes = shown.subspan(row, std::min(kDumpRow, shown.size() - row));
            std::string line(4, ' ');
            // Six hex digits of the row's offset within the content, highest first: the third row,
            // at 32, is written as 000020.
            for (int shift = 20; shift >= 0; shift -= 4)
                line += LowerHexDigits[(row >> shift) & 0xF];
            std::string ascii;
            for (std::size_t i = 0; i < kDumpRow; ++i) {
                // An extra space before the ninth byte separates the two halves.
                line += i == kDumpRow / 2 ? "  " : " ";
                // A short last row is filled with blanks so that its text column lines up with the
                // rows above.
                if (i >= bytes.size()) {
                    line += "  ";
                    continue;
                }
                line += LowerHexDigits[bytes[i] >> 4];
                line += LowerHexDigits[bytes[i] & 0xF];
                // Only printable ASCII, 0x20 to 0x7E, is shown as itself, so no control byte
                // reaches the terminal from the dump.
                ascii += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
            }
            text.append(line).append("  |").append(ascii).append("|").append(style_.Eol);
        }
        // For a content of 100 bytes without --full, 64 are dumped and this line reports 36 more.
        if (shown.size() < content.size())
            text.append("    ... ")
                .append(std::to_string(content.size() - shown.size()))
                .append(" bytes more (--full shows them)")
                .append(style_.Eol);
    }

    void AppendContent(std::string& text, const TNiftiExtension& extension) const {
        switch (FormOf(extension)) {
            case TContentForm::Json:
                // Parsed again to be indented by four spaces. The replace handler substitutes
                // invalid UTF-8 where the default one would throw.
                AppendIndented(text, nlohmann::ordered_json::parse(ContentText(extension.Content))
                                         .dump(4, ' ', false,
                                               nlohmann::ordered_json::error_handler_t::replace));
                return;
            case TContentForm::Text:
                AppendIndented(text, ContentText(extension.Content));
                return;
            case TContentForm::Binary:
                // Dumps the raw content, zero padding included, and not the trimmed text that the
                // other two forms use.
                AppendHexDump(text, extension.Content);
                return;
        }
    }

    void Format(const TListedFile& file, std::string& text) const override {
        std::string path;
        AppendTableCell(path, file.Loader.FilePath, style_.Target);
        text.append(path).append(":").append(style_.Eol);
        // Without an area the cause is told apart by the magic: a NIfTI header that ends its file,
        // or a header of another kind.
        if (file.Area == nullptr) {
            text.append(NiftiViewOf(file.Loader).HasNiftiMagic()
                            ? "  no extension flag: the file ends with its header"
                            : "  no extensions: not a NIfTI header")
                .append(style_.Eol)
                .append(style_.Eol);
            return;
        }
        // Bounds.Start is the first byte after the flag, so the flag lies just before it: a start
        // of 352 gives bytes 348-351.
        const std::int64_t flagAt = file.Area->Bounds.Start - NiftiExtenderSize;
        Line(text, "  extender (bytes " + std::to_string(flagAt) + "-" +
                       std::to_string(flagAt + NiftiExtenderSize - 1) + "): " +
                       FlagText(file.Area->Flag) + ", " + std::to_string(file.List.Count()) +
                       (file.List.Count() == 1 ? " extension" : " extensions"));
        for (const TNiftiExtension& extension : file.List.Extensions) {
            const std::string_view name = NiftiExtensionName(extension.Ecode);
            Line(text, "  [" + std::to_string(extension.Index) + "] offset " +
                           std::to_string(extension.Offset) + ", esize " +
                           std::to_string(extension.Esize) + ", ecode " +
                           std::to_string(extension.Ecode) + " (" +
                           (name.empty() ? "unknown" : std::string(name)) + ")");
            AppendContent(text, extension);
        }
        for (const TExtensionProblem& problem : file.List.Problems)
            Line(text, "  problem: " + ProblemText(problem, *file.Area));
        text.append(style_.Eol);
    }
};

constexpr std::string_view kTableColumns = "path\tindex\toffset\tesize\tecode\tname";

// One row per extension: path, index, offset, esize, ecode and its name (empty when unknown).
class TExtensionsTableWriter : public TExtensionsWriter {
public:
    using TExtensionsWriter::TExtensionsWriter;

    void Begin() override { out_.Write(std::string(kTableColumns) + style_.Eol); }

private:
    // A file without extensions adds no row, and problems are not listed in this form.
    void Format(const TListedFile& file, std::string& text) const override {
        for (const TNiftiExtension& extension : file.List.Extensions) {
            AppendTableCell(text, file.Loader.FilePath, style_.Target);
            // The braced list needs one element type, hence the conversions to std::int64_t.
            for (const std::int64_t number :
                 {std::int64_t{extension.Index}, extension.Offset, std::int64_t{extension.Esize},
                  std::int64_t{extension.Ecode}})
                text.append("\t").append(std::to_string(number));
            text.append("\t").append(NiftiExtensionName(extension.Ecode)).append(style_.Eol);
        }
    }
};

// An object per file: its file columns, the flag, the count, each extension with its content
// as "text", "json" (the value itself) or "base64", and the problems' messages.
class TExtensionsJsonWriter : public TExtensionsWriter {
public:
    TExtensionsJsonWriter(TCheckedOutput& out, TOutputStyle style, bool full, bool lines)
        : TExtensionsWriter(out, style, full), array_(out, style.Eol, lines) {}

    void Begin() override { array_.Begin(); }
    void End(int) override { array_.End(); }

private:
    // The array output places the text as one element, between its own Begin and End.
    void Write(const std::string& text) override { array_.Element(text); }

    void Format(const TListedFile& file, std::string& text) const override {
        TJsonEmitter json(text, style_.Eol);
        AppendJsonFileStart(json, file.Loader);
        if (file.Area == nullptr) {
            // Writes the same keys as the full form, with a null flag, a zero count and empty
            // arrays, so a reader finds one shape for every file. The last Close ends the object
            // that AppendJsonFileStart opened.
            json.Key("extender").Null().Key("count").Integer(0);
            json.Key("extensions").Array().Close().Key("problems").Array().Close().Close();
            return;
        }
        json.Key("extender").Array();
        for (const auto flag : file.Area->Flag) json.Integer(flag);
        json.Close().Key("count").Integer(file.List.Count()).Key("extensions").LinedArray(4);
        for (const TNiftiExtension& extension : file.List.Extensions) {
            json.Object().Key("index").Integer(extension.Index);
            json.Key("offset").Integer(extension.Offset).Key("esize").Integer(extension.Esize);
            json.Key("ecode").Integer(extension.Ecode);
            // An unknown code has an empty name, which becomes null here.
            json.Key("name").StringOrNull(NiftiExtensionName(extension.Ecode));
            AppendContent(json, extension);
            json.Close();
        }
        json.Close().Key("problems").Array();
        for (const auto& problem : file.List.Problems)
            json.String(ProblemText(problem, *file.Area));
        json.Close().Close();
    }

    // The key tells the reader which form was chosen. Content is written whole whether or not
    // --full is given, since only the hex dump is shortened.
    void AppendContent(TJsonEmitter& json, const TNiftiExtension& extension) const {
        const std::string_view content = ContentText(extension.Content);
        switch (FormOf(extension)) {
            case TContentForm::Json:
                // An indent of -1 gives compact JSON without line breaks, which keeps an object on
                // one line in the JSON Lines format. The ordered type keeps the keys in their
                // original order.
                json.Key("json").Literal(nlohmann::ordered_json::parse(content).dump(
                    -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
                return;
            case TContentForm::Text:
                json.Key("text").String(content);
                return;
            case TContentForm::Binary:
                // Encodes the raw bytes with their padding, so that decoding gives back the exact
                // content.
                json.Key("base64").String(Base64(BytesText(extension.Content)));
                return;
        }
    }

    TJsonObjectsOutput array_;
};

}  // namespace

std::unique_ptr<TFileWriter> MakeExtensionsWriter(const TCliOptions& options, TCheckedOutput& out) {
    TOutputStyle style = StyleFor(options, out);
    switch (options.Format) {
        case TOutputFormat::Table:
            return std::make_unique<TExtensionsTableWriter>(out, std::move(style), options.Full);
        case TOutputFormat::Json:
        case TOutputFormat::JsonLines:
            return std::make_unique<TExtensionsJsonWriter>(
                out, std::move(style), options.Full, options.Format == TOutputFormat::JsonLines);
        case TOutputFormat::Text:
            // Leaves the switch for the text writer below, which also serves as the return for any
            // other value.
            break;
    }
    return std::make_unique<TExtensionsTextWriter>(out, std::move(style), options.Full);
}
