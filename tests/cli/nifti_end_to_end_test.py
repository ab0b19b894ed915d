"""nimbo-hdr --nifti against nibabel: about a thousand NIfTI-1 headers with random qforms and
sforms (rotations, qfac 1 and -1, reflections, small shears), in both byte orders, single and
pair, some compressed, and nibabel's NIfTI-2 images and pairs; every field equals nibabel's
value, every matrix its get_qform()/get_sform(), every orientation its aff2axcodes. All files go
through one run per form.
Usage: nifti_end_to_end_test.py NIMBO_HDR"""

import gzip
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from checks import Checks  # noqa: E402

import numpy as np  # noqa: E402
import nibabel as nib  # noqa: E402
from nibabel.orientations import aff2axcodes  # noqa: E402

check = Checks()
COUNT = 1000
SHAPE = (3, 4, 5)


def random_rotation(rng):
    q = rng.normal(size=4)
    q /= np.linalg.norm(q)
    a, b, c, d = q
    return np.array([
        [a * a + b * b - c * c - d * d, 2 * (b * c - a * d), 2 * (b * d + a * c)],
        [2 * (b * c + a * d), a * a - b * b + c * c - d * d, 2 * (c * d - a * b)],
        [2 * (b * d - a * c), 2 * (c * d + a * b), a * a - b * b - c * c + d * d]])


def random_affine(rng, shear):
    m = random_rotation(rng) @ np.diag(rng.uniform(0.5, 4, 3))
    if rng.random() < 0.5:
        m[:, 2] *= -1  # qfac -1, or a mirrored sform
    if shear:
        m = m @ (np.eye(3) + np.triu(rng.uniform(-0.1, 0.1, (3, 3)), 1))
    affine = np.eye(4)
    affine[:3, :3] = m
    affine[:3, 3] = rng.uniform(-120, 120, 3)
    return affine


def random_header(rng):
    header = nib.Nifti1Header(endianness="<" if rng.random() < 0.5 else ">")
    header.set_data_shape(SHAPE)
    header.set_data_dtype(np.int16)
    header.set_qform(random_affine(rng, False), code=int(rng.integers(0, 5)))
    header.set_sform(random_affine(rng, rng.random() < 0.3), code=int(rng.integers(0, 5)))
    header.set_xyzt_units(int(rng.choice([0, 1, 2, 3])), int(rng.choice([0, 8, 16, 24])))
    header.set_dim_info(*rng.choice([None, 0, 1, 2], 3, replace=False))
    header["descrip"] = "random %d" % rng.integers(1e6)
    header["intent_code"] = int(rng.choice([0, 2, 3, 1002, 2001]))
    header["slice_code"] = int(rng.integers(0, 7))
    header["cal_max"] = rng.uniform(0, 1000)
    header["scl_slope"] = rng.uniform(0.5, 2)
    return header


def write_nifti1(folder, rng, index):
    header = random_header(rng)
    data = np.zeros(SHAPE, dtype=header.get_data_dtype()).tobytes()
    single = rng.random() < 0.6
    if single:
        header["magic"] = b"n+1"
        header["vox_offset"] = 352
        content = header.binaryblock + b"\0" * 4 + data
        if rng.random() < 0.3:
            name = os.path.join(folder, "n%04d.nii.gz" % index)
            with open(name, "wb") as f:
                f.write(gzip.compress(content))
        else:
            name = os.path.join(folder, "n%04d.nii" % index)
            with open(name, "wb") as f:
                f.write(content)
    else:
        header["magic"] = b"ni1"
        header["vox_offset"] = 0
        name = os.path.join(folder, "n%04d.hdr" % index)
        with open(name, "wb") as f:
            f.write(header.binaryblock)
        with open(name[:-4] + ".img", "wb") as f:
            f.write(data)
    return name


def write_nifti2(folder):
    data = np.arange(np.prod(SHAPE), dtype=np.float32).reshape(SHAPE)
    affine = np.array([[-2, 0.1, 0, 90], [0, 3, 0, -126], [0, 0, 4, -72], [0, 0, 0, 1]])
    names = []
    for order in "<>":
        for kind, ending in ((nib.Nifti2Image, ".nii"), (nib.Nifti2Pair, ".hdr")):
            for compressed in (False, True):
                header = nib.Nifti2Header(endianness=order)
                image = kind(data, affine, header=header)
                image.set_qform(affine, code=1)
                image.header["descrip"] = "nifti2 " + order
                name = os.path.join(folder, "two%s%s%s" % (
                    "big" if order == ">" else "little", ending, ".gz" if compressed else ""))
                image.to_filename(name)
                names.append(name)
    return names


def field_matches(header, field):
    name = field["name"]
    base, _, element = name.partition("[")
    value = header[base]
    if element:
        value = value[int(element[:-1])]
    if "number" not in field:
        stored = np.asarray(value).tobytes().split(b"\0")[0]
        return stored.decode("cp1252") == field["value"]
    number = field["number"]
    if number is None:
        return not np.isfinite(value)
    if field["type"] == "single":  # the shortest decimal of a single, not of a double
        return np.float32(number) == value
    return float(value) == float(number)


def close(ours, theirs):
    ours = np.array(ours, dtype=float)
    return np.abs(ours - theirs).max() <= 1e-6 * max(np.abs(theirs).max(), 1e-300)


def compare(objects, names):
    by_path = {o["path"]: o for o in objects}
    bad_fields, bad_matrices, bad_letters = [], [], []
    for name in names:
        found = by_path.get(name)
        if found is None or found["status"] != "OK":
            bad_fields.append((name, "not loaded"))
            continue
        # The header as stored: an image's copy of it has vox_offset and pixdim made anew.
        kind = nib.Nifti2Header if found["format"] == "nifti2" else nib.Nifti1Header
        with (gzip.open if name.endswith(".gz") else open)(name, "rb") as f:
            header = kind.from_fileobj(f)
        for field in found["fields"]:
            if not field_matches(header, field):
                bad_fields.append((name, field["name"], field["value"]))
        for form, get in (("qform", header.get_qform), ("sform", header.get_sform)):
            ours = found["transforms"][form]
            theirs, code = get(coded=True)
            if ours["code"] != code:
                bad_matrices.append((name, form, "code"))
            if code == 0:
                if ours["affine"] is not None or ours["orientation"] is not None:
                    bad_matrices.append((name, form, "set without a code"))
                continue
            if not close(ours["affine"], theirs):
                bad_matrices.append((name, form, ours["affine"], theirs.tolist()))
            if ours["orientation"] != "".join(aff2axcodes(theirs)):
                bad_letters.append((name, form, ours["orientation"], aff2axcodes(theirs)))
    return bad_fields, bad_matrices, bad_letters


def run_json(tool, names):
    listing = "".join(name + "\0" for name in names).encode()
    done = subprocess.run([tool, "--nifti", "--json", "--files0-from=-"], input=listing,
                          capture_output=True)
    return done.returncode, json.loads(done.stdout)


NEW_RULES = {"nifti-flip", "nifti-xform-mismatch", "nifti-sform", "nifti-quatern", "nifti-zooms",
             "nifti-no-xform"}
AFFINE = np.array([[-2, 0, 0, 90], [0, 2, 0, -126], [0, 0, 3, -72], [0, 0, 0, 1]], float)


def turned(degrees):
    t = np.radians(degrees)
    turn = np.eye(4)
    turn[:2, :2] = [[np.cos(t), -np.sin(t)], [np.sin(t), np.cos(t)]]
    return turn @ AFFINE


def plant(header, edit):
    edit(header)
    return header


# Each new rule's defect, planted once in a header that is good otherwise.
DEFECTS = [
    ("nifti-flip", "error", lambda h: h.set_sform(np.diag([-1, 1, 1, 1]) @ AFFINE, code=1)),
    ("nifti-xform-mismatch", "warning", lambda h: h.set_sform(turned(10), code=1)),
    ("nifti-sform", "error", lambda h: h.__setitem__("srow_y", [0, 0, 0, 5])),
    ("nifti-quatern", "error", lambda h: (h.__setitem__("quatern_b", 0.8),
                                          h.__setitem__("quatern_c", 0.8))),
    # Without a qform, which pixdim would turn away from the sform as well.
    ("nifti-zooms", "warning", lambda h: (h.__setitem__("pixdim", [-1, 2, 2.5, 3, 1, 1, 1, 1]),
                                          h.__setitem__("qform_code", 0))),
    ("nifti-offset", "warning", lambda h: h.__setitem__("vox_offset", 360)),
    ("nifti-no-xform", "note", lambda h: (h.__setitem__("qform_code", 0),
                                         h.__setitem__("sform_code", 0))),
]


def good_header(order, sform=AFFINE):
    header = nib.Nifti1Header(endianness=order)
    header.set_data_shape(SHAPE)
    header.set_data_dtype(np.int16)
    header.set_sform(sform, code=2)
    header.set_qform(sform, code=1)  # as nibabel makes it of the sform: nearest rotation
    header["magic"] = b"n+1"
    header["vox_offset"] = 352
    return header


def write_single(folder, name, header):
    path = os.path.join(folder, name)
    offset = int(header["vox_offset"])
    with open(path, "wb") as f:
        f.write(header.binaryblock + b"\0" * (offset - 348))
        f.write(np.zeros(SHAPE, np.int16).tobytes())
    return path


def findings(tool, paths):
    done = subprocess.run([tool, "--check", "--json", *paths], capture_output=True, text=True)
    return {o["path"]: {(f["rule"], f["severity"]) for f in o["findings"]}
            for o in json.loads(done.stdout)}


def check_rules(tool, folder):
    planted = {}
    for rule, severity, edit in DEFECTS:
        for order in "<>":
            name = "%s%s.nii" % (rule, "big" if order == ">" else "little")
            planted[write_single(folder, name, plant(good_header(order), edit))] = (rule,
                                                                                    severity)
    found = findings(tool, list(planted))
    wrong = [(path, found.get(path)) for path, expected in planted.items()
             if {f for f in found.get(path, ()) if f[0] in NEW_RULES | {"nifti-offset"}}
             != {expected}]
    check("each new rule finds its planted defect alone, in both byte orders", not wrong,
          wrong[:4])

    sheared = AFFINE.copy()
    sheared[:3, :3] = sheared[:3, :3] @ (np.eye(3) + np.triu(np.full((3, 3), 0.08), 1))
    good = [write_single(folder, "good%s.nii" % i, good_header(order, affine))
            for i, (order, affine) in enumerate([("<", AFFINE), (">", AFFINE), ("<", sheared),
                                                 (">", turned(33))])]
    data = os.path.join(os.path.dirname(nib.__file__), "tests", "data")
    theirs = [os.path.join(data, n) for n in sorted(os.listdir(data))
              if n.endswith((".nii", ".nii.gz")) or n in ("nifti1.hdr", "nifti2.hdr")]
    found = findings(tool, good + theirs)
    raised = {path: {(r, s) for r, s in rules if r in NEW_RULES - {"nifti-no-xform"}}
              for path, rules in found.items()}
    raised = {path: rules for path, rules in raised.items() if rules}
    check("nibabel-written headers and nibabel's test data raise no new rule", not raised,
          raised)
    # nifti-no-xform notes exactly the files that nibabel finds without a transform, CIFTI
    # files (intent_code 3000-3099, such as its dconn) excepted.
    unplaced = set()
    for path in good + theirs:
        with (gzip.open if path.endswith(".gz") else open)(path, "rb") as f:
            size = f.read(4)
            f.seek(0)
            two = 540 in (int.from_bytes(size, "little"), int.from_bytes(size, "big"))
            header = (nib.Nifti2Header if two else nib.Nifti1Header).from_fileobj(f)
        if (header.get_qform(coded=True)[1] == 0 and header.get_sform(coded=True)[1] == 0
                and not 3000 <= int(header["intent_code"]) <= 3099):
            unplaced.add(path)
    noted = {path for path, rules in found.items() if ("nifti-no-xform", "note") in rules}
    check("nifti-no-xform notes the files that nibabel finds unplaced, CIFTI excepted",
          noted == unplaced and any("dconn" in p for p in theirs), (noted ^ unplaced))


def near_singular(rng):
    """An sform whose smallest singular value is 1e-9 to 7e-8 of its largest: the volume is
    nearly flat, and its letters hang on the direction of that smallest value."""
    u, v = random_rotation(rng), random_rotation(rng)
    s = np.diag([rng.uniform(1, 4), rng.uniform(0.5, 1), 10 ** rng.uniform(-9, np.log10(7e-8))])
    affine = np.eye(4)
    affine[:3, :3] = u @ s @ v.T
    affine[:3, 3] = rng.uniform(-120, 120, 3)
    return affine


# Columns that point exactly between two world axes. numpy's SVD breaks such a tie by its own
# rounding, so nibabel's letters for the same directions change with the voxel sizes (SPR at
# sizes 1, SLP at 2, 3 and 4 for the first); the letters shown take the first of the tied axes
# in nibabel's order of scanning, whatever the sizes and the byte order.
HALF = float(np.float32(np.sqrt(0.5)))
TIES = [
    ([[.5, -.5, HALF], [.5, -.5, -HALF], [HALF, HALF, 0]], "SLP"),
    ([[HALF, HALF, 0], [-HALF, HALF, 0], [0, 0, 1]], "RAS"),
    ([[HALF, -HALF, 0], [0, 0, 1], [HALF, HALF, 0]], "RSA"),
    ([[-.5, .5, -HALF], [-.5, .5, HALF], [-HALF, -HALF, 0]], "IRA"),
]


def orientation_header(two=False, order="<", sform=AFFINE, qform=AFFINE):
    header = (nib.Nifti2Header if two else nib.Nifti1Header)(endianness=order)
    header.set_data_shape(SHAPE)
    header.set_data_dtype(np.int16)
    header.set_sform(sform, code=2)
    header.set_qform(qform, code=1)
    header["magic"] = b"n+2" if two else b"n+1"
    header["vox_offset"] = 544 if two else 352
    return header


def with_zooms(columns, zooms):
    affine = np.eye(4)
    affine[:3, :3] = np.array(columns) * zooms
    return affine


def theirs(path, form):
    """nibabel's letters for a transform of a file as it loads it (negative voxel sizes taken by
    their magnitude, codes outside 0..5 taken as 0), None where it finds no transform."""
    with open(path, "rb") as f:
        size = f.read(4)
        two = 540 in (int.from_bytes(size, "little"), int.from_bytes(size, "big"))
        f.seek(0)
        header = (nib.Nifti2Header if two else nib.Nifti1Header).from_fileobj(f)
    affine, code = getattr(header, "get_" + form)(coded=True)
    return None if code == 0 else "".join(aff2axcodes(affine))


def check_orientation(tool, folder):
    """The letters as nibabel gives them, of the 3x3 part alone, and none for a transform that
    readers do not take."""
    rng = np.random.default_rng(20270102)
    cases = []  # (label, path, expected qform letters, expected sform letters)

    def add(label, header, qform="nibabel", sform="nibabel"):
        if header["magic"] == b"":  # Analyze 7.5: a header file of its own
            path = os.path.join(folder, "orient-%d.hdr" % len(cases))
            with open(path, "wb") as f:
                f.write(header.binaryblock)
        else:
            path = write_single(folder, "orient-%d.nii" % len(cases), header)
        cases.append((label, path, theirs(path, "qform") if qform == "nibabel" else qform,
                      theirs(path, "sform") if sform == "nibabel" else sform))

    for i in range(300):
        add("near-singular sform %d" % i,
            orientation_header(two=i % 2 == 1, order="<>"[i % 4 // 2], sform=near_singular(rng)))
    for columns, letters in TIES:
        for zooms in ([1, 1, 1], [2, 3, 4]):
            for two in (False, True):
                tied = with_zooms(columns, zooms)
                # Stored as singles the quaternion is a tie no more, and nibabel's letters
                # follow from it; as doubles it still is one.
                add("tie %s at sizes %s%s" % (letters, zooms, " in NIfTI-2" if two else ""),
                    orientation_header(two, ">" if two else "<", sform=tied, qform=tied),
                    letters if two else "nibabel", letters)
    for name, value in (("srow_x", np.nan), ("srow_y", np.inf), ("srow_z", -np.inf)):
        header = orientation_header()
        header[name][3] = value
        add("sform translation %s[3] = %s" % (name, value), header)
    for name, value in (("qoffset_x", np.nan), ("qoffset_z", -np.inf)):
        header = orientation_header()
        header[name] = value
        add("qform translation %s = %s" % (name, value), header)
    for code in (0, 6, -1):
        header = orientation_header()
        header["qform_code"], header["sform_code"] = code, code
        add("codes %d" % code, header, None, None)
    # Bytes 252-255 of an Analyze header are hist.orient and hist.originator: a qform_code of 1
    # and an sform_code of 2 by chance, over quaternion bytes that mean something else.
    header = orientation_header()
    header["magic"] = b""
    add("an Analyze header", header, None, None)
    # The voxel sizes of AFFINE, 2, 2 and 3, with signs; qfac stays as set_qform made it.
    for pixdim in ([-2, 2, 3], [2, -2, -3], [-2, -2, -3]):
        header = orientation_header()
        header["pixdim"][1:4] = pixdim
        add("pixdim %s" % pixdim, header)
    # A zero size, as converters write for a single slice: nibabel reads it as 1.
    for pixdim in ([0, 2, 3], [2, 2, 0], [-2, 0, 0]):
        header = orientation_header()
        header["pixdim"][1:4] = pixdim
        add("zero pixdim %s" % pixdim, header)

    status, objects = run_json(tool, [path for _, path, _, _ in cases])
    wrong = []
    for (label, path, qform, sform), found in zip(cases, objects):
        shown = found["transforms"] or {}
        ours = [shown.get(form, {}).get("orientation") for form in ("qform", "sform")]
        if ours != [qform, sform]:
            wrong.append((label, ours, [qform, sform]))
    near = [w for w in wrong if w[0].startswith("near-singular")]
    check("the letters of 300 near-singular sforms are nibabel's", not near, near[:3])
    wrong = [w for w in wrong if not w[0].startswith("near-singular")]
    check("ties, non-finite translations, codes 0, 6 and -1, an Analyze header, negative and "
          "zero pixdim give nibabel's letters, or none", not wrong, wrong)

    by_label = {label: found for (label, _, _, _), found in zip(cases, objects)}
    unset = [label for label in ("codes 6", "codes -1", "an Analyze header")
             if any(by_label[label]["transforms"][form]["affine"] is not None
                    for form in ("qform", "sform"))]
    check("a transform that readers do not take shows no matrix either", not unset, unset)
    wrong = []
    for label in [label for label, _, _, _ in cases if "pixdim" in label]:
        path = next(p for l, p, _, _ in cases if l == label)
        with open(path, "rb") as f:
            expected = nib.Nifti1Header.from_fileobj(f).get_qform()
        if not close(by_label[label]["transforms"]["qform"]["affine"], expected):
            wrong.append((label, by_label[label]["transforms"]["qform"]["affine"]))
    check("a negative pixdim gives the qform its magnitude and a zero one 1, as nibabel loads "
          "it", not wrong, wrong)

    labels = ["codes 6", "an Analyze header", "pixdim [-2, 2, 3]"]
    paths = [by_label[label]["path"] for label in labels]
    shown = [by_label[label]["transforms"][form]["orientation"] or "not set"
             for label in labels for form in ("qform", "sform")]
    text = subprocess.run([tool, "--nifti", *paths], capture_output=True, text=True).stdout
    transform_lines = [line for line in text.splitlines() if line.startswith(("qform\t",
                                                                            "sform\t"))]
    check("the text says 'not set' where JSON has null, and the letters where it has them",
          [line.split("\t")[2] for line in transform_lines] == shown, (transform_lines, shown))
    table = subprocess.run([tool, "--nifti", "--table", "--fields",
                            "qform_orientation,sform_orientation", *paths],
                           capture_output=True, text=True).stdout.splitlines()
    check("the table leaves those cells empty",
          [cell or "not set" for line in table[1:] for cell in line.split("\t")[5:]] == shown,
          table)

    translations = [path for label, path, _, _ in cases if label.startswith("sform translation")]
    done = subprocess.run([tool, "--check", "--json", *translations], capture_output=True,
                          text=True)
    messages = [[f["message"] for f in o["findings"] if f["rule"] == "nifti-sform"]
                for o in json.loads(done.stdout)]
    check("nifti-sform names a non-finite translation: NaN, +Inf, -Inf",
          [len(m) == 1 and m[0].startswith("%s is %s" % (name, value)) for m, (name, value) in
           zip(messages, (("srow_x[3]", "NaN"), ("srow_y[3]", "+Inf"), ("srow_z[3]", "-Inf")))]
          == [True] * 3, messages)
    pixdims = [path for label, path, _, _ in cases if label.startswith("pixdim")]
    raised = {o["path"]: {f["rule"] for f in o["findings"]} for o in json.loads(
        subprocess.run([tool, "--check", "--json", *pixdims], capture_output=True,
                       text=True).stdout)}
    check("a negative pixdim raises its warning and no nifti-flip",
          all(rules == {"pixdim"} for rules in raised.values()), raised)


def check_diff(tool, folder):
    """--nifti --diff: one image as NIfTI-1 and as NIfTI-2, and NIfTI-2 in both byte orders."""
    data = np.zeros(SHAPE, np.float32)
    names = {}
    for key, kind, order in (("one", nib.Nifti1Image, "<"), ("two", nib.Nifti2Image, "<"),
                             ("twobig", nib.Nifti2Image, ">")):
        header = (nib.Nifti1Header if kind is nib.Nifti1Image else nib.Nifti2Header)(
            endianness=order)
        names[key] = os.path.join(folder, "diff-%s.nii" % key)
        kind(data, AFFINE, header=header).to_filename(names[key])

    def rows(*paths):
        done = subprocess.run([tool, "--nifti", "--diff", *paths], capture_output=True,
                              text=True)
        return done.returncode, [line.split("\t") for line in done.stdout.splitlines()[1:]]

    status, found = rows(names["two"], names["twobig"])
    check("--nifti --diff: NIfTI-2 in two byte orders differs in its layout alone",
          status == 1 and [r[0] for r in found] == ["layout"], found)
    status, found = rows(names["one"], names["two"])
    check("--nifti --diff: one image as NIfTI-1 and NIfTI-2 differs in what the formats fix, "
          "a single and its double being one value",
          status == 1 and found == [["sizeof_hdr", "0", "348", "540"],
                                    ["vox_offset", "", " 352.00000", "544"],
                                    ["magic", "", "n+1", "n+2"]], found)
    done = subprocess.run([tool, "--nifti", "--diff", "--json", "--fields", "qform*,sform_code",
                           names["one"], names["two"]], capture_output=True, text=True)
    check("--nifti --diff --json: nothing differs among the transforms",
          done.returncode == 0 and json.loads(done.stdout) == [], done.stdout)


def own_value(field):
    """The text that --set takes back for a field's --nifti --json value: a real by its number
    (the shortest decimal that reads back the same), any other by its shown text ("2 = aligned",
    a char field's text)."""
    if field["type"] in ("single", "double"):
        return field["number"] if isinstance(field["number"], str) else json.dumps(
            field["number"])
    return field["value"]


def check_set(tool, folder, ones, twos):
    """--nifti --set: every field set to its own value changes no byte; real changes read back
    by nibabel; what is refused."""
    plain = [n for n in ones if not n.endswith(".gz")][:40] + [n for n in twos
                                                               if not n.endswith(".gz")]
    # nibabel writes a NIfTI-2 pair in its own byte order: the big-endian one by its header.
    with open(os.path.join(folder, "twobig.nii"), "rb") as f:
        header = nib.Nifti2Header.from_fileobj(f)
    header["magic"], header["vox_offset"] = b"ni2", 0
    plain.append(os.path.join(folder, "twobigpair.hdr"))
    with open(plain[-1], "wb") as f:
        f.write(header.binaryblock)
    kinds = {(os.path.splitext(n)[1], o["layout"], o["format"] == "nifti2")
             for n, o in zip(plain, run_json(tool, plain)[1])}
    check("--nifti --set is tried on single and pair, both orders, NIfTI-1 and NIfTI-2",
          len(kinds) == 8, kinds)
    changed = []
    for name, found in zip(plain, run_json(tool, plain)[1]):
        before = open(name, "rb").read()
        sets = []
        for field in found["fields"]:
            if field["name"] not in ("sizeof_hdr", "magic"):
                sets += ["--set", "%s=%s" % (field["name"], own_value(field))]
        done = subprocess.run([tool, "--nifti", *sets, name], capture_output=True)
        if done.returncode != 0 or done.stdout or open(name, "rb").read() != before:
            changed.append((name, done.returncode, done.stdout[:200], done.stderr[:200]))
    check("--nifti --set of every field to its own --json value changes no byte", not changed,
          changed[:2])

    pair = next(n for n, o in zip(plain, run_json(tool, plain)[1])
                if n.endswith(".hdr") and o["layout"] == "BigEndian" and o["format"] != "nifti2")
    two = next(n for n in plain if os.path.basename(n) == "twolittle.nii")
    image = open(os.path.splitext(pair)[0] + ".img", "rb").read()
    done = subprocess.run([tool, "--nifti", "--set", "sform_code=0", "--set", "srow_x[3]=-90.5",
                           "--set", "descrip=edited", pair, two], capture_output=True, text=True)
    lines = done.stdout.splitlines()
    check("--nifti --set prints PATH: FIELD: OLD -> NEW for each change",
          done.returncode == 0 and len(lines) == 6 and lines[3].startswith(
              two + ": sform_code: ") and lines[3].endswith(" -> 0 = unknown")
          and lines[4] == two + ": srow_x[3]: 90 -> -90.5", done.stdout + done.stderr)
    for name, kind in ((pair, nib.Nifti1Header), (two, nib.Nifti2Header)):
        with open(name, "rb") as f:
            header = kind.from_fileobj(f)
        check("nibabel reads the edit of " + os.path.basename(name),
              header["sform_code"] == 0 and header["srow_x"][3] == -90.5
              and header["descrip"].item() == b"edited",
              (header["sform_code"], header["srow_x"], header["descrip"]))
    check("the image file of a pair is left alone",
          open(os.path.splitext(pair)[0] + ".img", "rb").read() == image)
    # A single and a double that are not finite are spelt alike.
    done = subprocess.run([tool, "--nifti", "-n", "--set", "srow_x[3]=nan", "--set",
                           "srow_y[3]=-inf", pair, two], capture_output=True, text=True)
    check("--nifti --set spells NaN and infinity alike in singles and doubles",
          [line.split(": ", 1)[1].split(" -> ")[1] for line in done.stdout.splitlines()] ==
          ["NaN", "-Inf"] * 2, done.stdout + done.stderr)

    before = {n: open(n, "rb").read() for n in (pair, two)}
    refusals = [
        (["sizeof_hdr=540"], 2, "sizeof_hdr cannot be set"),
        (["magic=n+2"], 2, "magic cannot be set"),
        (["qform[0][0]=1"], 2, "worked out from the header"),
        (["dim_info=256"], 2, "dim_info: 256 is outside the int8 range 0..255"),
        (["srow_x[3]=1e999"], 2, "srow_x[3]: '1e999' is beyond the largest single"),
        # What no format takes names each format's type.
        (["srow_x[3]=1e999"], 2, "3.4028235e+38 (NIfTI-1); '1e999' is beyond the largest "
                                 "double, 1.7976931348623157e+308 (NIfTI-2)"),
        (["dim[1]=1e3"], 2, "dim[1]: '1e3' is not a whole number\n"),
        (["dim[1]=99999999999999999999"], 2,
         "dim[1]: 99999999999999999999 is outside the int16 range -32768..32767 (NIfTI-1); "
         "99999999999999999999 is outside the int64 range -9223372036854775808.."
         "9223372036854775807 (NIfTI-2)"),
        # A value that only NIfTI-2's int64 holds: the NIfTI-1 file alone is refused.
        (["dim[1]=70000"], 1, pair + ": not edited: dim[1]: 70000 is outside the int16 range"),
        (["glmax=1"], 1, two + ": not edited: NIfTI-2 has no field glmax"),
    ]
    wrong = []
    for assignments, status, message in refusals:
        sets = [word for a in assignments for word in ("--set", a)]
        done = subprocess.run([tool, "--nifti", "-n", *sets, pair, two], capture_output=True,
                              text=True)
        if done.returncode != status or message not in done.stderr:
            wrong.append((assignments, done.returncode, done.stderr))
    check("--nifti --set refuses what no format takes, and a file what its format lacks",
          not wrong, wrong)
    check("a dry run changes no byte", all(open(n, "rb").read() == b for n, b in before.items()))
    gz = next(n for n in twos if n.endswith(".nii.gz"))
    done = subprocess.run([tool, "--nifti", "--set", "descrip=compressed", gz],
                          capture_output=True, text=True)
    after = run_json(tool, [gz])[1][0]
    check("a compressed NIfTI-2 file is edited and reads back so", done.returncode == 0
          and done.stdout.endswith(" -> compressed\n") and after["status"] == "OK" and
          any(f["value"] == "compressed" for f in after["fields"]), (done.stdout, done.stderr))


def stored_header(path):
    with (gzip.open if path.endswith(".gz") else open)(path, "rb") as f:
        size = f.read(4)
        f.seek(0)
        two = 540 in (int.from_bytes(size, "little"), int.from_bytes(size, "big"))
        return (nib.Nifti2Header if two else nib.Nifti1Header).from_fileobj(f)


def check_fix(tool, folder):
    """--fix as nibabel reads its result: a qfac that is not -1 but negative stays -1, so the
    qform keeps the handedness that readers give it; NIfTI-2 is repaired in its own fields; the
    'not fixed' lines are what --check finds afterwards."""
    def fix(path):
        return subprocess.run([tool, "--fix", path], capture_output=True, text=True)

    mirrored = []
    for qfac in (-0.99999994, -0.5, -2.0):
        for order in "<>":
            header = good_header(order)
            # nibabel refuses such a qfac; readers that take it take it for -1, which is the
            # qform of the good header.
            before = header.get_qform()
            header["pixdim"][0] = qfac
            path = write_single(folder, "qfac%g%s.nii" % (qfac, "big" if order == ">" else ""),
                                header)
            done = fix(path)
            after = stored_header(path)
            left = findings(tool, [path])[path]
            if (done.returncode != 0 or after["pixdim"][0] != -1
                    or not np.allclose(after.get_qform(), before)
                    or aff2axcodes(after.get_qform()) != aff2axcodes(before) or left):
                mirrored.append((qfac, order, done.stdout, after["pixdim"][0], left))
    check("--fix makes a negative qfac -1: the qform stays as nibabel read it, --check is clean",
          not mirrored, mirrored)

    # A negative pixdim[1] that nifti-zooms also saw: once repaired, neither is listed.
    header = good_header("<")
    header["pixdim"][1] = -header["pixdim"][1]
    path = write_single(folder, "negative-zoom.nii", header)
    done = fix(path)
    check("--fix lists as not fixed only what --check finds after the repair",
          done.returncode == 0 and "not fixed" not in done.stdout
          and findings(tool, [path])[path] == set(), done.stdout)

    data = np.arange(np.prod(SHAPE), dtype=np.int16).reshape(SHAPE)
    for order in "<>":
        image = nib.Nifti2Image(data, AFFINE, header=nib.Nifti2Header(endianness=order))
        image.set_qform(AFFINE, code=1)
        path = os.path.join(folder, "fix2%s.nii" % ("big" if order == ">" else "little"))
        image.to_filename(path)
        with open(path, "rb") as f:
            raw = bytearray(f.read())
        planted = nib.Nifti2Header.from_fileobj(open(path, "rb"))
        bitpix = int(planted["bitpix"])
        planted["bitpix"] = 8
        planted["pixdim"][2] = -planted["pixdim"][2]
        planted["pixdim"][0] = -0.75
        raw[:540] = planted.binaryblock
        with open(path, "wb") as f:
            f.write(raw)
        done = fix(path)
        after = stored_header(path)
        with open(path, "rb") as f:
            rest = f.read()[540:]
        check("--fix on NIfTI-2 (%s): bitpix, pixdim[2] and qfac repaired as nibabel reads "
              "them, the voxels untouched, --check clean" % order,
              done.returncode == 0 and after["bitpix"] == bitpix and after["pixdim"][0] == -1
              and after["pixdim"][2] == 2 and rest == bytes(raw[540:])
              and done.stdout.splitlines() == [path + ": bitpix: 8 -> %d" % bitpix,
                                               path + ": pixdim[2]: -2 -> 2",
                                               path + ": pixdim[0]: -0.75 -> -1"]
              and findings(tool, [path])[path] == set(), (done.stdout, done.stderr))


def check_intents(tool, folder):
    """Every intent code that nibabel names (NIfTI-1's, FSL's, CIFTI-2's) is known and shown
    under nibabel's name; the rest of FSL's 2006-2018 and CIFTI-2's 3000-3099 are known too, and
    codes outside them warn."""
    import nibabel.cifti2  # noqa: F401  adds CIFTI-2's codes to nibabel's table
    codes = sorted({int(code) for code in nib.nifti1.intent_codes.value_set()})
    paths = {}
    for code in codes + [1, 2010, 2019, 3005, 3099, 3100, 5000]:
        header = good_header("<")
        header["intent_code"] = code
        paths[code] = write_single(folder, "intent%d.nii" % code, header)
    found = findings(tool, list(paths.values()))
    warned = sorted(code for code, path in paths.items()
                    if ("nifti-intent", "warning") in found[path])
    check("nifti-intent: silent on every code nibabel names and in FSL's and CIFTI-2's blocks, "
          "a warning on the others", warned == [1, 2019, 3100, 5000], warned)
    status, objects = run_json(tool, [paths[code] for code in codes])
    shown = {o["path"]: next(f["value"] for f in o["fields"] if f["name"] == "intent_code")
             for o in objects}
    wrong = [(code, shown[paths[code]]) for code in codes if shown[paths[code]] !=
             "%d = %s" % (code, nib.nifti1.intent_codes.label[code].strip())]
    check("--nifti names every intent code as nibabel does", status == 0 and not wrong, wrong)


def main(tool):
    rng = np.random.default_rng(20240523)
    with tempfile.TemporaryDirectory() as folder:
        ones = [write_nifti1(folder, rng, i) for i in range(COUNT)]
        status, objects = run_json(tool, ones)
        check("every NIfTI-1 header loads", status == 0, status)
        fields, matrices, letters = compare(objects, ones)
        check("every NIfTI-1 field is nibabel's", not fields, fields[:3])
        check("every qform and sform is nibabel's within 1e-6", not matrices, matrices[:3])
        check("every orientation is aff2axcodes'", not letters, letters[:3])
        forms = {(os.path.splitext(n.removesuffix(".gz"))[1], n.endswith(".gz"),
                  o["layout"]) for n, o in zip(ones, objects)}
        check("the random headers cover both orders, single, pair and gzip", len(forms) == 6,
              forms)

        twos = write_nifti2(folder)
        status, objects = run_json(tool, twos)
        check("nibabel's NIfTI-2 images and pairs load", status == 0, status)
        check("they are named nifti2", all(o["format"] == "nifti2" for o in objects))
        fields, matrices, letters = compare(objects, twos)
        check("every NIfTI-2 field is nibabel's", not fields, fields[:3])
        check("every NIfTI-2 transform is nibabel's", not matrices and not letters,
              (matrices + letters)[:3])
        plain = subprocess.run([tool, "--table", twos[0]], capture_output=True, text=True)
        check("without --nifti a NIfTI-2 header stays unread",
              plain.returncode == 1 and "\tError\tNone\tnifti2\t" in plain.stdout, plain.stdout)

        table = subprocess.run([tool, "--nifti", "--table", ones[0], twos[0]],
                               capture_output=True, text=True).stdout.splitlines()
        columns = table[0].split("\t")
        first, second = (dict(zip(columns, line.split("\t"))) for line in table[1:])
        check("a mixed table has a column for a name of either format",
              "glmax" in columns and "unused_str" in columns and "sform[2][3]" in columns)
        check("and leaves empty what a format lacks",
              first["unused_str"] == "" and second["glmax"] == "" and first["glmax"] == "0")
        check("a diagonal sform reads LAS", second["sform_orientation"] == "LAS", second)
        check_rules(tool, folder)
        check_orientation(tool, folder)
        check_diff(tool, folder)
        check_set(tool, folder, ones, twos)
        check_fix(tool, folder)
        check_intents(tool, folder)
    return check.summary()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
