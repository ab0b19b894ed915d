#include "EditCommand.h"

#include "CheckCommand.h"
#include "DatasetChecks.h"
#include "EditPlan.h"
#include "FileReplace.h"
#include "HeaderRepairs.h"
#include "ReportWriters.h"
#include "StatsCommand.h"

#include <sys/stat.h>

namespace {

// The lines that say what an edit changed, or for --fix what it left.
struct EditedFile final : WalkPayload {
    std::string text;

    std::size_t Held() const override { return text.capacity(); }
    void Clear() override { text.clear(); }
};

// Edits each file where it was read, so that the slow part, the file system's syncs, runs on
// several threads; the lines and the diagnostics go out in the order of the run.
class EditWriter : public FileWriter {
public:
    EditWriter(const CliOptions& options, CheckedOutput& out)
        : out_(out), style_(StyleFor(options, out)), options_(options) {}

    // In turns: two names of one file are edited in the order of the run.
    WalkReads Reads() const override { return {TReadExtent::Header, FixesFiles(), true}; }

    // Leaves the lines to write in the item's payload, or why the file could not be edited in its
    // problem. A dry run takes the same path as the edit, refusals and all, and stops short of
    // writing.
    void Prepare(WalkItem& item) const override {
        const std::string refusal = Refusal(item);
        if (!refusal.empty()) return Refuse(item, refusal);
        // The voxels are read before the lock: the header's edit never changes them.
        std::optional<THeaderCheckInput::TData> data;
        if (FixesFiles() && options_.data) {
            const TAnalyzeHeaderLoader loader = LoadedFile(item);
            TVoxelOutcome outcome = ReadFileVoxels(VoxelPlaceOf(item), loader);
            if (!outcome.Problem.empty()) return Refuse(item, outcome.Problem);
            if (outcome.Stats)
                data = THeaderCheckInput::TData{VoxelSourceOf(loader), *outcome.Stats};
        }
        TEditPlan plan;
        TReplaceRequest request;
        request.Path = item.OpenName();
        // A NIfTI-2 header is 540 bytes; PlanNiftiSet and PlanFix tell the format from them.
        if (NiftiNames() || FixesFiles()) request.HeadSize = Nifti2HeaderSize;
        if (item.at) request.StartFolder = item.at->Get();
        request.BackupSuffix = options_.backupSuffix;
        request.DryRun = options_.dryRun;
        request.Locked = [&item] { item.PassTurn(); };
        request.Rewrite = [&](const TFileHead& head) -> std::optional<std::string> {
            plan = Plan(item, head, data);
            // A refusal names the content's size, which compressed data tells only at its end.
            if (!plan.Refusal.empty() && head.FileSizeAtLeast)
                plan = PlanMeasured(item, head, data);
            if (!plan.Edits()) return std::nullopt;
            return plan.NewHead();
        };
        const TReplaceOutcome outcome = ReplaceFileHead(request);
        if (!plan.Refusal.empty()) return Refuse(item, plan.Refusal);
        if (outcome.Status == TReplaceStatus::Failed) return Refuse(item, FailureText(outcome));
        Describe(item.path, plan, item.MakePayload<EditedFile>().text);
    }

    void Emit(const WalkItem& item) override {
        if (!item.problem.empty()) {
            Diagnose(item.path, item.problem);
            ++notEdited_;
            return;
        }
        out_.Write(item.PayloadAs<EditedFile>().text);
    }

    int ExitStatus(int unreadable) const override {
        return unreadable > 0 || notEdited_ > 0 ? 1 : 0;
    }

private:
    // Why the file is not even looked at for an edit, or empty.
    static std::string Refusal(const WalkItem& item) {
        if (item.origin == WalkItem::Origin::StandardInput)
            return "standard input cannot be edited; name the file";
        if (item.read.Kind != TPathKind::Regular)
            return NotRegularFileText(NonRegularKind(item.path));
        return {};
    }

    static void Refuse(WalkItem& item, std::string why) {
        item.problem = "not edited: " + std::move(why);
    }

    bool FixesFiles() const { return options_.command == Command::Fix; }
    bool NiftiNames() const { return !FixesFiles() && options_.nifti; }

    TEditPlan Plan(const WalkItem& item, const TFileHead& head,
                   const std::optional<THeaderCheckInput::TData>& data) const {
        if (NiftiNames()) return PlanNiftiSet(head.Bytes, head.FileSize, options_.niftiEdits);
        if (!FixesFiles()) return PlanSet(head.Bytes, head.FileSize, options_.edits);
        // The locked file read again as --check reads it: a .nii's voxels and a pair header's
        // extensions are judged as they are there.
        const THeaderRead read = ReadHeaderDescriptor(head.Fd, TReadExtent::Whole);
        TAnalyzeHeaderLoader loader;
        THeaderCheckInput checked;
        CheckRead(item.path, read, item.image, loader, &RunDatasetChecks(),
                  [&](THeaderCheckInput& input) {
                      input.Data = data;
                      checked = input;
                  });
        return PlanFix(head.Bytes, head.FileSize, checked);
    }

    // The plan again with a compressed content's exact size, inflated to its end; its fault, when
    // it cannot be, is the refusal.
    TEditPlan PlanMeasured(const WalkItem& item, const TFileHead& head,
                           const std::optional<THeaderCheckInput::TData>& data) const {
        struct stat info {};
        if (::fstat(head.Fd, &info) != 0) return Plan(item, head, data);
        const TContentMeasure measure = MeasureContentAt(head.Fd, info.st_size);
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
    void Describe(const std::string& path, const TEditPlan& plan, std::string& text) const {
        for (const TFieldChange& change : plan.Changes) {
            AppendTableCell(text, path, style_.target);
            text.append(": ").append(change.Field).append(": ");
            AppendTableCell(text, change.Old, style_.target);
            text.append(" -> ");
            AppendTableCell(text, change.New, style_.target);
            text.append(style_.eol);
        }
        for (const TUnfixedFinding& left : plan.NotFixed) {
            AppendTableCell(text, path, style_.target);
            text.append(": not fixed: ").append(left.Finding.Rule).append(": ");
            AppendMessage(text, left.Finding.Message, style_.target);
            for (std::size_t i = 0; i < left.WouldAdd.size(); ++i)
                text.append(i == 0 ? " (its repair would add " : ", ").append(left.WouldAdd[i]);
            if (!left.WouldAdd.empty()) text.append(")");
            text.append(style_.eol);
        }
    }

    CheckedOutput& out_;
    const OutputStyle style_;
    const CliOptions& options_;
    int notEdited_ = 0;
};

}  // namespace

std::unique_ptr<FileWriter> MakeEditWriter(const CliOptions& options, CheckedOutput& out) {
    return std::make_unique<EditWriter>(options, out);
}

std::string FixRepairsHelp() {
    std::string text =
        "\nWhat --fix repairs, in NIfTI-1 and NIfTI-2 headers alike; a repair is made only when "
        "the\nrepaired header, checked again, has no finding that it lacked before, and what "
        "that check\nfinds is listed as not fixed:\n";
    for (const THeaderRepair& repair : HeaderRepairs) {
        std::string line = "  " + std::string(repair.Rule);
        line.resize(16, ' ');
        text += line + std::string(repair.Summary) + "\n";
    }
    return text;
}
