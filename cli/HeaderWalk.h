#pragma once
// The files that nimbo-hdr's arguments name, in order: "-" is standard input; a directory is
// searched under -r for files named .hdr, .hdr.gz, .nii or .nii.gz (any case) and refused
// without it. Each file is read once and handed,
// with what its read found, to the consumer, in argument order (under -r, in sorted order);
// what cannot be opened, read or searched is named on stderr at its place in that order.
//
// With more than one job the reads run ahead on a pool of reader threads while the calling
// thread consumes; at most a fixed window of files is in flight, whatever their number, so
// memory stays flat. The output is the same for every number of jobs.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ByteSource.h"
#include "FolderWalk.h"
#include "HeaderFile.h"
#include "ImageFile.h"
#include "Posix.h"
#include "WalkItem.h"

// The most reader threads that read and prepare files beside the consumer while reads are fast:
// past three, more threads opening files at once only slow each other in the kernel (measured:
// four are no faster than three, six slower).
inline constexpr unsigned kMostEagerReaders = 3;

// Arguments that are not to be read, by their place among the arguments, and why: each is
// named on stderr at its place in the order of the run.
using WalkRefusals = std::map<std::size_t, std::string>;

// Lists the items of the arguments in order, walking directories under -r; stops, returning
// false, when `emit` returns false. A URL operand (IsUrlOperand) is reached through `source`,
// and under -r an s3:// folder is walked through its listings as a local one is: its
// subfolders and header names in byte order, depth first. An http(s):// folder cannot be
// listed and is refused.
bool ListWalkItems(const std::vector<std::string>& files, bool recursive,
                   const std::function<bool(TWalkItem&&)>& emit, const WalkRefusals& refusals = {},
                   const TListingSource& listed = nullptr, TByteSource& source = LocalSource());

// What each read of the walk covers: `extent` of the file, and with `images` the image file
// beside a header.
struct TWalkReads {
    TReadExtent Extent = TReadExtent::Header;
    bool Images = false;
    // Files are prepared in turns (see WalkTurns), as edits must be: two names of one file are
    // then edited in the order of the run.
    bool InTurn = false;
    // A read of the file that another reader of the run made already (the dataset survey's),
    // taken in place of opening it again; false when there is none.
    std::function<bool(const TWalkItem& item, THeaderRead& read)> Taken{};
    // The same for a folder's listing.
    TListingSource Listed{};
    // How a compressed image file found is measured: not at all where the voxels' read
    // inflates it anyway and measures it on the way.
    TImageMeasure ImageMeasure = TImageMeasure::Whole;
};

// How many threads a run may keep busy: its jobs, and no more than the cores that the process
// may run on (at least one).
unsigned ThreadBudget(unsigned jobs);

class THeaderWalk {
public:
    // Takes one read file; returns false to stop the run (a failed write).
    using Consumer = std::function<bool(const TWalkItem& item)>;
    // Work done on each file to be reported right after its read, on whichever thread read it:
    // what it leaves in the item lets the consumer only write. A file's text that depends on
    // that file alone is made this way on several cores at once.
    using Preparer = std::function<void(TWalkItem& item)>;
    // Told of each path that could not be opened, read or searched, and why, at its place in
    // the order of the run, once it is named on stderr.
    using Failure = std::function<void(const TWalkItem& item, const std::string& why)>;

    // jobs: the number of reader threads; 1 reads in the calling thread. Every file is read
    // through `source`.
    THeaderWalk(bool recursive, unsigned jobs, Consumer consumer, Preparer preparer = nullptr,
                TWalkReads reads = {}, Failure failure = nullptr,
                TByteSource& source = LocalSource())
        : source_(source),
          recursive_(recursive),
          reads_(reads),
          jobs_(jobs == 0 ? 1 : jobs),
          consumer_(std::move(consumer)),
          preparer_(std::move(preparer)),
          failure_(std::move(failure)) {}

    // Returns false when the consumer stopped the run. An exception of any thread (a thread
    // that cannot be started, memory that runs out) stops every thread and is thrown here.
    bool Run(const std::vector<std::string>& files, const WalkRefusals& refusals = {});
    // How many paths could not be opened, read or searched.
    int FailureCount() const { return failures_; }

    // The window, in files, for `jobs` reader threads: enough for every reader to have runs in
    // hand, small enough that the texts in flight stay within a few megabytes. Past 128 jobs,
    // twice the readers: once reads are slow each reader holds one file, and each slot costs
    // about 2 KB whether or not it is in use.
    static std::size_t Window(unsigned jobs);

    // Reads `item` and, when asked, looks for the image file beside a header that could be
    // read. Returns how long the read of the header took, which tells fast storage from slow.
    double Read(TWalkItem& item) const;
    // Prepares `item` once, when it is a file to be reported; in a run in turns, waits for the
    // item's turn first, and passes it whether or not there was anything to prepare. Called for
    // every item, in the order of the run on any one thread.
    void Prepare(TWalkItem& item) const;

private:
    bool Consume(TWalkItem& item);
    bool RunInline(const std::vector<std::string>& files, const WalkRefusals& refusals);
    bool RunAhead(const std::vector<std::string>& files, const WalkRefusals& refusals);
    void Fail(const TWalkItem& item, const std::string& why);
    TByteSource& SourceOf(const TWalkItem& item) const {
        return item.Source != nullptr ? *item.Source : source_;
    }

    // The image finder of each source that reached a header, made as it is first needed.
    TImageFinder& FinderOf(TByteSource& source) const;

    TByteSource& source_;
    mutable std::mutex findersMutex_;
    mutable std::vector<std::pair<TByteSource*, std::unique_ptr<TImageFinder>>> finders_;
    // The first source's finder, which almost every run asks for alone, reached without the
    // lock: set once, under it.
    mutable std::atomic<TByteSource*> firstSource_{nullptr};
    mutable TImageFinder* firstFinder_ = nullptr;
    bool recursive_;
    TWalkReads reads_;
    unsigned jobs_;
    Consumer consumer_;
    Preparer preparer_;
    Failure failure_;
    mutable TWalkTurns turns_;
    int failures_ = 0;
};
