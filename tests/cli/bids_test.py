"""nimbo-hdr --check inside BIDS datasets: a table of planted defects, one or more per rule, each
beside controls that must stay silent; sidecars broken in every way a user's can be; --fix of
bids-tr; the same output at every -j; and a real conversion by dcm2niix that checks clean.
Usage: bids_test.py NIMBO_HDR"""

import gzip
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from checks import Checks  # noqa: E402
from files import write  # noqa: E402

check = Checks()
MM, SEC, MSEC, USEC = 2, 8, 16, 24
RAS = ((1, 0, 0), (0, 1, 0), (0, 0, 1))
LPS = ((-1, 0, 0), (0, -1, 0), (0, 0, 1))


def nifti(shape=(4, 4, 3, 5), zooms=(2, 2, 2, 2), units=MM | SEC, axes=RAS, sform=True,
          slice_dim=0):
    """A small int16 single-file NIfTI-1 image: its sform (or, with sform False, its qform) maps
    the voxel axes to `axes` scaled by the zooms, so that it is right in every header rule;
    dim_info gives `slice_dim` as the slice dimension (0: none)."""
    h = bytearray(348)
    struct.pack_into("<i", h, 0, 348)
    h[39] = slice_dim << 4
    struct.pack_into("<8h", h, 40, len(shape), *shape, *([1] * (7 - len(shape))))
    struct.pack_into("<2h", h, 70, 4, 16)
    qfac = 1.0
    if not sform and axes == LPS:
        qfac = -1.0  # b = 0, c = 0, d = 1: a half turn about z, which LPS is with k kept
    struct.pack_into("<8f", h, 76, qfac, *zooms, *([0] * (7 - len(zooms))))
    struct.pack_into("<f", h, 108, 352)
    h[123] = units
    if sform:
        struct.pack_into("<2h", h, 252, 0, 1)
        for row in range(3):
            values = [axes[row][col] * zooms[col] for col in range(3)] + [0]
            struct.pack_into("<4f", h, 280 + 16 * row, *values)
    else:
        struct.pack_into("<2h", h, 252, 1, 0)
        struct.pack_into("<3f", h, 256, 0, 0, 1 if axes == LPS else 0)
    h[344:348] = b"n+1\0"
    voxels = 1
    for n in shape:
        voxels *= n
    return bytes(h) + b"\0" * 4 + b"\0" * (2 * voxels)


def sidecar(**keys):
    return json.dumps(keys).encode()


DESCRIPTION = sidecar(Name="planted", BIDSVersion="1.8.0")
BOLD = "sub-01/func/sub-01_task-rest_bold.nii"
DWI = "sub-01/dwi/sub-01_dwi.nii"
T1 = "sub-01/anat/sub-01_T1w.nii"
EPI = "sub-01/fmap/sub-01_dir-AP_epi.nii"


def dataset(folder, files):
    """Writes a dataset: its description, then `files` (name -> bytes, or a callable that makes
    the path itself)."""
    write(os.path.join(folder, "dataset_description.json"), DESCRIPTION)
    for name, data in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if callable(data):
            data(path)
        else:
            write(path, data)


def run(tool, *args, cwd=None):
    return subprocess.run([tool, *args], capture_output=True, timeout=120, cwd=cwd)


def findings(tool, folder, target):
    """(severity, rule) of every finding of `target` in a -r check of `folder`."""
    out = run(tool, "--check", "--json", "-r", folder)
    for entry in json.loads(out.stdout):
        if entry["path"] == os.path.join(folder, target):
            return [(f["severity"], f["rule"]) for f in entry["findings"]], entry["findings"]
    return None, out.stderr.decode()


def fifo(path):
    os.mkfifo(path)


def folder(path):
    os.mkdir(path)


def huge(path):
    with open(path, "wb") as f:
        f.truncate(100 << 20)


def link_to(target):
    return lambda path: os.symlink(target, path)


def gz(data):
    return gzip.compress(data)


TR2 = sidecar(RepetitionTime=2)
PLUS = "sub-01/func/sub-01_task-rest_acq-mb3+sms_bold.nii"
INFANT = "sub-01/anat/sub-01_space-MNIInfant+1_T1w.nii"
ASL = "sub-01/perf/sub-01_asl.nii"
GOOD_ASL = {ASL: nifti((4, 4, 3, 3)),
            "sub-01/perf/sub-01_aslcontext.tsv": b"volume_type\ncontrol\nlabel\nm0scan\n"}
GOOD_DWI = {DWI: nifti((4, 4, 3, 3)), "sub-01/dwi/sub-01_dwi.bval": b"0 1000 1000\n",
            "sub-01/dwi/sub-01_dwi.bvec": b"0 1 0\n0 0 1\n0 0 0\n"}

# (label, files, target, findings expected of the target): a control expects none at all.
CASES = [
    ("tr differs", {BOLD: nifti(), "task-rest_bold.json": sidecar(RepetitionTime=2.5)}, BOLD,
     [("error", "bids-tr")]),
    ("control: tr in ms", {BOLD: nifti(zooms=(2, 2, 2, 2000), units=MM | MSEC),
                           "task-rest_bold.json": TR2}, BOLD, []),
    ("control: tr in us", {BOLD: nifti(zooms=(2, 2, 2, 2e6), units=MM | USEC),
                           "task-rest_bold.json": TR2}, BOLD, []),
    ("control: nearest sidecar wins",
     {BOLD: nifti(), "task-rest_bold.json": sidecar(RepetitionTime=3),
      "sub-01/func/sub-01_task-rest_bold.json": TR2}, BOLD, []),
    ("nearest sidecar wins against the header",
     {BOLD: nifti(), "task-rest_bold.json": TR2,
      "sub-01/sub-01_task-rest_bold.json": sidecar(RepetitionTime=3)}, BOLD,
     [("error", "bids-tr")]),
    ("control: another task's sidecar", {BOLD: nifti(), "task-rest_bold.json": TR2,
                                         "task-nback_bold.json": sidecar(RepetitionTime=9)},
     BOLD, []),
    ("control: .nii.gz", {BOLD + ".gz": gz(nifti()), "task-rest_bold.json": TR2}, BOLD + ".gz",
     []),
    ("no spatial unit", {T1: nifti((4, 4, 3), (1, 1, 1), units=0)}, T1, [("warning", "bids-units")]),
    ("no time unit", {BOLD: nifti(units=MM), "task-rest_bold.json": TR2}, BOLD,
     [("warning", "bids-units")]),
    ("slice timing of the wrong count",
     {BOLD: nifti(), "task-rest_bold.json": sidecar(RepetitionTime=2, SliceTiming=[0, 0.5, 1, 1.5])},
     BOLD, [("warning", "bids-slice-timing")]),
    ("control: slice timing along i",
     {BOLD: nifti(), "task-rest_bold.json": sidecar(RepetitionTime=2, SliceEncodingDirection="i",
                                                     SliceTiming=[0, 0.5, 1, 1.5])}, BOLD, []),
    ("slice timing past the repetition time",
     {BOLD: nifti(), "task-rest_bold.json": sidecar(RepetitionTime=2, SliceTiming=[0, 1, 2])},
     BOLD, [("error", "bids-slice-timing")]),
    ("control: dwi", GOOD_DWI, DWI, []),
    ("bval count", {**GOOD_DWI, "sub-01/dwi/sub-01_dwi.bval": b"0 1000\n"}, DWI,
     [("error", "bids-volumes")]),
    ("bvec rows", {**GOOD_DWI, "sub-01/dwi/sub-01_dwi.bvec": b"0 1 0\n0 0 1\n"}, DWI,
     [("error", "bids-volumes")]),
    ("control: bval at the top", {DWI: nifti((4, 4, 3, 3)), "dwi.bval": b"0 1000 1000\n",
                                  "dwi.bvec": b"0 1 0\n0 0 1\n0 0 0\n"}, DWI, []),
    ("aslcontext rows", {"sub-01/perf/sub-01_asl.nii": nifti((4, 4, 3, 3)),
                         "sub-01/perf/sub-01_aslcontext.tsv": b"volume_type\ncontrol\nlabel\n"},
     "sub-01/perf/sub-01_asl.nii", [("error", "bids-volumes")]),
    ("pet frames", {"sub-01/pet/sub-01_pet.nii": nifti((4, 4, 3, 3)),
                    "sub-01/pet/sub-01_pet.json": sidecar(FrameTimesStart=[0, 60, 120],
                                                          FrameDuration=[60, 60])},
     "sub-01/pet/sub-01_pet.nii", [("error", "bids-volumes")]),
    ("bold of one volume", {BOLD: nifti((4, 4, 3), (2, 2, 2))}, BOLD, [("error", "bids-dims")]),
    ("T1w of two volumes", {T1: nifti((4, 4, 3, 2))}, T1, [("error", "bids-dims")]),
    ("control: dir-AP", {EPI: nifti(), "sub-01/fmap/sub-01_dir-AP_epi.json":
                         sidecar(RepetitionTime=2, PhaseEncodingDirection="j-")}, EPI, []),
    ("dir-AP the other way", {EPI: nifti(), "sub-01/fmap/sub-01_dir-AP_epi.json":
                              sidecar(RepetitionTime=2, PhaseEncodingDirection="j")}, EPI,
     [("error", "bids-pe-direction")]),
    ("dir-AP along another axis", {EPI: nifti(), "sub-01/fmap/sub-01_dir-AP_epi.json":
                                   sidecar(RepetitionTime=2, PhaseEncodingDirection="i")}, EPI,
     [("error", "bids-pe-direction")]),
    ("control: dir-AP in LPS", {EPI: nifti(axes=LPS), "sub-01/fmap/sub-01_dir-AP_epi.json":
                                sidecar(RepetitionTime=2, PhaseEncodingDirection="j")}, EPI, []),
    ("dir-AP by the qform", {EPI: nifti(axes=LPS, sform=False),
                             "sub-01/fmap/sub-01_dir-AP_epi.json":
                             sidecar(RepetitionTime=2, PhaseEncodingDirection="j-")}, EPI,
     [("error", "bids-pe-direction")]),
    ("echo spacing past the repetition time",
     {BOLD: nifti(zooms=(2, 2, 2, 0.3)),
      "task-rest_bold.json": sidecar(RepetitionTime=0.3, PhaseEncodingDirection="j",
                                     EffectiveEchoSpacing=0.1)}, BOLD,
     [("warning", "bids-echo-spacing")]),
    ("control: echo spacing",
     {BOLD: nifti(), "task-rest_bold.json": sidecar(RepetitionTime=2, PhaseEncodingDirection="j",
                                                     EffectiveEchoSpacing=0.0005)}, BOLD, []),
    ("sidecar broken, other rules still run",
     {BOLD: nifti((4, 4, 3), (2, 2, 2)), "task-rest_bold.json": b'{"RepetitionTime": 2,'}, BOLD,
     [("error", "bids-dims"), ("error", "bids-sidecar")]),
    ("control: name outside BIDS", {"sub-01/anat/scan.nii": nifti((4, 4, 3))},
     "sub-01/anat/scan.nii", []),
    ("name that looks like BIDS", {"sub-01/anat/sub-01_T1w_2.nii": nifti((4, 4, 3))},
     "sub-01/anat/sub-01_T1w_2.nii", [("warning", "bids-name")]),
    # Labels with '+': judged, and not joined with a label that is a part of theirs.
    ("control: a label with +", {PLUS: nifti(), "task-rest_bold.json": TR2}, PLUS, []),
    ("a label with + is judged", {PLUS: nifti((4, 4, 3), (2, 2, 2)), "task-rest_bold.json": TR2},
     PLUS, [("error", "bids-dims")]),
    ("control: acq-mb3 does not apply to acq-mb3+sms",
     {PLUS: nifti(), "task-rest_bold.json": TR2, "acq-mb3_bold.json": sidecar(RepetitionTime=9),
      "acq-sms_bold.json": sidecar(RepetitionTime=9)}, PLUS, []),
    ("space-MNIInfant+1 is judged", {INFANT: nifti((4, 4, 3, 2))}, INFANT,
     [("error", "bids-dims")]),
    # Not raw data: nothing there is judged by the raw dataset's rules.
    ("control: sourcedata", {"sourcedata/" + BOLD: nifti((4, 4, 3), (2, 2, 2)),
                             "task-rest_bold.json": TR2}, "sourcedata/" + BOLD, []),
    ("control: derivatives without a description",
     {"derivatives/prep/" + BOLD: nifti((4, 4, 3), (2, 2, 2)), "task-rest_bold.json": TR2},
     "derivatives/prep/" + BOLD, []),
    ("control: a dot-folder", {".heudiconv/" + BOLD: nifti((4, 4, 3), (2, 2, 2)),
                               "task-rest_bold.json": TR2}, ".heudiconv/" + BOLD, []),
    ("control: sourcedata does not outvote the raw runs",
     {**{f"sub-0{n}/func/sub-0{n}_task-rest_bold.nii": nifti() for n in range(1, 4)},
      **{f"sourcedata/sub-0{n}/func/sub-0{n}_task-rest_bold.nii": nifti(zooms=(2, 2, 2, 2.5))
         for n in range(1, 5)},
      **{f"derivatives/x/sub-0{n}/func/sub-0{n}_task-rest_bold.nii": nifti(zooms=(2, 2, 2, 2.5))
         for n in range(1, 5)},
      "task-rest_bold.json": TR2}, BOLD, []),
    # What the schema checks across files.
    ("bval of more than one row", {**GOOD_DWI, "sub-01/dwi/sub-01_dwi.bval": b"0\n1000\n1000\n"},
     DWI, [("error", "bids-volumes")]),
    ("transposed bvec", {DWI: nifti((4, 4, 3, 4)), "sub-01/dwi/sub-01_dwi.bval": b"0 1 1 1\n",
                         "sub-01/dwi/sub-01_dwi.bvec": b"0 0 0\n1 0 0\n0 1 0\n0 0 1\n"},
     DWI, [("error", "bids-volumes")]),
    ("bvec column neither of unit length nor 0",
     {**GOOD_DWI, "sub-01/dwi/sub-01_dwi.bvec": b"0 1 0.5\n0 0 0\n0 0 0\n"}, DWI,
     [("error", "bids-sidecar")]),
    ("control: bvec columns of unit length to 2 decimals",
     {**GOOD_DWI, "sub-01/dwi/sub-01_dwi.bvec": b"0 0.707 0.577\n0 0.707 0.577\n0 0 0.577\n"},
     DWI, []),
    ("VolumeTiming of the wrong count",
     {BOLD: nifti(), "task-rest_bold.json": sidecar(VolumeTiming=[0, 2, 4])}, BOLD,
     [("error", "bids-volumes")]),
    ("control: VolumeTiming", {BOLD: nifti(), "task-rest_bold.json":
                               sidecar(VolumeTiming=[0, 2, 4, 6, 8])}, BOLD, []),
    ("SliceEncodingDirection against dim_info",
     {BOLD: nifti(slice_dim=3), "task-rest_bold.json":
      sidecar(RepetitionTime=2, SliceEncodingDirection="i", SliceTiming=[0, 0.5, 1, 1.5])}, BOLD,
     [("warning", "bids-slice-timing")]),
    ("control: SliceEncodingDirection as dim_info",
     {BOLD: nifti(slice_dim=1), "task-rest_bold.json":
      sidecar(RepetitionTime=2, SliceEncodingDirection="i-", SliceTiming=[0, 0.5, 1, 1.5])}, BOLD,
     []),
    ("PostLabelingDelay array of the wrong count",
     {**GOOD_ASL, "sub-01/perf/sub-01_asl.json": sidecar(PostLabelingDelay=[1.8, 1.8])}, ASL,
     [("error", "bids-volumes")]),
    ("control: PostLabelingDelay a number",
     {**GOOD_ASL, "sub-01/perf/sub-01_asl.json": sidecar(PostLabelingDelay=1.8)}, ASL, []),
    ("control: PostLabelingDelay array",
     {**GOOD_ASL, "sub-01/perf/sub-01_asl.json": sidecar(PostLabelingDelay=[1.8, 1.8, 2])}, ASL,
     []),
    ("two sidecars at one level, neither the image's own",
     {BOLD: nifti(), "task-rest_bold.json": TR2, "sub-01_bold.json": TR2}, BOLD,
     [("error", "bids-inheritance")]),
    ("control: two sidecars at one level, one the image's own",
     {BOLD: nifti(), "task-rest_bold.json": TR2, "sub-01_task-rest_bold.json": TR2}, BOLD, []),
    # A sidecar that cannot be parsed hides what farther ones say.
    ("an unparsed sidecar hides a farther RepetitionTime",
     {BOLD: nifti(), "task-rest_bold.json": sidecar(RepetitionTime=2.5),
      "sub-01/func/sub-01_task-rest_bold.json": b'{"RepetitionTime": 2,'}, BOLD,
     [("error", "bids-sidecar")]),
    ("a RepetitionTime not above 0 is no repetition time",
     {BOLD: nifti(), "task-rest_bold.json": sidecar(RepetitionTime=-2.5)}, BOLD,
     [("error", "bids-sidecar")]),
]

# Sidecars that cannot be used: each gives one bids-sidecar error naming it, and the run goes on.
BROKEN = [
    ("does not parse", b'{"RepetitionTime": 2,\n "x": }', "line 2, column 7: syntax error"),
    ("empty", b"", "line 1, column 1: syntax error"),
    ("an array", b"[2]", "not a JSON object"),
    ("of the wrong type", sidecar(RepetitionTime="2"), "RepetitionTime is a string, not a number"),
    ("not UTF-8", b'{"TaskName": "r\xe9st"}', "ill-formed UTF-8 byte"),
    ("deeply nested", b"[" * 200000 + b"]" * 200000, "nested deeper than 64 levels"),
    ("a FIFO", fifo, "a FIFO, not a regular file"),
    ("a folder", folder, "a directory, not a regular file"),
    ("huge", huge, "104857600 bytes, more than the 16777216 that a sidecar may have"),
    ("a dangling link", link_to("nowhere.json"), "No such file or directory"),
    ("a link in a loop", link_to("task-rest_bold.json"), "Too many levels of symbolic links"),
    ("followed by NUL bytes", TR2 + b"\0" * 16, "a NUL byte, which JSON does not allow"),
    ("of a RepetitionTime of 0", sidecar(RepetitionTime=0), "RepetitionTime is 0, not above 0"),
    ("of a negative RepetitionTime", sidecar(RepetitionTime=-2.5),
     "RepetitionTime is -2.5, not above 0"),
]


def planted(tool, scratch):
    for number, (label, files, target, expected) in enumerate(CASES):
        folder = os.path.join(scratch, f"case{number}")
        dataset(folder, files)
        got, detail = findings(tool, folder, target)
        check(f"{label}: {expected or 'silent'}", got == expected, f"{got}: {detail}")


def broken_sidecars(tool, scratch):
    for number, (label, data, reason) in enumerate(BROKEN):
        folder = os.path.join(scratch, f"broken{number}")
        dataset(folder, {BOLD: nifti(), "task-rest_bold.json": data})
        got, detail = findings(tool, folder, BOLD)
        messages = [f["message"] for f in detail] if got else []
        named = os.path.join(folder, "task-rest_bold.json") + ": "
        check(f"a sidecar {label} is one finding", got == [("error", "bids-sidecar")] and
              messages[0].startswith(named) and reason in messages[0], f"{got}: {detail}")
    folder = os.path.join(scratch, "linked")
    dataset(folder, {BOLD: nifti(), "shared/rest.json": TR2,
                     "task-rest_bold.json": link_to("shared/rest.json")})
    check("a linked sidecar is read", findings(tool, folder, BOLD)[0] == [])
    dataset(folder, {"sub-01/dwi/sub-01_dwi.nii": nifti((4, 4, 3, 3)),
                     "sub-01/dwi/sub-01_dwi.bval": b"0 1000 b1000\n"})
    got, detail = findings(tool, folder, DWI)
    check("a .bval with text is one finding naming its place",
          got == [("error", "bids-sidecar")] and "line 1, column 8: 'b1000' is not a number"
          in detail[0]["message"], f"{got}: {detail}")


def nested_and_consistency(tool, scratch):
    folder = os.path.join(scratch, "nested")
    derived = "derivatives/prep/sub-01/func/sub-01_task-rest_desc-x_bold.nii"
    dataset(folder, {BOLD: nifti(), "task-rest_bold.json": TR2,
                     "task-rest_desc-x_bold.json": sidecar(RepetitionTime=5),
                     "derivatives/prep/dataset_description.json": DESCRIPTION, derived: nifti(),
                     "derivatives/prep/task-rest_desc-x_bold.json": TR2})
    check("a derivative with its own description is a dataset of its own",
          findings(tool, folder, derived)[0] == [])
    folder = os.path.join(scratch, "runs")
    files = {f"sub-0{n}/func/sub-0{n}_task-rest_bold.nii": nifti() for n in range(1, 5)}
    files["sub-02/func/sub-02_task-rest_bold.nii"] = nifti(zooms=(2, 2, 2, 2000), units=MM | MSEC)
    files["sub-03/func/sub-03_task-rest_bold.nii"] = nifti((4, 5, 3, 5))
    files["sub-05/ses-1/func/sub-05_ses-1_task-rest_run-2_bold.nii"] = nifti(zooms=(3, 2, 2, 2))
    dataset(folder, {**files, "task-rest_bold.json": TR2})
    out = run(tool, "--check", "-r", folder)
    lines = out.stdout.decode().splitlines()
    check("a run unlike its kind is named with the common value, units compared as values",
          lines == [os.path.join(folder, "sub-03/func/sub-03_task-rest_bold.nii") +
                    ": warning: bids-consistency: dim[1..3] is 4x5x3, but 4 of the 5 files of "
                    "task-rest_bold in this dataset have 4x4x3",
                    os.path.join(folder, "sub-05/ses-1/func/sub-05_ses-1_task-rest_run-2_bold.nii") +
                    ": warning: bids-consistency: the voxel size is 3x2x2 mm, but 4 of the 5 "
                    "files of task-rest_bold in this dataset have 2x2x2 mm"], lines)
    single = run(tool, "--check", os.path.join(folder, "sub-03/func/sub-03_task-rest_bold.nii"))
    check("a file's findings do not depend on the other arguments",
          single.stdout.decode().splitlines() == lines[:1], single.stdout)
    outputs = {run(tool, "--check", "--json", "-j", str(jobs), "-r", scratch).stdout
               for jobs in (1, 2, 8)}
    check("the same output at every -j", len(outputs) == 1)


def fix(tool, scratch):
    folder = os.path.join(scratch, "fix")
    dataset(folder, {BOLD: nifti(zooms=(2, 2, 2, 2500), units=MM | MSEC),
                     "task-rest_bold.json": TR2})
    path = os.path.join(folder, BOLD)
    before = open(path, "rb").read()
    dry = run(tool, "--fix", "-n", path)
    expected = [f"{path}: dim.pixdim[4]: 2500 -> 2", f"{path}: xyzt_units: 18 -> 10"]
    check("--fix -n says what bids-tr's repair would change",
          dry.stdout.decode().splitlines() == expected and open(path, "rb").read() == before,
          dry.stdout + dry.stderr)
    done = run(tool, "--fix", path)
    again = run(tool, "--check", path)
    check("--fix sets pixdim[4] to RepetitionTime in seconds, and checks clean after",
          done.stdout.decode().splitlines() == expected and again.returncode == 0 and
          again.stdout == b"", done.stdout + again.stdout)


# Sidecars whose RepetitionTime no repair may write: (label, sidecars, what stderr or stdout
# names). The header's pixdim[4] is 2 s; nothing may be written.
UNREPAIRABLE = [
    ("a negative RepetitionTime", {"task-rest_bold.json": sidecar(RepetitionTime=-2.5)},
     "bids-sidecar: ", "RepetitionTime is -2.5, not above 0"),
    ("a RepetitionTime of 0", {"task-rest_bold.json": sidecar(RepetitionTime=0)},
     "bids-sidecar: ", "RepetitionTime is 0, not above 0"),
    ("a RepetitionTime beyond a single", {"task-rest_bold.json": sidecar(RepetitionTime=1e300)},
     "bids-tr: ", "RepetitionTime is 1e+300 s"),
    ("the nearest sidecar unparsed", {"task-rest_bold.json": sidecar(RepetitionTime=2.5),
                                      "sub-01/func/sub-01_task-rest_bold.json": b'{"Repetit'},
     "bids-sidecar: ", "sub-01_task-rest_bold.json: line 1"),
]


def unrepairable(tool, scratch):
    for number, (label, sidecars, rule, named) in enumerate(UNREPAIRABLE):
        folder = os.path.join(scratch, f"unrepairable{number}")
        dataset(folder, {BOLD: nifti(), **sidecars})
        path = os.path.join(folder, BOLD)
        before = open(path, "rb").read()
        done = run(tool, "--fix", path)
        lines = done.stdout.decode().splitlines()
        check(f"--fix with {label}: nothing written, the finding left",
              open(path, "rb").read() == before and lines and
              all(line.startswith(f"{path}: not fixed: ") for line in lines) and
              any(rule in line and named in line for line in lines) and
              done.stderr.decode().endswith(" 0 fields changed in 0 files, "
                                            f"{len(lines)} finding{'s' * (len(lines) != 1)} left\n"),
              done.stdout + done.stderr)


def study_wrong_in_every_run(tool, scratch):
    """A converter's fault in every run: 200 runs at pixdim[4] = 2000 s against RepetitionTime
    2. Each is judged against the study as repaired, so every run is fixed, and then clean."""
    folder = os.path.join(scratch, "converted-study")
    runs = [f"sub-{n:03d}/func/sub-{n:03d}_task-rest_bold.nii" for n in range(1, 201)]
    dataset(folder, {**{name: nifti(zooms=(2, 2, 2, 2000)) for name in runs},
                     "task-rest_bold.json": TR2})
    expected = [f"{os.path.join(folder, name)}: dim.pixdim[4]: 2000 -> 2" for name in runs]
    dry = run(tool, "--fix", "-n", "-r", folder)
    check("--fix -n -r of a study wrong in every run: every run would be fixed",
          dry.stdout.decode().splitlines() == expected and dry.returncode == 0 and
          dry.stderr == b"nimbo-hdr: fix (dry run): 200 fields would change in 200 files, "
                         b"0 findings left\n", dry.stdout[-300:] + dry.stderr)
    done = run(tool, "--fix", "-r", folder)
    check("--fix -r of a study wrong in every run fixes every run",
          done.stdout.decode().splitlines() == expected and done.returncode == 0 and
          done.stderr == b"nimbo-hdr: fix: 200 fields changed in 200 files, 0 findings left\n",
          done.stdout[-300:] + done.stderr)
    again = run(tool, "--check", "-r", folder)
    check("... and the study checks clean after", again.returncode == 0 and again.stdout == b"",
          again.stdout[:300])
    # One file named alone is judged against the study as this run leaves it: its siblings
    # stay wrong, so its repair would make it the odd one out, and is refused.
    folder = os.path.join(scratch, "one-of-a-study")
    dataset(folder, {**{name: nifti(zooms=(2, 2, 2, 2000)) for name in runs[:4]},
                     "task-rest_bold.json": TR2})
    alone = run(tool, "--fix", os.path.join(folder, runs[0]))
    check("--fix of one run of a wrong study: refused, as it would add bids-consistency",
          alone.stdout.decode().endswith("(its repair would add bids-consistency)\n") and
          b"0 fields changed" in alone.stderr, alone.stdout + alone.stderr)


def linked_subject(tool, scratch):
    """A subject folder linked from a shared store is judged by the dataset that links it, and
    a link back up is followed once."""
    store = os.path.join(scratch, "store")
    dataset(store, {})
    os.remove(os.path.join(store, "dataset_description.json"))
    os.makedirs(os.path.join(store, "sub-01/func"))
    write(os.path.join(store, BOLD), nifti(zooms=(2, 2, 2, 2.5)))
    folder = os.path.join(scratch, "linking")
    dataset(folder, {"task-rest_bold.json": TR2, "sub-02/func/sub-02_task-rest_bold.nii": nifti()})
    os.symlink(os.path.join(store, "sub-01"), os.path.join(folder, "sub-01"))
    os.symlink("..", os.path.join(folder, "sub-02", "loop"))
    for args in ([os.path.join(folder, BOLD)], ["-r", os.path.join(folder, "sub-01")]):
        out = run(tool, "--check", *args)
        check(f"a linked subject folder is judged by the dataset's sidecars: {args[0]}",
              b": error: bids-tr: pixdim[4] is 2.5 s, but RepetitionTime is 2 s" in out.stdout,
              out.stdout + out.stderr)
    runs = {f"sub-0{n}/func/sub-0{n}_task-rest_bold.nii": nifti() for n in range(3, 5)}
    dataset(folder, runs)
    out = run(tool, "--check", os.path.join(folder, "sub-02/func/sub-02_task-rest_bold.nii"))
    check("the runs of a linked subject count once, a link back up ends there",
          out.returncode == 0 and out.stdout == b"", out.stdout + out.stderr)
    out = run(tool, "--check", os.path.join(folder, BOLD))
    check("... so that the linked run is the odd one out of 4",
          b"warning: bids-consistency: the repetition time (pixdim[4]) is 2.5 s, but 3 of the 4"
          in out.stdout, out.stdout + out.stderr)


def set_recursive(tool, scratch):
    folder = os.path.join(scratch, "set-r")
    dataset(folder, {T1: nifti((4, 4, 3)), "sub-02/anat/sub-02_T1w.nii": nifti((4, 4, 3))})
    out = run(tool, "--set", "hist.descrip=x", "-r", folder)
    check("--set -r edits every header under the folder",
          sorted(out.stdout.decode().splitlines()) ==
          [f"{os.path.join(folder, name)}: hist.descrip:  -> x"
           for name in (T1, "sub-02/anat/sub-02_T1w.nii")], out.stdout + out.stderr)


def real_conversion(tool, scratch):
    dcm2niix = shutil.which("dcm2niix")
    try:
        import pydicom.data
        slices = os.path.join(os.path.dirname(pydicom.data.__file__), "test_files")
    except ImportError:
        slices = None
    if dcm2niix is None or slices is None:
        print("skip the real conversion: needs dcm2niix and python3-pydicom")
        return
    folder = os.path.join(scratch, "converted")
    dicom = os.path.join(scratch, "dicom")
    os.makedirs(dicom)
    for name in ("MR_small.dcm", "MR_small_bigendian.dcm"):
        shutil.copy(os.path.join(slices, name), dicom)
    out_dir = os.path.join(folder, "sub-01", "anat")
    os.makedirs(out_dir)
    write(os.path.join(folder, "dataset_description.json"), DESCRIPTION)
    subprocess.run([dcm2niix, "-b", "y", "-z", "y", "-f", "sub-01_T1w", "-o", out_dir, dicom],
                   capture_output=True, timeout=120, check=True)
    out = run(tool, "--check", "-r", folder)
    check("dcm2niix's conversion and sidecar check clean",
          out.returncode == 0 and out.stdout == b"" and any(
              name.endswith(".json") for name in os.listdir(out_dir)), out.stdout + out.stderr)


DIPY = "/usr/lib/python3/dist-packages/dipy/data/files"


def real_diffusion(tool, scratch):
    """dipy's diffusion sets as a subject's _dwi: small_64D's .bvec is transposed (65 rows of 3,
    the first nan nan nan) and is named so; the others are right and stay silent."""
    if not os.path.isdir(DIPY):
        print("skip dipy's diffusion sets: needs python3-dipy")
        return
    for stem, image, transposed in (("small_64D", "small_64D.nii", True),
                                    ("small_101D", "small_101D.nii.gz", False),
                                    ("small_25", "small_25.nii.gz", False)):
        folder = os.path.join(scratch, "dipy-" + stem)
        extension = ".nii.gz" if image.endswith(".gz") else ".nii"
        target = "sub-01/dwi/sub-01_dwi" + extension
        with open(os.path.join(DIPY, image), "rb") as f:
            data = f.read()
        files = {target: data}
        for kind in (".bval", ".bvec"):
            with open(os.path.join(DIPY, stem + kind), "rb") as f:
                files["sub-01/dwi/sub-01_dwi" + kind] = f.read()
        dataset(folder, files)
        got, detail = findings(tool, folder, target)
        dataset_rules = [(s, r) for s, r in got or [] if r.startswith("bids-") and
                         r != "bids-units"]
        if transposed:
            messages = [f["message"] for f in detail if f["rule"] == "bids-volumes"]
            check(f"dipy's {stem}.bvec is named as transposed",
                  len(messages) == 1 and "is transposed: 65 rows of 3 values" in messages[0],
                  detail)
        else:
            check(f"dipy's {stem}: no finding of the diffusion files", dataset_rules == [],
                  detail)


def main(tool):
    scratch = tempfile.mkdtemp(prefix="nimbo-bids-")
    try:
        planted(tool, scratch)
        broken_sidecars(tool, scratch)
        nested_and_consistency(tool, scratch)
        fix(tool, scratch)
        unrepairable(tool, scratch)
        study_wrong_in_every_run(tool, scratch)
        linked_subject(tool, scratch)
        set_recursive(tool, scratch)
        real_diffusion(tool, scratch)
        real_conversion(tool, scratch)
    finally:
        shutil.rmtree(scratch)
    return check.summary()


if __name__ == "__main__":
    sys.exit(main(os.path.abspath(sys.argv[1])))
