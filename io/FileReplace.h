#pragma once
// Replacing a header file without ever risking it: the new file is written beside the old one
// under a temporary name, flushed, checked against what was read, and renamed over the old one,
// so that at every instant the path names either the whole old file or the whole new one.
//
// Editors of one file take turns: each holds an advisory lock (flock) on the file from its read
// to its rename, so that edits of different fields made at once all end up in the file.
//
// A process that writes the file outside that lock would lose its later writes to the rename, so
// a replacement also holds a read lease (F_SETLEASE) on it from the read until the new file has
// its name: none can be taken while another process has the file open for writing, which is then
// refused, and one that opens it for writing meanwhile breaks the lease, which is taken as a
// change underneath. Where the file system has no leases (NFS, some FUSE file systems), or the
// process neither owns the file nor has CAP_LEASE, the edit goes on without one. A lease break
// signals SIGIO, whose default ends the process: the first replacement ignores SIGIO unless the
// process already handles it.
//
// A gzip file is rewritten as one gzip member (zlib, level 6) of its whole content, streamed
// through, whose header keeps the old first member's name, time, system byte and comment; any
// bytes after the members, which gzip -d ignores, follow it as they were.
//
// A process that edits should ignore SIGXFSZ: a file size limit then fails a write with EFBIG,
// which is reported and cleaned up, instead of killing the process with its temporary file; and
// it should call RemoveTemporariesOnInterrupt, so that an interrupt leaves none behind either.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "AnalyzeCatalogue.h"

#ifndef _WIN32
#include <fcntl.h>
#endif

// A temporary file is named by this mark and ten letters or digits, ".nimbo-Xb3k9QzT0a", beside
// the file: hidden, as rsync's are, and short whatever the file's name, so that any name the
// file system allows can be edited. Only a kill (SIGKILL, a power cut) between its creation and
// the rename leaves one behind.
inline constexpr std::string_view TemporaryNameMark = ".nimbo-";
bool IsTemporaryName(std::string_view entry);

// Makes SIGINT, SIGTERM and SIGHUP remove the temporary files of the edits in flight before
// they end the process as they would have; a signal that the process was started ignoring stays
// ignored. Call it before any other thread starts: it blocks them in the calling thread, for
// every later thread to inherit, and starts a thread that waits for them (throwing
// std::runtime_error when it cannot).
void RemoveTemporariesOnInterrupt();

// What the rewrite sees of the file, read under the lock. For a gzip file (known by its magic,
// whatever its name) that is what it holds, inflated.
struct TFileHead {
    // The content's first bytes: HeadSize of them, or all of a shorter content.
    std::string_view Bytes;
    // The content's size. Compressed content is inflated no further than one byte past Bytes, so
    // when more follows, this is only a lower bound (Bytes' size and one) and AtLeast says so.
    std::int64_t FileSize = 0;
    bool FileSizeAtLeast = false;
    bool Compressed = false;
    int Fd = -1;  // the locked file, open for reading, for a rewrite that needs more of it
};

// The new first bytes, exactly as many as given; nothing to leave the file as it is.
using THeadRewrite = std::function<std::optional<std::string>(const TFileHead& head)>;

struct TReplaceRequest {
    std::string Path;  // a link is followed: its target is replaced, the link stays
#ifndef _WIN32
    // The folder that a relative Path starts from: a walk's open folder, so that a path longer
    // than PATH_MAX can be edited.
    int StartFolder = AT_FDCWD;
#endif
    std::size_t HeadSize = AnalyzeHeaderSize;
    THeadRewrite Rewrite;
    // Keeps the old file as its name plus this suffix ("~"), replacing an older backup.
    std::optional<std::string> BackupSuffix;
    // Goes as far as a replacement would, refusals and all, and writes nothing: Replaced then
    // says that the file would be replaced.
    bool DryRun = false;
    // Runs once the file is locked, or the replacement stopped before it could be: from then on
    // another replacement of the same file waits for this one.
    std::function<void()> Locked;
    // For tests: runs once the new file is written, before it is checked and renamed.
    std::function<void()> BeforeRename;
};

// Where a replacement stopped. Each step has its text (StepText) for messages.
enum class TReplaceStep : std::uint8_t {
    Resolve,
    OpenFolder,
    Open,
    Lock,
    Examine,
    Access,
    Read,
    Rewrite,
    Backup,
    Create,
    Write,
    Ownership,
    Sync,
    Verify,
    Rename,
    SyncFolder,
};

std::string_view StepText(TReplaceStep step);

enum class TReplaceStatus : std::uint8_t {
    Replaced,   // or, in a dry run, would be
    Unchanged,  // the rewrite declined or changed no byte; nothing was written
    Failed,
};

struct TReplaceOutcome {
    TReplaceStatus Status = TReplaceStatus::Failed;
    TReplaceStep Step = TReplaceStep::Resolve;  // where it failed
    std::error_code Error;                      // the system's words, when a call failed
    std::string Reason;                         // why it refused, when no call failed
    // The new file took the old one's place; only a failed folder sync can follow.
    bool Renamed = false;
};

// "creating the temporary file: No space left on device", or the reason of a refusal.
std::string FailureText(const TReplaceOutcome& outcome);

// Locks the file, reads its first bytes, asks `request.Rewrite` for new ones and, when they
// differ, replaces the file by a copy with only those bytes of its content changed: the same owner,
// group, mode, ACL and extended attributes, its other bytes copied as the file system allows
// (shared extents where it has them, holes kept). Refuses what is not a regular file, and, when
// there is something to change, a file with more than one hard link (the other names would keep the
// old header), a file that another process has open for writing, a file or folder the process may
// not write, a file in a sticky folder that the process could not rename over, a backup name that
// is too long, and compressed data that is corrupt or ends early (a dry run inflates it to its
// end to know). When the file changed between the read and the rename, nothing is replaced. On
// every failure the temporary file is removed. Never throws.
TReplaceOutcome ReplaceFileHead(const TReplaceRequest& request);
