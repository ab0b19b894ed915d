#pragma once
// What NIfTI-MRS says of a spectrum in JSON, in its header extension (ecode 44) and in its BIDS
// sidecar alike: the nucleus and the spectrometer frequency of each spectral dimension, and the
// sidecar's matrix size. A key may hold one value or a list; both are taken as a list.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TMrsFacts {
    std::optional<std::vector<std::string>> ResonantNucleus;
    std::optional<std::vector<double>> SpectrometerFrequency;  // MHz
    std::optional<std::vector<double>> MatrixSize;
};

// The keys of one JSON object's top level; a key of another type, JSON that does not parse or
// nests deeper than sidecars may, gives nothing for it.
TMrsFacts MrsFactsOf(std::string_view json);

// `nearer` over `farther`, key by key, as sidecars inherit.
void MergeMrsFacts(TMrsFacts& farther, const TMrsFacts& nearer);
