#include "InfoCommand.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "HeaderFacts.h"
#include "ImageFile.h"
#include "JsonEmitter.h"
#include "NiftiExtensions.h"
#include "SingleText.h"
#include "WriterBasics.h"

namespace {

// One file's summary: the facts of its header and what only its read and its folder tell.
struct TSummary {
    bool Loaded = false;
    std::string_view Status;
    std::string_view Format;
    bool Compressed = false;
    THeaderFacts Facts;
    // The ecodes of its extensions in file order; none where the read did not reach them.
    std::optional<std::vector<std::int32_t>> ExtensionCodes;
    // The file that holds the voxels: a single file itself, a pair's image file (the name looked
    // for when there is none); none for standard input.
    std::optional<std::string> ImagePath;
    std::optional<std::int64_t> ImageSize;  // as stored; none where the file was not found
};

// The image file's name shown under the header's own path, as the user named the header.
std::string BesideHeader(const std::string& headerPath, const std::string& found) {
    const std::size_t slash = headerPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : headerPath.substr(0, slash + 1);
    return folder + found.substr(found.rfind('/') + 1);
}

TSummary SummaryOf(const TWalkItem& item, std::string& problem) {
    const TAnalyzeHeaderLoader loader = LoadedFile(item, true);
    problem = NotLoadedText(item.Path, loader);
    TSummary summary;
    summary.Status = LoadStatusName(loader.Status);
    summary.Format = FileFormatName(loader.Format);
    summary.Compressed = loader.Compressed;
    summary.Loaded = loader.Status == TLoadStatus::OK;
    if (!summary.Loaded) return summary;
    summary.Facts = HeaderFactsOf(loader);
    summary.ExtensionCodes = summary.Facts.Nifti ? ExtensionCodes(item.Read, loader.Layout)
                                                 : std::vector<std::int32_t>{};
    if (item.Origin == TFoundOrigin::StandardInput) return summary;
    if (summary.Facts.SingleFile) {
        summary.ImagePath = item.Path;
        if (!loader.FileSizeAtLeast) summary.ImageSize = loader.FileSize;
        return summary;
    }
    const TImageFile& image = item.Image;
    summary.ImagePath = BesideHeader(item.Path, image.Path);
    if (image.Found) summary.ImageSize = image.Size;
    return summary;
}

std::string JoinedTexts(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const std::string& part : parts) text.append(text.empty() ? "" : separator).append(part);
    return text;
}

std::string JoinedDims(const THeaderFacts& facts, std::string_view separator) {
    std::vector<std::string> sizes;
    for (const std::int64_t size : facts.Dims.value_or(std::vector<std::int64_t>{}))
        sizes.push_back(std::to_string(size));
    return JoinedTexts(sizes, separator);
}

// A number that a text of it stands for: the shortest decimal, as JSON, null when not finite.
std::string JsonOfText(const std::string& text, double value) {
    return std::isfinite(value) ? text : "null";
}

// `value` (whose shortest decimal is `text`) in the units that `size` measures in one.
std::string JsonInUnits(const std::string& text, double value, std::optional<double> size) {
    if (!size || *size == 1) return JsonOfText(text, value);
    return JsonDouble(std::strtod(text.c_str(), nullptr) * *size);
}

std::string TransformText(const TNiftiTransform& transform) {
    return XformCodeText(transform.Code) + (transform.Set ? ", " + transform.Orientation : "");
}

// ---- the block of info

// A value for people: NIfTI-2 keeps in doubles what converters computed in singles, so a double
// that is a single exactly reads as that single's shortest decimal (2.199999, not
// 2.1999990940093994), which still names it alone among singles; any other value as `exact`,
// its own shortest decimal. --table and --json keep the double's.
std::string ReadableText(double value, const std::string& exact) {
    const auto single = static_cast<float>(value);
    return std::isfinite(value) && static_cast<double>(single) == value ? DecimalText(single)
                                                                        : exact;
}

std::vector<std::string> ReadableSizes(const THeaderFacts& facts) {
    std::vector<std::string> sizes;
    for (std::size_t i = 0; i < facts.VoxelSize.size(); ++i)
        sizes.push_back(ReadableText(facts.VoxelSize[i], facts.VoxelSizeText[i]));
    return sizes;
}

std::string VoxelSizeText(const THeaderFacts& facts) {
    const std::string sizes = JoinedTexts(ReadableSizes(facts), " x ");
    return sizes + (facts.SpaceUnit.empty() ? " (units not given)" : " " + facts.SpaceUnit);
}

std::string ScalingText(const THeaderFacts& facts) {
    if (!facts.Scaling) return "none";
    const TScalingFacts& scaling = *facts.Scaling;
    return "value x " + ReadableText(scaling.Slope, scaling.SlopeText) + " + " +
           ReadableText(scaling.Intercept, scaling.InterceptText);
}

std::string ImageText(const TSummary& summary) {
    if (!summary.ImagePath) return "none (standard input)";
    if (!summary.ImageSize) return *summary.ImagePath + " (not found)";
    return *summary.ImagePath + " (" + std::to_string(*summary.ImageSize) + " bytes)";
}

// ---- the line of ls

// A line is read at a glance, as nib-ls rounds its sizes: six significant digits at most.
constexpr int kGlanceDigits = 6;

std::string GlanceSizes(const THeaderFacts& facts) {
    std::vector<std::string> sizes;
    for (const double size : facts.VoxelSize) sizes.push_back(SignificantText(size, kGlanceDigits));
    return JoinedTexts(sizes, "x");
}

// ---- the columns of --table, which ls shows too

struct TInfoColumn {
    std::string_view Name;
    std::string (*Text)(const TSummary& summary);
};

std::string CountText(const TSummary& summary) {
    return summary.ExtensionCodes ? std::to_string(summary.ExtensionCodes->size()) : std::string();
}

std::string CodesText(const TSummary& summary, std::string_view separator) {
    std::vector<std::string> codes;
    for (const std::int32_t code : summary.ExtensionCodes.value_or(std::vector<std::int32_t>{}))
        codes.push_back(std::to_string(code));
    return JoinedTexts(codes, separator);
}

// "2 (6 comment, 4 afni)", a code without a name alone.
std::string ExtensionsText(const TSummary& summary) {
    if (!summary.ExtensionCodes) return "not read";
    std::vector<std::string> named;
    for (const std::int32_t code : *summary.ExtensionCodes) {
        const std::string_view name = NiftiExtensionName(code);
        named.push_back(std::to_string(code) + (name.empty() ? "" : " " + std::string(name)));
    }
    const std::string count = std::to_string(named.size());
    return named.empty() ? count : count + " (" + JoinedTexts(named, ", ") + ")";
}

constexpr TInfoColumn kInfoColumns[] = {
    {"status", [](const TSummary& s) { return std::string(s.Status); }},
    {"format", [](const TSummary& s) { return std::string(s.Format); }},
    {"compressed", [](const TSummary& s) { return std::string(s.Compressed ? "true" : "false"); }},
    {"dim", [](const TSummary& s) { return JoinedDims(s.Facts, " "); }},
    {"voxel_size", [](const TSummary& s) { return JoinedTexts(s.Facts.VoxelSizeText, " "); }},
    {"space_unit", [](const TSummary& s) { return s.Facts.SpaceUnit; }},
    {"time_unit", [](const TSummary& s) { return s.Facts.TimeUnit; }},
    {"repetition_time", [](const TSummary& s) { return s.Facts.RepetitionTimeText; }},
    {"datatype",
     [](const TSummary& s) {
         return s.Loaded ? s.Facts.DatatypeName.empty() ? std::to_string(s.Facts.DatatypeCode)
                                                        : s.Facts.DatatypeName
                         : std::string();
     }},
    {"scl_slope",
     [](const TSummary& s) { return s.Facts.Scaling ? s.Facts.Scaling->SlopeText : ""; }},
    {"scl_inter",
     [](const TSummary& s) { return s.Facts.Scaling ? s.Facts.Scaling->InterceptText : ""; }},
    {"sform_code",
     [](const TSummary& s) {
         return s.Facts.Nifti ? std::to_string(s.Facts.Transforms.Sform.Code) : std::string();
     }},
    {"sform_orientation", [](const TSummary& s) { return s.Facts.Transforms.Sform.Orientation; }},
    {"qform_code",
     [](const TSummary& s) {
         return s.Facts.Nifti ? std::to_string(s.Facts.Transforms.Qform.Code) : std::string();
     }},
    {"qform_orientation", [](const TSummary& s) { return s.Facts.Transforms.Qform.Orientation; }},
    {"extensions", CountText},
    {"extension_codes", [](const TSummary& s) { return CodesText(s, " "); }},
    {"descrip", [](const TSummary& s) { return s.Facts.Descrip; }},
    {"image", [](const TSummary& s) { return s.ImagePath.value_or(""); }},
    {"image_size",
     [](const TSummary& s) { return s.ImageSize ? std::to_string(*s.ImageSize) : std::string(); }},
};

// ---- JSON

void AppendJsonTransform(TJsonEmitter& json, const TNiftiTransform& transform) {
    json.Object().Key("code").Integer(transform.Code).Key("orientation");
    if (transform.Set)
        json.String(transform.Orientation);
    else
        json.Null();
    json.Close();
}

// Each group of facts on a line of its own, after the file's columns.
void AppendJsonFacts(TJsonEmitter& json, const TSummary& summary) {
    constexpr int kIndent = 3;
    const THeaderFacts& facts = summary.Facts;
    json.Break(kIndent).Key("dim").Array();
    for (const std::int64_t size : facts.Dims.value_or(std::vector<std::int64_t>{}))
        json.Integer(size);
    json.Close().Break(kIndent).Key("voxel_size").Array();
    for (std::size_t i = 0; i < facts.VoxelSize.size(); ++i)
        json.Literal(JsonInUnits(facts.VoxelSizeText[i], facts.VoxelSize[i], facts.Millimetres));
    json.Close().Break(kIndent).Key("units").Object();
    json.Key("space").StringOrNull(facts.SpaceUnit).Key("time").StringOrNull(facts.TimeUnit);
    json.Close().Break(kIndent).Key("repetition_time");
    if (facts.RepetitionTime && facts.Seconds)
        json.Literal(JsonInUnits(facts.RepetitionTimeText, *facts.RepetitionTime, facts.Seconds));
    else
        json.Null();
    json.Break(kIndent).Key("datatype").StringOrNull(facts.DatatypeName);
    json.Key("datatype_code").Integer(facts.DatatypeCode).Break(kIndent).Key("scaling");
    if (facts.Scaling) {
        json.Object().Key("slope");
        json.Literal(JsonOfText(facts.Scaling->SlopeText, facts.Scaling->Slope)).Key("intercept");
        json.Literal(JsonOfText(facts.Scaling->InterceptText, facts.Scaling->Intercept)).Close();
    } else {
        json.Null();
    }
    // An Analyze header has no transforms: its bytes there mean other things.
    json.Break(kIndent).Key("sform");
    if (facts.Nifti)
        AppendJsonTransform(json, facts.Transforms.Sform);
    else
        json.Null();
    json.Key("qform");
    if (facts.Nifti)
        AppendJsonTransform(json, facts.Transforms.Qform);
    else
        json.Null();
    json.Break(kIndent).Key("extensions");
    if (summary.ExtensionCodes) {
        json.Integer(static_cast<std::int64_t>(summary.ExtensionCodes->size()));
        json.Key("extension_codes").Array();
        for (const std::int32_t code : *summary.ExtensionCodes) json.Integer(code);
        json.Close();
    } else {
        json.Null().Key("extension_codes").Null();
    }
    json.Break(kIndent).Key("descrip").String(facts.Descrip).Break(kIndent).Key("image");
    if (summary.ImagePath) {
        json.Object().Key("path").String(*summary.ImagePath);
        json.Key("size").OptionalInteger(summary.ImageSize).Close();
    } else {
        json.Null();
    }
}

// ---- the writer

enum class TInfoForm { Block, Line, Table, Json };

class TInfoWriter : public TFileWriter {
public:
    TInfoWriter(TCheckedOutput& out, TOutputStyle style, TInfoForm form, bool lines)
        : out_(out), style_(std::move(style)), form_(form), array_(out, style_.Eol, lines) {}

    // On to the end of a NIfTI header's extension area, to list its ecodes; a compressed file
    // is inflated no further.
    // Stored sizes: a compressed image file is not inflated to be summed up.
    TWalkReads Reads() const override {
        return {.Extent = TReadExtent::Extensions,
                .Images = true,
                .ImageMeasure = TImageMeasure::Stored};
    }

    void Begin() override {
        if (form_ == TInfoForm::Json) array_.Begin();
        if (form_ != TInfoForm::Table) return;
        std::string line = "path";
        for (const TInfoColumn& column : kInfoColumns) line.append("\t").append(column.Name);
        out_.Write(line + style_.Eol);
    }

    void Prepare(TWalkItem& item) const override {
        TFileText& made = item.MakePayload<TFileText>();
        const TSummary summary = SummaryOf(item, item.Problem);
        made.Loaded = summary.Loaded;
        switch (form_) {
            case TInfoForm::Block:
                if (summary.Loaded) AppendBlock(made.Text, item.Path, summary);
                break;
            case TInfoForm::Line:
                if (summary.Loaded) AppendLine(made.Text, item.Path, summary);
                break;
            case TInfoForm::Table:
                AppendTableCell(made.Text, item.Path, style_.Target);
                for (const TInfoColumn& column : kInfoColumns) {
                    made.Text.push_back('\t');
                    AppendTableCell(made.Text, column.Text(summary), style_.Target);
                }
                made.Text += style_.Eol;
                break;
            case TInfoForm::Json:
                AppendJson(made.Text, item.Path, summary);
                break;
        }
    }

    void Emit(const TWalkItem& item) override {
        const TFileText& made = item.PayloadAs<TFileText>();
        if (form_ == TInfoForm::Json) {
            array_.Element(made.Text);
        } else if (!made.Text.empty()) {
            // A block stands apart from the one before it.
            if (form_ == TInfoForm::Block && written_++ > 0) out_.Write(style_.Eol);
            out_.Write(made.Text);
        }
        if (!item.Problem.empty()) Diagnose(item.Path, item.Problem);
        if (!made.Loaded) anyNotLoaded_ = true;
    }

    void End(int) override {
        if (form_ == TInfoForm::Json) array_.End();
    }

    int ExitStatus(int unreadable) const override {
        return anyNotLoaded_ || unreadable > 0 ? 1 : 0;
    }

private:
    std::string Shown(std::string_view text) const { return Visible(text, style_.Target); }

    void AppendBlock(std::string& text, const std::string& path, const TSummary& summary) const {
        const THeaderFacts& facts = summary.Facts;
        const auto line = [&](std::string_view label, const std::string& value) {
            std::string start = std::string(label) + ":";
            // An empty value (descrip) leaves no spaces at the end of its line.
            if (!value.empty()) start.resize(17, ' ');
            text.append(start).append(Shown(value)).append(style_.Eol);
        };
        line("path", path);
        line("format", std::string(summary.Format) + (summary.Compressed ? ", gzip" : ""));
        if (facts.Dims) {
            line("dimensions", JoinedDims(facts, " x "));
            line("voxel size", VoxelSizeText(facts));
        } else {
            line("dimensions", "dim[0] is " + std::to_string(facts.DimCount));
        }
        if (facts.RepetitionTime)
            line("repetition time",
                 ReadableText(*facts.RepetitionTime, facts.RepetitionTimeText) +
                     (facts.TimeUnit.empty() ? " (units not given)" : " " + facts.TimeUnit));
        line("datatype", facts.DatatypeText);
        line("scaling", ScalingText(facts));
        if (facts.Nifti) {
            line("sform", TransformText(facts.Transforms.Sform));
            line("qform", TransformText(facts.Transforms.Qform));
            line("extensions", ExtensionsText(summary));
        }
        line("descrip", facts.Descrip);
        line("image", ImageText(summary));
    }

    // Columns of fixed widths, then the path, so that lines align as they are written. A column
    // starts at its place (the widths before it summed) unless a wider value before it on its line
    // has passed that place, when one space parts them: a value too wide for its column shifts
    // only the columns whose room it takes, and the rest of the line is back in line.
    void AppendLine(std::string& text, const std::string& path, const TSummary& summary) const {
        const THeaderFacts& facts = summary.Facts;
        const std::size_t start = text.size();
        std::size_t place = 0;
        // Analyze's vox_units is the file's own bytes, as the path is.
        const auto cell = [&](const std::string& value, std::size_t width) {
            text += Shown(value);
            place += width;
            text.resize(start + std::max(place, text.size() - start + 1), ' ');
        };
        cell(std::string(summary.Format) + (summary.Compressed ? ".gz" : ""), 17);
        cell(kInfoColumns[8].Text(summary), 10);
        cell(facts.Dims ? JoinedDims(facts, "x") : "dim[0]=" + std::to_string(facts.DimCount), 17);
        cell(GlanceSizes(facts) + facts.SpaceUnit, 18);
        cell(facts.RepetitionTime
                 ? SignificantText(*facts.RepetitionTime, kGlanceDigits) + facts.TimeUnit
                 : "-",
             10);
        const TNiftiTransforms& t = facts.Transforms;
        cell(t.Sform.Set   ? "sform:" + t.Sform.Orientation
             : t.Qform.Set ? "qform:" + t.Qform.Orientation
                           : "-",
             10);
        const std::string codes = CodesText(summary, ",");
        cell(codes.empty() ? "-" : "ext:" + codes, 9);
        text += Shown(path) + style_.Eol;
    }

    void AppendJson(std::string& text, const std::string& path, const TSummary& summary) const {
        TJsonEmitter json(text, style_.Eol);
        json.Indent(2).Object().Key("path").String(path).Key("status").String(summary.Status);
        json.Key("format").String(summary.Format).Key("compressed").Bool(summary.Compressed);
        if (summary.Loaded) AppendJsonFacts(json, summary);
        json.Close();
    }

    TCheckedOutput& out_;
    const TOutputStyle style_;
    const TInfoForm form_;
    TJsonObjectsOutput array_;
    bool anyNotLoaded_ = false;
    std::size_t written_ = 0;
};

}  // namespace

std::unique_ptr<TFileWriter> MakeInfoWriter(const TCliOptions& options, TCheckedOutput& out) {
    TInfoForm form = options.Command == TCommand::Ls ? TInfoForm::Line : TInfoForm::Block;
    if (options.Format == TOutputFormat::Table) form = TInfoForm::Table;
    if (options.Format == TOutputFormat::Json || options.Format == TOutputFormat::JsonLines)
        form = TInfoForm::Json;
    return std::make_unique<TInfoWriter>(out, StyleFor(options, out), form,
                                         options.Format == TOutputFormat::JsonLines);
}
