// The readers of a dataset's files on any bytes: a JSON sidecar, a .bval or .bvec, an
// aslcontext.tsv and a file name. None may crash, hang or grow without bound; a sidecar that
// parses gives each key only a value of its own type and range. The lines taken as the names of
// one folder's sidecars: the index finds for each what a look at all of them finds.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "BidsName.h"
#include "DatasetFiles.h"
#include "SidecarFiles.h"

namespace {

void CheckJson(std::string_view bytes) {
    const TSidecarJson json = ParseSidecarJson(bytes);
    for (std::size_t i = 0; i < SidecarKeys.size(); ++i) {
        const auto& value = json.Values[i];
        if (value && !json.Usable) std::abort();
        if (!value || value->Wrong) continue;
        const TSidecarKeyType type = SidecarKeys[i].Type;
        const bool list =
            type == TSidecarKeyType::NumberList || type == TSidecarKeyType::NumberOrList;
        const bool text = type == TSidecarKeyType::Text;
        if ((!list && (!value->List.empty() || value->Array)) || (!text && !value->Text.empty()))
            std::abort();
        if (SidecarKeys[i].Positive && !(value->Number > 0)) std::abort();
    }
}

void CheckNumbers(std::string_view bytes) {
    const TNumberRows rows = ParseNumberRows(bytes);
    std::size_t count = 0;
    for (std::size_t row : rows.RowLengths) count += row;
    if (count != rows.Values.size()) std::abort();
    const bool unread = std::any_of(rows.Values.begin(), rows.Values.end(),
                                    [](double value) { return std::isnan(value); });
    if (unread == rows.Error.empty()) std::abort();
}

void CheckIndex(std::string_view bytes) {
    std::vector<TSidecarName> listed;
    while (!bytes.empty() && listed.size() < 64) {
        const std::size_t end = bytes.find('\n');
        const std::string_view line = bytes.substr(0, end);
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        if (TBidsNameParse parse = ParseBidsName(line); parse.Name)
            listed.push_back({std::string(line), std::move(*parse.Name)});
    }
    std::sort(listed.begin(), listed.end(),
              [](const TSidecarName& a, const TSidecarName& b) { return a.Path < b.Path; });
    const TFolderSidecars folder(listed);
    for (const TSidecarName& image : folder.Names()) {
        std::vector<const TSidecarName*> expected;
        for (const TSidecarName& sidecar : folder.Names())
            if (sidecar.Name.Suffix == image.Name.Suffix &&
                sidecar.Name.Extension == image.Name.Extension &&
                sidecar.Name.EntitiesWithin(image.Name))
                expected.push_back(&sidecar);
        std::stable_sort(expected.begin(), expected.end(),
                         [](const TSidecarName* a, const TSidecarName* b) {
                             return a->Name.Entities.size() < b->Name.Entities.size();
                         });
        if (folder.Applicable(image.Name, image.Name.Suffix, image.Name.Extension) != expected)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckJson(bytes);
    CheckNumbers(bytes);
    ParseAslContext(bytes);
    const TBidsNameParse name = ParseBidsName(bytes);
    if (name.Name.has_value() == !name.Error.empty()) std::abort();
    CheckIndex(bytes);
    return 0;
}
