"""nimbo-hdr --extensions and the extension rules against nibabel's own reading of the same
files (header.extensions: codes, sizes on disk, contents) and, where it reads them, against
nifti_tool -disp_exts: NIfTI-1 pairs and single files, NIfTI-2, plain and gzip, a CIFTI-2 file
made by Connectome Workbench (skipped with a message where wb_command is missing), and every
file of nibabel's test data. Planted faults are found, the good files give no finding; a gzip
file cut inside its extensions is one clear diagnostic; --fix clears a flag that nothing follows
and nothing else; a BIDS MRS image whose sidecar disagrees with its extension is found.
Usage: extensions_end_to_end_test.py NIMBO_HDR"""

import base64
import glob
import gzip
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

import numpy as np
import nibabel as nib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from checks import Checks  # noqa: E402
from terminal import on_terminal  # noqa: E402

check = Checks()
NIBABEL_DATA = os.path.join(os.path.dirname(nib.__file__), "tests", "data")
MRS = {"SpectrometerFrequency": [123.2], "ResonantNucleus": ["1H"], "dim_5": "DIM_COIL"}
# A text with a control sequence, which a terminal must not obey.
ESCAPED = b"colour \x1b[31mred\x1b[0m"


def run(tool, *args, **kw):
    return subprocess.run([tool, *args], capture_output=True, timeout=120, **kw)


def listing(tool, path):
    r = run(tool, "--extensions", "--json", path)
    return r, (json.loads(r.stdout)[0] if r.returncode == 0 else None)


def content_of(ext):
    """The bytes of an extension's content as --json gives them, padding aside."""
    if "base64" in ext:
        return base64.b64decode(ext["base64"]).rstrip(b"\0")
    if "json" in ext:
        return ext["json"]
    return ext["text"].encode("utf-8", "surrogateescape")


def nibabel_view(ext):
    """(code, size on disk, content) as nibabel reads an extension; a CIFTI-2 one's XML is
    parsed by nibabel, so its bytes are its own again."""
    code = ext.get_code()
    content = ext.get_content()
    if not isinstance(content, (bytes, bytearray)):
        content = ext._mangle(content)
    content = bytes(content)
    if code == 44:
        return code, ext.get_sizeondisk(), json.loads(content.rstrip(b"\0"))
    return code, ext.get_sizeondisk(), content.rstrip(b"\0")


def nifti_header(path):
    """The NIfTI header that nibabel reads, a CIFTI-2 image's too."""
    img = nib.load(path)
    return getattr(img, "nifti_header", img.header)


def raw_extensions(path):
    """(code, esize, content) of each extension, from the file's bytes as they are."""
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rb") as f:
        content = f.read()
    order = "<" if struct.unpack("<i", content[:4])[0] in (348, 540) else ">"
    nifti2 = struct.unpack(order + "i", content[:4])[0] == 540
    start = 544 if nifti2 else 352
    single = content[4:7] == b"n+2" if nifti2 else content[344:347] == b"n+1"
    offset = struct.unpack(order + ("q" if nifti2 else "f"), content[168:176] if nifti2
                           else content[108:112])[0]
    end = int(offset) if single else len(content)
    found = []
    while start + 8 <= end:
        size, code = struct.unpack(order + "ii", content[start:start + 8])
        if size < 8:
            break
        found.append((code, size, content[start + 8:start + size].rstrip(b"\0")))
        start += size
    return found


def agrees_with_nibabel(tool, path, what):
    header = nifti_header(path)
    r, listed = listing(tool, path)
    if listed is None:
        check(f"{what}: listed", False, r.stderr)
        return
    ours = [(e["ecode"], e["esize"], content_of(e)) for e in listed["extensions"]]
    theirs = [nibabel_view(e) for e in header.extensions]
    # nibabel gives a CIFTI-2 extension's size and XML as it would write them again: the file's
    # own are read here from its bytes.
    raw = raw_extensions(path)
    theirs = [raw[i] if code == 32 else (code, size, content)
              for i, (code, size, content) in enumerate(theirs)]
    check(f"{what}: the codes, sizes and contents that nibabel reads",
          ours == theirs and listed["count"] == len(theirs) and not listed["problems"],
          (ours, theirs, listed["problems"]))
    summed = json.loads(run(tool, "info", "--json", path).stdout)[0]
    codes = [code for code, _, _ in theirs]
    check(f"{what}: info counts the extensions and gives their codes as nibabel reads them",
          summed["extensions"] == len(codes) and summed["extension_codes"] == codes,
          (summed["extensions"], summed["extension_codes"], codes))


def info_agrees_with_listing(tool, paths):
    """info and ls give the codes that extensions lists, faults and all."""
    summed = json.loads(run(tool, "info", "--json", *paths).stdout)
    lines = run(tool, "ls", *paths).stdout.decode().splitlines()
    for path, got, line in zip(paths, summed, lines):
        _, listed = listing(tool, path)
        codes = [e["ecode"] for e in listed["extensions"]]
        shown = "ext:" + ",".join(map(str, codes)) if codes else "-"
        check(f"{os.path.basename(path)}: info's and ls's codes are those listed",
              got["extension_codes"] == codes and got["extensions"] == len(codes) and
              f" {shown} " in line, (got["extension_codes"], codes, line))


def agrees_with_nifti_tool(tool, path, what):
    if shutil.which("nifti_tool") is None:
        print(f"skip {what}: nifti_tool is not installed (nifti-bin)")
        return
    r = subprocess.run(["nifti_tool", "-disp_exts", "-infiles", path], capture_output=True,
                       text=True, timeout=60)
    theirs = [(int(c), int(s)) for c, s in re.findall(r"ecode = (\d+), esize = (\d+)", r.stdout)]
    _, listed = listing(tool, path)
    ours = [(e["ecode"], e["esize"]) for e in listed["extensions"]] if listed else None
    check(f"{what}: the codes and sizes that nifti_tool -disp_exts reads", ours == theirs,
          (ours, theirs, r.stdout[-300:]))


def findings(tool, *paths):
    r = run(tool, "--check", "--json", *paths)
    return {f["path"]: {(x["rule"], x["severity"]) for x in f["findings"]}
            for f in json.loads(r.stdout)}


def extension_rules(found):
    return {rule for rule, _ in found if rule.startswith("nifti-ext") or rule == "bids-mrs"}


def nibabel_files(d):
    """Files nibabel writes with extensions, of every kind: (name, path)."""
    data = np.arange(24, dtype=np.int16).reshape(2, 3, 4)
    made = []
    for kind, suffixes in ((nib.Nifti1Image, (".nii", ".nii.gz")),
                           (nib.Nifti2Image, (".nii", ".nii.gz")),
                           (nib.Nifti1Pair, (".hdr", ".hdr.gz"))):
        for suffix in suffixes:
            for order in "<>":
                img = kind(data.astype(data.dtype.newbyteorder(order)), np.eye(4))
                img.header.set_data_dtype(data.dtype.newbyteorder(order))
                img.header.extensions.append(nib.nifti1.Nifti1Extension(6, b"a comment"))
                img.header.extensions.append(nib.nifti1.Nifti1Extension(
                    4, b'<?xml version="1.0"?><AFNI_attributes/>'))
                img.header.extensions.append(nib.nifti1.Nifti1Extension(
                    44, json.dumps(MRS).encode()))
                img.header.extensions.append(nib.nifti1.Nifti1Extension(40, bytes(range(200))))
                name = f"{kind.__name__}{'be' if order == '>' else 'le'}{suffix}"
                path = os.path.join(d, name)
                nib.save(img, path)
                made.append((name, path))
    return made


def nifti1_single(extension_area, flag=1, vox_offset=None, order="<"):
    """A 2x2x2 int16 single file: header, flag, `extension_area`, voxels at vox_offset."""
    hdr = nib.Nifti1Header(endianness=order)
    hdr.set_data_shape((2, 2, 2))
    hdr.set_data_dtype(np.int16)
    hdr.set_qform(np.eye(4), 1)
    offset = 352 + len(extension_area) if vox_offset is None else vox_offset
    hdr["vox_offset"] = offset
    return hdr.binaryblock + bytes([flag, 0, 0, 0]) + extension_area + bytes(16)


def ext(esize, ecode, content=b"", order="<", written=None):
    body = struct.pack(order + "ii", esize, ecode) + content
    body += bytes(max(esize - len(body), 0))
    return body if written is None else body[:written]


def planted_faults(tool, d):
    """The issue's files: each a few hundred bytes, with the rules it must set off."""
    cases = [
        ("no-extension.nii", nifti1_single(b"", flag=0), set()),
        ("flag-no-room.nii", nifti1_single(b""), {"nifti-ext-room"}),
        ("esize-20.nii", nifti1_single(ext(20, 6, b"twelve bytes") + bytes(12)),
         {"nifti-ext-size"}),
        ("esize-0.nii", nifti1_single(ext(0, 6) + b"x" * 8), {"nifti-ext-size"}),
        ("overrun.nii", nifti1_single(ext(64, 6, b"long", written=32)), {"nifti-ext-overrun"}),
        ("two-good.nii", nifti1_single(
            ext(32, 6, b"a comment") + ext(48, 4, b'<?xml version="1.0"?><AFNI_attributes/>')),
         set()),
        ("code-37.nii", nifti1_single(ext(16, 37, b"x")), {"nifti-ext-code"}),
        ("cifti-broken.nii", nifti1_single(ext(48, 32, b"<CIFTI><Matrix></CIFTI>")),
         {"nifti-ext-cifti"}),
        ("mrs-broken.nii", nifti1_single(ext(48, 44, b'{"ResonantNucleus": ["1H"')),
         {"nifti-ext-mrs"}),
    ]
    pair = nib.nifti1.Nifti1PairHeader().binaryblock + bytes([1, 0, 0, 0])
    nifti2 = nib.Nifti2Header()
    nifti2.set_data_shape((2, 2, 2))
    nifti2["vox_offset"] = 544
    cases += [
        ("pair-no-room.hdr", pair, {"nifti-ext-room"}),
        ("pair-overrun.hdr", pair + ext(64, 6, b"cut", written=40), {"nifti-ext-overrun"}),
        ("pair-big-endian.hdr", nib.nifti1.Nifti1PairHeader(endianness=">").binaryblock +
         bytes([1, 0, 0, 0]) + ext(32, 6, b"x", order=">") + ext(20, 6, b"y", order=">"),
         {"nifti-ext-size"}),
        ("nifti2-no-room.nii", nifti2.binaryblock + bytes([1, 0, 0, 0]) + bytes(64),
         {"nifti-ext-room"}),
    ]
    for name, content, expected in cases:
        with open(os.path.join(d, name), "wb") as f:
            f.write(content)
    found = findings(tool, *[os.path.join(d, name) for name, _, _ in cases])
    for name, _, expected in cases:
        got = extension_rules(found.get(os.path.join(d, name), set()))
        check(f"{name}: the extension findings are {sorted(expected) or 'none'}", got == expected,
              got)
    # Where nibabel reads the file, it sees the extensions we list.
    for name in ("two-good.nii", "no-extension.nii"):
        agrees_with_nibabel(tool, os.path.join(d, name), name)
        agrees_with_nifti_tool(tool, os.path.join(d, name), name)
    info_agrees_with_listing(tool, [os.path.join(d, name) for name, _, _ in cases])
    _, listed = listing(tool, os.path.join(d, "esize-20.nii"))
    check("esize 20: listed with its problem, and on past it as readers go",
          listed and listed["extensions"][0]["esize"] == 20 and
          listed["extensions"][0]["text"] == "twelve bytes" and
          any("esize 20" in p for p in listed["problems"]), listed)
    r = run(tool, "--extensions", "--table", os.path.join(d, "two-good.nii"))
    check("--table: a row per extension under its first line",
          r.stdout.decode().splitlines()[1:] ==
          [f"{d}/two-good.nii\t0\t352\t32\t6\tcomment", f"{d}/two-good.nii\t1\t384\t48\t4\tafni"],
          r.stdout)
    return cases


def other_headers(tool, d):
    """An Analyze header, a pair header of 348 bytes and a file that is no header."""
    analyze = os.path.join(d, "analyze.hdr")
    with open(analyze, "wb") as f:
        f.write(nib.AnalyzeHeader().binaryblock)
    pair = os.path.join(d, "bare-pair.hdr")
    with open(pair, "wb") as f:
        f.write(nib.nifti1.Nifti1PairHeader().binaryblock)
    junk = os.path.join(d, "junk.nii")
    with open(junk, "wb") as f:
        f.write(b"no header")
    r = run(tool, "--extensions", analyze, pair, junk)
    out = r.stdout.decode()
    check("an Analyze header has no extensions, a 348-byte pair header no flag; no header fails",
          "analyze.hdr:\n  no extensions: not a NIfTI header" in out and
          "bare-pair.hdr:\n  no extension flag: the file ends with its header" in out and
          r.returncode == 1 and b"junk.nii: not a header" in r.stderr, (out, r.stderr))


def endless_stream(tool, d):
    """A pair header with its flag set, then endless zero bytes on standard input: the area is
    read no further than the first esize that no extension can have."""
    pair = os.path.join(d, "flagged-pair.hdr")
    with open(pair, "wb") as f:
        f.write(nib.nifti1.Nifti1PairHeader().binaryblock + bytes([1, 0, 0, 0]))
    for mode in ("--extensions", "--check"):
        r = subprocess.run(f"cat {pair} /dev/zero | exec {tool} {mode} -", shell=True,
                           capture_output=True, timeout=30)
        check(f"{mode} of a flagged pair header then endless zeros on standard input: ends",
              r.stdout and (mode != "--extensions" or b"0 extensions" in r.stdout),
              (r.returncode, r.stdout[-300:], r.stderr[-300:]))


def cut_gzip(tool, d):
    """A gzip file that ends inside its extensions: one diagnostic, the next file goes on."""
    whole = gzip.compress(nifti1_single(ext(4096, 6, os.urandom(3000).hex().encode()[:4000])))
    cut = os.path.join(d, "cut.nii.gz")
    with open(cut, "wb") as f:
        f.write(whole[:len(whole) // 2])
    good = os.path.join(d, "two-good.nii")
    r = run(tool, "--extensions", cut, good)
    check("a gzip file cut inside its extensions: named on stderr, the next one listed",
          r.returncode == 1 and b"cut.nii.gz: compressed data ends early" in r.stderr and
          b"two-good.nii:" in r.stdout, (r.returncode, r.stderr))


def fixes(tool, d):
    room = os.path.join(d, "fix-room.nii")
    size = os.path.join(d, "fix-size.nii")
    with open(room, "wb") as f:
        f.write(nifti1_single(b""))
    with open(size, "wb") as f:
        f.write(nifti1_single(ext(20, 6, b"twelve bytes") + bytes(12)))
    before = open(size, "rb").read()
    r = run(tool, "--fix", room, size)
    after_room = open(room, "rb").read()
    check("--fix clears a flag that nothing follows, and that byte alone",
          after_room[348] == 0 and after_room[:348] == nifti1_single(b"")[:348] and
          "nifti-ext-room" not in extension_rules(findings(tool, room)[room]), r.stdout)
    check("--fix leaves a wrong esize alone: the right bytes are not beyond doubt",
          open(size, "rb").read() == before and b"not fixed: nifti-ext-size" in r.stdout, r.stdout)


def terminal_and_full(tool, d):
    path = os.path.join(d, "escape.nii")
    with open(path, "wb") as f:
        f.write(nifti1_single(ext(32, 6, ESCAPED) + ext(112, 40, bytes(range(100)))))
    shown = on_terminal(tool, "--extensions", path)
    check("a terminal gets no control byte of a text extension", b"\x1b" not in shown and
          b"^[[31mred" in shown, shown)
    piped = run(tool, "--extensions", path).stdout
    check("a pipe gets the text's exact bytes", ESCAPED in piped, piped)
    check("a hex dump of the first 64 bytes, and what it leaves",
          b"000030 30 31 32" in piped and b"000040" not in piped and b"40 bytes more" in piped,
          piped)
    latin = os.path.join(d, "latin1.nii")
    with open(latin, "wb") as f:
        f.write(nifti1_single(ext(32, 6, b"caf\xe9 au lait") + ext(16, 40, b"\xe9t\xe9")))
    shown = on_terminal(tool, "--extensions", latin)
    check("a comment that is not UTF-8: text, its odd byte as \\xE9 on a terminal; other "
          "content that is not UTF-8: a hex dump",
          b"caf\\xE9 au lait" in shown and b"e9 74 e9 00" in shown, shown)
    _, listed = listing(tool, latin)
    check("a comment that is not UTF-8: --json gives its bytes back",
          listed and listed["extensions"][0]["text"].encode("utf-8", "surrogateescape") ==
          b"caf\xe9 au lait" and "base64" in listed["extensions"][1], listed)
    full = run(tool, "--extensions", "--full", path).stdout
    check("--full dumps every byte", b"000060 60 61 62 63" in full and b"more" not in full, full)


def workbench_cifti(tool, d):
    if shutil.which("wb_command") is None:
        print("skip CIFTI-2: wb_command is not installed (connectome-workbench)")
        return
    values = os.path.join(d, "values.txt")
    with open(values, "w") as f:
        f.write("\n".join(" ".join(str(i * j) for j in range(7)) for i in range(5)) + "\n")
    cifti = os.path.join(d, "series.sdseries.nii")
    r = subprocess.run(["wb_command", "-cifti-create-scalar-series", values, cifti, "-series",
                        "SECOND", "0", "1"], capture_output=True, timeout=120)
    if r.returncode != 0:
        check("wb_command made a CIFTI-2 file", False, r.stderr)
        return
    agrees_with_nibabel(tool, cifti, "Workbench's CIFTI-2 file")
    agrees_with_nifti_tool(tool, cifti, "Workbench's CIFTI-2 file")
    _, listed = listing(tool, cifti)
    check("Workbench's CIFTI-2 file: its XML shown as text",
          listed and listed["extensions"][0]["name"] == "cifti" and
          "<CIFTI" in listed["extensions"][0]["text"], listed)
    check("Workbench's CIFTI-2 file: no extension finding",
          not extension_rules(findings(tool, cifti)[cifti]), findings(tool, cifti))
    wrong = os.path.join(d, "wrong.sdseries.nii")
    shutil.copy(cifti, wrong)
    dims = nifti_header(cifti)["dim"]
    run(tool, "--nifti", "--set", f"dim[6]={int(dims[6]) + 1}", wrong)
    check("a CIFTI-2 file whose dim[6] disagrees with its matrix",
          "nifti-ext-cifti" in extension_rules(findings(tool, wrong)[wrong]), findings(tool, wrong))


def bids_mrs(tool, d):
    root = os.path.join(d, "bids")
    folder = os.path.join(root, "sub-01", "mrs")
    os.makedirs(folder)
    with open(os.path.join(root, "dataset_description.json"), "w") as f:
        json.dump({"Name": "mrs", "BIDSVersion": "1.8.0"}, f)
    data = np.zeros((1, 1, 1, 64), np.complex64)
    results = {}
    for name, nucleus, size in (("sub-01_acq-good_svs", ["1H"], [1, 1, 1]),
                                ("sub-01_acq-nucleus_svs", ["31P"], [1, 1, 1]),
                                ("sub-01_acq-size_svs", ["1H"], [2, 1, 1])):
        img = nib.Nifti2Image(data, np.eye(4))
        img.header.extensions.append(nib.nifti1.Nifti1Extension(44, json.dumps(MRS).encode()))
        path = os.path.join(folder, name + ".nii.gz")
        nib.save(img, path)
        with open(os.path.join(folder, name + ".json"), "w") as f:
            json.dump({"ResonantNucleus": nucleus, "SpectrometerFrequency": 123.2,
                       "MatrixSize": size}, f)
        results[name] = path
    found = findings(tool, *results.values())
    rules = {name: extension_rules(found[path]) for name, path in results.items()}
    check("bids-mrs: silent where the sidecar agrees with the extension",
          rules["sub-01_acq-good_svs"] == set(), rules)
    check("bids-mrs: a sidecar's nucleus that is not the extension's, and a wrong MatrixSize",
          rules["sub-01_acq-nucleus_svs"] == {"bids-mrs"} and
          rules["sub-01_acq-size_svs"] == {"bids-mrs"}, rules)
    r = run(tool, "--check", results["sub-01_acq-nucleus_svs"])
    check("bids-mrs names both nuclei", b'"31P" in the sidecar, but "1H"' in r.stdout, r.stdout)


def nibabel_test_data(tool):
    paths = sorted(p for p in glob.glob(os.path.join(NIBABEL_DATA, "*"))
                   if re.search(r"\.(nii|hdr)(\.gz)?$", p))
    found = findings(tool, *paths)
    noisy = {p: extension_rules(f) for p, f in found.items() if extension_rules(f)}
    check(f"nibabel's {len(paths)} test files: no extension finding", not noisy, noisy)
    for path in paths:
        try:
            header = nifti_header(path)
        except Exception:  # a file that nibabel itself refuses is no oracle
            continue
        if getattr(header, "extensions", None):
            agrees_with_nibabel(tool, path, os.path.basename(path))
            agrees_with_nifti_tool(tool, path, os.path.basename(path))


def main(tool):
    with tempfile.TemporaryDirectory() as d:
        made = nibabel_files(d)
        for name, path in made:
            agrees_with_nibabel(tool, path, name)
            if not name.endswith(".gz") and "Nifti2" not in name:
                agrees_with_nifti_tool(tool, path, name)
        quiet = {p: extension_rules(f) for p, f in findings(tool, *[p for _, p in made]).items()
                 if extension_rules(f)}
        check("nibabel's files with extensions: no extension finding", not quiet, quiet)
        planted_faults(tool, d)
        other_headers(tool, d)
        endless_stream(tool, d)
        cut_gzip(tool, d)
        fixes(tool, d)
        terminal_and_full(tool, d)
        workbench_cifti(tool, d)
        bids_mrs(tool, d)
    nibabel_test_data(tool)
    return check.summary()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
