#include "StudyPage.h"

#include <algorithm>
#include <cmath>

#include "Png.h"
#include "SingleText.h"

namespace {

constexpr std::string_view kStyle = R"(
body{font:14px/1.4 sans-serif;margin:0 1em 2em;display:flex;flex-direction:column;color:#111;background:#fff}
.overview{order:-1;border-bottom:1px solid #ccc;padding-bottom:.5em}
h1{font-size:1.4em;margin:.6em 0 .3em}
.counts span{margin-right:1.2em;font-weight:bold}
.record{color:#555;margin:.2em 0;overflow-wrap:anywhere}
.overview ol{columns:22em;margin:.3em 0;padding-left:1.6em}
.overview li{overflow-wrap:anywhere}
section.file{border-bottom:1px solid #ccc;padding:.5em 0 1em}
h2{font-size:1.1em;font-family:monospace;overflow-wrap:anywhere;margin:.5em 0}
.summary{display:grid;grid-template-columns:max-content auto;gap:0 1em;margin:.3em 0}
.summary dt{color:#555}.summary dd{margin:0;overflow-wrap:anywhere}
.findings{list-style:none;padding:0;margin:.4em 0}
.findings li{margin:.15em 0;padding-left:.5em;border-left:4px solid #888}
.severity{font-weight:bold;text-transform:uppercase;font-size:.85em;margin-right:.4em}
.error{color:#b00000}.findings li.error{border-color:#d00000}
.warning{color:#9a5800}.findings li.warning{border-color:#e08a00}
.note{color:#1f4e9a}.findings li.note{border-color:#3a6fd0}
.findings li{color:#111;overflow-wrap:anywhere}.findings code{margin-right:.4em}
.stats{border-collapse:collapse;margin:.4em 0;font-size:.9em;display:block;max-width:100%;overflow-x:auto}
.stats th,.stats td{border:1px solid #ccc;padding:.1em .5em;text-align:right}
.pictures{display:flex;flex-wrap:wrap;gap:1.5em;margin-top:.6em}
figure.view{display:grid;grid-template-columns:1.2em minmax(0,auto) 1.2em;max-width:100%;grid-template-areas:". top ." "left img right" ". bottom ." "cap cap cap";align-items:center;justify-items:center;margin:0}
.edge{font-weight:bold;color:#0a5}
.top{grid-area:top}.bottom{grid-area:bottom}.left{grid-area:left}.right{grid-area:right}
.frame{grid-area:img;max-width:100%;max-height:90vh;overflow:auto}
img.slice{display:block;background:#000;image-rendering:pixelated}
figcaption{grid-area:cap;color:#555}
.problem{color:#b00000}
)";

// The severities' names, in the order of an entry's counts.
constexpr std::array<std::string_view, 3> kSeverities{"note", "warning", "error"};

constexpr std::string_view kReference[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&#39;"};

// The reference of one of the five characters that markup gives a meaning, or empty.
std::string_view Reference(char c) {
    switch (c) {
        case '&':
            return kReference[0];
        case '<':
            return kReference[1];
        case '>':
            return kReference[2];
        case '"':
            return kReference[3];
        case '\'':
            return kReference[4];
    }
    return {};
}

void AppendTag(std::string& out, std::string_view tag, std::string_view cls,
               std::string_view text) {
    out.append("<").append(tag);
    if (!cls.empty()) out.append(" class=\"").append(cls).append("\"");
    out.append(">");
    AppendHtmlText(out, text);
    out.append("</").append(tag).append(">");
}

std::string Counted(int count, std::string_view noun) {
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

// A picture's size on the page, in CSS pixels: its extent in millimetres, the longer side 240,
// but never below a pixel a voxel, since a picture drawn smaller drops whole rows and columns
// of voxels. Its frame scrolls past the page's width. A side is kept within kMostSide, or its
// voxels where they are more, for voxels so unlike in their sizes that the aspect would make
// it longer.
std::pair<long, long> ShownSize(const TPicture& picture) {
    constexpr double kSide = 240;
    constexpr double kMostSide = 16384;
    const double longer = std::max(picture.WidthMm, picture.HeightMm);
    double scale = longer > 0 ? kSide / longer : 1;
    if (picture.WidthMm > 0) scale = std::max(scale, double(picture.Width) / picture.WidthMm);
    if (picture.HeightMm > 0) scale = std::max(scale, double(picture.Height) / picture.HeightMm);
    const auto side = [&](double mm, std::int64_t voxels) {
        const double most = std::max(kMostSide, double(voxels));
        return std::max({1L, long(voxels), std::lround(std::min(mm * scale, most))});
    };
    return {side(picture.WidthMm, picture.Width), side(picture.HeightMm, picture.Height)};
}

void AppendPicture(std::string& out, const TPicture& picture) {
    constexpr std::array<std::string_view, 4> kEdges{"left", "right", "top", "bottom"};
    const TPng png = PngOf(picture);
    out.append("<figure class=\"view\">");
    const bool oriented = picture.Edges[0] != '\0';
    if (png.Bytes().empty()) {
        out.append("<p class=\"problem\">the picture could not be encoded</p>");
    } else {
        out.append("<div class=\"frame\"><img class=\"slice\" data-view=\"")
            .append(picture.View)
            .append("\"");
        for (std::size_t e = 0; oriented && e < kEdges.size(); ++e)
            out.append(" data-")
                .append(kEdges[e])
                .append("=\"")
                .append(1, picture.Edges[e])
                .append("\"");
        const auto [width, height] = ShownSize(picture);
        out.append(" width=\"").append(std::to_string(width)).append("\" height=\"");
        out.append(std::to_string(height)).append("\" alt=\"").append(picture.View);
        out.append(" slice\" src=\"data:image/png;base64,");
        AppendBase64(out, png.Bytes());
        out.append("\"></div>");
    }
    for (std::size_t e = 0; oriented && e < kEdges.size(); ++e)
        out.append("<span class=\"edge ")
            .append(kEdges[e])
            .append("\">")
            .append(1, picture.Edges[e])
            .append("</span>");
    out.append("<figcaption>").append(picture.View);
    if (picture.Window) {
        out.append(" <span class=\"window\">grey ");
        AppendHtmlText(out, SignificantText(picture.Window->first, 6));
        out.append(" to ");
        AppendHtmlText(out, SignificantText(picture.Window->second, 6));
        out.append("</span>");
    }
    out.append("</figcaption></figure>");
}

void AppendRows(std::string& out, const TPageRows& rows) {
    out.append("<dl class=\"summary\">");
    for (const auto& [label, value] : rows) {
        AppendTag(out, "dt", "", label);
        AppendTag(out, "dd", "", value);
    }
    out.append("</dl>\n");
}

void AppendStats(std::string& out, const TPageRows& stats) {
    if (stats.empty()) return;
    out.append("<table class=\"stats\"><tr>");
    for (const auto& row : stats) AppendTag(out, "th", "", row.first);
    out.append("</tr><tr>");
    for (const auto& row : stats) AppendTag(out, "td", "", row.second);
    out.append("</tr></table>\n");
}

void AppendFindings(std::string& out, const TPageFile& file) {
    if (file.Findings.empty() && file.Failures.empty()) {
        out.append("<p class=\"findings none\">no findings</p>\n");
        return;
    }
    out.append("<ul class=\"findings\">");
    for (const TPageFinding& finding : file.Findings) {
        out.append("<li class=\"").append(finding.Severity).append("\">");
        AppendTag(out, "span", std::string("severity ").append(finding.Severity), finding.Severity);
        AppendTag(out, "code", "", finding.Rule);
        AppendHtmlText(out, finding.Message);
        out.append("</li>");
    }
    for (const std::string& failure : file.Failures) {
        out.append("<li class=\"error\">");
        AppendTag(out, "span", "severity error", "error");
        AppendHtmlText(out, failure);
        out.append("</li>");
    }
    out.append("</ul>\n");
}

}  // namespace

void AppendHtmlText(std::string& out, std::string_view text) {
    for (const char c : text) {
        const std::string_view reference = Reference(c);
        if (reference.empty())
            out.push_back(c);
        else
            out.append(reference);
    }
}

void AppendHtmlAttribute(std::string& out, std::string_view bytes) {
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (const std::string_view reference = Reference(c); !reference.empty())
            out.append(reference);
        else if (byte < 0x20 || byte == 0x7f)
            out.append("&#").append(std::to_string(byte)).append(";");
        else
            out.push_back(c);
    }
}

std::string SectionId(std::size_t place) {
    return "file-" + std::to_string(place + 1);
}

void AppendPageStart(std::string& out, const TPageRecord& record) {
    out.append("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n");
    out.append("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
    out.append("<meta name=\"generator\" content=\"");
    AppendHtmlAttribute(out, record.Version);
    out.append("\">\n");
    AppendTag(out, "title", "",
              "nimbo-hdr: " + (record.Subject.empty() ? "study page" : record.Subject));
    out.append("\n<style>").append(kStyle);
    out.append("</style>\n</head>\n<body>\n<main>\n");
}

void AppendFileSection(std::string& out, const TPageFile& file) {
    out.append("<section class=\"file\" id=\"").append(SectionId(file.Place));
    out.append("\" data-path=\"");
    AppendHtmlAttribute(out, file.Path);
    out.append("\">\n");
    AppendTag(out, "h2", "", file.ShownPath);
    out.append("\n");
    if (!file.Summary.empty()) AppendRows(out, file.Summary);
    AppendFindings(out, file);
    AppendStats(out, file.Stats);
    if (!file.Problem.empty()) AppendTag(out, "p", "problem", "no pictures: " + file.Problem);
    if (!file.Pictures.empty()) {
        out.append("<div class=\"pictures\">");
        for (const TPicture& picture : file.Pictures) AppendPicture(out, picture);
        out.append("</div>\n");
    }
    out.append(file.Run);
    out.append("</section>\n");
}

TPageEntry PageEntryOf(const TPageFile& file, bool unread) {
    TPageEntry entry{file.Place, file.ShownPath, {}, unread};
    for (const TPageFinding& finding : file.Findings)
        for (std::size_t s = 0; s < kSeverities.size(); ++s)
            if (finding.Severity == kSeverities[s]) ++entry.Findings[s];
    entry.Findings[2] += static_cast<int>(file.Failures.size());
    return entry;
}

TPageCounts PageCountsOf(const std::vector<TPageEntry>& entries) {
    TPageCounts counts;
    for (const TPageEntry& entry : entries) {
        ++counts.Files;
        counts.Notes += entry.Findings[0];
        counts.Warnings += entry.Findings[1];
        counts.Errors += entry.Findings[2];
        counts.Unreadable += entry.Unread ? 1 : 0;
    }
    return counts;
}

void AppendPageEnd(std::string& out, const TPageRecord& record,
                   const std::vector<TPageEntry>& entries) {
    const TPageCounts counts = PageCountsOf(entries);
    out.append("</main>\n<nav class=\"overview\">\n");
    AppendTag(out, "h1", "", "nimbo-hdr: " + Counted(counts.Files, "file"));
    out.append("<p class=\"record\">");
    AppendTag(out, "span", "version", record.Version);
    out.append(", made ");
    AppendTag(out, "span", "date", record.Date);
    out.append(" by ");
    AppendTag(out, "code", "command", record.CommandLine);
    out.append("</p>\n");
    out.append("<p class=\"counts\">");
    AppendTag(out, "span", "files", Counted(counts.Files, "file"));
    AppendTag(out, "span", "error", Counted(counts.Errors, "error"));
    AppendTag(out, "span", "warning", Counted(counts.Warnings, "warning"));
    AppendTag(out, "span", "note", Counted(counts.Notes, "note"));
    if (counts.Unreadable > 0)
        AppendTag(out, "span", "error", Counted(counts.Unreadable, "file") + " not read");
    out.append("</p>\n<ol>\n");
    for (const TPageEntry& entry : entries) {
        out.append("<li><a href=\"#").append(SectionId(entry.Place)).append("\">");
        AppendHtmlText(out, entry.ShownPath);
        out.append("</a>");
        for (std::size_t s = kSeverities.size(); s-- > 0;)
            if (entry.Findings[s] > 0)
                AppendTag(out, "span", kSeverities[s],
                          " " + Counted(entry.Findings[s], kSeverities[s]));
        out.append("</li>\n");
    }
    out.append("</ol>\n</nav>\n</body>\n</html>\n");
}
