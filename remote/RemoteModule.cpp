#include "RemoteModule.h"

#include "RangeFetcher.h"
#include "RemoteSource.h"
#include "S3Settings.h"

extern "C" __attribute__((visibility("default"))) TByteSource* nimbo_make_remote_source_v1(
    const TRemoteModuleSettings* settings) noexcept;

extern "C" TByteSource* nimbo_make_remote_source_v1(
    const TRemoteModuleSettings* settings) noexcept {
    // Nothing may unwind into the program that called through a C entry.
    try {
        const TEnvironmentLookup environment = ProcessEnvironment();
        TFetchSettings fetch = FetchSettingsFrom(environment);
        fetch.InFlight = settings->InFlight;
        return new TRemoteSource(fetch, S3SettingsFrom(environment, settings->Anonymous),
                                 settings->ListedKeys);
    } catch (...) {
        return nullptr;
    }
}

// The entry has the type the program looks it up as.
[[maybe_unused]] static constexpr TRemoteSourceMaker kMaker = &nimbo_make_remote_source_v1;
