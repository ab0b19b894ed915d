#include "NiftiView.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

constexpr std::array<std::string_view, NiftiColumnCount> ComputeColumnNames() {
    std::array<std::string_view, NiftiColumnCount> names{};
    std::size_t count = 0;
    for (const std::string_view name : NiftiNames) names[count++] = name;
    // The two letter columns must precede the matrix entries: AppendTransformColumnText takes
    // offsets 0 and 1 for them and offset 2 for qform[0][0].
    names[count++] = "qform_orientation";
    names[count++] = "sform_orientation";
    constexpr std::array<std::string_view, 24> kEntries{
        "qform[0][0]", "qform[0][1]", "qform[0][2]", "qform[0][3]", "qform[1][0]", "qform[1][1]",
        "qform[1][2]", "qform[1][3]", "qform[2][0]", "qform[2][1]", "qform[2][2]", "qform[2][3]",
        "sform[0][0]", "sform[0][1]", "sform[0][2]", "sform[0][3]", "sform[1][0]", "sform[1][1]",
        "sform[1][2]", "sform[1][3]", "sform[2][0]", "sform[2][1]", "sform[2][2]", "sform[2][3]"};
    for (const std::string_view name : kEntries) names[count++] = name;
    // A throw during constant evaluation stops the build, so a NiftiColumnCount that is too large
    // is caught here; one too small already fails at the write past the end of names.
    if (count != names.size()) throw "NiftiColumnCount is not the number of columns";
    return names;
}

constexpr auto kColumnNames = ComputeColumnNames();

double Real(const THeaderView& view, TFieldId id) {
    return view.Value(id).Real();
}

TMatrix3 Identity3() {
    return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
}

double Dot(const TMatrix3& m, std::size_t p, std::size_t q) {
    return m[0][p] * m[0][q] + m[1][p] * m[1][q] + m[2][p] * m[2][q];
}

// Turns columns p and q of m by the plane rotation (c, s).
void RotateColumns(TMatrix3& m, std::size_t p, std::size_t q, double c, double s) {
    for (std::size_t k = 0; k < 3; ++k) {
        const double kp = m[k][p], kq = m[k][q];
        m[k][p] = c * kp - s * kq;
        m[k][q] = s * kp + c * kq;
    }
}

// One-sided Jacobi: plane rotations V applied to the columns of a until they are orthogonal, so
// that a V = U S with the singular values as the columns' lengths. Working on a itself, not on
// a^T a, keeps a singular value of 1e-9 beside 1 as accurate as the rounding of a allows; the
// eigenvalues of a^T a would lose it below rounding.
void OrthogonaliseColumns(TMatrix3& a, TMatrix3& v) {
    v = Identity3();
    constexpr int kMostSweeps = 64;
    // Orthogonal within rounding, a few units of the last place: asking for one unit lets
    // rounding turn a pair back and forth until the sweeps run out.
    constexpr double kOrthogonal = 3 * std::numeric_limits<double>::epsilon();
    for (int sweep = 0; sweep < kMostSweeps; ++sweep) {
        bool turned = false;
        for (std::size_t p = 0; p < 2; ++p) {
            for (std::size_t q = p + 1; q < 3; ++q) {
                const double alpha = Dot(a, p, p), beta = Dot(a, q, q), gamma = Dot(a, p, q);
                if (!(std::fabs(gamma) > kOrthogonal * std::sqrt(alpha * beta))) continue;
                turned = true;
                const double zeta = (beta - alpha) / (2 * gamma);
                const double t =
                    (zeta >= 0 ? 1.0 : -1.0) / (std::fabs(zeta) + std::hypot(1.0, zeta));
                const double c = 1 / std::sqrt(1 + t * t);
                RotateColumns(a, p, q, c, c * t);
                RotateColumns(v, p, q, c, c * t);
            }
        }
        if (!turned) break;
    }
}

// The orthogonal factor U V^T of m = U S V^T over the singular values above `tolerance`
// (relative to the largest).
TMatrix3 OrthogonalFactor(const TMatrix3& m, double tolerance) {
    TMatrix3 a = m, v{};
    OrthogonaliseColumns(a, v);
    std::array<double, 3> singular{};
    for (std::size_t i = 0; i < 3; ++i) singular[i] = std::sqrt(Dot(a, i, i));
    const double largest = *std::max_element(singular.begin(), singular.end());
    TMatrix3 r{};
    for (std::size_t i = 0; i < 3; ++i) {
        if (!(singular[i] > largest * tolerance)) continue;
        for (std::size_t row = 0; row < 3; ++row)
            for (std::size_t col = 0; col < 3; ++col)
                r[row][col] += a[row][i] / singular[i] * v[col][i];
    }
    return r;
}

TMatrix3 QuaternionRotation(double b, double c, double d) {
    const double w2 = 1 - (b * b + c * c + d * d);
    const double a = w2 > 0 ? std::sqrt(w2) : 0;
    // As nibabel's quat2mat: normalised, so that a quaternion just beyond 1 still rotates.
    const double norm = a * a + b * b + c * c + d * d;
    if (norm < std::numeric_limits<double>::epsilon()) return Identity3();
    // Dividing by the norm here normalises the products below without a square root. For b = 2, c
    // = d = 0: a is 0, norm 4, s 0.5 and bb 2, giving diag(1, -1, -1), the same half turn as b =
    // 1.
    const double s = 2 / norm;
    const double bs = b * s, cs = c * s, ds = d * s;
    const double ab = a * bs, ac = a * cs, ad = a * ds;
    const double bb = b * bs, bc = b * cs, bd = b * ds;
    const double cc = c * cs, cd = c * ds, dd = d * ds;
    return {{{1 - (cc + dd), bc - ad, bd + ac},
             {bc + ad, 1 - (bb + dd), cd - ab},
             {bd - ac, cd + ab, 1 - (bb + cc)}}};
}

TNiftiTransform TransformOf(bool nifti, std::int64_t code, const TMatrix4& affine) {
    TNiftiTransform transform;
    transform.Code = code;
    transform.Set = nifti && code >= 1 && code <= NiftiLastXformCode;
    if (!transform.Set) return transform;
    transform.Affine = affine;
    transform.Orientation = OrientationLetters(affine);
    return transform;
}

}  // namespace

std::span<const std::string_view> NiftiColumnNames() {
    return kColumnNames;
}

TFieldValue THeaderView::Value(std::size_t row) const {
    return DecodeField(Bytes, Layout, Rows()[row]);
}

TFieldValue THeaderView::Value(TFieldId id) const {
    const TAnalyzeMetaDataRec* row = Row(id);
    if (row == nullptr) {
        TFieldValue blank;
        blank.Kind = TFieldValueKind::Chars;
        return blank;
    }
    return DecodeField(Bytes, Layout, *row);
}

TNiftiMagic THeaderView::Magic() const {
    return Kind == TCatalogueKind::Nifti2 ? Nifti2MagicOf(Bytes) : Nifti1MagicOf(Bytes);
}

THeaderView NiftiViewOf(const TAnalyzeHeaderLoader& loader) {
    THeaderView view;
    view.Layout = loader.Layout;
    if (loader.Format == TFileFormat::Nifti2) {
        view.Kind = TCatalogueKind::Nifti2;
        view.Bytes = loader.Nifti2Bytes;
    } else {
        std::copy(loader.HeaderBytes.begin(), loader.HeaderBytes.end(), view.Bytes.begin());
    }
    return view;
}

double ReaderVoxelSize(double pixdim) {
    return pixdim == 0 ? 1.0 : std::fabs(pixdim);
}

TMatrix4 QformMatrix(const THeaderView& view) {
    using namespace nifti_field;
    const TMatrix3 rotation =
        QuaternionRotation(Real(view, Quatern[0]), Real(view, Quatern[1]), Real(view, Quatern[2]));
    const double qfac = Real(view, Pixdim[0]) < 0 ? -1 : 1;
    // Only qfac turns the qform over, and a zero size leaves no axis without a direction.
    const std::array<double, 3> zooms{ReaderVoxelSize(Real(view, Pixdim[1])),
                                      ReaderVoxelSize(Real(view, Pixdim[2])),
                                      ReaderVoxelSize(Real(view, Pixdim[3])) * qfac};
    const std::array<double, 3> offset{Real(view, Qoffset[0]), Real(view, Qoffset[1]),
                                       Real(view, Qoffset[2])};
    TMatrix4 m{};
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) m[i][j] = rotation[i][j] * zooms[j];
        m[i][3] = offset[i];
    }
    m[3][3] = 1;
    return m;
}

TMatrix4 SformMatrix(const THeaderView& view) {
    TMatrix4 m{};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 4; ++j) m[i][j] = Real(view, nifti_field::Srow[i][j]);
    m[3][3] = 1;
    return m;
}

TNiftiTransforms TransformsOf(const THeaderView& view) {
    const bool nifti = view.HasNiftiMagic();
    return {TransformOf(nifti, view.Value(nifti_field::QformCode).Integer, QformMatrix(view)),
            TransformOf(nifti, view.Value(nifti_field::SformCode).Integer, SformMatrix(view))};
}

TMatrix3 Upper3(const TMatrix4& affine) {
    TMatrix3 m{};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) m[i][j] = affine[i][j];
    return m;
}

// Expands along the first row. A negative result means the axes are mirrored: diag(-2, 3, 4) gives
// -24.
double Determinant(const TMatrix3& m) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

TMatrix3 NearestOrthonormal(const TMatrix3& m) {
    TMatrix3 unit = m;
    for (std::size_t j = 0; j < 3; ++j) {
        double length = std::sqrt(m[0][j] * m[0][j] + m[1][j] * m[1][j] + m[2][j] * m[2][j]);
        // A zero column stays zero instead of turning into NaN, and its axis can then show '?'.
        if (length == 0) length = 1;
        for (std::size_t i = 0; i < 3; ++i) unit[i][j] /= length;
    }
    // numpy's default rank tolerance: the largest singular value times the size times eps.
    return OrthogonalFactor(unit, 3 * std::numeric_limits<double>::epsilon());
}

// The world axis that voxel axis `axis` of r moves along most, as numpy's argmax over the
// column's absolute values finds it, or nothing for a column that numpy's allclose(column, 0)
// takes as zero (every entry within 1e-8). Entries equal but for rounding are a tie, which the
// first of them wins, as argmax gives it where they are equal: so a transform whose columns
// point exactly between two world axes reads the same whatever rounding its SVD met.
std::optional<std::size_t> NearestWorldAxis(const TMatrix3& r, std::size_t axis) {
    constexpr double kZero = 1e-8;
    constexpr double kTie = 1e-12;
    double largest = 0;
    for (std::size_t world = 0; world < 3; ++world)
        largest = std::max(largest, std::fabs(r[world][axis]));
    if (!(largest > kZero)) return std::nullopt;
    std::size_t world = 0;
    while (std::fabs(r[world][axis]) < largest - kTie) ++world;
    return world;
}

std::string OrientationLetters(const TMatrix4& affine) {
    constexpr std::array<std::array<char, 2>, 3> kLetters{{{'L', 'R'}, {'P', 'A'}, {'I', 'S'}}};
    TMatrix3 r = Upper3(affine);
    for (const auto& row : r)
        for (const double entry : row)
            if (!std::isfinite(entry)) return "???";
    r = NearestOrthonormal(r);
    std::string letters;
    for (std::size_t axis = 0; axis < 3; ++axis) {
        const std::optional<std::size_t> world = NearestWorldAxis(r, axis);
        if (!world) {
            letters.push_back('?');
            continue;
        }
        letters.push_back(kLetters[*world][r[*world][axis] < 0 ? 0 : 1]);
        // A world axis taken is not available to the voxel axes after it.
        r[*world] = {0, 0, 0};
    }
    return letters;
}

void AppendTransformColumnText(std::string& out, const TNiftiTransforms& transforms,
                               std::size_t column) {
    // The column must be at least NiftiNameCount, or this unsigned subtraction wraps.
    const std::size_t at = column - NiftiNameCount;
    if (at < 2) {
        const TNiftiTransform& t = at == 0 ? transforms.Qform : transforms.Sform;
        if (t.Set) out.append(t.Orientation);
        return;
    }
    const std::size_t entry = at - 2;
    const TNiftiTransform& t = entry < 12 ? transforms.Qform : transforms.Sform;
    // Entries 12 to 23 belong to the sform. Entry 18 gives row 6 / 4 = 1 and column 18 % 4 = 2, so
    // sform[1][2]; the column needs no % 12 because 12 is a multiple of 4.
    if (t.Set) AppendMatrixNumber(out, t.Affine[(entry % 12) / 4][entry % 4]);
}

std::string XformCodeText(std::int64_t code) {
    return std::to_string(code) + " = " + MeaningText(TValueMeaning::NiftiXform, code);
}

void AppendMatrixNumber(std::string& out, double value) {
    if (value == 0) value = 0;  // -0 and 0 are the same entry
    // The shortest form of a double takes at most 24 characters, so to_chars cannot run out of
    // room. It writes no terminating zero, hence the append up to end.
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}
