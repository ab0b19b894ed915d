#pragma once
// A BIDS file name: "key-label" entities joined by '_', then a suffix and an extension
// ("sub-01_ses-2_task-rest_run-1_bold.nii.gz"). Images must start with sub-; sidecars at the
// dataset's top may hold no entity at all ("task-rest_bold.json").

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TBidsEntity {
    std::string Key;
    std::string Label;

    bool operator==(const TBidsEntity&) const = default;
};

struct TBidsName {
    std::vector<TBidsEntity> Entities;  // in the order of the name
    std::string Suffix;
    std::string Extension;  // from the first '.', ".nii.gz"

    // The label of entity `key`, or null.
    const std::string* Label(std::string_view key) const;
    // Every entity of this name is one of `other`'s, with the same label.
    bool EntitiesWithin(const TBidsName& other) const;

    bool operator==(const TBidsName&) const = default;
};

struct TBidsNameParse {
    std::optional<TBidsName> Name;
    std::string Error;  // why it is not one, for a name that looks like one
};

// Any BIDS-shaped name: entities (none, or any keys), a suffix and an extension.
TBidsNameParse ParseBidsName(std::string_view fileName);

// True for a name that the dataset rules judge as an image: .nii or .nii.gz.
bool NamesBidsImage(std::string_view fileName);

// An image's name: ParseBidsName's, and sub- its first entity.
TBidsNameParse ParseBidsImageName(std::string_view fileName);
