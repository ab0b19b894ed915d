/*
 * Builds the HTML block that sums up a time series: a table of middle slices above an SVG plot and
 * a sentence listing the outlying volumes. RunSummaryHtml drives it, handing the temporal mean and
 * deviation volumes to MiddleSlices and the resulting pictures to AppendRunPicture, which embeds
 * them as base64 PNGs. RunPlotSvg stacks one panel per series on a shared volume axis. The plot's
 * red dots and the sentence both come from OutlyingVolumes, so they name the same volumes. Output
 * is appended to one string in page order, with no state kept between calls.
 */
#include "RunSummary.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "Png.h"
#include "QualityPass.h"

namespace {

// A strict bound: a value exactly 5 deviations away is not outlying. RunSummaryHtml spells out the
// 5 in its sentence, so the two must change together.
constexpr double kOutlyingDeviations = 5;

// The plot's frame, in its own pixels: each series a panel of its own, one above the other.
constexpr double kPlotWidth = 480;
// Includes the caption, so the framed part is 80 - 16 = 64 pixels high.
constexpr double kPanelHeight = 80;
constexpr double kCaptionHeight = 16;
constexpr double kMargin = 6;

// A picture's longer side on the page, in CSS pixels.
constexpr double kSide = 120;

// A value as the plot names it, to `digits` significant digits, in the C locale whatever the
// process's.
std::string Number(double value, int digits) {
    // Ample for the digits asked here: at 6 digits the longest is like -1.23457e+308, 13
    // characters.
    char text[64];
    const auto end =
        std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits).ptr;
    return std::string(text, end);
}

// A coordinate of the plot, to a tenth of its pixel.
std::string Coordinate(double value) {
    char text[64];
    const auto end =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1).ptr;
    return std::string(text, end);
}

// Holds views, so the values must outlive the drawing. Name and Colour go into the markup
// unescaped and must hold no quotes or angle brackets.
struct TSeries {
    std::string_view Name;
    std::string_view Colour;
    std::span<const double> Values;
    std::size_t First = 0;  // the first volume that has a value
};

// Appends the caption, frame, line and outlier dots of one series, with `top` as the panel's upper
// edge. Values that are not finite take no part in the range and get no point.
void AppendPanel(std::string& out, const TSeries& series, double top, std::size_t volumes) {
    std::vector<double> finite;
    for (std::size_t t = series.First; t < series.Values.size(); ++t)
        if (std::isfinite(series.Values[t])) finite.push_back(series.Values[t]);
    std::string caption(series.Name);
    if (finite.empty()) {
        caption += ": none";
    } else {
        const auto [low, high] = std::minmax_element(finite.begin(), finite.end());
        caption += ", " + Number(*low, 6) + " to " + Number(*high, 6);
    }
    out.append("<text x=\"").append(Coordinate(kMargin)).append("\" y=\"");
    out.append(Coordinate(top + 12)).append("\" font-size=\"12\" fill=\"#333\">");
    out.append(caption).append("</text>");
    // With nothing finite there is no range to scale by, and min_element would return an end
    // iterator that must not be read; the caption stands alone.
    if (finite.empty()) return;
    const double low = *std::min_element(finite.begin(), finite.end());
    const double high = *std::max_element(finite.begin(), finite.end());
    const double panelTop = top + kCaptionHeight, height = kPanelHeight - kCaptionHeight;
    const auto x = [&](std::size_t t) {
        // At least 1, so that a single volume does not divide by zero. With 5 volumes, volume 2
        // lies at 6 + 468 * 2 / 4 = 240, the middle.
        const double span = double(std::max<std::size_t>(1, volumes - 1));
        return kMargin + (kPlotWidth - 2 * kMargin) * double(t) / span;
    };
    const auto y = [&](double value) {
        // A constant series, or a range that overflows to infinity, is drawn at mid-height rather
        // than divided by an unusable range.
        const double level =
            std::isfinite(high - low) && high > low ? (value - low) / (high - low) : 0.5;
        // SVG's y grows downwards, so the level is subtracted. For top = 6 the frame spans 22 to
        // 86, the highest value lies at 26 and the lowest at 82, 4 pixels clear of each edge.
        return panelTop + height - 4 - (height - 8) * level;
    };
    out.append("<rect x=\"").append(Coordinate(kMargin)).append("\" y=\"");
    out.append(Coordinate(panelTop)).append("\" width=\"");
    out.append(Coordinate(kPlotWidth - 2 * kMargin)).append("\" height=\"");
    out.append(Coordinate(height)).append("\" fill=\"none\" stroke=\"#ccc\"/>");
    out.append("<polyline class=\"series\" data-series=\"").append(series.Name);
    out.append("\" fill=\"none\" stroke=\"").append(series.Colour).append("\" points=\"");
    bool any = false;
    for (std::size_t t = series.First; t < series.Values.size(); ++t) {
        // The line runs straight from the last finite point to the next; x still follows the
        // volume's index, so the gap keeps its width.
        if (!std::isfinite(series.Values[t])) continue;
        if (any) out.push_back(' ');
        out.append(Coordinate(x(t))).append(",").append(Coordinate(y(series.Values[t])));
        any = true;
    }
    out.append("\"/>");
    // Drawn after the line so that the dots lie on top of it. The whole span is passed, so the
    // indexes are volume numbers, not offsets from First.
    for (const std::size_t t : OutlyingVolumes(series.Values)) {
        out.append("<circle class=\"outlier\" data-series=\"").append(series.Name);
        out.append("\" data-volume=\"").append(std::to_string(t)).append("\" cx=\"");
        out.append(Coordinate(x(t))).append("\" cy=\"").append(Coordinate(y(series.Values[t])));
        out.append("\" r=\"3.5\" fill=\"#d00000\"><title>volume ").append(std::to_string(t));
        out.append(": ").append(Number(series.Values[t], 6)).append("</title></circle>");
    }
}

// A small picture of the run, drawn to its extent in millimetres.
void AppendRunPicture(std::string& out, const TPicture& picture, std::string_view series) {
    const TPng png = PngOf(picture);
    // A cell is written even here, so that the row's later pictures stay under their headings.
    if (png.Bytes().empty()) {
        out.append("<td>the picture could not be encoded</td>");
        return;
    }
    const double longer = std::max(picture.WidthMm, picture.HeightMm);
    // A slice of 240 by 180 mm gets scale 0.5 and is shown at 120 by 90. The browser does the
    // scaling, and a side never falls below 1 pixel.
    const double scale = longer > 0 ? kSide / longer : 1;
    const auto side = [&](double mm) {
        return std::to_string(std::max(1L, std::lround(mm * scale)));
    };
    out.append("<td><img class=\"run\" data-series=\"").append(series);
    out.append("\" data-view=\"").append(picture.View).append("\" width=\"");
    out.append(side(picture.WidthMm)).append("\" height=\"").append(side(picture.HeightMm));
    out.append("\" style=\"image-rendering:pixelated;background:#000\" alt=\"").append(series);
    out.append(", ").append(picture.View).append("\" src=\"data:image/png;base64,");
    AppendBase64(out, png.Bytes());
    out.append("\"></td>");
}

// The middle slices of one volume of floats (x fastest), turned as the page turns the image's.
std::array<TPicture, 3> MiddleSlices(const std::vector<float>& volume, const TVolumeShape& shape,
                                     const TPictureAxes& axes, bool radiological,
                                     const TMidSlices::TBound& bound) {
    // Describes the floats as a voxel source, so that the run's volumes pass through the same
    // slicing as an image's. `volume` must hold exactly the voxels of `shape`.
    TVoxelSource source;
    source.Type = *VoxelTypeOf(16, true);
    source.Voxels = shape[0] * shape[1] * shape[2];
    TMidSlices slices(source, shape, axes);
    std::vector<std::uint8_t> bytes(volume.size() * sizeof(float));
    std::memcpy(bytes.data(), volume.data(), bytes.size());
    // The whole volume goes in one span from offset 0, since Pictures needs every voxel taken
    // first.
    slices.Take(0, bytes);
    return slices.Pictures(radiological, bound.Side, bound.Depth);
}

std::string OutlyingText(std::span<const double> values) {
    std::string text;
    for (const std::size_t t : OutlyingVolumes(values))
        text += (text.empty() ? "" : ", ") + std::to_string(t);
    return text.empty() ? "none" : text;
}

}  // namespace

// Measures each value's distance from the median against the median of those distances, which a
// few spikes hardly move. For 10, 11, 9, 10, 30 the median is 10, the distances 0, 1, 1, 0, 20 and
// their median 1, so volume 4 is listed as 20 > 5.
std::vector<std::size_t> OutlyingVolumes(std::span<const double> values) {
    std::vector<double> finite;
    for (const double value : values)
        if (std::isfinite(value)) finite.push_back(value);
    if (finite.empty()) return {};
    const double median = Median(finite);
    for (double& value : finite) value = std::abs(value - median);
    const double mad = Median(finite);
    std::vector<std::size_t> outlying;
    // Walks the original values, not the filtered ones, so that t remains the volume's number.
    for (std::size_t t = 0; t < values.size(); ++t) {
        const double deviation = std::abs(values[t] - median);
        // When over half the values are equal, mad is 0 and any finite value off the median is
        // listed: volume 3 of 10, 10, 10, 11.
        if (std::isfinite(values[t]) && deviation > kOutlyingDeviations * mad &&
            (mad > 0 || deviation > 0))
            outlying.push_back(t);
    }
    return outlying;
}

std::string RunPlotSvg(std::span<const double> globalMean, std::span<const double> dvars) {
    // The longer series sets the axis for both panels, so a volume has the same x in each.
    const std::size_t volumes = std::max(globalMean.size(), dvars.size());
    // DVARS compares a volume with the one before it, so its line starts at volume 1.
    const TSeries series[] = {{"global mean", "#1f4e9a", globalMean, 0},
                              {"DVARS", "#b35900", dvars, 1}};
    const double height = kPanelHeight * std::size(series) + kMargin;
    std::string out = "<svg class=\"run-plot\" xmlns=\"http://www.w3.org/2000/svg\" width=\"";
    out.append(Coordinate(kPlotWidth)).append("\" height=\"").append(Coordinate(height));
    out.append("\" viewBox=\"0 0 ").append(Coordinate(kPlotWidth)).append(" ");
    out.append(Coordinate(height)).append("\" role=\"img\" aria-label=\"global mean and DVARS of ");
    out.append(std::to_string(volumes)).append(" volumes\">");
    for (std::size_t i = 0; i < std::size(series); ++i)
        AppendPanel(out, series[i], kMargin + kPanelHeight * double(i), volumes);
    out.append("</svg>");
    return out;
}

std::string RunSummaryHtml(const TQualityMeasures& measures, const std::vector<TPicture>& first,
                           const TVolumeShape& shape, const TPictureAxes& axes, bool radiological,
                           const TMidSlices::TBound& bound) {
    // An empty string means there is no summary to show: no temporal volumes, or fewer than two
    // volumes.
    if (!measures.Temporal || measures.GlobalMean.size() < 2) return {};
    TVoxelSource floats;
    floats.Type = *VoxelTypeOf(16, true);
    // Asked before MiddleSlices builds anything, since the slices' memory grows with the shape.
    if (!TMidSlices::Holdable(floats, shape)) return {};
    const TTemporalVolumes& temporal = *measures.Temporal;
    const auto mean = MiddleSlices(temporal.Mean, shape, axes, radiological, bound);
    const auto deviation = MiddleSlices(temporal.Std, shape, axes, radiological, bound);
    std::string out = "<div class=\"run\"><table class=\"run-slices\"><tr><th></th>";
    for (const TPicture& picture : mean) out.append("<th>").append(picture.View).append("</th>");
    out.append("</tr>");
    const auto row = [&](std::string_view series, std::string_view label, const auto& pictures) {
        out.append("<tr><th>").append(label).append("</th>");
        for (const TPicture& picture : pictures) AppendRunPicture(out, picture, series);
        out.append("</tr>");
    };
    // The headings come from the mean's three views, so the first volume's row is left out unless
    // it has as many pictures.
    if (first.size() == mean.size()) row("first", "first volume", first);
    row("mean", "temporal mean", mean);
    row("std", "temporal std", deviation);
    out.append("</table>\n");
    out.append(RunPlotSvg(measures.GlobalMean, measures.VolumeDvars));
    out.append("<p class=\"outlying\">volumes beyond 5 median absolute deviations: global mean ");
    out.append(OutlyingText(measures.GlobalMean)).append("; DVARS ");
    out.append(OutlyingText(measures.VolumeDvars)).append("</p></div>\n");
    return out;
}
