/*
 * Writes the study page as HTML, piece by piece, onto a string that the caller holds.
 * AppendPageStart comes first and leaves main open, AppendFileRow and AppendFileSection add to it
 * for each file, and AppendPageEnd comes last, closes main and writes the overview. A row, a
 * problem and a link find their section through SectionId, so an entry must carry the Place of its
 * file. What is written last can be shown first because the style sheet's order values, not the
 * order in the text, set the layout. Text and paths pass through the two escaping functions, while
 * class names, view names and a file's Run are written as they come.
 */
#include "StudyPage.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "Png.h"
#include "SingleText.h"

namespace {

// The order values put the overview (-2) before the problems (-1) before main (0), and in main the
// rows (-1) before the sections (0). The later .overview rule overrides the earlier order:-1, so
// their sequence matters. content-visibility lets the browser leave out the layout of rows and
// sections far off the screen, with contain-intrinsic-size standing in for their height. A closing
// parenthesis followed directly by a double quote would end the raw string.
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
main{display:flex;flex-direction:column}
#problems{order:-1;border-bottom:1px solid #ccc;flex:none}
#problems h2{font-family:inherit}
#problems ol{margin:.3em 0;padding-left:1.6em;max-height:40vh;overflow-y:auto}
#problems li{overflow-wrap:anywhere}
.overview{order:-2}
.row{order:-1;border-bottom:1px solid #eee;content-visibility:auto;contain-intrinsic-size:auto 112px}
.row>a{display:grid;grid-template-columns:14em minmax(0,1fr);grid-template-rows:auto 1fr;gap:.2em 1em;align-items:start;padding:.2em 0;color:inherit;text-decoration:none}
.row>a:hover{background:#f3f6fb}
.row .name{font-family:monospace;overflow-wrap:anywhere;grid-column:1}
.row .badge{grid-column:1;justify-self:start}
.row .thumbs,.row .problem{grid-column:2;grid-row:1/3;align-self:center}
.badge{font-size:.85em;font-weight:bold;border-radius:.6em;padding:0 .5em;border:1px solid currentColor}
.badge.ok{color:#0a5}
.thumbs{display:flex;flex-wrap:wrap;gap:2px 6px;align-items:center}
figure.tv{display:grid;grid-template-columns:.8em auto .8em;grid-template-areas:". top ." "left img right" ". bottom .";align-items:center;justify-items:center;margin:0;font-size:.6em;line-height:1}
figure.tv .frame{grid-area:img;display:flex;gap:2px}
img.thumb{display:block;background:#000}
section.file{content-visibility:auto;contain-intrinsic-size:auto 700px}
)";

// The severities' names, in the order of an entry's counts.
constexpr std::array<std::string_view, 3> kSeverities{"note", "warning", "error"};

// Reference picks from these by position, so the two must change together.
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
    // Empty tells both callers that the character has no reference of its own.
    return {};
}

// Only `text` is escaped. `tag` and `cls` go out as they are, so they must be free of markup:
// names from this code or a severity, not text from a file. With "td", no class and "a<b" the
// result is <td>a&lt;b</td>.
void AppendTag(std::string& out, std::string_view tag, std::string_view cls,
               std::string_view text) {
    out.append("<").append(tag);
    if (!cls.empty()) out.append(" class=\"").append(cls).append("\"");
    out.append(">");
    AppendHtmlText(out, text);
    out.append("</").append(tag).append(">");
}

// Adds a plain s for every count but 1, so 0 gives "0 errors"; a noun with another plural would
// come out wrong.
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
    // One scale serves both sides, which keeps the aspect. 64 voxels of 3 mm are 192 mm, so 240 /
    // 192 = 1.25 gives 240 pixels. 512 voxels of 0.5 mm are 256 mm, where 240 / 256 would lose
    // voxels, so the next lines raise the scale to 512 / 256 = 2 and the side to 512 pixels.
    // Without any extent the scale stays 1.
    double scale = longer > 0 ? kSide / longer : 1;
    if (picture.WidthMm > 0) scale = std::max(scale, double(picture.Width) / picture.WidthMm);
    if (picture.HeightMm > 0) scale = std::max(scale, double(picture.Height) / picture.HeightMm);
    const auto side = [&](double mm, std::int64_t voxels) {
        const double most = std::max(kMostSide, double(voxels));
        // The product is capped before it is rounded, since lround's result is unspecified for a
        // value that long cannot hold. A side with no extent falls back to its voxel count, and to
        // 1 where that is 0. Where the cap takes effect the aspect is given up.
        return std::max({1L, long(voxels), std::lround(std::min(mm * scale, most))});
    };
    return {side(picture.WidthMm, picture.Width), side(picture.HeightMm, picture.Height)};
}

// How a picture is drawn: a large one of a section, or a row's thumbnail.
struct TPictureLook {
    // The views and the Png pointer only borrow, from literals and from the TPageFile, so a look
    // must not outlive the file it was made for.
    std::string_view Class;  // the figure's and the img's
    std::pair<long, long> Shown;
    std::string_view File;      // the PNG beside the page; empty: inside it
    const TPng* Png = nullptr;  // the PNG made beforehand, if any
    bool Captioned = true;      // its view and its grey window under it
};

// In the order of a picture's Edges, which are read by the same index. The names also become the
// data- attributes of the img and the classes that the style sheet places around the frame.
constexpr std::array<std::string_view, 4> kEdges{"left", "right", "top", "bottom"};

// Only the first letter is tested: a null there means a picture without letters, and the other
// three are taken to be set whenever it is.
bool Oriented(const TPicture& picture) {
    return picture.Edges[0] != '\0';
}

// The picture's img element (its PNG inside the page or beside it), or why there is none.
void AppendImage(std::string& out, const TPicture& picture, const TPictureLook& look) {
    // Encoding happens only where there is neither a file to link to nor a PNG made beforehand.
    // `made` owns the bytes that `png` then views, so it has to live until they are appended
    // below.
    const TPng made = look.File.empty() && look.Png == nullptr ? PngOf(picture) : TPng();
    const std::string_view png = look.Png != nullptr ? look.Png->Bytes() : made.Bytes();
    // A linked file needs no bytes here, so empty ones count as a failure only for a picture
    // inside the page. That includes a PNG made beforehand that is empty: it is not encoded a
    // second time.
    if (look.File.empty() && png.empty()) {
        out.append("<p class=\"problem\">the picture could not be encoded</p>");
        return;
    }
    out.append("<img class=\"").append(look.Class);
    out.append("\" data-view=\"").append(picture.View).append("\"");
    // The test stands in the loop's condition, so a picture without letters gets no data-
    // attribute for its edges.
    for (std::size_t e = 0; Oriented(picture) && e < kEdges.size(); ++e)
        out.append(" data-")
            .append(kEdges[e])
            .append("=\"")
            .append(1, picture.Edges[e])
            .append("\"");
    // With both sides given, the browser can reserve the space before a lazily loaded file
    // arrives, and the page does not shift.
    const auto [width, height] = look.Shown;
    out.append(" width=\"").append(std::to_string(width)).append("\" height=\"");
    out.append(std::to_string(height)).append("\" alt=\"").append(picture.View);
    out.append(" slice\"");
    if (look.File.empty()) {
        out.append(" src=\"data:image/png;base64,");
        // Base64 has no character that needs a reference inside an attribute, so it is not
        // escaped, unlike the file's URL below.
        AppendBase64(out, png);
    } else {
        // Off the first screen a picture file is loaded once it is scrolled to.
        out.append(" loading=\"lazy\" src=\"");
        AppendHtmlAttribute(out, look.File);
    }
    out.append("\">");
}

// The letters of `picture`'s edges beside its frame.
void AppendEdges(std::string& out, const TPicture& picture) {
    // The spans may stand in any order after the frame, because each class names its own grid
    // area.
    for (std::size_t e = 0; Oriented(picture) && e < kEdges.size(); ++e)
        out.append("<span class=\"edge ")
            .append(kEdges[e])
            .append("\">")
            .append(1, picture.Edges[e])
            .append("</span>");
}

// The frame is a box of its own because it scrolls when the picture is larger than the room; the
// letters and the caption lie outside it and stay in view.
void AppendPicture(std::string& out, const TPicture& picture, const TPictureLook& look) {
    out.append("<figure class=\"view\"><div class=\"frame\">");
    AppendImage(out, picture, look);
    out.append("</div>");
    AppendEdges(out, picture);
    out.append("<figcaption>").append(picture.View);
    // A picture without a grey window is captioned by its view alone.
    if (picture.Window) {
        out.append(" <span class=\"window\">grey ");
        AppendHtmlText(out, SignificantText(picture.Window->first, 6));
        out.append(" to ");
        AppendHtmlText(out, SignificantText(picture.Window->second, 6));
        out.append("</span>");
    }
    out.append("</figcaption></figure>");
}

// The PNG file of picture `n` of `file` (Pictures' then Thumbnails'), or empty.
std::string_view PictureFile(const TPageFile& file, std::size_t n) {
    // A list that is shorter than the pictures is allowed: the ones past its end get an empty name
    // and so are put inside the page.
    return n < file.PictureFiles.size() ? std::string_view(file.PictureFiles[n])
                                        : std::string_view();
}

// The PNG made beforehand of picture `n` of `file`, or none.
const TPng* PictureBytes(const TPageFile& file, std::size_t n) {
    // The pointer leads into file.Pngs and holds only while that vector is left unchanged. Null
    // makes AppendImage encode the picture itself, unless it has a file.
    return n < file.Pngs.size() ? &file.Pngs[n] : nullptr;
}

// The thumbnails of a row share one scale, in CSS pixels a millimetre: the tallest of them
// kThumbHeight high.
constexpr double kThumbHeight = 72;

// Heights of 180 and 240 mm give 72 / 240 = 0.3, so the two are drawn 54 and 72 pixels high and
// their sizes can be compared by eye. Where no picture has a height, the scale is 1.
double ThumbScale(const std::vector<TPicture>& thumbnails) {
    double tallest = 0;
    for (const TPicture& picture : thumbnails) tallest = std::max(tallest, picture.HeightMm);
    return tallest > 0 ? kThumbHeight / tallest : 1;
}

std::pair<long, long> ThumbSize(const TPicture& picture, double scale) {
    const auto side = [&](double mm, std::int64_t pixels) {
        // A thin side keeps at least one pixel. A side without an extent takes its pixel count
        // instead, held between 1 and 72. Unlike ShownSize, this may draw a picture smaller than
        // its pixels.
        return mm > 0 ? std::max(1L, std::lround(mm * scale))
                      : std::max(1L, std::min(long(pixels), long(kThumbHeight)));
    };
    return {side(picture.WidthMm, picture.Width), side(picture.HeightMm, picture.Height)};
}

// "2 errors, 1 warning" of an entry's counts, the gravest first; "no findings" of none.
std::string BadgeText(const TPageEntry& entry) {
    std::string text;
    // s-- compares before it decrements, so the unsigned index runs 2, 1, 0 in the body and the
    // loop ends after 0.
    for (std::size_t s = kSeverities.size(); s-- > 0;)
        if (entry.Findings[s] > 0)
            text += (text.empty() ? "" : ", ") + Counted(entry.Findings[s], kSeverities[s]);
    return text.empty() ? "no findings" : text;
}

// The class is that of the gravest severity found, the same one that BadgeText names first, so the
// badge's colour and words agree.
std::string_view BadgeClass(const TPageEntry& entry) {
    for (std::size_t s = kSeverities.size(); s-- > 0;)
        if (entry.Findings[s] > 0) return kSeverities[s];
    return "ok";
}

// With an empty Page the link stays within this page: Place 2 gives "#file-3". The result is not
// escaped yet; callers pass it through AppendHtmlAttribute.
std::string SectionLink(const TPageEntry& entry) {
    return entry.Page + "#" + SectionId(entry.Place);
}

// Empty rows would leave an empty list on the page, so the caller tests for them first.
void AppendRows(std::string& out, const TPageRows& rows) {
    out.append("<dl class=\"summary\">");
    for (const auto& [label, value] : rows) {
        AppendTag(out, "dt", "", label);
        AppendTag(out, "dd", "", value);
    }
    out.append("</dl>\n");
}

// Takes the same label and value pairs as AppendRows but lays them crosswise: one pass writes all
// labels as the heading row, a second writes the values under them in the same order.
void AppendStats(std::string& out, const TPageRows& stats) {
    if (stats.empty()) return;
    out.append("<table class=\"stats\"><tr>");
    for (const auto& row : stats) AppendTag(out, "th", "", row.first);
    out.append("</tr><tr>");
    for (const auto& row : stats) AppendTag(out, "td", "", row.second);
    out.append("</tr></table>\n");
}

void AppendFindings(std::string& out, const TPageFile& file) {
    // A file that could not be read may have failures and no findings, so both must be empty
    // before the page says there are none.
    if (file.Findings.empty() && file.Failures.empty()) {
        out.append("<p class=\"findings none\">no findings</p>\n");
        return;
    }
    out.append("<ul class=\"findings\">");
    for (const TPageFinding& finding : file.Findings) {
        out.append("<li class=\"").append(finding.Severity).append("\">");
        // The severity serves as class and as word. It has to be one of the names in kSeverities,
        // or the style gives it no colour and PageEntryOf does not count it.
        AppendTag(out, "span", std::string("severity ").append(finding.Severity), finding.Severity);
        AppendTag(out, "code", "", finding.Rule);
        AppendHtmlText(out, finding.Message);
        out.append("</li>");
    }
    // Failures have no rule to show. They are drawn as errors, in line with PageEntryOf, which
    // adds them to the error count.
    for (const std::string& failure : file.Failures) {
        out.append("<li class=\"error\">");
        AppendTag(out, "span", "severity error", "error");
        AppendHtmlText(out, failure);
        out.append("</li>");
    }
    out.append("</ul>\n");
}

// One entry of the problems: the file, linked to its section, and what is wrong with it.
void AppendProblem(std::string& out, const TPageEntry& entry, std::string_view cls,
                   std::string_view what) {
    // data-path keeps the path's own bytes for whoever looks a file up, while the link shows the
    // text meant for people.
    out.append("<li class=\"").append(cls).append("\" data-path=\"");
    AppendHtmlAttribute(out, entry.Path);
    out.append("\"><a href=\"");
    AppendHtmlAttribute(out, SectionLink(entry));
    out.append("\">");
    AppendHtmlText(out, entry.ShownPath);
    out.append("</a>: ");
    AppendHtmlText(out, what);
    out.append("</li>\n");
}

// Files with errors, then with warnings, then those not read, then those unlike the study: the
// faults that no row shows at a glance are all here, in one place.
void AppendProblems(std::string& out, const std::vector<TPageEntry>& entries, bool withUnlike) {
    out.append("<section id=\"problems\">\n<h2>Problems</h2>\n<ol>\n");
    bool any = false;
    // Each call walks all entries once, so the list is grouped by kind, and within a kind the
    // entries keep their order.
    const auto each = [&](auto wanted, std::string_view cls, auto what) {
        for (const TPageEntry& entry : entries)
            if (wanted(entry)) {
                AppendProblem(out, entry, cls, what(entry));
                any = true;
            }
    };
    const auto described = [](const TPageEntry& entry) {
        return BadgeText(entry) + (entry.First.empty() ? "" : "; " + entry.First);
    };
    // The three tests exclude one another, so an entry is listed at most once by them. Counts of 0
    // notes, 2 warnings and 1 error come here as "1 error, 2 warnings" and not again among the
    // warnings. An unread file appears only as unread, even though its failures count as errors,
    // and a file with nothing but notes is not listed.
    each([](const TPageEntry& e) { return !e.Unread && e.Findings[2] > 0; }, "error", described);
    each([](const TPageEntry& e) { return !e.Unread && e.Findings[2] == 0 && e.Findings[1] > 0; },
         "warning", described);
    each([](const TPageEntry& e) { return e.Unread; }, "unread",
         [](const TPageEntry& e) { return "not read: " + e.First; });
    // Here a file may be listed again, once for each trait in which it differs, also when it
    // already stands above for its findings.
    for (const TPageUnlike& unlike :
         withUnlike ? UnlikeTheStudy(entries) : std::vector<TPageUnlike>{}) {
        // unlike.Entry is an index into the very vector that was given to UnlikeTheStudy, not a
        // Place.
        const TPageEntry& entry = entries[unlike.Entry];
        out.append("<li class=\"unlike\" data-path=\"");
        AppendHtmlAttribute(out, entry.Path);
        out.append("\"><a href=\"");
        AppendHtmlAttribute(out, SectionLink(entry));
        out.append("\">");
        AppendHtmlText(out, entry.ShownPath);
        out.append("</a>: <code>page-unlike</code> ");
        AppendHtmlText(out, unlike.Trait);
        out.append(" is ");
        AppendTag(out, "span", "value", unlike.Value);
        out.append(", but ");
        // Reads, for example, "orientation is RAS, but 9 of the 10 images of depth 2, .nii have
        // LPS". The two counts are those of the trait, not of the whole study.
        AppendHtmlText(out, std::to_string(unlike.Count) + " of the " +
                                std::to_string(unlike.Files) + " images of " + entry.Group +
                                " have ");
        AppendTag(out, "span", "majority", unlike.Majority);
        out.append("</li>\n");
        any = true;
    }
    if (!any) out.append("<li class=\"none\">none</li>\n");
    out.append("</ol>\n</section>\n");
}

}  // namespace

std::vector<TPageUnlike> UnlikeTheStudy(const std::vector<TPageEntry>& entries) {
    // Two entries that differ in a trait are one against one, which is a tie, so a smaller group
    // could show no majority.
    constexpr int kGroupSize = 3;
    std::map<std::string, std::vector<std::size_t>> groups;
    // An entry without traits is left out before the groups are measured, so it does not help a
    // group to reach the size of 3.
    for (std::size_t e = 0; e < entries.size(); ++e)
        if (!entries[e].Traits.empty()) groups[entries[e].Group].push_back(e);
    std::vector<TPageUnlike> found;
    for (const auto& [group, members] : groups) {
        if (static_cast<int>(members.size()) < kGroupSize) continue;
        std::map<std::string, std::map<std::string, int>> counts;  // trait, value: images
        for (const std::size_t e : members)
            for (const auto& [trait, value] : entries[e].Traits) ++counts[trait][value];
        for (const std::size_t e : members)
            for (const auto& [trait, value] : entries[e].Traits) {
                // The first pass counted this very value, so the trait is present and at least one
                // count is found. `files` sums only the images that carry the trait and may be
                // below the group's size.
                const std::map<std::string, int>& values = counts[trait];
                int most = 0, files = 0;
                std::string majority;
                bool tie = false;
                for (const auto& [candidate, count] : values) {
                    files += count;
                    if (count > most) {
                        most = count;
                        majority = candidate;
                        // A larger count ends any tie among smaller ones: with counts 2, 2, 5 the
                        // second sets the tie and the third clears it. The winner need not hold
                        // more than half; 2, 1, 1 is enough.
                        tie = false;
                    } else if (count == most) {
                        tie = true;
                    }
                }
                if (!tie && majority != value)
                    found.push_back({e, trait, value, majority, most, files});
            }
    }
    // The map hands out the groups in the order of their names. Sorting brings back the order of
    // the entries, and its stability keeps one entry's traits in the order they were given.
    std::stable_sort(found.begin(), found.end(),
                     [](const TPageUnlike& a, const TPageUnlike& b) { return a.Entry < b.Entry; });
    return found;
}

void AppendHtmlText(std::string& out, std::string_view text) {
    // Going byte by byte does not harm UTF-8, since no byte of a multi-byte character equals one
    // of the five ASCII characters.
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
        // Where char is signed, a byte from 0x80 up is negative and would pass for a control
        // character below. Unsigned, it is kept as it is, and a newline becomes "&#10;".
        const auto byte = static_cast<unsigned char>(c);
        if (const std::string_view reference = Reference(c); !reference.empty())
            out.append(reference);
        else if (byte < 0x20 || byte == 0x7f)
            out.append("&#").append(std::to_string(byte)).append(";");
        else
            out.push_back(c);
    }
}

// The section's id and the links to it all come from this function, so they stay equal. Place 0
// gives "file-1".
std::string SectionId(std::size_t place) {
    return "file-" + std::to_string(place + 1);
}

// Leaves body and main open; AppendPageEnd closes both, so nothing written in between may close
// them.
void AppendPageStart(std::string& out, const TPageRecord& record) {
    out.append("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n");
    out.append("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
    out.append("<meta name=\"generator\" content=\"");
    AppendHtmlAttribute(out, record.Version);
    out.append("\">\n");
    AppendTag(out, "title", "",
              "nimbo-hdr: " + (record.Subject.empty() ? "study page" : record.Subject));
    // The style sheet is appended without escaping, because character references are not decoded
    // inside a style element.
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
    // Called even with nothing to report, as it then says so; the parts around it write nothing
    // when their data is empty.
    AppendFindings(out, file);
    AppendStats(out, file.Stats);
    if (!file.Problem.empty()) AppendTag(out, "p", "problem", "no pictures: " + file.Problem);
    if (!file.Pictures.empty()) {
        out.append("<div class=\"pictures\">");
        for (std::size_t n = 0; n < file.Pictures.size(); ++n)
            AppendPicture(out, file.Pictures[n],
                          {"slice", ShownSize(file.Pictures[n]), PictureFile(file, n),
                           PictureBytes(file, n)});
        out.append("</div>\n");
    }
    // Run is HTML already and goes in unescaped, so whoever fills it must have escaped its texts.
    out.append(file.Run);
    out.append("</section>\n");
}

// The path and thumbnails come from `file`, the link and badge from `entry`, so both must describe
// the same file. The whole row is one link.
void AppendFileRow(std::string& out, const TPageFile& file, const TPageEntry& entry) {
    out.append("<div class=\"row\" data-path=\"");
    AppendHtmlAttribute(out, file.Path);
    out.append("\"><a href=\"");
    AppendHtmlAttribute(out, SectionLink(entry));
    out.append("\">");
    AppendTag(out, "span", "name", file.ShownPath);
    AppendTag(out, "span", std::string("badge ").append(BadgeClass(entry)), BadgeText(entry));
    if (!file.Thumbnails.empty()) {
        // A plane's three slices share its letters, which stand once around them.
        out.append("<span class=\"thumbs\">");
        const double scale = ThumbScale(file.Thumbnails);
        constexpr std::size_t kPerPlane = 3;
        // Steps through the thumbnails three at a time, which needs them ordered plane by plane. A
        // last group of fewer than three is drawn with what it has.
        for (std::size_t first = 0; first < file.Thumbnails.size(); first += kPerPlane) {
            out.append("<figure class=\"tv\"><div class=\"frame\">");
            // In PictureFiles and Pngs the thumbnails follow the large pictures: with 3 of those,
            // thumbnail 0 is number 3.
            for (std::size_t n = first; n < std::min(first + kPerPlane, file.Thumbnails.size());
                 ++n)
                AppendImage(out, file.Thumbnails[n],
                            {"thumb", ThumbSize(file.Thumbnails[n], scale),
                             PictureFile(file, file.Pictures.size() + n),
                             PictureBytes(file, file.Pictures.size() + n)});
            out.append("</div>");
            AppendEdges(out, file.Thumbnails[first]);
            out.append("</figure>");
        }
        out.append("</span>");
    } else if (!file.Problem.empty()) {
        AppendTag(out, "span", "problem", "no pictures: " + file.Problem);
    }
    out.append("</a></div>\n");
}

// Page, Group and Traits stay empty here, which means a section on this page and an entry that is
// not compared; the caller sets them where that is not so.
TPageEntry PageEntryOf(const TPageFile& file, bool unread) {
    TPageEntry entry;
    entry.Place = file.Place;
    entry.ShownPath = file.ShownPath;
    entry.Unread = unread;
    entry.Path = file.Path;
    for (const TPageFinding& finding : file.Findings)
        for (std::size_t s = 0; s < kSeverities.size(); ++s)
            if (finding.Severity == kSeverities[s]) ++entry.Findings[s];
    // Index 2 holds the errors. Failures are added to them, so the badge and the totals include
    // files that could not be read.
    entry.Findings[2] += static_cast<int>(file.Failures.size());
    if (!file.Failures.empty()) entry.First = file.Failures.front();
    // The outer loop goes by severity, so an error late in the list is preferred to a warning
    // before it. Testing First for emptiness keeps a failure set above, and otherwise the first
    // match; notes are not considered.
    for (const std::string_view severity : {"error", "warning"})
        for (const TPageFinding& finding : file.Findings)
            if (entry.First.empty() && finding.Severity == severity)
                entry.First = std::string(finding.Rule) + ": " + finding.Message;
    return entry;
}

// An unread file is counted under Unreadable in addition to the errors its failures have added.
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
                   const std::vector<TPageEntry>& entries, const TPageClose& close) {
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
    // Shown only when there are such files, so a page without them does not carry a zero in the
    // colour of errors.
    if (counts.Unreadable > 0)
        AppendTag(out, "span", "error", Counted(counts.Unreadable, "file") + " not read");
    out.append("</p>\n");
    if (!close.Up.empty()) {
        out.append("<p class=\"pages\"><a href=\"");
        AppendHtmlAttribute(out, close.Up);
        out.append("\">the index</a></p>\n");
    }
    if (!close.Pages.empty()) {
        out.append("<ol class=\"pages\">\n");
        for (const auto& [label, href] : close.Pages) {
            out.append("<li><a href=\"");
            AppendHtmlAttribute(out, href);
            out.append("\">");
            AppendHtmlText(out, label);
            out.append("</a></li>\n");
        }
        out.append("</ol>\n");
    }
    // This layout ends the page here, without the list of problems, so close.Unlike has no effect
    // on it. The links leave out entry.Page, since they lead to sections of this same page.
    if (close.Layout == TPageLayout::Sections) {
        out.append("<ol>\n");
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
        return;
    }
    out.append("</nav>\n");
    // Written after main is closed, as a sibling of it and of the overview, so that the order
    // value of #problems can place it between the two.
    AppendProblems(out, entries, close.Unlike);
    out.append("</body>\n</html>\n");
}
