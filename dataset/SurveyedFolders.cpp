/*
 * Packs the header reads and name lists gathered for a folder into flat strings, keeps them by
 * folder path, and gives each out at most once. A TFolder is filled without a lock and moved in by
 * Put; from then on it is reached only under the mutex of the shard that its path hashes to.
 * Taking a read marks it in place, while taking a listing or the sidecars moves the string out and
 * splits it after the lock is released. The record is erased once no read is untaken and the
 * sidecars are taken, so a listing has to be taken before the last of these.
 */
#include "SurveyedFolders.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace {

static_assert(std::is_trivially_copyable_v<THeaderReadFacts>,
              "a read's facts are kept as the bytes of their object");

// Runs are written as [zeros][literal length][literal bytes], each length in two bytes: a read
// is far shorter than 65,536 bytes.
static_assert(sizeof(THeaderReadFacts) < 0x10000);
using TRunLength = std::uint16_t;

void AppendLength(std::string& out, std::size_t length) {
    const auto value = static_cast<TRunLength>(length);
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Copied with memcpy because `at` may be unaligned for a two-byte integer. `at` ends just past the
// length, ready for what follows.
std::size_t LengthAt(std::string_view in, std::size_t& at) {
    TRunLength value = 0;
    std::memcpy(&value, in.data() + at, sizeof value);
    at += sizeof value;
    return value;
}

// The length takes four bytes in the machine's own order, so "a.nii" takes 4 + 5 = 9 bytes. It
// must stay below 2^31, as the highest bit is kTakenBit.
void AppendSized(std::string& out, std::string_view text) {
    const auto size = static_cast<std::uint32_t>(text.size());
    out.append(reinterpret_cast<const char*>(&size), sizeof size);
    out.append(text);
}

constexpr std::uint32_t kTakenBit = 0x80000000U;

// Steps over one sized text and returns a view into `in`, good only while that buffer stands
// unchanged. The taken bit is masked off, so a scan steps over a taken read by its true length.
std::string_view SizedAt(std::string_view in, std::size_t& at) {
    std::uint32_t size = 0;
    std::memcpy(&size, in.data() + at, sizeof size);
    size &= ~kTakenBit;
    at += sizeof size;
    const std::string_view text = in.substr(at, size);
    at += size;
    return text;
}

// A plain value's bytes, and back.
template <typename T>
void AppendPlain(std::string& out, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
T PlainAt(std::string_view in, std::size_t& at) {
    T value{};
    std::memcpy(&value, in.data() + at, sizeof value);
    at += sizeof value;
    return value;
}

// The facts of a read, zero runs left out.
std::string PackedFacts(const THeaderReadFacts& facts) {
    unsigned char bytes[sizeof(THeaderReadFacts)];
    std::memcpy(bytes, &facts, sizeof bytes);
    std::string out;
    std::size_t at = 0;
    while (at < sizeof bytes) {
        std::size_t zeros = 0;
        while (at + zeros < sizeof bytes && bytes[at + zeros] == 0) ++zeros;
        std::size_t literal = 0;
        // A literal run goes on over a zero or two, which cost less than a new run's lengths.
        constexpr std::size_t kWorthARun = 4;
        // Extends the literal run over gaps of up to three zeros. For 0 0 5 0 0 7 0 0 0 0 9, the
        // first run is two zeros and the literal 5 0 0 7, and the second is four zeros and the
        // literal 9.
        for (std::size_t i = at + zeros; i < sizeof bytes; ++i) {
            std::size_t gap = 0;
            while (i + gap < sizeof bytes && bytes[i + gap] == 0 && gap < kWorthARun) ++gap;
            // Zeros that reach the end of the object close the literal however few they are; the
            // next round writes them as a run with a literal length of 0.
            if (gap == kWorthARun || i + gap == sizeof bytes) break;
            i += gap;
            literal = i + 1 - (at + zeros);
        }
        AppendLength(out, zeros);
        AppendLength(out, literal);
        out.append(reinterpret_cast<const char*>(bytes + at + zeros), literal);
        at += zeros + literal;
    }
    return out;
}

// The buffer starts zeroed, so a zero run only moves `to` forward. The input must come from
// PackedFacts, whose runs add up to exactly the object's size.
THeaderReadFacts UnpackedFacts(std::string_view packed) {
    unsigned char bytes[sizeof(THeaderReadFacts)] = {};
    std::size_t at = 0, to = 0;
    while (at < packed.size()) {
        to += LengthAt(packed, at);
        const std::size_t literal = LengthAt(packed, at);
        std::memcpy(bytes + to, packed.data() + at, literal);
        at += literal;
        to += literal;
    }
    THeaderReadFacts facts;
    std::memcpy(&facts, bytes, sizeof bytes);
    return facts;
}

}  // namespace

// The facts, sized, then the extension area when the read went there: most reads have none.
std::string PackedRead(const THeaderRead& read) {
    std::string out;
    AppendSized(out, PackedFacts(read));
    const TExtensionArea& area = read.ExtensionArea;
    if (!area.Read) return out;
    AppendPlain(out, area.Flag);
    AppendPlain(out, area.Bounds.Start);
    // An absent end is stored as -1, and UnpackedRead takes a negative value as absent.
    AppendPlain(out, area.Bounds.End.value_or(-1));
    AppendPlain(out, area.Short);
    AppendPlain(out, area.Capped);
    // The area's bytes need no length: they come last and run to the end of the packed read.
    out.append(area.Bytes.begin(), area.Bytes.end());
    return out;
}

THeaderRead UnpackedRead(std::string_view packed) {
    std::size_t at = 0;
    THeaderRead read;
    static_cast<THeaderReadFacts&>(read) = UnpackedFacts(SizedAt(packed, at));
    // Nothing after the facts means that the extension area was not read; Read itself is not
    // stored.
    if (at == packed.size()) return read;
    TExtensionArea& area = read.ExtensionArea;
    area.Read = true;
    // The order and types of these fields must match what PackedRead appends, since nothing in the
    // bytes tells them apart.
    area.Flag = PlainAt<TNiftiExtender>(packed, at);
    area.Bounds.Start = PlainAt<std::int64_t>(packed, at);
    if (const auto end = PlainAt<std::int64_t>(packed, at); end >= 0) area.Bounds.End = end;
    area.Short = PlainAt<bool>(packed, at);
    area.Capped = PlainAt<bool>(packed, at);
    area.Bytes.assign(packed.begin() + static_cast<std::ptrdiff_t>(at), packed.end());
    return read;
}

void TSurveyedFolders::TFolder::AddRead(std::string_view name, const THeaderRead& read) {
    AddPackedRead(name, PackedRead(read));
}

// Each name is to be added once: Find gives one entry per name, and untaken_ reaches 0 only when
// every entry has been taken.
void TSurveyedFolders::TFolder::AddPackedRead(std::string_view name, std::string_view packed) {
    AppendSized(reads_, name);
    AppendSized(reads_, packed);
    ++untaken_;
}

void TSurveyedFolders::TFolder::AddEntry(std::string_view name, unsigned char type) {
    // The type goes before the name at a fixed place, so a type of 0 is not mistaken for the NUL
    // that ends the name.
    entries_.push_back(static_cast<char>(type));
    entries_.append(name).push_back('\0');
}

void TSurveyedFolders::TFolder::AddSidecar(std::string_view name) {
    sidecars_.append(name).push_back('\0');
}

void TSurveyedFolders::Put(const std::string& realFolder, TFolder folder) {
    // Kept until the walk comes by: no room to spare.
    folder.reads_.shrink_to_fit();
    folder.entries_.shrink_to_fit();
    folder.sidecars_.shrink_to_fit();
    // A folder of many images finds each by name in a few steps; a few are looked over.
    constexpr std::size_t kIndexedFrom = 16;
    if (folder.untaken_ >= kIndexedFrom) {
        folder.index_.reserve(folder.untaken_);
        for (std::size_t at = 0; at < folder.reads_.size();) {
            // Offsets are kept in 32 bits, so a folder's reads_ must stay below 4 GiB.
            folder.index_.push_back(static_cast<std::uint32_t>(at));
            // The first call steps over the name, the second over its packed read.
            SizedAt(folder.reads_, at);
            SizedAt(folder.reads_, at);
        }
        std::sort(
            folder.index_.begin(), folder.index_.end(),
            [&](std::uint32_t a, std::uint32_t b) { return folder.NameAt(a) < folder.NameAt(b); });
    }
    // The index is built before the lock is taken, so sorting a large folder holds up no other
    // thread.
    TShard& shard = ShardOf(realFolder);
    std::lock_guard lock(shard.Mutex);
    // A second Put for the same path replaces the earlier record, with its sidecars untaken again.
    shard.Folders.insert_or_assign(realFolder, TKept{std::move(folder)});
}

// `start` is a copy, so the step that SizedAt makes is dropped.
std::string_view TSurveyedFolders::TFolder::NameAt(std::size_t start) const {
    return SizedAt(reads_, start);
}

std::optional<std::size_t> TSurveyedFolders::TFolder::Find(std::string_view name) const {
    if (!index_.empty()) {
        const auto found = std::lower_bound(
            index_.begin(), index_.end(), name,
            [&](std::uint32_t start, std::string_view key) { return NameAt(start) < key; });
        if (found == index_.end() || NameAt(*found) != name) return std::nullopt;
        return *found;
    }
    for (std::size_t at = 0; at < reads_.size();) {
        const std::size_t start = at;
        const std::string_view entry = SizedAt(reads_, at);
        SizedAt(reads_, at);
        if (entry == name) return start;
    }
    return std::nullopt;
}

TSurveyedFolders::TShard& TSurveyedFolders::ShardOf(const std::string& realFolder) {
    return shards_[std::hash<std::string>{}(realFolder) % kShards];
}

// The caller holds the shard's lock and calls this last: erasing ends `kept` and any reference
// into its folder.
void TSurveyedFolders::ForgetIfTaken(TKeptMap& folders, TKeptMap::iterator kept) {
    if (kept->second.Folder.untaken_ == 0 && kept->second.SidecarsTaken) folders.erase(kept);
}

std::optional<THeaderRead> TSurveyedFolders::TakeRead(const std::string& realFolder,
                                                      std::string_view name) {
    TShard& shard = ShardOf(realFolder);
    std::lock_guard lock(shard.Mutex);
    const auto kept = shard.Folders.find(realFolder);
    if (kept == shard.Folders.end()) return std::nullopt;
    TFolder& folder = kept->second.Folder;
    const std::optional<std::size_t> start = folder.Find(name);
    if (!start) return std::nullopt;
    std::size_t at = *start;
    SizedAt(folder.reads_, at);
    // A taken read's size keeps its highest bit set.
    std::uint32_t size = 0;
    // Read directly, as SizedAt would mask off the taken bit tested next.
    std::memcpy(&size, folder.reads_.data() + at, sizeof size);
    if ((size & kTakenBit) != 0) return std::nullopt;
    THeaderRead read = UnpackedRead(std::string_view(folder.reads_).substr(at + sizeof size, size));
    size |= kTakenBit;
    // Only the bit changes and no bytes move, so the offsets in index_ stay right for the reads
    // still to be taken.
    std::memcpy(folder.reads_.data() + at, &size, sizeof size);
    --folder.untaken_;
    ForgetIfTaken(shard.Folders, kept);
    return read;
}

// Appends to `entries` and returns true, even for a complete listing with no entries. An unknown
// folder, or a listing incomplete or already taken, gives false and leaves `entries` alone.
bool TSurveyedFolders::TakeListing(const std::string& realFolder,
                                   std::vector<TWalkEntry>& entries) {
    std::string listed;
    {
        TShard& shard = ShardOf(realFolder);
        std::lock_guard lock(shard.Mutex);
        const auto kept = shard.Folders.find(realFolder);
        if (kept == shard.Folders.end() || !kept->second.Folder.listed_) return false;
        listed = std::move(kept->second.Folder.entries_);
        kept->second.Folder.listed_ = false;
        ForgetIfTaken(shard.Folders, kept);
    }
    for (std::size_t at = 0; at < listed.size();) {
        const auto type = static_cast<unsigned char>(listed[at++]);
        const std::size_t end = listed.find('\0', at);
        entries.push_back({listed.substr(at, end - at), type});
        at = end + 1;
    }
    return true;
}

// A folder without sidecars gives an empty vector the first time; nullopt means that the folder is
// not held or its sidecars were taken.
std::optional<std::vector<std::string>> TSurveyedFolders::TakeSidecars(
    const std::string& realFolder) {
    std::string listed;
    {
        TShard& shard = ShardOf(realFolder);
        std::lock_guard lock(shard.Mutex);
        const auto kept = shard.Folders.find(realFolder);
        if (kept == shard.Folders.end() || kept->second.SidecarsTaken) return std::nullopt;
        kept->second.SidecarsTaken = true;
        listed = std::move(kept->second.Folder.sidecars_);
        ForgetIfTaken(shard.Folders, kept);
    }
    std::vector<std::string> names;
    // For "a", NUL, "bc", NUL, the ends are found at 1 and 4, giving "a" and "bc", and `at` stops
    // at 5.
    for (std::size_t at = 0; at < listed.size();) {
        const std::size_t end = listed.find('\0', at);
        names.push_back(listed.substr(at, end - at));
        at = end + 1;
    }
    return names;
}
