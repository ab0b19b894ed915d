#pragma once
// nimbo-hdr --diff: keeps the bytes of every header as the files are read, then writes the rows
// in which they differ, one by one, as a tab-separated table or as JSON.

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FileWriter.h"
#include "HeaderDiff.h"

std::unique_ptr<TFileWriter> MakeDiffWriter(const TCliOptions& options, TCheckedOutput& out);

// The paths of the compared files, end to end in one string: a few bytes per path beyond its
// text, where a string each would cost another 32.
class TPathList {
public:
    TPathList() = default;
    TPathList(std::initializer_list<std::string_view> paths) {
        for (const std::string_view path : paths) Add(path);
    }
    void Add(std::string_view path) {
        text_.append(path);
        ends_.push_back(text_.size());
    }
    std::size_t size() const { return ends_.size(); }
    std::string_view operator[](std::size_t i) const {
        const std::size_t start = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(text_).substr(start, ends_[i] - start);
    }

private:
    std::string text_;
    std::vector<std::size_t> ends_;
};

// Takes the text made so far of a line that spans many files, and leaves `text` empty: so that a
// line of a hundred thousand files never stands whole in memory.
using TextSpill = std::function<void(std::string& text)>;

// The table's first line: "field", "offset" and each path.
void AppendDiffTableHead(std::string& text, const TPathList& paths, const TOutputStyle& style,
                         const TextSpill& spill = nullptr);
// One row: its name, its offset and each value; a value not compared is an empty cell.
void AppendDiffTableRow(std::string& text, const TComparedHeaders& headers, const TDiffRow& row,
                        const TOutputStyle& style, const TextSpill& spill = nullptr);

// One row as a JSON object: name, offset (null for status and layout) and values, one object per
// file with its path, its value (null when not compared) and, for a number, the number.
void AppendDiffJsonRow(std::string& text, const TPathList& paths, const TComparedHeaders& headers,
                       const TDiffRow& row, const std::string& eol,
                       const TextSpill& spill = nullptr);
