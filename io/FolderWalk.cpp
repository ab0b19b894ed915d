#include "FolderWalk.h"

#include <dirent.h>

#include <algorithm>
#include <utility>

#include "PathParts.h"

namespace {

bool EmitItem(const TFoundEmit& emit, TLocation location, TFoundOrigin origin,
              std::string problem = {}, std::shared_ptr<const TFolderNames> folder = nullptr) {
    return emit({std::move(location), origin, std::move(problem), std::move(folder)});
}

// A problem with a folder, said of its path.
bool EmitProblem(const TFoundEmit& emit, const std::string& path, std::string problem) {
    return EmitItem(emit, LocalLocation(path), TFoundOrigin::Problem, std::move(problem));
}

// The entries of a directory that the walk goes on with: directories to descend into, and .hdr
// names that are files or links (whose read then tells what they lead to). The names lie end to
// end in one string, a few bytes each beyond their text, since a folder may hold a great many.
class WantedEntries {
public:
    void Add(std::string_view name, bool directory) {
        entries_.push_back({names_.size(), name.size(), directory});
        names_.append(name);
    }
    void Sort() {
        std::sort(entries_.begin(), entries_.end(),
                  [this](const Entry& a, const Entry& b) { return Name(a) < Name(b); });
    }
    std::size_t Size() const { return entries_.size(); }
    std::string_view NameAt(std::size_t i) const { return Name(entries_[i]); }
    bool IsDirectoryAt(std::size_t i) const { return entries_[i].directory; }

private:
    struct Entry {
        std::size_t start;
        std::size_t size : 63;
        bool directory : 1;
    };
    std::string_view Name(const Entry& entry) const {
        return std::string_view(names_).substr(entry.start, entry.size);
    }

    std::string names_;
    std::vector<Entry> entries_;
};

// Keeps an entry of a folder if it matters: what the walk goes on with, and the names that may
// be image files.
void TakeEntry(std::string_view name, bool folder, WantedEntries& wanted, TFolderNames& names) {
    if (MayNameImageFile(name)) names.Names.emplace_back(name);
    if (folder)
        wanted.Add(name, true);
    else if (IsHeaderFileName(name))
        wanted.Add(name, false);
}

// The entries that the walk goes on with or that may be image files: a folder of a great many
// other files costs no memory.
bool WalkKeeps(const TListedEntry& entry) {
    return entry.Folder ||
           (!entry.Special && (IsHeaderFileName(entry.Name) || MayNameImageFile(entry.Name)));
}

// A folder being walked: its entries in sorted order and the next one to go on with.
struct WalkFrame {
    std::string directory;
    TLocation folder;  // as its entries are reached
    std::shared_ptr<TFolderNames> names;
    WantedEntries wanted;
    std::size_t next = 0;
};

// Takes a listing of the folder that another reader made already, when there is one: its
// entries are then reached by their paths from `folder`.
bool TakeListed(TByteSource& source, const TListingSource& taken, WalkFrame& frame) {
    std::vector<TWalkEntry> entries;
    if (!taken || !taken(frame.directory, entries)) return false;
    for (const TWalkEntry& entry : entries) {
        if (entry.Name == "." || entry.Name == "..") continue;
        bool folder = entry.Type == DT_DIR;
        // What the listing did not tell, an open of the entry does.
        if (entry.Type == DT_UNKNOWN)
            folder = source.Open(source.InsideLocation(frame.folder, entry.Name))->Facts().Kind ==
                     TSourceKind::Folder;
        if (folder || entry.Type == DT_REG || entry.Type == DT_LNK || entry.Type == DT_UNKNOWN)
            TakeEntry(entry.Name, folder, frame.wanted, *frame.names);
    }
    return true;
}

// Lists the folder into `frame` through the source, which hands each entry over as it finds it:
// the listing itself keeps none of them.
TFolderListing ListInto(TByteSource& source, WalkFrame& frame) {
    return source.List(frame.folder, [&frame](const TListedEntry& entry) {
        if (WalkKeeps(entry)) TakeEntry(entry.Name, entry.Folder, frame.wanted, *frame.names);
        return false;
    });
}

WalkFrame FrameOf(std::string directory, TLocation folder) {
    WalkFrame frame;
    frame.names = std::make_shared<TFolderNames>();
    frame.directory = std::move(directory);
    frame.folder = std::move(folder);
    return frame;
}

// Puts a folder on the stack of folders being walked, with its entries from `listing`, its
// listing through the source; a listing that fails is named in its place. False when `emit`
// stopped the run.
bool PushFolder(std::vector<WalkFrame>& stack, WalkFrame frame, TFolderListing listing,
                const TFoundEmit& emit) {
    frame.folder = std::move(listing.Folder);
    if (listing.Problem) {
        frame.names->Error = listing.Problem.Code ? listing.Problem.Code : SourceFailureCode();
        if (!EmitProblem(emit, frame.directory, listing.Problem.Text)) return false;
    }
    frame.wanted.Sort();
    std::sort(frame.names->Names.begin(), frame.names->Names.end());
    stack.push_back(std::move(frame));
    return true;
}

// Enters a folder found in the walk: with the listing that another reader made of it when there
// is one, else with the source's. A folder that cannot even be opened holds nothing to walk.
bool EnterFolder(TByteSource& source, std::vector<WalkFrame>& stack, std::string directory,
                 TLocation folder, const TFoundEmit& emit, const TListingSource& taken) {
    WalkFrame frame = FrameOf(std::move(directory), std::move(folder));
    if (TakeListed(source, taken, frame)) {
        frame.wanted.Sort();
        std::sort(frame.names->Names.begin(), frame.names->Names.end());
        stack.push_back(std::move(frame));
        return true;
    }
    TFolderListing listing = ListInto(source, frame);
    if (listing.Folder.Reach.empty())
        return EmitProblem(emit, frame.directory, listing.Problem.Text);
    return PushFolder(stack, std::move(frame), std::move(listing), emit);
}

// Depth first, each directory's entries in sorted order, with a stack of its own rather than
// the thread's, so that no depth can overflow it. Links to directories are not followed (the
// listing tells a link from a folder), so a loop of links cannot trap the walk.
bool WalkDirectory(TByteSource& source, std::vector<WalkFrame>& stack, const TFoundEmit& emit,
                   const TListingSource& taken) {
    while (!stack.empty()) {
        WalkFrame& frame = stack.back();
        if (frame.next == frame.wanted.Size()) {
            stack.pop_back();
            continue;
        }
        const std::size_t entry = frame.next++;
        const std::string_view name = frame.wanted.NameAt(entry);
        // Shown as the folder's path and the name, which the walk's order and output go by.
        TLocation location = source.InsideLocation(frame.folder, name);
        if (!frame.wanted.IsDirectoryAt(entry)) {
            if (!EmitItem(emit, std::move(location), TFoundOrigin::Entry, {}, frame.names))
                return false;
            continue;
        }
        std::string path = location.Shown;
        if (!EnterFolder(source, stack, std::move(path), std::move(location), emit, taken))
            return false;
    }
    return true;
}

}  // namespace

bool WalkWantsEntry(std::string_view name, unsigned char type) {
    return type == DT_DIR || type == DT_UNKNOWN || IsHeaderFileName(name) || MayNameImageFile(name);
}

bool FindFiles(TByteSource& source, const std::string& path, bool recursive, const TFoundEmit& emit,
               const TListingSource& listed) {
    if (path == "-") return EmitItem(emit, LocalLocation(path), TFoundOrigin::StandardInput);
    const TLocation location = LocalLocation(path);
    if (!recursive) return EmitItem(emit, location, TFoundOrigin::Argument);
    std::vector<WalkFrame> stack;
    // Only what opens as a folder is searched: a listing that another reader made of it is
    // taken, else it is listed here.
    if (listed && source.Open(location)->Facts().Kind == TSourceKind::Folder) {
        if (!EnterFolder(source, stack, path, location, emit, listed)) return false;
        return WalkDirectory(source, stack, emit, listed);
    }
    WalkFrame frame = FrameOf(path, location);
    TFolderListing listing = ListInto(source, frame);
    if (listing.Folder.Reach.empty()) return EmitItem(emit, location, TFoundOrigin::Argument);
    if (!PushFolder(stack, std::move(frame), std::move(listing), emit)) return false;
    return WalkDirectory(source, stack, emit, listed);
}
