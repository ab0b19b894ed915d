/*
 * Turns a loaded header, or the reason it did not load, into the pieces that output is built from.
 * One constexpr table of columns drives the JSON start of a file's object and the count that
 * tables use, so the two cannot drift apart. Each column formats its value through a function that
 * returns a view, either of text that already exists or of a scratch string lent by the caller.
 * LoadedFile makes the loader that those functions and NotLoadedText then read.
 */
#include "WriterBasics.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "ImageFile.h"

namespace {

// The view points into the loader, so it must not outlive it.
std::string_view PathText(const TAnalyzeHeaderLoader& loader, std::string&) {
    return loader.FilePath;
}

std::string_view StatusText(const TAnalyzeHeaderLoader& loader, std::string&) {
    return LoadStatusName(loader.Status);
}

std::string_view LayoutText(const TAnalyzeHeaderLoader& loader, std::string&) {
    return MemoryLayoutName(loader.Layout);
}

std::string_view FormatText(const TAnalyzeHeaderLoader& loader, std::string&) {
    return FileFormatName(loader.Format);
}

std::string_view CompressedText(const TAnalyzeHeaderLoader& loader, std::string&) {
    return loader.Compressed ? "true" : "false";
}

// Standard input's size is only known to be at least what was read.
std::string_view FileSizeText(const TAnalyzeHeaderLoader& loader, std::string& scratch) {
    scratch = loader.FileSizeAtLeast ? "null" : std::to_string(loader.FileSize);
    return scratch;
}

// Those found everywhere come first, so that --table's are a prefix of the report's JSON.
constexpr TFileColumn kFileColumns[] = {
    {.Name = "path", .Text = PathText},
    {.Name = "status", .Text = StatusText},
    {.Name = "layout", .Text = LayoutText},
    {.Name = "format", .Text = FormatText},
    {.Name = "compressed", .Text = CompressedText, .JsonLiteral = true},
    {.Name = "file_size", .Text = FileSizeText, .JsonLiteral = true, .Everywhere = false},
};

// The count below is used as a prefix length, so a report-only row placed between the others would
// shift the table's columns; this stops the build instead.
static_assert(std::ranges::is_partitioned(kFileColumns, std::identity(), &TFileColumn::Everywhere),
              "the columns found everywhere come first");

constexpr auto kTableFileColumnCount =
    static_cast<std::size_t>(std::ranges::count(kFileColumns, true, &TFileColumn::Everywhere));

}  // namespace

TOutputStyle StyleFor(const TCliOptions& options, const TCheckedOutput& out) {
    // NO_COLOR set to anything but nothing turns auto colour off (no-color.org).
    const char* noColor = std::getenv("NO_COLOR");
    // Always wins over both a pipe and NO_COLOR; only Auto looks at them.
    const bool color = options.Color == TColorWhen::Always ||
                       (options.Color == TColorWhen::Auto && out.IsTerminal() &&
                        (noColor == nullptr || *noColor == '\0'));
    return {options.Crlf ? "\r\n" : "\n",
            out.IsTerminal() ? TTextTarget::Terminal : TTextTarget::Pipe, color};
}

TAnalyzeHeaderLoader LoadedFile(const TWalkItem& item, bool nifti2) {
    TAnalyzeHeaderLoader loader;
    loader.LoadFromRead(item.Path, item.Read,
                        nifti2 ? TAcceptance::NiftiHeaderFirst : TAcceptance::HeaderFirst);
    return loader;
}

std::string NotLoadedText(const std::string& path, const TAnalyzeHeaderLoader& loader) {
    if (loader.Status == TLoadStatus::OK) return {};
    const bool nifti2 = loader.LoadError == MakeErrorCode(TLoadError::Nifti2);
    // A NIfTI-2 file cut short of its full header does not get the hint, since --nifti could not
    // read it either; it falls through to the texts that give its size.
    if (nifti2 && loader.ContentSize.Bytes >= Nifti2HeaderSize)
        return "a NIfTI-2 header, which --nifti reads (under NIfTI-2's names)";
    if (loader.LoadError && !nifti2) return loader.LoadError.message();
    // Asked before the size texts, as a FIFO or device has no length worth reporting.
    if (loader.PathKind == TPathKind::Special) return NotRegularFileText(NonRegularKind(path));
    const TByteCount size = loader.ContentSize;
    const std::string bytes = (size.AtLeast ? "at least " : "") + std::to_string(size.Bytes) +
                              " bytes" + (loader.Compressed ? " once decompressed" : "");
    if (loader.Format == TFileFormat::Nifti2)
        return "not a header (" + bytes + ", and sizeof_hdr reads 540, a NIfTI-2 header's)";
    // A size known only as a lower bound is never taken as exactly 348, even when 348 bytes were
    // read.
    if (size.Bytes != AnalyzeHeaderSize || size.AtLeast)
        return "not a header (" + bytes + ", not " + std::to_string(AnalyzeHeaderSize) + ")";
    // Reached only with exactly 348 bytes, so the length cannot be the reason.
    return "not a header (sizeof_hdr reads " + std::to_string(AnalyzeHeaderSize) +
           " in neither byte order)";
}

std::span<const TFileColumn> FileColumns() {
    return kFileColumns;
}

std::size_t TableFileColumnCount() {
    return kTableFileColumnCount;
}

void AppendJsonFileStart(TJsonEmitter& json, const TAnalyzeHeaderLoader& loader,
                         TJsonFileObject object) {
    std::string scratch;
    json.Indent(2).Object();
    for (const TFileColumn& column : kFileColumns) {
        if (!column.Everywhere && object != TJsonFileObject::Report) continue;
        json.Key(column.Name);
        // The view may be of scratch, which a later column overwrites, so it is written out before
        // the loop goes on.
        const std::string_view value = column.Text(loader, scratch);
        if (column.JsonLiteral)
            json.Literal(value);
        else
            json.String(value);
    }
}
