// The readers of a dataset's files on any bytes: a JSON sidecar, a .bval or .bvec, an
// aslcontext.tsv and a file name. None may crash, hang or grow without bound; a sidecar that
// parses gives each key only a value of its own type.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "BidsName.h"
#include "SidecarFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const TSidecarJson json = ParseSidecarJson(bytes);
    for (std::size_t i = 0; i < SidecarKeys.size(); ++i) {
        const auto& value = json.Values[i];
        if (!value || value->Wrong) continue;
        const bool list = SidecarKeys[i].Type == TSidecarKeyType::NumberList;
        const bool text = SidecarKeys[i].Type == TSidecarKeyType::Text;
        if ((!list && !value->List.empty()) || (!text && !value->Text.empty())) std::abort();
    }
    const TNumberRows rows = ParseNumberRows(bytes);
    if (!rows.Error.empty() && !rows.RowLengths.empty()) std::abort();
    ParseAslContext(bytes);
    const TBidsNameParse name = ParseBidsName(bytes);
    if (name.Name.has_value() == !name.Error.empty()) std::abort();
    return 0;
}
