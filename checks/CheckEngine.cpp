// The check engine: a header's context settled once (its view, its magic, its transforms), and
// every rule of the table that applies to it run in the table's order.

#include "RuleContext.h"

using namespace check_rules;

// Builds the rules' input from either the file's stored bytes or its content, as the loader's
// acceptance says. The sizes and the bytes have to come from the same side, or the size rules
// would compare unlike things.
THeaderCheckInput HeaderCheckInput(const TAnalyzeHeaderLoader& loader, const THeaderRead& read) {
    THeaderCheckInput input;
    // A header that did not load gets no layout, which keeps the rules that need a byte order from
    // running on it.
    input.Layout = loader.Status == TLoadStatus::OK ? loader.Layout : TMemoryLayout::None;
    input.Name = loader.FileName;
    if (loader.Acceptance == TAcceptance::StoredHeader) {
        input.FileSize = read.Size.Bytes;
        input.FileSizeAtLeast = read.Size.AtLeast;
        input.BytesRead = read.Complete || read.PrefixRead;
        input.Bytes = read.Bytes;
        // Leaves here with the compression, extension and NIfTI-2 members at their defaults, as
        // those describe the content and not the stored bytes.
        return input;
    }
    input.FileSize = read.ContentSize.Bytes;
    input.FileSizeAtLeast = read.ContentSize.AtLeast;
    input.Compressed = read.Compressed;
    input.BytesRead = read.HeaderRead;
    input.Bytes = read.Header;
    input.Extender = read.Extender;
    input.Extensions = read.Extensions;
    input.ExtensionArea = read.ExtensionArea;
    // The format alone is not enough: the longer header must also have been read, or its rows
    // would be decoded from bytes that are not there.
    input.Nifti2 = read.Format == TFileFormat::Nifti2 && read.Nifti2Read;
    input.Nifti2Bytes = read.Nifti2Header;
    return input;
}

namespace {

// The context of a NIfTI-2 header: read through its own rows.
void SettleNifti2(TCheckContext& context) {
    const THeaderCheckInput& input = context.In;
    context.Nifti2 = true;
    context.View.Kind = TCatalogueKind::Nifti2;
    context.View.Layout = input.Layout;
    context.View.Bytes = input.Nifti2Bytes;
    // Replaces the magic that the context was built with, which MagicOf took from the input.
    context.Magic = Nifti2MagicOf(input.Nifti2Bytes);
}

// What the rules' rows say of where they apply, decided once for every rule.
bool Applies(const TCheckRule& rule, const TCheckContext& c) {
    // A rule runs when two conditions hold: what it needs is present, settled by the first switch,
    // and the header is of its format, settled by the second.
    bool has = true;
    switch (rule.Needs) {
        case TRuleNeeds::Nothing:
            break;
        case TRuleNeeds::ByteOrder:
            has = HasLayout(c);
            break;
        case TRuleNeeds::Fields:
            has = Readable(c);
            break;
        case TRuleNeeds::ImageFile:
            has = HasImageFile(c);
            break;
        case TRuleNeeds::Voxels:
            has = c.In.Data.has_value();
            break;
        case TRuleNeeds::Study:
            // Such rules are in the table but concern more than one header, so checking a single
            // header does not run them.
            return false;
        case TRuleNeeds::Extensions:
            // A first flag byte of 0 means that no extensions follow the header.
            has = HasLayout(c) && c.In.ExtensionArea.Read && c.In.ExtensionArea.Flag[0] != 0;
            break;
    }
    switch (rule.Formats) {
        case TRuleFormats::Any:
            return has;
        case TRuleFormats::Analyze:
            return has && !IsNifti(c);
        case TRuleFormats::Nifti:
            return has && IsNifti(c);
    }
    return has;
}

// The context's fields, as the rules read them.
void DecodeContext(TCheckContext& context) {
    const THeaderCheckInput& input = context.In;
    if (input.Nifti2 && input.Layout != TMemoryLayout::None) {
        SettleNifti2(context);
    } else {
        // The layout and the bytes go into the view first, because the test of dim[0] below reads
        // the field through it.
        context.View.Layout = input.Layout;
        std::copy(input.Bytes.begin(), input.Bytes.end(), context.View.Bytes.begin());
        // The order is in doubt when dim[0] makes sense only with its bytes swapped. A count of 3
        // read in the wrong order gives 768, which is out of range, while the swapped value 3 is
        // in range.
        context.OrderInDoubt = HasLayout(context) && !InDimRange(Integer(context, kDim[0])) &&
                               InDimRange(SwappedDim0(input));
    }
}

}  // namespace

namespace {

// The bytes that the header describes where `holds` says its voxels lie.
std::optional<std::int64_t> DescribedSize(const THeaderCheckInput& input,
                                          bool (*holds)(const TCheckContext&)) {
    TCheckContext context{input, MagicOf(input), false, false, {}};
    DecodeContext(context);
    // Without a layout, with the voxels elsewhere, or with the byte order in doubt, the dimensions
    // cannot give a size worth comparing, so the result is empty and not 0.
    if (!HasLayout(context) || !holds(context) || context.OrderInDoubt) return std::nullopt;
    const auto bits = DescribedVoxelBits(context);
    if (!bits) return std::nullopt;
    return ExpectedImage(context, *bits).Bytes;
}

}  // namespace

std::optional<std::int64_t> DescribedContentSize(const THeaderCheckInput& input) {
    // Shares its work with DescribedImageSize and differs in the condition alone: this one answers
    // for a header with its voxels in the same file, the other for one with a separate image file.
    return DescribedSize(input, IsSingleFile);
}

std::optional<std::int64_t> DescribedImageSize(const THeaderCheckInput& input) {
    return DescribedSize(input, HasImageFile);
}

TCheckFindings CheckHeader(const THeaderCheckInput& input) {
    TCheckContext context{input, MagicOf(input), false, false, {}};
    DecodeContext(context);
    // An Analyze header has no such transforms, so both keep their defaults. They are settled
    // before the rules run, so that every rule reads the same matrices.
    if (IsNifti(context)) {
        context.Qform = QformMatrix(context.View);
        context.Sform = SformMatrix(context.View);
    }
    // The same conditions as for TRuleNeeds::Extensions in Applies, so a rule with that need finds
    // the extensions already parsed. Change the two together.
    if (input.ExtensionArea.Read && input.ExtensionArea.Flag[0] != 0 && HasLayout(context))
        context.Extensions = ParseNiftiExtensions(input.ExtensionArea, input.Layout);
    TCheckFindings findings;
    for (const TCheckRule& rule : HeaderCheckRules()) {
        if (!Applies(rule, context)) continue;
        // Ties what the rule adds to the rule's own row, while all rules write to the one shared
        // list in table order.
        TRuleFindings ruleFindings(rule, findings);
        rule.Check(context, ruleFindings);
    }
    // Optional, and run after the table's rules; a null pointer means that the header is checked
    // by itself.
    if (input.Surroundings != nullptr) input.Surroundings->Check(input, findings);
    return findings;
}
