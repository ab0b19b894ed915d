#include "SurveyedFolders.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace {

static_assert(std::is_trivially_copyable_v<THeaderRead>,
              "a read is kept as the bytes of its object");

// Runs are written as [zeros][literal length][literal bytes], each length in two bytes: a read
// is far shorter than 65,536 bytes.
static_assert(sizeof(THeaderRead) < 0x10000);
using TRunLength = std::uint16_t;

void AppendLength(std::string& out, std::size_t length) {
    const auto value = static_cast<TRunLength>(length);
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

std::size_t LengthAt(std::string_view in, std::size_t& at) {
    TRunLength value = 0;
    std::memcpy(&value, in.data() + at, sizeof value);
    at += sizeof value;
    return value;
}

void AppendSized(std::string& out, std::string_view text) {
    const auto size = static_cast<std::uint32_t>(text.size());
    out.append(reinterpret_cast<const char*>(&size), sizeof size);
    out.append(text);
}

std::string_view SizedAt(std::string_view in, std::size_t& at) {
    std::uint32_t size = 0;
    std::memcpy(&size, in.data() + at, sizeof size);
    at += sizeof size;
    const std::string_view text = in.substr(at, size);
    at += size;
    return text;
}

}  // namespace

std::string PackedRead(const THeaderRead& read) {
    unsigned char bytes[sizeof(THeaderRead)];
    std::memcpy(bytes, &read, sizeof bytes);
    std::string out;
    std::size_t at = 0;
    while (at < sizeof bytes) {
        std::size_t zeros = 0;
        while (at + zeros < sizeof bytes && bytes[at + zeros] == 0) ++zeros;
        std::size_t literal = 0;
        // A literal run goes on over a zero or two, which cost less than a new run's lengths.
        constexpr std::size_t kWorthARun = 4;
        for (std::size_t i = at + zeros; i < sizeof bytes; ++i) {
            std::size_t gap = 0;
            while (i + gap < sizeof bytes && bytes[i + gap] == 0 && gap < kWorthARun) ++gap;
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

THeaderRead UnpackedRead(std::string_view packed) {
    unsigned char bytes[sizeof(THeaderRead)] = {};
    std::size_t at = 0, to = 0;
    while (at < packed.size()) {
        to += LengthAt(packed, at);
        const std::size_t literal = LengthAt(packed, at);
        std::memcpy(bytes + to, packed.data() + at, literal);
        at += literal;
        to += literal;
    }
    THeaderRead read;
    std::memcpy(&read, bytes, sizeof bytes);
    return read;
}

void TSurveyedFolders::TFolder::AddRead(std::string_view name, const THeaderRead& read) {
    index_.push_back(static_cast<std::uint32_t>(reads_.size()));
    AppendSized(reads_, name);
    AppendSized(reads_, PackedRead(read));
    ++untaken_;
}

void TSurveyedFolders::TFolder::AddEntry(std::string_view name, unsigned char type) {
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
    // By name, so that a folder of many images finds each in a few steps.
    const auto nameAt = [&](std::uint32_t start) {
        std::size_t at = start;
        return SizedAt(folder.reads_, at);
    };
    std::sort(folder.index_.begin(), folder.index_.end(),
              [&](std::uint32_t a, std::uint32_t b) { return nameAt(a) < nameAt(b); });
    folder.index_.shrink_to_fit();
    folder.taken_.assign(folder.index_.size(), false);
    std::lock_guard lock(mutex_);
    folders_.insert_or_assign(realFolder, TKept{std::move(folder)});
}

void TSurveyedFolders::ForgetIfTaken(std::unordered_map<std::string, TKept>::iterator kept) {
    if (kept->second.Folder.untaken_ == 0 && kept->second.SidecarsTaken) folders_.erase(kept);
}

std::optional<THeaderRead> TSurveyedFolders::TakeRead(const std::string& realFolder,
                                                      std::string_view name) {
    std::lock_guard lock(mutex_);
    const auto kept = folders_.find(realFolder);
    if (kept == folders_.end()) return std::nullopt;
    TFolder& folder = kept->second.Folder;
    const auto nameAt = [&](std::uint32_t start) {
        std::size_t at = start;
        return SizedAt(folder.reads_, at);
    };
    const auto found = std::lower_bound(
        folder.index_.begin(), folder.index_.end(), name,
        [&](std::uint32_t start, std::string_view key) { return nameAt(start) < key; });
    if (found == folder.index_.end() || nameAt(*found) != name) return std::nullopt;
    const auto place = static_cast<std::size_t>(found - folder.index_.begin());
    if (folder.taken_[place]) return std::nullopt;
    folder.taken_[place] = true;
    std::size_t at = *found;
    SizedAt(folder.reads_, at);
    THeaderRead read = UnpackedRead(SizedAt(folder.reads_, at));
    --folder.untaken_;
    ForgetIfTaken(kept);
    return read;
}

bool TSurveyedFolders::TakeListing(const std::string& realFolder,
                                   std::vector<TListedEntry>& entries) {
    std::string listed;
    {
        std::lock_guard lock(mutex_);
        const auto kept = folders_.find(realFolder);
        if (kept == folders_.end() || !kept->second.Folder.listed_) return false;
        listed = std::move(kept->second.Folder.entries_);
        kept->second.Folder.listed_ = false;
        ForgetIfTaken(kept);
    }
    for (std::size_t at = 0; at < listed.size();) {
        const auto type = static_cast<unsigned char>(listed[at++]);
        const std::size_t end = listed.find('\0', at);
        entries.push_back({listed.substr(at, end - at), type});
        at = end + 1;
    }
    return true;
}

std::optional<std::vector<std::string>> TSurveyedFolders::TakeSidecars(
    const std::string& realFolder) {
    std::string listed;
    {
        std::lock_guard lock(mutex_);
        const auto kept = folders_.find(realFolder);
        if (kept == folders_.end() || kept->second.SidecarsTaken) return std::nullopt;
        kept->second.SidecarsTaken = true;
        listed = std::move(kept->second.Folder.sidecars_);
        ForgetIfTaken(kept);
    }
    std::vector<std::string> names;
    for (std::size_t at = 0; at < listed.size();) {
        const std::size_t end = listed.find('\0', at);
        names.push_back(listed.substr(at, end - at));
        at = end + 1;
    }
    return names;
}
