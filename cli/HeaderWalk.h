#pragma once
// The files that nimbo-hdr's arguments name, in order: "-" is standard input; a directory is
// searched for .hdr files under -r and refused without it. Each file is read once and handed,
// with what its read found, to the consumer, in argument order (under -r, in sorted order);
// what cannot be opened or searched is named on stderr at its place in that order.
//
// With more than one job the reads run ahead on a pool of reader threads while the calling
// thread consumes; at most a fixed window of files is in flight, whatever their number, so
// memory stays flat. The output is the same for every number of jobs.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "HeaderFile.h"
#include "ImageFile.h"
#include "PathParts.h"

// One place in the order of the run.
struct WalkItem {
    enum class Origin : std::uint8_t {
        Argument,       // a FILE argument: read it
        Entry,          // a .hdr name found under -r: read it, report it only if regular
        StandardInput,  // "-": read by the consumer, in its turn
        Problem,        // a directory that could not be searched: `problem` says why
    };
    std::string path;
    Origin origin = Origin::Argument;
    std::string problem;
    THeaderRead read;
    TImageFile image;  // looked for beside a header that was read, when the walk asks for it
    // What the run's preparer made of an item to be reported, on the thread that read it.
    std::string prepared;
    bool loaded = false;  // the preparer found a header that loaded
    bool isPrepared = false;
};

// Lists the items of the arguments in order, walking directories under -r; stops, returning
// false, when `emit` returns false.
bool ListWalkItems(const std::vector<std::string>& files, bool recursive,
                   const std::function<bool(WalkItem&&)>& emit);

// Reads `item` when its origin asks for a read (Argument and Entry), and with `withImage` looks
// for the image file beside a header that could be read.
void ReadWalkItem(WalkItem& item, bool withImage);

class HeaderWalk {
public:
    // Takes one read file; returns false to stop the run (a failed write).
    using Consumer = std::function<bool(const WalkItem& item)>;

    // jobs: the number of reader threads; 1 reads in the calling thread. withImages: each
    // reader also looks for the image file of the header it read.
    HeaderWalk(bool recursive, unsigned jobs, Consumer consumer, bool withImages = false)
        : recursive_(recursive),
          withImages_(withImages),
          jobs_(jobs == 0 ? 1 : jobs),
          consumer_(std::move(consumer)) {}

    // Work done on each item to be reported right after its read, on whichever thread read
    // it: what it leaves in the item lets the consumer only write. A file's text that depends on
    // that file alone is made this way on several cores at once.
    using Preparer = std::function<void(WalkItem& item)>;
    void SetPreparer(Preparer preparer) { preparer_ = std::move(preparer); }

    // Returns false when the consumer stopped the run.
    bool Run(const std::vector<std::string>& files);
    // True when some path could not be opened or searched.
    bool AnyFailed() const { return failures_ > 0; }
    // How many paths could not be opened or searched.
    int FailureCount() const { return failures_; }

    // Files in flight at most, under more than one job.
    static constexpr std::size_t kWindow = 4096;

private:
    bool Consume(WalkItem& item);
    void Prepare(WalkItem& item) const;
    bool RunInline(const std::vector<std::string>& files);
    bool RunAhead(const std::vector<std::string>& files);
    void Fail(const std::string& path, const std::string& why);

    bool recursive_;
    bool withImages_;
    unsigned jobs_;
    Consumer consumer_;
    Preparer preparer_;
    int failures_ = 0;
};
