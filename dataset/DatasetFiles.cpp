#include "DatasetFiles.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>

#include "BoundedRead.h"

namespace {

constexpr std::string_view kDescription = "dataset_description.json";

// The extensions of the files that sidecar discovery considers, and how each is parsed.
enum class TSidecarKind : std::uint8_t { Json, Numbers, Table };
struct TSidecarExtension {
    std::string_view Extension;
    TSidecarKind Kind;
};
constexpr std::array<TSidecarExtension, 4> kSidecarExtensions{{
    {".json", TSidecarKind::Json},
    {".bval", TSidecarKind::Numbers},
    {".bvec", TSidecarKind::Numbers},
    {".tsv", TSidecarKind::Table},
}};

const TSidecarExtension* SidecarExtensionOf(std::string_view extension) {
    for (const TSidecarExtension& row : kSidecarExtensions)
        if (row.Extension == extension) return &row;
    return nullptr;
}

std::string RealPathOf(const std::string& path) {
    char* real = ::realpath(path.empty() ? "." : path.c_str(), nullptr);
    if (real == nullptr) return {};
    std::string text(real);
    std::free(real);
    return text;
}

std::vector<TSidecarName> ListSidecars(const std::string& realFolder) {
    std::vector<TSidecarName> found;
    DIR* folder = ::opendir(realFolder.c_str());
    if (folder == nullptr) return found;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        if (name == kDescription) continue;
        TBidsNameParse parse = ParseBidsName(name);
        if (!parse.Name || SidecarExtensionOf(parse.Name->Extension) == nullptr) continue;
        found.push_back({JoinPath(realFolder, std::string(name)), std::move(*parse.Name)});
    }
    ::closedir(folder);
    std::sort(found.begin(), found.end(),
              [](const TSidecarName& a, const TSidecarName& b) { return a.Path < b.Path; });
    return found;
}

TSidecarContent ReadContent(const TSidecarName& sidecar) {
    TSidecarContent content;
    TSmallFile file = ReadSmallFile(sidecar.Path);
    if (!file.Error.empty()) {
        content.Error = std::move(file.Error);
        return content;
    }
    switch (SidecarExtensionOf(sidecar.Name.Extension)->Kind) {
        case TSidecarKind::Json:
            content.Json = ParseSidecarJson(file.Bytes);
            break;
        case TSidecarKind::Numbers:
            content.Numbers = ParseNumberRows(file.Bytes);
            content.Error = content.Numbers.Error;
            break;
        case TSidecarKind::Table:
            content.Table = ParseAslContext(file.Bytes);
            content.Error = content.Table.Error;
            break;
    }
    return content;
}

}  // namespace

std::string ParentFolder(const std::string& realFolder) {
    if (realFolder.empty() || realFolder == "/") return {};
    const std::size_t slash = realFolder.rfind('/');
    if (slash == 0 || slash == std::string::npos) return "/";
    return realFolder.substr(0, slash);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

bool HasDatasetDescription(const std::string& realFolder) {
    struct stat status {};
    return ::stat(JoinPath(realFolder, std::string(kDescription)).c_str(), &status) == 0 &&
           !S_ISDIR(status.st_mode);
}

TDatasetFiles::TDatasetFiles() : cwd_(RealPathOf(".")) {}

const std::string& TDatasetFiles::RealFolder(const std::string& folder) {
    return realFolders_.Get(folder, [&] { return RealPathOf(folder); });
}

const std::string& TDatasetFiles::RootOf(const std::string& realFolder) {
    return roots_.Get(realFolder, [&]() -> std::string {
        if (realFolder.empty()) return {};
        if (HasDatasetDescription(realFolder)) return realFolder;
        const std::string parent = ParentFolder(realFolder);
        return parent.empty() ? std::string() : RootOf(parent);
    });
}

const std::vector<TSidecarName>& TDatasetFiles::SidecarsIn(const std::string& realFolder) {
    return listings_.Get(realFolder, [&] { return ListSidecars(realFolder); });
}

const TSidecarContent& TDatasetFiles::Content(const TSidecarName& sidecar) {
    return contents_.Get(sidecar.Path, [&] { return ReadContent(sidecar); });
}

std::string TDatasetFiles::Shown(const std::string& realPath) const {
    if (!cwd_.empty() && cwd_ != "/" && realPath.starts_with(cwd_ + "/"))
        return realPath.substr(cwd_.size() + 1);
    return realPath;
}
