#pragma once
// Changing a header's fields: "FIELD=VALUE" parsed by the field's type into an edit, edits
// written into a copy of the 348 bytes in the header's own byte order, and the old and new text
// of every field that changed. Standard library only.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "AnalyzeCatalogue.h"
#include "HeaderLoader.h"
#include "NiftiCatalogue.h"

// One value to write into one field.
struct THeaderEdit {
    // Where the value goes: a catalogue row, or the row of a field that the catalogue does not
    // list (a NIfTI-1 code lying across two Analyze fields).
    TAnalyzeMetaDataRec Field;
    std::uint64_t Bits = 0;  // a number: its bits as ReadUnsigned64 assembles them
    std::string Chars;       // a char field: exactly its size in bytes, zero-filled

    bool operator==(const THeaderEdit& other) const {
        return Field.Name == other.Field.Name && Field.Offset == other.Field.Offset &&
               Bits == other.Bits && Chars == other.Chars;
    }
};

using THeaderEdits = std::vector<THeaderEdit>;

struct TEditParse {
    std::optional<THeaderEdit> Edit;
    std::string Error;  // why there is no edit: the field's name, then what is wrong
};

// "FIELD=VALUE", split at the first '=': FIELD a catalogue name as a field list takes it (one
// field, no prefix), VALUE as ParseFieldValue takes it. key.sizeof_hdr cannot be set, since it
// is what tells the byte order.
TEditParse ParseAssignment(std::string_view assignment);

// The value for `field` from its text:
//  - int8, int16, int32: a decimal integer within the type's range, int8 being 0 to 255 as the
//    catalogue reads it; for a field with a meaning, its shown form "16 = Float-32" too;
//  - single: a decimal ("nan", "inf", "-inf" too), written as the nearest single; one beyond
//    the largest single is refused, one below the smallest subnormal becomes a signed zero;
//  - char: UTF-8 text encoded to the Windows-1252 bytes that show it, no longer than the field
//    and without a zero byte; the rest of the field becomes zeros.
// A '+' may lead a number.
TEditParse ParseFieldValue(const TAnalyzeMetaDataRec& field, std::string_view text);

// --nifti --set: a NIfTI name and its value's text. A field's type differs between NIfTI-1 and
// NIfTI-2 (dim[1] int16 or int64, srow_x[3] single or double), so the value is parsed for each
// file by the catalogue of its format.
struct TNiftiAssignment {
    std::string Name;
    std::string Value;

    bool operator==(const TNiftiAssignment&) const = default;
};

struct TNiftiAssignmentParse {
    std::optional<TNiftiAssignment> Assignment;
    std::string Error;
};

// "FIELD=VALUE" with FIELD one name of NIfTI-1 or NIfTI-2 (no prefix, no transform column) and
// VALUE one that the field takes, as ParseFieldValue takes it, in at least one of the two
// formats. sizeof_hdr and magic cannot be set: they are what tells the format and its byte
// order.
TNiftiAssignmentParse ParseNiftiAssignment(std::string_view assignment);

struct TNiftiEditsParse {
    THeaderEdits Edits;
    std::string Error;  // a name that the format lacks, or a value its field does not take
};

// The edits for a header read under the names of `kind`.
TNiftiEditsParse NiftiEdits(TCatalogueKind kind, std::span<const TNiftiAssignment> assignments);

// Edits that repairs make; `value` must lie in the range of the field's type.
THeaderEdit IntegerEdit(const TAnalyzeMetaDataRec& field, std::int64_t value);
THeaderEdit SingleEdit(const TAnalyzeMetaDataRec& field, float value);

// Writes `edit` into `bytes` in `layout`, which must be known; no other byte changes.
void ApplyEdit(std::span<std::uint8_t> bytes, TMemoryLayout layout, const THeaderEdit& edit);
// A copy of `bytes` with the edits written in order, so a later edit of a field wins.
THeaderBytes EditedHeader(const THeaderBytes& bytes, TMemoryLayout layout,
                          std::span<const THeaderEdit> edits);

// The text of a value as an edit shows it and takes it back: a char field's UTF-8 text, an
// integer in decimal (with " = " and its meaning where the field has one), a single by
// DecimalText.
std::string EditValueText(const TAnalyzeMetaDataRec& field, const TFieldValue& value);

struct TFieldChange {
    std::string_view Field;  // the name of the edit's field
    std::string Old;
    std::string New;

    bool operator==(const TFieldChange&) const = default;
};

// For each field that the edits name, once, in the order first named, and only where its bytes
// differ between `before` and `after`: its old and new text.
std::vector<TFieldChange> DescribeChanges(std::span<const std::uint8_t> before,
                                          std::span<const std::uint8_t> after, TMemoryLayout layout,
                                          std::span<const THeaderEdit> edits);
