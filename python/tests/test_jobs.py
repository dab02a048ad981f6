"""restrict, generate, correct and axis against the batch command on every input it
reads: the same files byte for byte, the same notes (its standard error), the same
status line (its standard output), and its refusals as exceptions in its words."""
import json
import os
import shutil
import subprocess
import warnings
from pathlib import Path

import pytest

import zenvoral
from made_files import measurement, merged_mtz, twin_file

CLI = os.environ.get("ZEN_CLI", "zenvoral-cli")
FIXTURES = Path(__file__).resolve().parents[2] / "tests" / "fixtures"

SUCROSE = (7.7727, 8.7216, 10.8637, 90.0, 102.983, 90.0)
TWIN = (9.3551, 9.3551, 9.367, 90.0, 90.0, 90.0)
MEASURED = (7.77, 8.72, 10.86, 90.0, 102.98, 90.0)
MEASURED_KW = dict(cell=MEASURED, wavelength=0.71073)
SWAP_HK = (0, 1, 0, 1, 0, 0, 0, 0, -1)  # a twin law of the tetragonal cell: h k l -> k h -l

# The module's keywords and the batch command's options.
OPTION = {
    "cell": "--cell", "wavelength": "--wave", "psimax": "--psimax", "axis_uvw": "--uvw", "axis_hkl": "--hkl",
    "psimax_source": "--psimax-source", "psimax_detector": "--psimax-detector", "dac": "--dac",
    "anvil_source": "--anvil-source", "anvil_detector": "--anvil-detector", "gasket": "--gasket",
    "cell_from": "--cell-from", "in_type": "--in-type", "out_type": "--out-type", "beams": "--beams",
    "axis_per_run": "--axis-per-run", "hklf": "--hklf", "twin_law": "--twin-law", "space_group": "--sg",
    "block": "--block", "threads": "--threads", "settings": "--settings", "scale_to_fit": "--scale-to-fit", "report": "--report", "mu_anvil": "--mu-anvil",
    "mu_seat": "--mu-seat", "crystal": "--crystal", "max_correction": "--max-correction", "format": "--format",
    "write_axes": "--write-axes",
}


def options(kw):
    out = []
    for key, value in kw.items():
        if value is True:
            out.append(OPTION[key])
        elif isinstance(value, (tuple, list)):
            out += [OPTION[key], *map(str, value)]
        else:
            out += [OPTION[key], str(value)]
    return out


def fixture_rows(path):
    """h k l F^2 sigma of a SHELX file's records, up to its end marker."""
    rows = []
    for line in Path(path).read_text().splitlines():
        h, k, l = int(line[0:4]), int(line[4:8]), int(line[8:12])
        if (h, k, l) == (0, 0, 0):
            break
        rows.append((h, k, l, float(line[12:20]), float(line[20:28])))
    return rows


def cif_with_records(records, cell, wave):
    """A CIF whose _shelx_hkl_file holds `records` (a SHELX file's text)."""
    head = "data_measured\n" + "".join(
        f"_cell_{name} {value}\n" for name, value in zip(
            ("length_a", "length_b", "length_c", "angle_alpha", "angle_beta", "angle_gamma"), cell))
    return head + f"_diffrn_radiation_wavelength {wave}\n\n_shelx_hkl_file\n;\n" + records.replace("\r\n", "\n") + ";\n"


@pytest.fixture(scope="module")
def made():
    """The files the tests make, by name: a measurement with direction cosines, two
    loadings in one file with their axes file, the measurement in a CIF, an MTZ file
    and a cell description."""
    one = measurement()
    second = measurement(axis_uvw=(1.0, 0.0, 0.0), scans=((20.0, -25.0, 25.0, 2),))
    two = one[:one.rindex("   0   0   0")] + second
    return {
        "measured.hkl": one.encode(),
        "two_runs.hkl": two.encode(),
        "runs.axes": b"batch 1 uvw 0 1 0\nbatch 2 uvw 1 0 0\n",
        "measured.cif": cif_with_records(one, MEASURED, 0.71073).encode(),
        "made.mtz": merged_mtz(SUCROSE, 0.71073, fixture_rows(FIXTURES / "sucrose_excerpt.hkl") +
                               [(h, k, l, i, s) for h, k, l, i, s in _xds_rows()]),
        "two_domains.hkl": twin_file(SWAP_HK).encode(),
        "run.dat": b"7.7727 8.7216 10.8637 90 102.983 90\n0.71073 30\n0 0 1 0\n1 1\n",
        "bad.dat": b"7.7727 8.7216 x 90 102.983 90\n",
        "UPPER.HKL": (FIXTURES / "sucrose_excerpt.hkl").read_bytes(),
        "cell.dac": b"psimax_source = 38\npsimax_detector = 33\nanvil_source = 1.6\nanvil_detector = 1.8\n"
                    b"gasket_diameter = 300\ngasket_thickness = 90\n",
    }


def _xds_rows():
    lines = (FIXTURES / "sucrose_excerpt_xds_ascii.hkl").read_text().splitlines()
    start = lines.index("!END_OF_HEADER") + 1
    for line in lines[start:]:
        if line.startswith("!"):
            break
        h, k, l, i, s = line.split()[:5]
        yield int(h), int(k), int(l), float(i), float(s)


@pytest.fixture
def work(tmp_path, made, monkeypatch):
    """A folder holding the repository's fixtures and the made files, the current
    folder of both programs, so that every name (and so every note) is the same."""
    for p in FIXTURES.iterdir():
        shutil.copy(p, tmp_path / p.name)
    for name, data in made.items():
        (tmp_path / name).write_bytes(data)
    monkeypatch.chdir(tmp_path)
    return tmp_path


def command(*args):
    return subprocess.run([CLI, *map(str, args)], capture_output=True, text=True)


def said(stderr):
    """The batch command's notes: its standard error lines without the program's name."""
    prefix = "zenvoral-cli: "
    lines = stderr.splitlines()
    assert all(line.startswith(prefix) for line in lines), stderr
    return [line[len(prefix):] for line in lines]


def against_the_command(name, positional, outputs, kw, call):
    """Runs the command, keeps its outputs aside, runs the module on the same names and
    checks that outputs, notes and status line are the command's; the module's result."""
    r = command(name, *positional, *options(kw))
    assert r.returncode in (0, 4), r.stderr
    for out in outputs:
        os.replace(out, "cli-" + out)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = call()
    for out in outputs:
        assert Path(out).read_bytes() == Path("cli-" + out).read_bytes(), out
    assert result["notes"] == said(r.stderr)
    # The warnings among the notes, and the note that a value is the default, are
    # also Python warnings.
    warned = ("warning: ", "the cell and the wavelength are the defaults ", "the cell is the default ",
              "the wavelength is the default ")
    assert [str(w.message) for w in caught] == [n for n in result["notes"] if n.startswith(warned)]
    return r, result


BY_INDICES = dict(cell=SUCROSE, wavelength=0.71073, psimax=30.0, axis_uvw=(0, 1, 0))
TWIN_KW = dict(cell=TWIN, wavelength=0.71073, psimax=20.0, axis_uvw=(0, 0, 1))
BEAMS = dict(MEASURED_KW, psimax=35.0, axis_uvw=(0, 1, 0), beams=True)

# restrict: input, output, keywords.
RESTRICT = {
    "a SHELX file to an F list": ("sucrose_excerpt.hkl", "out.abs", BY_INDICES),
    "CR LF records, two openings": ("crlf_excerpt.hkl", "out.hkl",
                                    dict(BY_INDICES, psimax_source=36.5, psimax_detector=24.0)),
    "no final line end, a reciprocal axis": ("no_final_newline.hkl", "out.hkl",
                                             dict(BY_INDICES, axis_uvw=None, axis_hkl=(1, 0, -1))),
    "an upper-case name, read as an F list with a warning": ("UPPER.HKL", "out.abs", BY_INDICES),
    "an upper-case name given its layout": ("UPPER.HKL", "OUT.HKL", dict(BY_INDICES, in_type="hkl",
                                                                        out_type="hkl", threads=1)),
    "a settings file's parameters": ("sucrose_excerpt.hkl", "out.hkl", dict(settings="run.dat")),
    "a settings file under the keywords": ("made.mtz", "out.mtz", dict(settings="run.dat", psimax=35.0,
                                                                       axis_hkl=(0, 1, 1))),
    "a twin file by its structure": ("twin_excerpt.hkl", "out.hkl", TWIN_KW),
    "a twin file, its law and space group given": ("twin_excerpt.hkl", "out.hkl",
                                                   dict(TWIN_KW, twin_law=(0, 1, 0, 1, 0, 0, 0, 0, -1),
                                                        space_group="P-4")),
    "a twin file whose law is fitted": ("two_domains.hkl", "out.hkl", dict(TWIN_KW, space_group="P4")),
    "a twin file read record by record": ("twin_excerpt.hkl", "out.hkl", dict(TWIN_KW, hklf=4)),
    "a twin file scaled to fit": ("twin_excerpt.hkl", "out.hkl", dict(TWIN_KW, psimax=30.0, scale_to_fit=True)),
    "a CIF's records into a copy of the CIF": ("checksum_next_line.cif", "out.cif",
                                                dict(psimax=30.0, axis_uvw=(0, 1, 0))),
    "a CIF's block to a SHELX file": ("record_on_open_line.cif", "out.hkl",
                                      dict(psimax=35.0, axis_uvw=(0, 1, 0), block="sucrose_excerpt")),
    "a _refln_ loop with the structure's cell file": ("refln_loop_symops.cif", "out.cif",
                                                      dict(cell_from="refln_loop_structure.cif", psimax=30.0,
                                                           axis_uvw=(0, 0, 1))),
    "an XDS_ASCII file in its own format": ("sucrose_excerpt_xds_ascii.hkl", "out.HKL",
                                            dict(psimax=30.0, axis_uvw=(0, 1, 0))),
    "an XDS_ASCII file to an F list": ("sucrose_excerpt_xds_ascii.hkl", "out.abs",
                                       dict(psimax=30.0, axis_uvw=(0, 1, 0), out_type="abs")),
    "an MTZ file": ("made.mtz", "out.mtz", dict(psimax=25.0, axis_uvw=(0, 1, 0))),
    "an MTZ file to a SHELX file, the cell given": ("made.mtz", "out.hkl",
                                                    dict(BY_INDICES, cell=MEASURED, out_type="hkl")),
    "measured beams": ("measured.hkl", "out.hkl", BEAMS),
    "measured beams through a gasket, two openings": ("measured.hkl", "out.hkl",
                                                      dict(BEAMS, psimax_source=38.0, psimax_detector=30.0,
                                                           gasket=(300.0, 140.0))),
    "measured beams by a description file": ("measured.hkl", "out.hkl", dict(BEAMS, psimax=None, dac="cell.dac")),
    "measured beams in a CIF": ("measured.cif", "out.cif", dict(BEAMS, cell=None, wavelength=None)),
    "measured beams, each run its axis": ("two_runs.hkl", "out.hkl",
                                          dict(BEAMS, axis_uvw=None, axis_per_run="runs.axes")),
}


def given(kw):
    return {k: v for k, v in kw.items() if v is not None}


@pytest.mark.parametrize("case", RESTRICT)
def test_restrict_writes_the_commands_file(case, work):
    src, out, kw = RESTRICT[case]
    kw = given(kw)
    r, result = against_the_command("restrict", (src, out), (out,), kw, lambda: zenvoral.restrict(src, out, **kw))
    assert result["message"] == r.stdout.rstrip("\n")
    assert result["all_written"] == (r.returncode == 0)
    if kw.get("beams"):
        d = result["dropped"]
        assert result["read"] - 1 == result["written"] + d["source"] + d["detector"] + d["gasket"]  # and 0 0 0


@pytest.mark.parametrize("law", [None, SWAP_HK])
def test_a_twin_file_gives_its_groups_and_laws_as_data(law, work):
    """The groups and the fitted law as values: those the notes say."""
    kw = dict(TWIN_KW, twin_law=law) if law else TWIN_KW
    result = zenvoral.restrict("two_domains.hkl", "out.hkl", space_group="P4", **kw)
    assert result["reading"] == "twin" and result["reading_why"].startswith("its batch numbers")
    twin = result["twin"]
    groups = [n for n in result["notes"] if n.startswith("twin file: ")]
    assert groups == [f"twin file: {twin['groups_kept']} groups kept, {twin['groups_dropped']} dropped (each whole)"]
    assert twin["groups_kept"] > 0 and twin["groups_dropped"] > 0
    said_laws = [n for n in result["notes"] if n.startswith("twin law of domain ")]
    assert len(twin["laws"]) == len(said_laws) == (0 if law else 1)
    for fit, note in zip(twin["laws"], said_laws):
        assert fit["domain"] == 2 and note.startswith("twin law of domain 2:")
        matrix = [x for row in fit["law"] for x in row]
        assert matrix == pytest.approx(SWAP_HK, abs=1e-6)
        assert [float(x) for x in note.split(":")[1].split("(")[0].split()] == pytest.approx(matrix, abs=1e-6)
        assert f"determinant {fit['determinant']:.4f}" in note and 0 < fit["inliers"] <= fit["pairs"]
    plain = zenvoral.restrict("two_domains.hkl", "plain.hkl", hklf=4, **TWIN_KW)
    assert plain["reading"] == "records" and "twin" not in plain


def test_generate_writes_the_commands_file(work):
    kw = dict(cell=(6.1, 7.3, 8.9, 81.2, 77.5, 68.9), wavelength=0.71073, psimax=30.0, axis_hkl=(1, 2, 0),
              dac="cell.dac")
    r, result = against_the_command("generate", ("out.hkl",), ("out.hkl",), kw,
                                    lambda: zenvoral.generate("out.hkl", **kw))
    assert result["message"] == r.stdout.rstrip("\n")


CORRECT_KW = dict(MEASURED_KW, psimax=35.0, axis_uvw=(0, 1, 0), anvil_source=1.6, anvil_detector=1.6)

# correct: input, outputs (OUTPUT first), keywords.
CORRECT = {
    "through the anvils, with its report": ("measured.hkl", ("out.hkl", "report.tsv"),
                                            dict(CORRECT_KW, report="report.tsv")),
    "the anvils' coefficients given, a crystal in the gasket": ("measured.hkl", ("out.hkl",),
                                                                dict(CORRECT_KW, mu_anvil=0.25, gasket=(300.0, 120.0),
                                                                     crystal=(40.0, 30.0), max_correction=50.0)),
    "seats of a material, by a description": ("measured.hkl", ("out.hkl",),
                                              dict(CORRECT_KW, psimax=None, dac="cell.dac", mu_seat=0.5)),
    "a CIF into a copy of the CIF": ("measured.cif", ("out.cif",),
                                     dict(CORRECT_KW, cell=None, wavelength=None)),
    "each run its axis": ("two_runs.hkl", ("out.hkl",), dict(CORRECT_KW, axis_uvw=None, axis_per_run="runs.axes")),
    "a CIF's block named, to a SHELX file": ("measured.cif", ("out.hkl",),
                                             dict(CORRECT_KW, cell=None, wavelength=None, block="measured")),
}


@pytest.mark.parametrize("case", CORRECT)
def test_correct_writes_the_commands_files(case, work):
    src, outs, kw = CORRECT[case]
    kw = given(kw)
    r, result = against_the_command("correct", (src, outs[0]), outs, kw,
                                    lambda: zenvoral.correct(src, outs[0], **kw))
    assert result["message"].rstrip("\n") == r.stdout.rstrip("\n")
    assert result["all_written"] == (r.returncode == 0)
    assert 0 < result["written"] < result["read"]
    d, c = result["dropped"], result["correction"]
    # read counts the end marker too, as the status line does.
    assert result["read"] - 1 == result["written"] + d["source"] + d["detector"] + d["gasket"] + result["blocked"]
    # The range said on the status line, as the values (%.6g).
    assert f"smallest {c['smallest']:.6g}, median {c['median']:.6g}, largest {c['largest']:.6g}" in result["message"]
    assert 1.0 <= c["smallest"] <= c["median"] <= c["largest"] <= kw.get("max_correction", 100.0)


# axis: input, keywords (the axes file, when written, compared too).
AXIS = {
    "one loading as JSON": ("measured.hkl", dict(MEASURED_KW, format="json")),
    "one loading as text": ("measured.hkl", dict(MEASURED_KW)),
    "a CIF's records, its block named": ("measured.cif", dict(format="json", block="measured")),
    "two loadings, their axes written": ("two_runs.hkl", dict(MEASURED_KW, format="json", write_axes="axes.txt")),
}


@pytest.mark.parametrize("case", AXIS)
def test_axis_is_the_commands(case, work):
    src, kw = AXIS[case]
    outs = (kw["write_axes"],) if "write_axes" in kw else ()
    r, result = against_the_command("axis", (src,), outs, kw, lambda: zenvoral.axis(src, **kw))
    assert result["report"] == r.stdout
    if kw.get("format") == "json":
        assert result["json"] == json.loads(r.stdout)
        loadings = result["json"].get("loadings", [result["json"]])
        if len(loadings) == 1:
            assert result["axis"] == pytest.approx(tuple(loadings[0]["uvw"]), abs=1e-12)
    else:
        assert result["json"] is None


# What the command refuses, the module refuses in its words: command, positional
# arguments, keywords, the exception.
REFUSED = {
    "beams on an XDS_ASCII file": ("restrict", ("sucrose_excerpt_xds_ascii.hkl", "out.hkl"),
                                   dict(BY_INDICES, beams=True), ValueError),
    "beams on records without cosines": ("restrict", ("sucrose_excerpt.hkl", "out.hkl"),
                                         dict(BY_INDICES, beams=True), ValueError),
    "cosines that do not fit the cell": ("restrict", ("measured.hkl", "out.hkl"),
                                         dict(BEAMS, cell=SUCROSE), ValueError),
    "scale_to_fit with beams": ("restrict", ("measured.hkl", "out.hkl"), dict(BEAMS, scale_to_fit=True),
                                ValueError),
    "a block of a file that is no CIF": ("restrict", ("sucrose_excerpt.hkl", "out.hkl"),
                                         dict(BY_INDICES, block="sucrose"), ValueError),
    "a block the CIF does not hold": ("restrict", ("checksum_next_line.cif", "out.hkl"),
                                      dict(BY_INDICES, block="other"), ValueError),
    "the output is the input": ("restrict", ("sucrose_excerpt.hkl", "./sucrose_excerpt.hkl"), BY_INDICES,
                                ValueError),
    "an XDS_ASCII output that is its input, its cell taken first": (
        "restrict", ("sucrose_excerpt_xds_ascii.hkl", "./sucrose_excerpt_xds_ascii.hkl"),
        dict(psimax=30.0, axis_uvw=(0, 1, 0)), ValueError),
    "a space group that names none": ("restrict", ("twin_excerpt.hkl", "out.hkl"), dict(TWIN_KW, space_group="Q99"),
                                      ValueError),
    "an axis and each run's axis": ("restrict", ("two_runs.hkl", "out.hkl"), dict(BEAMS, axis_per_run="runs.axes"),
                                    ValueError),
    "a settings file that cannot be read": ("restrict", ("sucrose_excerpt.hkl", "out.hkl"),
                                            dict(BY_INDICES, settings="bad.dat"), ValueError),
    "a settings file for axis that cannot be read": ("axis", ("measured.hkl",), dict(settings="bad.dat"),
                                                     ValueError),
    "a missing input": ("restrict", ("missing.hkl", "out.hkl"), BY_INDICES, OSError),
    "correct without cosines": ("correct", ("sucrose_excerpt.hkl", "out.hkl"), CORRECT_KW, ValueError),
    "a crystal without a gasket": ("correct", ("measured.hkl", "out.hkl"), dict(CORRECT_KW, crystal=(40.0, 30.0)),
                                   ValueError),
    "the axis of an MTZ file": ("axis", ("made.mtz",), dict(), ValueError),
    "the axis of records without cosines": ("axis", ("sucrose_excerpt.hkl",), dict(MEASURED_KW), ValueError),
}

CALLS = {"restrict": zenvoral.restrict, "correct": zenvoral.correct, "axis": zenvoral.axis}


@pytest.mark.parametrize("case", REFUSED)
def test_refusals_are_the_commands(case, work):
    name, positional, kw, error = REFUSED[case]
    r = command(name, *positional, *options(kw))
    assert r.returncode == 2, r.stderr
    before = sorted(p.name for p in work.iterdir())
    with pytest.raises(error) as e:
        CALLS[name](*positional, **kw)
    assert said(r.stderr)[-1] == str(e.value)
    # What the command said before its refusal goes with the exception.
    assert getattr(e.value, "__notes__", []) == said(r.stderr)[:-1]
    # Nothing written, no temporary file left.
    assert sorted(p.name for p in work.iterdir()) == before


def test_a_failed_write_is_oserror_as_the_command_says_it(work):
    r = command("restrict", "sucrose_excerpt.hkl", "/dev/full", *options(BY_INDICES))
    assert r.returncode == 1
    with pytest.raises(OSError) as e:
        zenvoral.restrict("sucrose_excerpt.hkl", "/dev/full", **BY_INDICES)
    assert str(e.value) == r.stdout.strip() + "; " + said(r.stderr)[-1]
    assert str(e.value).startswith("ERROR WRITING OUTPUT FILE AFTER LINE")


# Keywords the module checks itself before any job is made.
BAD_KEYWORDS = {
    "hklf 3": (zenvoral.restrict, dict(BY_INDICES, hklf=3), "hklf"),
    "a twin law of eight numbers": (zenvoral.restrict, dict(BY_INDICES, twin_law=(1,) * 8), "twin_law"),
    "a twin law with a NaN": (zenvoral.restrict, dict(BY_INDICES, twin_law=(float("nan"),) * 9), "twin_law"),
    "no axis": (zenvoral.restrict, dict(BY_INDICES, axis_uvw=None), "axis_per_run"),
    "a gasket of one number": (zenvoral.restrict, dict(BY_INDICES, gasket=(300.0,)), "gasket"),
    "a hole of diameter 0": (zenvoral.restrict, dict(BY_INDICES, gasket=(0.0, 50.0)), "diameter 0"),
    "a negative anvil": (zenvoral.correct, dict(CORRECT_KW, anvil_source=-1.0), "anvil_source"),
    "a negative coefficient": (zenvoral.correct, dict(CORRECT_KW, mu_anvil=-0.1), "mu_anvil"),
    "a crystal of one number": (zenvoral.correct, dict(CORRECT_KW, crystal=(40.0,)), "crystal"),
    "a correction below 1": (zenvoral.correct, dict(CORRECT_KW, max_correction=0.5), "max_correction"),
    "a side's opening beyond 90": (zenvoral.correct, dict(CORRECT_KW, psimax_source=95.0), "psimax_source"),
}


@pytest.mark.parametrize("case", BAD_KEYWORDS)
def test_bad_keywords_raise_before_anything_is_written(case, work):
    call, kw, word = BAD_KEYWORDS[case]
    before = sorted(p.name for p in work.iterdir())
    with pytest.raises(ValueError, match=word):
        call("measured.hkl", "out.hkl", **given(kw))
    assert sorted(p.name for p in work.iterdir()) == before
    with pytest.raises(ValueError, match="format"):
        zenvoral.axis("measured.hkl", format="xml", **MEASURED_KW)


def test_a_default_cell_is_said_as_a_warning(work):
    with pytest.warns(UserWarning, match="the cell and the wavelength are the defaults"):
        result = zenvoral.restrict("sucrose_excerpt.hkl", "out.hkl", psimax=30.0, axis_uvw=(0, 1, 0))
    r = command("restrict", "sucrose_excerpt.hkl", "cli.hkl", "--psimax", 30, "--uvw", 0, 1, 0)
    assert Path("out.hkl").read_bytes() == Path("cli.hkl").read_bytes()
    assert result["notes"] == said(r.stderr)


def test_paths_may_be_path_objects(work):
    with pytest.warns(UserWarning, match="after the end marker"):
        result = zenvoral.restrict(Path("sucrose_excerpt.hkl"), work / "out.hkl", **BY_INDICES)
    assert result["written"] == len(fixture_rows(work / "out.hkl"))
    with pytest.raises(TypeError, match="input_path"):
        zenvoral.restrict(3, "out.hkl", **BY_INDICES)


def many_records(text, times):
    """A measurement's records repeated (each still fits the cell), with one end marker."""
    body = text[:text.rindex("   0   0   0")]
    return body * times + "   0   0   0    0.00    0.00\r\n"


# Jobs on more records than one progress step: input, call.
LONG = {
    "restrict by measured beams": lambda src, out, p: zenvoral.restrict(src, out, progress=p, **BEAMS),
    "correct": lambda src, out, p: zenvoral.correct(src, out, progress=p, report="report.tsv", **CORRECT_KW),
}


@pytest.mark.parametrize("case", LONG)
def test_an_exception_from_progress_stops_a_job_and_leaves_no_file(case, work, made):
    Path("long.hkl").write_bytes(many_records(made["measured.hkl"].decode(), 40).encode())
    Path("out.hkl").write_bytes(b"earlier\r\n")
    before = sorted(p.name for p in work.iterdir())
    calls = []

    def progress(n):
        calls.append(n)
        raise RuntimeError("enough")

    with pytest.raises(RuntimeError, match="enough"):
        LONG[case]("long.hkl", "out.hkl", progress)
    assert calls == [65536]
    assert sorted(p.name for p in work.iterdir()) == before
    assert Path("out.hkl").read_bytes() == b"earlier\r\n"
