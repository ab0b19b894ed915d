#pragma once
// A 4-D image's run on the study page: the middle slices of its temporal mean and temporal
// standard deviation beside those of its first volume, and a line plot (inline SVG, no script)
// of each volume's global mean and DVARS, the volumes beyond 5 median absolute deviations
// marked. All of it comes from the quality measures' pass over the voxels (QualityPass.h): no
// more than a volume's running sums is ever held. Standard library only.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "MidSlices.h"
#include "QualityMeasures.h"

// The indexes of the finite values of `values` more than 5 median absolute deviations from
// their median; where that deviation is 0, those that differ from the median at all.
std::vector<std::size_t> OutlyingVolumes(std::span<const double> values);

// The plot of the global mean and DVARS per volume (the first volume has no DVARS).
std::string RunPlotSvg(std::span<const double> globalMean, std::span<const double> dvars);

// The run's block for the file's section, or empty where `measures` hold no run (a 3-D image,
// measures not gathered). `first` are the first volume's pictures; `shape` and `axes` as the
// page turned them, `radiological` as it shows them, `bound` as the first volume's are drawn.
std::string RunSummaryHtml(const TQualityMeasures& measures, const std::vector<TPicture>& first,
                           const TVolumeShape& shape, const TPictureAxes& axes, bool radiological,
                           const TMidSlices::TBound& bound = {});
