#pragma once
// A choice of catalogue fields named by the user: "dim.pixdim[1]" names one field, a name ending
// in '*' ("dim.pixdim*", "hist.*", "*") every field that starts with what comes before it.
// Outputs list the chosen fields in catalogue order, whatever order the user named them in.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Catalogue indexes, ascending, each at most once.
using TFieldIndexes = std::vector<std::int32_t>;

// The names a selection chooses from: the Analyze catalogue's unless told otherwise (--nifti
// chooses from NIfTI names).
using TFieldNames = std::span<const std::string_view>;
TFieldNames AnalyzeFieldNames();

// All 61 fields, or all of `names`.
TFieldIndexes AllFieldIndexes();
TFieldIndexes AllFieldIndexes(TFieldNames names);

struct TFieldSelection {
    TFieldIndexes Indexes;
    // Why the list was refused (an unknown name, with the closest names); empty when it was not.
    std::string Error;
};

// How a name the user typed is quoted in an error: the command line escapes it for where the
// message goes, so that no byte of it can drive a terminal.
using TQuoteName = std::function<std::string(std::string_view)>;
std::string PlainQuoted(std::string_view text);

// Parses a comma-separated list of names and prefixes. Blanks around an item are ignored; an
// empty item, or a name or prefix that matches no field, refuses the whole list.
TFieldSelection SelectFields(std::string_view list, const TQuoteName& quote = PlainQuoted,
                             TFieldNames names = AnalyzeFieldNames());

// Why `item` names no field: "unknown field 'ITEM'", and the closest names when there are any.
std::string UnknownFieldText(std::string_view item, const TQuoteName& quote = PlainQuoted,
                             TFieldNames names = AnalyzeFieldNames());

// The names and prefixes closest to an unknown `item`, best first, at most four; none when
// nothing is close enough to be a likely typing slip.
std::vector<std::string> ClosestFieldNames(std::string_view item,
                                           TFieldNames names = AnalyzeFieldNames());

// Edits (insert, delete, replace, swap two neighbours) that turn `a` into `b`: how far a typed
// name is from the one meant.
std::size_t EditDistance(std::string_view a, std::string_view b);
