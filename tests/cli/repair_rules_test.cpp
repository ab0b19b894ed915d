#include <gtest/gtest.h>

#include <algorithm>

#include "DatasetChecks.h"
#include "HeaderChecks.h"
#include "HeaderRepairs.h"

namespace {

// --fix runs the repairs against the header rules and the dataset's together: the command line
// is the first floor that holds both tables.
TEST(Repairs, EachAnswersARuleOfTheChecks) {
    for (const THeaderRepair& repair : HeaderRepairs) {
        const auto rules = HeaderCheckRules();
        const auto datasetRules = DatasetCheckRules();
        EXPECT_TRUE(std::any_of(rules.begin(), rules.end(),
                                [&](const TCheckRule& rule) { return rule.Id == repair.Rule; }) ||
                    std::any_of(datasetRules.begin(), datasetRules.end(),
                                [&](const TDatasetRule& rule) { return rule.Id == repair.Rule; }))
            << repair.Rule;
    }
}

}  // namespace
