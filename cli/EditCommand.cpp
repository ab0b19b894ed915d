#include "EditCommand.h"

#include "CheckCommand.h"
#include "DatasetChecks.h"
#include "EditPlan.h"
#include "FileReplace.h"
#include "HeaderRepairs.h"
#include "PosixSource.h"
#include "StatsCommand.h"
#include "WriterBasics.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The lines that say what an edit changed, or for --fix what it left, and their counts.
struct TEditedFile final : TWalkPayload {
    std::string Text;
    int Changed = 0;  // fields
    int Left = 0;     // findings left unfixed, listed or not
    int Hidden = 0;   // of those, below --severity's level and so not listed

    std::size_t Held() const override { return Text.capacity(); }
    void Clear() override {
        Text.clear();
        Changed = Left = Hidden = 0;
    }
};

// The identity of the file that `item` names, links followed, as the survey of a dataset
// meets it.
std::optional<TFileIdentity> IdentityOf(const TWalkItem& item) {
    struct stat status {};
    const TLocation& at = item.Location;
    const int failed = ::fstatat(at.At ? at.At->Get() : AT_FDCWD, at.Reach.c_str(), &status, 0);
    if (failed != 0) return std::nullopt;
    return TFileIdentity{status.st_dev, status.st_ino};
}

// Every file of the run that the dataset rules judge, with the repairs that they would get
// judged without comparing runs: the study as this run's repairs will leave it, which
// bids-consistency then compares each file with. Standard input is left alone, since it
// cannot be read twice (nor edited). A compressed file is not inflated past its header here:
// the header is all that the study is compared by, and the edit's own check reads the rest.
TRepairedStudy PlanStudy(const std::vector<std::string>& files, const WalkRefusals& refused,
                         bool recursive) {
    constexpr TReadExtent kPlanned = TReadExtent::WholeButVoxels;
    const TDatasetChecks planning(TDatasetRuns::NotCompared);
    TRepairedStudy repaired;
    ListWalkItems(
        files, recursive,
        [&](TWalkItem&& item) {
            if (item.Origin != TFoundOrigin::Argument && item.Origin != TFoundOrigin::Entry)
                return true;
            if (!planning.Judges(item.Path)) return true;
            const THeaderRead read = ReadHeader(*item.Source->Open(item.Location), kPlanned);
            if (read.Kind != TPathKind::Regular || read.Error) return true;
            TAnalyzeHeaderLoader loader;
            THeaderCheckInput checked;
            CheckRead(item.Path, read, {}, loader, &planning,
                      [&](THeaderCheckInput& input) { checked = input; });
            if (checked.Layout == TMemoryLayout::None) return true;
            const TRepairPlan plan = PlanRepairs(checked);
            if (plan.Edits.empty()) return true;
            if (const auto identity = IdentityOf(item))
                repaired[*identity] = {checked.Layout, checked.Nifti2,
                                       EditedBytes(checked, plan.Edits)};
            return true;
        },
        refused);
    return repaired;
}

// Edits each file where it was read, so that the slow part, the file system's syncs, runs on
// several threads; the lines and the diagnostics go out in the order of the run.
class TEditWriter : public TFileWriter {
public:
    TEditWriter(const TCliOptions& options, TCheckedOutput& out)
        : out_(out), style_(StyleFor(options, out)), options_(options) {}

    // In turns: two names of one file are edited in the order of the run.
    // With --data, the read keeps the header file's first bytes for the voxels' read, which
    // then reads the rest alone, and measures a compressed image file on its way.
    TWalkReads Reads() const override {
        const bool data = FixesFiles() && options_.Data;
        return {.Extent = data ? TReadExtent::WholeButVoxels : TReadExtent::Header,
                .Images = FixesFiles(),
                .InTurn = true,
                .ImageMeasure = data ? TImageMeasure::Stored : TImageMeasure::Whole};
    }

    // Leaves the lines to write in the item's payload, or why the file could not be edited in its
    // problem. A dry run takes the same path as the edit, refusals and all, and stops short of
    // writing.
    void Prepare(TWalkItem& item) const override {
        const std::string refusal = Refusal(item);
        if (!refusal.empty()) return Refuse(item, refusal);
        // The voxels are read before the lock: the header's edit never changes them.
        std::optional<THeaderCheckInput::TData> data;
        // A compressed single file's content size, which the voxels' read measured: the fix's
        // check then needs no inflate of its own.
        std::optional<std::int64_t> measured;
        if (FixesFiles() && options_.Data) {
            const TAnalyzeHeaderLoader loader = LoadedFile(item);
            TVoxelOutcome outcome = ReadFileVoxels(VoxelPlaceOf(item), loader);
            if (!outcome.Problem.empty()) return Refuse(item, outcome.Problem);
            if (outcome.Stats)
                data = THeaderCheckInput::TData{VoxelSourceOf(loader), *outcome.Stats};
            if (outcome.Stats && item.Read.Compressed &&
                item.Read.Format == TFileFormat::Nifti1Single)
                measured = outcome.ContentBytes;
            // So is a compressed image file beside a pair header.
            TImageFinder finder(*item.Source);
            TakeMeasure(item.Image, outcome.Stats ? outcome.ContentBytes : std::nullopt, finder);
        }
        TEditPlan plan;
        TReplaceRequest request;
        request.Path = item.Location.Reach;
        // A NIfTI-2 header is 540 bytes; PlanNiftiSet and PlanFix tell the format from them. A
        // repair may clear the extension flag after it.
        if (NiftiNames()) request.HeadSize = Nifti2HeaderSize;
        if (FixesFiles()) request.HeadSize = Nifti2HeaderSize + NiftiExtenderSize;
        if (item.Location.At) request.StartFolder = item.Location.At->Get();
        request.BackupSuffix = options_.BackupSuffix;
        request.DryRun = options_.DryRun;
        request.Locked = [&item] { item.PassTurn(); };
        request.Rewrite = [&](const TFileHead& locked) -> std::optional<std::string> {
            TFileHead head = locked;
            if (measured && head.FileSizeAtLeast) {
                head.FileSize = *measured;
                head.FileSizeAtLeast = false;
            }
            plan = Plan(item, head, data, measured);
            // A refusal names the content's size, which compressed data tells only at its end.
            if (!plan.Refusal.empty() && head.FileSizeAtLeast)
                plan = PlanMeasured(item, head, data);
            if (!plan.Edits()) return std::nullopt;
            return plan.NewHead();
        };
        const TReplaceOutcome outcome = ReplaceFileHead(request);
        if (!plan.Refusal.empty()) return Refuse(item, plan.Refusal);
        if (outcome.Status == TReplaceStatus::Failed) return Refuse(item, FailureText(outcome));
        Describe(item.Path, plan, item.MakePayload<TEditedFile>());
    }

    void PlanRun(const std::vector<std::string>& files, const WalkRefusals& refused) override {
        if (!FixesFiles()) return;
        checks_ = std::make_unique<TDatasetChecks>(TDatasetRuns::Compared,
                                                   PlanStudy(files, refused, options_.Recursive));
        checks_->UseThreads(ThreadBudget(options_.Jobs));
    }

    void Emit(const TWalkItem& item) override {
        if (!item.Problem.empty()) {
            Diagnose(item.Path, item.Problem);
            ++notEdited_;
            return;
        }
        const TEditedFile& edited = item.PayloadAs<TEditedFile>();
        out_.Write(edited.Text);
        fieldsChanged_ += edited.Changed;
        filesChanged_ += edited.Changed > 0 ? 1 : 0;
        findingsLeft_ += edited.Left;
        hidden_ += edited.Hidden;
    }

    // After the lines: what the run did, what it left and how much of that was not shown, at a
    // glance.
    void End(int) override {
        if (!FixesFiles() || !out_.Flush()) return;
        const bool dry = options_.DryRun;
        std::string text =
            std::string(dry ? "fix (dry run): " : "fix: ") + Counted(fieldsChanged_, "field") +
            (dry ? " would change in " : " changed in ") + Counted(filesChanged_, "file") + ", " +
            Counted(findingsLeft_, "finding") + " left";
        if (hidden_ > 0)
            text += "; " + std::to_string(hidden_) + " not shown (below " +
                    std::string(CheckSeverityName(*options_.Severity)) + ")";
        Diagnose(text);
    }

    int ExitStatus(int unreadable) const override {
        return unreadable > 0 || notEdited_ > 0 ? 1 : 0;
    }

private:
    // Why the file is not even looked at for an edit, or empty.
    static std::string Refusal(const TWalkItem& item) {
        if (item.Origin == TFoundOrigin::StandardInput)
            return "standard input cannot be edited; name the file";
        if (item.Read.Kind != TPathKind::Regular) return NotRegularFileText(item.Read.NotRegular);
        return {};
    }

    static void Refuse(TWalkItem& item, std::string why) {
        item.Problem = "not edited: " + std::move(why);
    }

    bool FixesFiles() const { return options_.Command == TCommand::Fix; }
    bool NiftiNames() const { return !FixesFiles() && options_.Nifti; }

    TEditPlan Plan(const TWalkItem& item, const TFileHead& head,
                   const std::optional<THeaderCheckInput::TData>& data,
                   std::optional<std::int64_t> measured = std::nullopt) const {
        if (NiftiNames()) return PlanNiftiSet(head.Bytes, head.FileSize, options_.NiftiEdits);
        if (!FixesFiles()) return PlanSet(head.Bytes, head.FileSize, options_.Edits);
        // The locked file read again as --check reads it: a .nii's voxels and a pair header's
        // extensions are judged as they are there; a compressed single file's size is the one
        // that the read of its voxels measured, when it did.
        THeaderRead read = ReadHeader(*OpenedDescriptor(head.Fd),
                                      measured ? TReadExtent::WholeButVoxels : TReadExtent::Whole);
        if (measured && read.ContentSize.AtLeast && !read.Error)
            read.ContentSize = {*measured, false};
        TAnalyzeHeaderLoader loader;
        THeaderCheckInput checked;
        CheckRead(item.Path, read, item.Image, loader, checks_.get(),
                  [&](THeaderCheckInput& input) {
                      input.Data = data;
                      checked = input;
                  });
        return PlanFix(head.Bytes, head.FileSize, checked);
    }

    // The plan again with a compressed content's exact size, inflated to its end; its fault, when
    // it cannot be, is the refusal.
    TEditPlan PlanMeasured(const TWalkItem& item, const TFileHead& head,
                           const std::optional<THeaderCheckInput::TData>& data) const {
        const std::unique_ptr<TSourceFile> locked = OpenedDescriptor(head.Fd);
        if (locked->Facts().Kind != TSourceKind::Regular) return Plan(item, head, data);
        const TContentMeasure measure = MeasureContent(*locked);
        TEditPlan plan;
        if (measure.Error) {
            plan.Refusal = measure.Error.message();
            return plan;
        }
        TFileHead measured = head;
        measured.FileSize = measure.Bytes;
        measured.FileSizeAtLeast = false;
        return Plan(item, measured, data);
    }

    // "PATH: FIELD: OLD -> NEW" for each change, then for --fix "PATH: not fixed: RULE:
    // message" for each finding left (with "(its repair would add RULE)" where that is why),
    // escaped as table cells so that each stays on its line.
    // Notes are left out: they say how a field is read, not that it is wrong.
    void Describe(const std::string& path, const TEditPlan& plan, TEditedFile& edited) const {
        std::string& text = edited.Text;
        edited.Changed = static_cast<int>(plan.Changes.size());
        for (const TFieldChange& change : plan.Changes) {
            AppendTableCell(text, path, style_.Target);
            text.append(": ").append(change.Field).append(": ");
            AppendTableCell(text, change.Old, style_.Target);
            text.append(" -> ");
            AppendTableCell(text, change.New, style_.Target);
            text.append(style_.Eol);
        }
        for (const TUnfixedFinding& left : plan.NotFixed) {
            if (left.Finding.Severity == TCheckSeverity::Note) continue;
            ++edited.Left;
            if (!IsShown(left.Finding, options_.Severity)) {
                ++edited.Hidden;
                continue;
            }
            AppendTableCell(text, path, style_.Target);
            text.append(": not fixed: ").append(left.Finding.Rule).append(": ");
            AppendMessage(text, left.Finding.Message, style_.Target);
            for (std::size_t i = 0; i < left.WouldAdd.size(); ++i)
                text.append(i == 0 ? " (its repair would add " : ", ").append(left.WouldAdd[i]);
            if (!left.WouldAdd.empty()) text.append(")");
            text.append(style_.Eol);
        }
    }

    TCheckedOutput& out_;
    const TOutputStyle style_;
    const TCliOptions& options_;
    // The dataset rules of --fix, judging each file against the study as repaired.
    std::unique_ptr<TDatasetChecks> checks_;
    int notEdited_ = 0;
    int fieldsChanged_ = 0, filesChanged_ = 0, findingsLeft_ = 0, hidden_ = 0;
};

}  // namespace

std::unique_ptr<TFileWriter> MakeEditWriter(const TCliOptions& options, TCheckedOutput& out) {
    return std::make_unique<TEditWriter>(options, out);
}

std::string FixRepairsHelp() {
    std::string text =
        "\n" +
        Wrapped(
            "What fix repairs, in NIfTI-1 and NIfTI-2 headers alike; a repair is made only "
            "when the repaired header, checked again, has no finding that it lacked before, "
            "and what that check finds is listed as not fixed:",
            0, 79) +
        "\n";
    for (const THeaderRepair& repair : HeaderRepairs) {
        constexpr std::size_t kSummaryColumn = 16;
        std::string line = "  " + std::string(repair.Rule);
        // An id that reaches the column puts its summary on a line of its own, as --help's
        // options do.
        if (line.size() + 1 > kSummaryColumn) line += "\n";
        line.resize(line.ends_with('\n') ? line.size() + kSummaryColumn : kSummaryColumn, ' ');
        text += line + Wrapped(repair.Summary, kSummaryColumn, 79 - kSummaryColumn) + "\n";
    }
    return text;
}
