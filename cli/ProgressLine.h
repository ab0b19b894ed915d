#pragma once
// The progress line of a run that reads voxels (stats, check --data, page): files and bytes done
// of the total on standard error, only while it is a terminal, at most ten times a second, and
// erased at the end. The totals come from a listing of the run's files before it starts: their
// sizes as stored, with the image file beside a pair header; a run with remote files counts its
// files alone, since their sizes would cost a request each.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "CheckedOutput.h"
#include "CliOptions.h"
#include "HeaderWalk.h"

class TProgressLine {
public:
    // Whether a run of `options` shows one: it reads voxels, --no-progress was not given and
    // standard error is a terminal.
    static bool Wanted(const TCliOptions& options);

    // Lists `files` as the run will, for the totals.
    // The sizes of the files that `files` name, as `source` opens them.
    TProgressLine(const std::vector<std::string>& files, bool recursive, TByteSource& source);
    ~TProgressLine() { EraseStatusLine(); }
    TProgressLine(const TProgressLine&) = delete;
    TProgressLine& operator=(const TProgressLine&) = delete;

    // `item` was written.
    void Done(const TWalkItem& item);

    // "12/200 files, 1.2 GB of 20.0 GB"
    static std::string Text(std::size_t files, std::size_t totalFiles, std::int64_t bytes,
                            std::int64_t totalBytes);

private:
    std::vector<std::int64_t> sizes_;  // by place in the run
    std::int64_t totalBytes_ = 0;
    std::int64_t doneBytes_ = 0;
    std::size_t doneFiles_ = 0;
    std::chrono::steady_clock::time_point shown_{};
    bool anyShown_ = false;
    bool anyRemote_ = false;
};
