#pragma once
// Why another program might read an image differently from what its header seems to say: a
// table of small rules over one header's decoded fields, its raw bytes, its file's size and the
// image file beside it. Scripts rely on a rule's id as on an option's name; its findings name
// the field and the numbers involved. Standard library only, for the command line: the viewer
// never links the checks.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "HeaderFile.h"
#include "HeaderLoader.h"
#include "ImageFile.h"
#include "ImageStream.h"

// error: other programs will misread or refuse the image; warning: non-standard or suspicious;
// note: worth knowing, such as how SPM or a NIfTI-1 reader takes a field.
enum class TCheckSeverity : std::uint8_t { Note, Warning, Error };

inline constexpr std::array<std::string_view, 3> CheckSeverityNames{"note", "warning", "error"};

constexpr std::string_view CheckSeverityName(TCheckSeverity severity) {
    return CheckSeverityNames[static_cast<std::size_t>(severity)];
}

struct TCheckFinding {
    TCheckSeverity Severity = TCheckSeverity::Note;
    std::string_view Rule;
    std::string_view Field;  // the catalogue name of the field concerned, or empty
    std::string Message;
    // The value that the field should hold, where the data tell it (data-range).
    std::optional<std::int64_t> Value{};
    // The number that the field should hold, where a file beside it tells it (bids-tr).
    std::optional<double> Number{};

    bool operator==(const TCheckFinding&) const = default;
};

using TCheckFindings = std::vector<TCheckFinding>;

struct THeaderCheckInput;
class TByteSource;  // io/ByteSource.h

// Rules kept in a library of their own that judge a file by the files around it (dataset/: a
// BIDS dataset's sidecars and sibling runs). CheckHeader runs them after its own rows, into the
// same findings, when the input names them; they are called from several threads at once.
class TSurroundingChecks {
public:
    virtual void Check(const THeaderCheckInput& input, TCheckFindings& findings) const = 0;

protected:
    ~TSurroundingChecks() = default;
};

// What the checks of one file read: the file as its load took it, stored or as it holds once
// decompressed.
struct THeaderCheckInput {
    std::int64_t FileSize = 0;
    bool BytesRead = false;  // Bytes hold the file's first 348 bytes
    THeaderBytes Bytes{};
    TMemoryLayout Layout = TMemoryLayout::None;  // the order in which sizeof_hdr reads 348
    TImageFile Image;
    // FileSize is only a lower bound: a stream was read no further.
    bool FileSizeAtLeast = false;
    bool Compressed = false;      // FileSize and Bytes are of the inflated content
    std::string Name{};           // the file's name, whose ending says what it should hold
    TNiftiExtender Extender{};    // bytes 348-351, when FileSize reaches 352
    TExtensionWalk Extensions{};  // a NIfTI-1 pair header's, when a Whole read walked them
    // A NIfTI header's extension area, when the read went past the header for it.
    TExtensionArea ExtensionArea{};
    // A NIfTI-2 header, whole; Layout is then the order in which its sizeof_hdr reads 540.
    bool Nifti2 = false;
    TNifti2HeaderBytes Nifti2Bytes{};
    // The voxels, read whole, for the data rules (--data); they stay silent without them.
    struct TData {
        TVoxelSource Source;
        TVoxelStats Stats;
    };
    std::optional<TData> Data{};
    // The path as the run names it, and the rules that judge the file by what lies around it.
    std::string Path{};
    const TSurroundingChecks* Surroundings = nullptr;
    // The source that reached the file, which reaches what lies around it; null: a local file.
    TByteSource* Source = nullptr;
};

// The input for a loader's load of `read` (a regular file or a stream), by what the load
// accepted: the stored file, or what it holds. The image file is left for the caller to find,
// since only a pair's header has one.
THeaderCheckInput HeaderCheckInput(const TAnalyzeHeaderLoader& loader, const THeaderRead& read);

struct TCheckContext;  // the input with its view settled once; see RuleContext.h
class TRuleFindings;   // where a rule adds its findings; see RuleContext.h

// What a rule needs of the read before it can judge anything.
enum class TRuleNeeds : std::uint8_t {
    Nothing,    // judges the file as it is: its size and its first bytes
    ByteOrder,  // a byte order, the one in which sizeof_hdr reads right
    Fields,     // a byte order in which the fields read true (dim[0] in range)
    ImageFile,  // a byte order, and the image file looked for beside a pair header
    Voxels,     // the voxels' statistics (--data)
    Study,      // the other images of a study page: judged by the page alone, never by --check
    // a byte order, and an extension area that the read brought, whose flag says that extensions
    // follow
    Extensions,
};

// Which headers a rule judges: NIfTI ones by their magic (NIfTI-1 or NIfTI-2), Analyze ones the
// others.
enum class TRuleFormats : std::uint8_t { Any, Analyze, Nifti };

// One row of the table: the rule's id, its severity and what it catches as documented, and the
// function that adds its findings. The id and the severity are written here only: the function
// adds messages, and picks a severity only where the row documents a choice ("note or
// warning"). The repair that --fix makes of a rule's findings is found by its id.
struct TCheckRule {
    std::string_view Id;
    std::string_view Severity;  // a severity name, or two joined by " or "
    std::string_view Summary;
    TRuleNeeds Needs;
    TRuleFormats Formats;
    void (*Check)(const TCheckContext& context, TRuleFindings& findings);
};

// Every rule, in the order in which findings are reported.
std::span<const TCheckRule> HeaderCheckRules();

// The row of the rule called `id`, or null.
const TCheckRule* CheckRuleNamed(std::string_view id);

TCheckFindings CheckHeader(const THeaderCheckInput& input);

// The size of the content that a single-file header describes (vox_offset and its voxels), as
// the size rule judges it; nothing for any other header, or one whose fields do not give it.
std::optional<std::int64_t> DescribedContentSize(const THeaderCheckInput& input);
// The same for the image file beside a pair header, as img-size judges it.
std::optional<std::int64_t> DescribedImageSize(const THeaderCheckInput& input);
