#pragma once
// One place in the order of a run, as the walk, the hand-off between its threads and the
// commands' writers pass it on: the file's name and read, and what a command made of it.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "ByteSource.h"
#include "FolderWalk.h"
#include "HeaderFile.h"
#include "ImageFile.h"
#include "Posix.h"

// Lets work on the items of a run begin in the order of the run, whatever thread does it: each
// item's turn comes once every earlier item has passed its own.
class TWalkTurns {
public:
    void Wait(std::size_t place) {
        std::unique_lock lock(mutex_);
        turn_.wait(lock, [&] { return next_ == place; });
    }
    void Pass() {
        {
            std::lock_guard lock(mutex_);
            ++next_;
        }
        turn_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    std::size_t next_ = 0;
};

// What a command made of one file, on the thread that read it, for that command's writer:
// each command has its own. The walk only carries it, and keeps it in its slot for the next
// file, so that its buffers are not made on one thread and freed on another for every file.
class TWalkPayload {
public:
    virtual ~TWalkPayload() = default;
    // The memory it holds beyond itself: a slot keeps only a payload that holds little.
    virtual std::size_t Held() const = 0;
    // Empties it for the next file, keeping its buffers.
    virtual void Clear() = 0;
};

// One place in the order of the run.
struct TWalkItem {
    std::string Path;
    TFoundOrigin Origin = TFoundOrigin::Argument;
    // What to say on stderr of this item: why a directory could not be searched, or what the
    // preparer found wrong with a file it still reports.
    std::string Problem;
    // The listing of an entry's directory, which the walk made anyway: the image lookup needs
    // no listing of its own.
    std::shared_ptr<const TFolderNames> Folder;
    // Where the file is, as the walk's source reaches it: an entry found under -r through its
    // open folder, held open while anything in it is still to be read, so that depth is
    // limited by descriptors, not by PATH_MAX. Its Shown is `Path`.
    TLocation Location;
    // The source that reaches Location and what lies beside it: the POSIX one for a local
    // path, another for a URL. Whatever opens the item's files asks it.
    TByteSource* Source = nullptr;
    THeaderRead Read;
    TImageFile Image;  // looked for beside a header that was read, when the walk asks for it

    // What the run's preparer made of a file to be reported, for the run's consumer. Before the
    // preparer: none, or an emptied one that the slot kept from an earlier file.
    std::unique_ptr<TWalkPayload> Payload;
    bool IsPrepared = false;

    // The payload as a `TPayload`, for the preparer to fill: the one its slot kept, or a new one.
    template <typename TPayload>
    TPayload& MakePayload() {
        if (auto* kept = dynamic_cast<TPayload*>(Payload.get())) return *kept;
        auto made = std::make_unique<TPayload>();
        TPayload& filled = *made;
        Payload = std::move(made);
        return filled;
    }
    // The payload that the preparer made, for the consumer of the same command.
    template <typename TPayload>
    const TPayload& PayloadAs() const {
        return static_cast<const TPayload&>(*Payload);
    }

    std::size_t Place = 0;  // in the order of the run, from 0
    // When the run goes in turns: lets the next item's work begin. A preparer may pass the turn
    // early, once what must happen in order has happened; it passes when preparing ends anyway.
    void PassTurn() {
        if (Turns != nullptr) std::exchange(Turns, nullptr)->Pass();
    }
    TWalkTurns* Turns = nullptr;
};
