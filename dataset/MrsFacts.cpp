/*
 * Reads the spectrum keys from the top level of a JSON object and merges two such sets of facts.
 * MrsFactsOf checks the text with a scan before building the document, then ListOf turns each key
 * into a list or nothing; MergeMrsFacts lets a key that is present replace the farther one.
 */
#include "MrsFacts.h"

#include <nlohmann/json.hpp>

#include "ExtensionContent.h"
#include "SidecarFiles.h"

namespace {

using TJson = nlohmann::json;

template <typename T>
std::optional<std::vector<T>> ListOf(const TJson& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    const auto take = [](const TJson& value) -> std::optional<T> {
        if constexpr (std::is_same_v<T, std::string>) {
            if (value.is_string()) return value.get<std::string>();
        } else {
            if (value.is_number()) return value.get<double>();
        }
        return std::nullopt;
    };
    std::vector<T> list;
    if (!found->is_array()) {
        const auto one = take(*found);
        if (!one) return std::nullopt;
        list.push_back(*one);
        return list;
    }
    for (const TJson& item : *found) {
        // One item of the wrong type discards the whole list, so its positions never shift; an
        // empty array still gives an empty list, not nothing.
        const auto one = take(item);
        if (!one) return std::nullopt;
        list.push_back(*one);
    }
    return list;
}

}  // namespace

TMrsFacts MrsFactsOf(std::string_view json) {
    const TJsonScan scan = ScanJson(json);
    // Depth is checked before any document is built. Parsing without exceptions yields a discarded
    // value on failure, which is_object refuses.
    if (!scan.Parses || scan.Depth > SidecarDepthLimit) return {};
    const TJson object = TJson::parse(json, nullptr, false);
    if (!object.is_object()) return {};
    return {ListOf<std::string>(object, "ResonantNucleus"),
            ListOf<double>(object, "SpectrometerFrequency"), ListOf<double>(object, "MatrixSize")};
}

void MergeMrsFacts(TMrsFacts& farther, const TMrsFacts& nearer) {
    if (nearer.ResonantNucleus) farther.ResonantNucleus = nearer.ResonantNucleus;
    if (nearer.SpectrometerFrequency) farther.SpectrometerFrequency = nearer.SpectrometerFrequency;
    if (nearer.MatrixSize) farther.MatrixSize = nearer.MatrixSize;
}
