#pragma once
// The files that nimbo-hdr's arguments name, in order: "-" is standard input; a directory is
// searched for .hdr files under -r and refused without it. Each file is read once and handed,
// with what its read found, to the consumer; what cannot be opened is named on stderr.

#include <functional>
#include <string>

#include "HeaderFile.h"
#include "PathParts.h"

class HeaderWalk {
public:
    // Takes one read file; returns false to stop the walk (a failed write).
    using Consumer = std::function<bool(const std::string& path, const THeaderRead& read)>;

    HeaderWalk(bool recursive, Consumer consumer)
        : recursive_(recursive), consumer_(std::move(consumer)) {}

    // Returns false once the consumer asked to stop.
    bool Visit(const std::string& path);
    // True when some path could not be opened or searched.
    bool AnyFailed() const { return failures_ > 0; }
    // How many paths could not be opened or searched.
    int FailureCount() const { return failures_; }

private:
    bool Walk(const std::string& directory);
    bool Take(const std::string& path, const THeaderRead& read);
    void Fail(const std::string& path, const std::string& why);

    bool recursive_;
    Consumer consumer_;
    int failures_ = 0;
};
