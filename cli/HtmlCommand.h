#pragma once
// nimbo-hdr --html: one study page for all files (or with -o DIR an index and pages of
// --per-page files, the pictures as PNG files beside them), each file's row and section made
// where it was read (its check with --data, its statistics and its pictures from one read of
// the voxels) and written in the order of the run as soon as it is its turn; the problems,
// which need every file, close the page.

#include <memory>
#include <string>

#include "FileWriter.h"
#include "HeaderLoader.h"
#include "StudyPage.h"

std::unique_ptr<TFileWriter> MakeHtmlWriter(const TCliOptions& options, TCheckedOutput& out);

// The section of one file whose header loaded as `header` and that --check --data judged as
// `check` (its findings, and as an error of its own a reading of the voxels that failed where no
// finding says why), with `pictures` (none when the voxels were not all read) and why there are
// none.
struct TFileCheck;
TPageFile PageFileOf(const TWalkItem& item, const TAnalyzeHeaderLoader& header,
                     const TFileCheck& check, std::vector<TPicture> pictures,
                     std::string whyNoPictures);
