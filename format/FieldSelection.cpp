#include "FieldSelection.h"

#include "AsciiText.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "AnalyzeCatalogue.h"

namespace {

constexpr std::array<std::string_view, AnalyzeFieldCount> kAnalyzeNames = [] {
    std::array<std::string_view, AnalyzeFieldCount> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = AnalyzeMetaData[i].Name;
    return names;
}();

constexpr char kWildcard = '*';
constexpr std::size_t kMostSuggestions = 4;

std::string_view TrimBlanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Marks the fields that `item` names; false when it names none.
bool MarkFields(std::string_view item, std::vector<bool>& chosen, TFieldNames names) {
    const bool prefix = !item.empty() && item.back() == kWildcard;
    if (prefix) item.remove_suffix(1);
    bool any = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string_view name = names[i];
        if (prefix ? name.starts_with(item) : name == item) chosen[i] = any = true;
    }
    return any;
}

std::string Lowered(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = LowerAscii(c);
    return lower;
}

// The name before its element index: "dim.pixdim" for "dim.pixdim[1]"; empty for a field
// that is not an array element.
std::string_view ArrayStem(std::string_view name) {
    const std::size_t bracket = name.find('[');
    return bracket == std::string_view::npos ? std::string_view() : name.substr(0, bracket);
}

// What a user may have meant: every name, and the prefixes people reach for, that is each
// section ("dim.*") and each array ("dim.pixdim*").
std::vector<std::string> SuggestableNames(TFieldNames all) {
    std::vector<std::string> names;
    const auto addOnce = [&names](std::string name) {
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    };
    for (const std::string_view name : all) {
        if (name.find('.') != std::string_view::npos)
            addOnce(std::string(name.substr(0, name.find('.') + 1)) + kWildcard);
        if (!ArrayStem(name).empty()) addOnce(std::string(ArrayStem(name)) + kWildcard);
        addOnce(std::string(name));
    }
    return names;
}

// Edits that turn `a` into `b` when they are at most `limit`, else more than `limit`: the
// lengths alone tell that much, and a long list typed by mistake costs no table of edits.
std::size_t EditDistanceUpTo(std::string_view a, std::string_view b, std::size_t limit) {
    const std::size_t gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    return gap > limit ? limit + 1 : EditDistance(a, b);
}

// How far `item` is from `candidate`, in edits, where leaving out the section ("pixdim[1]") and
// stopping short of a prefix ("dim.pix") each count as one slip, and case does not count; any
// count above `limit` stands for all of them.
std::size_t SlipCount(const std::string& item, std::string_view candidate, std::size_t limit) {
    std::size_t slips = EditDistanceUpTo(item, candidate, limit);
    const std::size_t dot = candidate.find('.');
    if (dot != std::string_view::npos && limit > 0)
        slips = std::min(slips, EditDistanceUpTo(item, candidate.substr(dot + 1), limit - 1) + 1);
    if (candidate.back() == kWildcard && candidate.starts_with(item))
        slips = std::min(slips, std::size_t{1});
    return std::min(slips, limit + 1);
}

// Short items are close to too much to suggest anything but a near miss.
std::size_t MostSlips(std::string_view item) {
    return std::min<std::size_t>(3, item.size() / 4 + 1);
}

// Several elements of one array at the same distance stand for the array.
std::vector<std::string> GatherArrays(const std::vector<std::string>& names) {
    std::vector<std::string> gathered;
    for (const std::string& name : names) {
        const std::string_view stem = ArrayStem(name);
        const auto sameArray = [stem](const std::string& other) {
            return ArrayStem(other) == stem;
        };
        std::string shown = name;
        if (!stem.empty() && std::count_if(names.begin(), names.end(), sameArray) > 1)
            shown = std::string(stem) + kWildcard;
        if (std::find(gathered.begin(), gathered.end(), shown) == gathered.end())
            gathered.push_back(std::move(shown));
    }
    return gathered;
}

// A suggestion that another suggested prefix already covers adds nothing.
std::vector<std::string> DropCovered(const std::vector<std::string>& names) {
    std::vector<std::string> kept;
    for (const std::string& name : names) {
        const auto covers = [&name](const std::string& other) {
            return other != name && other.back() == kWildcard &&
                   name.starts_with(std::string_view(other).substr(0, other.size() - 1));
        };
        if (std::none_of(names.begin(), names.end(), covers)) kept.push_back(name);
    }
    return kept;
}

}  // namespace

std::size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> beforeLast(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) last[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t replace = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + replace});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                row[j] = std::min(row[j], beforeLast[j - 2] + 1);
        }
        std::swap(beforeLast, last);
        std::swap(last, row);
    }
    return last[b.size()];
}

std::string UnknownFieldText(std::string_view item, const TQuoteName& quote, TFieldNames names) {
    std::string text = "unknown field " + quote(item);
    const std::vector<std::string> closest = ClosestFieldNames(item, names);
    for (std::size_t i = 0; i < closest.size(); ++i) {
        text += i == 0 ? "; did you mean " : i + 1 == closest.size() ? " or " : ", ";
        text += quote(closest[i]);
    }
    return closest.empty() ? text : text + "?";
}

TFieldNames AnalyzeFieldNames() {
    return kAnalyzeNames;
}

TFieldIndexes AllFieldIndexes() {
    return AllFieldIndexes(AnalyzeFieldNames());
}

TFieldIndexes AllFieldIndexes(TFieldNames names) {
    TFieldIndexes all(names.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::int32_t>(i);
    return all;
}

std::string PlainQuoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

TFieldSelection SelectFields(std::string_view list, const TQuoteName& quote, TFieldNames names) {
    TFieldSelection selection;
    if (TrimBlanks(list).empty()) {
        selection.Error = "empty field list";
        return selection;
    }
    std::vector<bool> chosen(names.size());
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string_view item = TrimBlanks(list.substr(start, comma - start));
        if (item.empty()) {
            selection.Error = "empty item in field list " + quote(list);
            return selection;
        }
        if (!MarkFields(item, chosen, names)) {
            selection.Error = UnknownFieldText(item, quote, names);
            return selection;
        }
        start = comma + 1;
    }
    for (std::size_t i = 0; i < chosen.size(); ++i)
        if (chosen[i]) selection.Indexes.push_back(static_cast<std::int32_t>(i));
    return selection;
}

std::vector<std::string> ClosestFieldNames(std::string_view item, TFieldNames names) {
    const std::string lowered = Lowered(item);
    std::size_t best = MostSlips(item) + 1;
    std::vector<std::string> closest;
    for (std::string& candidate : SuggestableNames(names)) {
        const std::size_t slips = SlipCount(lowered, candidate, best);
        if (slips > best) continue;
        if (slips < best) closest.clear();
        best = slips;
        closest.push_back(std::move(candidate));
    }
    if (best > MostSlips(item)) return {};
    closest = DropCovered(GatherArrays(closest));
    if (closest.size() > kMostSuggestions) closest.resize(kMostSuggestions);
    return closest;
}
