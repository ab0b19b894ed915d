#pragma once
// What the checks read inside an extension's content: whether JSON parses, whether XML is well
// formed, and the sizes of the dimensions that a CIFTI-2 matrix gives. Neither parser recurses,
// so that no nesting exhausts the stack, and neither keeps more than it reports.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct TJsonScan {
    bool Parses = false;
    std::string Error;      // "line 1, column 9: syntax error ..." when it does not
    std::size_t Depth = 0;  // of objects and arrays, at the deepest
};

TJsonScan ScanJson(std::string_view text);

// A CIFTI-2 matrix as its XML gives it: for each of its (at most three) dimensions, the number
// of rows or columns that its index map says, where one does.
struct TCiftiScan {
    bool WellFormed = false;
    std::string Error;      // "line 3, column 5: mismatched tag" when it is not
    bool Version2 = false;  // the root element's Version begins with 2
    std::array<std::optional<std::int64_t>, 3> Lengths{};
    std::array<std::string, 3> Kinds{};  // "brain models", "parcels", "series", ...
};

TCiftiScan ScanCiftiXml(std::string_view text);
