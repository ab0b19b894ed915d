/*
 * Splits a file name into key-label entities, a suffix and an extension, and says in words why a
 * name does not fit. ParseBidsName does the general split from left to right and stops at the
 * first fault; ParseBidsImageName runs it and then adds the rules for images. A result holds
 * either a name or an error, so callers test Name first.
 */
#include "BidsName.h"

#include <algorithm>
#include <array>

namespace {

constexpr char kEntitySeparator = '_';
constexpr char kLabelSeparator = '-';
constexpr std::string_view kSubject = "sub";
constexpr std::array<std::string_view, 2> kImageExtensions{".nii", ".nii.gz"};

bool IsAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsAlnumWord(std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), IsAlnum);
}

// A label may also hold '+' (space-MNIInfant+1, acq-mb3+sms); a key may not.
bool IsLabel(std::string_view word) {
    return !word.empty() &&
           std::all_of(word.begin(), word.end(), [](char c) { return IsAlnum(c) || c == '+'; });
}

std::string Quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

}  // namespace

// The pointer is into Entities, so changing that vector may leave it dangling.
const std::string* TBidsName::Label(std::string_view key) const {
    for (const TBidsEntity& entity : Entities)
        if (entity.Key == key) return &entity.Label;
    return nullptr;
}

// One-way: sub-01 is within sub-01_run-1, but not the reverse. A name with no entities is within
// every name.
bool TBidsName::EntitiesWithin(const TBidsName& other) const {
    return std::all_of(Entities.begin(), Entities.end(), [&](const TBidsEntity& entity) {
        const std::string* label = other.Label(entity.Key);
        return label != nullptr && *label == entity.Label;
    });
}

TBidsNameParse ParseBidsName(std::string_view fileName) {
    // The first dot, so "sub-01_bold.nii.gz" gives the stem "sub-01_bold" and the extension
    // ".nii.gz".
    const std::size_t dot = fileName.find('.');
    if (dot == std::string_view::npos) return {{}, "it has no extension"};
    std::string_view stem = fileName.substr(0, dot);
    TBidsName name;
    name.Extension = std::string(fileName.substr(dot));
    for (;;) {
        const std::size_t end = stem.find(kEntitySeparator);
        const std::string_view part = stem.substr(0, end);
        // No separator is left, so this part is the suffix. A stem that ends in '_' arrives here
        // with an empty part and is refused.
        if (end == std::string_view::npos) {
            if (!IsAlnumWord(part))
                return {{}, "its suffix " + Quoted(part) + " is not alphanumeric"};
            name.Suffix = std::string(part);
            return {std::move(name), {}};
        }
        // Split at the first dash: "run-1-2" gives the label "1-2", which IsLabel refuses for its
        // dash.
        const std::size_t dash = part.find(kLabelSeparator);
        if (dash == std::string_view::npos)
            return {{}, "its part " + Quoted(part) + " is no key-label entity"};
        const std::string_view key = part.substr(0, dash), label = part.substr(dash + 1);
        if (!IsAlnumWord(key) || !IsLabel(label))
            return {{},
                    "its entity " + Quoted(part) +
                        " has a key that is not alphanumeric or a label that is not "
                        "alphanumeric or +"};
        // Keeps keys unique, so that Label's first match is the only one.
        if (name.Label(key) != nullptr)
            return {{}, "its entity " + Quoted(key) + " is given twice"};
        name.Entities.push_back({std::string(key), std::string(label)});
        stem.remove_prefix(end + 1);
    }
}

// Looser than the parse: "sub-01_bold.v2.nii" passes here, but its extension parses as ".v2.nii",
// which ParseBidsImageName refuses.
bool NamesBidsImage(std::string_view fileName) {
    return std::any_of(kImageExtensions.begin(), kImageExtensions.end(),
                       [&](std::string_view extension) { return fileName.ends_with(extension); });
}

TBidsNameParse ParseBidsImageName(std::string_view fileName) {
    TBidsNameParse parse = ParseBidsName(fileName);
    if (!parse.Name) return parse;
    if (parse.Name->Entities.empty() || parse.Name->Entities.front().Key != kSubject)
        return {{}, "it does not start with a sub-<label> entity"};
    if (std::find(kImageExtensions.begin(), kImageExtensions.end(), parse.Name->Extension) ==
        kImageExtensions.end())
        return {{},
                "its extension " + Quoted(parse.Name->Extension) + " is neither .nii nor .nii.gz"};
    return parse;
}
