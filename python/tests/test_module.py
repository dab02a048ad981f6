"""The Python module against the batch command: the same decisions, files and
documents, and refusals in the command's words."""
import json
import os
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np
import pytest

import zenvoral

CLI = os.environ.get("ZEN_CLI", "zenvoral-cli")
DATA = Path(os.environ.get("ZEN_DATA", Path(__file__).resolve().parents[2] / ".." / "shared" / "data"))

SUCROSE = (7.7727, 8.7216, 10.8637, 90.0, 102.983, 90.0)

needs_data = pytest.mark.skipif(not (DATA / "sucrose.hkl").is_file(),
                                reason=f"the real reflection files are not at {DATA}")


def cli(*args, cwd):
    r = subprocess.run([CLI, *map(str, args)], cwd=cwd, capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    return r.stdout


def keywords_to_options(kw):
    """The module's keywords as the batch command's options."""
    opts = ["--cell", *kw["cell"], "--wave", kw["wavelength"], "--psimax", kw.get("psimax", 40.0)]
    if "axis_uvw" in kw:
        opts += ["--uvw", *kw["axis_uvw"]]
    if "axis_hkl" in kw:
        opts += ["--hkl", *kw["axis_hkl"]]
    for side in ("psimax_source", "psimax_detector"):
        if side in kw:
            opts += ["--" + side.replace("_", "-"), kw[side]]
    return opts


def shelx_indices(path):
    """h k l of a SHELX file's records up to the end marker (3I4)."""
    out = []
    for line in Path(path).read_text().splitlines():
        hkl = (int(line[0:4]), int(line[4:8]), int(line[8:12]))
        if hkl == (0, 0, 0):
            break
        out.append(hkl)
    return np.array(out, dtype=np.int64).reshape(-1, 3)


RUNS = {
    "direct axis": dict(cell=SUCROSE, wavelength=0.71073, psimax=38.0, axis_uvw=(0, 1, 0)),
    "reciprocal axis": dict(cell=SUCROSE, wavelength=0.71073, psimax=35.0, axis_hkl=(1, 0, -1)),
    "real-valued axis": dict(cell=SUCROSE, wavelength=0.71073, psimax=40.0, axis_uvw=(0.37, -1.21, 0.55)),
    "two openings": dict(cell=SUCROSE, wavelength=0.71073, psimax=40.0, axis_uvw=(0, 1, 0),
                         psimax_source=36.5, psimax_detector=24.0),
}


@needs_data
@pytest.mark.parametrize("name", RUNS)
def test_decisions_and_files_are_the_commands(name, tmp_path):
    kw = RUNS[name]
    src = DATA / "sucrose.hkl"
    cli("restrict", src, tmp_path / "cli.hkl", "--quiet", *keywords_to_options(kw), cwd=tmp_path)
    counts = zenvoral.restrict(str(src), str(tmp_path / "py.hkl"), **kw)
    assert (tmp_path / "py.hkl").read_bytes() == (tmp_path / "cli.hkl").read_bytes()
    kept = shelx_indices(tmp_path / "cli.hkl")
    assert counts["written"] == len(kept)
    assert counts["message"].startswith("PROGRAM COMPLETED:")
    # accessible() on every record of the input keeps exactly the command's records.
    every = shelx_indices(src)
    mask = zenvoral.accessible(every, **kw)
    assert mask.dtype == np.bool_ and mask.shape == (len(every),)
    assert np.array_equal(every[mask], kept)


@needs_data
@pytest.mark.parametrize("scale", [False, True])
def test_a_twin_file_keeps_its_groups_as_the_command_does(scale, tmp_path, monkeypatch):
    """The twin file's groups whole, as the command writes them, and the reading said."""
    kw = dict(cell=(9.3551, 9.3551, 9.367, 90.0, 90.0, 90.0), wavelength=0.71073, psimax=30.0, axis_uvw=(0, 0, 1))
    src = DATA / "P-4_NotDetwinned_12.hkl"
    extra = ["--scale-to-fit"] if scale else []
    monkeypatch.chdir(tmp_path)
    r = subprocess.run([CLI, "restrict", str(src), "out.hkl", *extra, *map(str, keywords_to_options(kw))],
                       capture_output=True, text=True)
    assert r.returncode in (0, 4), r.stderr
    os.replace("out.hkl", "cli.hkl")
    counts = zenvoral.restrict(src, "out.hkl", scale_to_fit=scale, **kw)
    assert (tmp_path / "out.hkl").read_bytes() == (tmp_path / "cli.hkl").read_bytes()
    assert counts["reading"] == "twin"
    assert counts["notes"] == [line.removeprefix("zenvoral-cli: ") for line in r.stderr.splitlines()]
    assert counts["notes"][0].startswith(f"{src} read as a twin file (HKLF 5)")
    assert (counts["scale_exponent"] > 0) == (scale and counts["too_large"] == 0)
    assert counts["all_written"] == (r.returncode == 0)


def test_generate_writes_the_commands_file(tmp_path):
    kw = dict(cell=(6.1, 7.3, 8.9, 81.2, 77.5, 68.9), wavelength=0.71073, psimax=30.0, axis_hkl=(1, 2, 0))
    cli("generate", tmp_path / "cli.abs", "--quiet", *keywords_to_options(kw), cwd=tmp_path)
    counts = zenvoral.generate(str(tmp_path / "py.abs"), **kw)
    assert (tmp_path / "py.abs").read_bytes() == (tmp_path / "cli.abs").read_bytes()
    assert counts["written"] > 0 and counts["read"] > counts["written"]


PLAN = dict(cell=SUCROSE, wavelength=0.71073, psimax=35.0, space_group="P21/c", dmin=0.8)
PLAN_OPTIONS = ["--cell", *SUCROSE, "--wave", 0.71073, "--psimax", 35.0, "--sg", "P21/c", "--dmin", 0.8]


def test_planning_documents_are_the_commands(tmp_path):
    doc = zenvoral.complete(axis_uvw=(0, 1, 0), **PLAN)
    assert doc == json.loads(cli("complete", *PLAN_OPTIONS, "--uvw", 0, 1, 0, "--format", "json", cwd=tmp_path))
    assert doc["accessible"] <= doc["sphere"]
    faces = zenvoral.faces(tilt=2.0, **PLAN)
    assert faces == json.loads(cli("faces", *PLAN_OPTIONS, "--tilt", 2, "--format", "json", cwd=tmp_path))
    both = zenvoral.combine(axes=["uvw:0,1,0", "hkl:1,0,0"], **PLAN)
    assert both == json.loads(cli("combine", *PLAN_OPTIONS, "--axis", "uvw:0,1,0", "--axis", "hkl:1,0,0",
                                  "--format", "json", cwd=tmp_path))


def test_map_is_the_commands_grid(tmp_path):
    grid = zenvoral.map(step=3.0, **PLAN)
    cli("map", *PLAN_OPTIONS, "--step", 3, "--tsv", tmp_path / "map.tsv", cwd=tmp_path)
    rows = [line.split("\t") for line in (tmp_path / "map.tsv").read_text().splitlines()
            if line and not line.startswith("#")]
    header, rows = rows[0], rows[1:]
    assert header[:4] == ["theta", "phi", "completeness", "accessible"]
    table = np.array([[float(x) for x in r[:4]] for r in rows])
    assert len(table) == len(grid["theta"])
    assert np.array_equal(grid["theta"], table[:, 0]) and np.array_equal(grid["phi"], table[:, 1])
    assert np.array_equal(grid["accessible"], table[:, 3].astype(np.int64))
    # The file holds each percentage as its shortest round-trip decimal: the same double.
    assert np.array_equal(grid["completeness"], table[:, 2])


BAD = {
    "psimax beyond 180": (dict(psimax=200.0), "psimax"),
    "angles forming no lattice": (dict(cell=(5, 5, 5, 60, 60, 130)), "cell"),
    "zero wavelength": (dict(wavelength=0.0), "wavelength"),
    "not a number": (dict(wavelength="abc"), "wavelength"),
    "side beyond 90": (dict(psimax_source=95.0), "psimax_source"),
    "two axes": (dict(axis_hkl=(1, 0, 0)), "one axis"),
}


@pytest.mark.parametrize("name", BAD)
def test_bad_values_raise_in_the_commands_words(name, tmp_path):
    change, word = BAD[name]
    kw = dict(cell=(5, 5, 5, 90, 90, 90), wavelength=0.7093, psimax=40.0, axis_uvw=(0, 0, 1))
    kw.update(change)
    with pytest.raises(ValueError, match=word):
        zenvoral.accessible(np.array([[1, 0, 0]]), **kw)
    with pytest.raises(ValueError, match=word):
        zenvoral.generate(str(tmp_path / "never.hkl"), **kw)
    assert not (tmp_path / "never.hkl").exists()


def test_a_refused_plan_and_a_missing_axis_raise():
    with pytest.raises(ValueError, match="space group"):
        zenvoral.complete(cell=SUCROSE, wavelength=0.71073, axis_uvw=(0, 1, 0), space_group="Q99")
    with pytest.raises(ValueError, match="axis"):
        zenvoral.accessible(np.array([[1, 0, 0]]), cell=SUCROSE, wavelength=0.71073, psimax=40.0)


@needs_data
def test_the_readmes_example_runs(tmp_path, monkeypatch):
    pytest.importorskip("gemmi", reason="the example reads its CIF with gemmi (Debian python3-gemmi)")
    readme = (Path(__file__).resolve().parents[2] / "README.md").read_text()
    start = readme.index("```python\nimport gemmi")
    code = readme[start + len("```python\n"):readme.index("```", start + 10)]
    (tmp_path / "sucrose.cif").write_bytes((DATA / "sucrose.cif").read_bytes())
    (tmp_path / "in.hkl").write_bytes((DATA / "sucrose.hkl").read_bytes())
    monkeypatch.chdir(tmp_path)
    scope = {}
    exec(compile(code, "README.md", "exec"), scope)
    assert scope["counts"]["written"] == len(shelx_indices(tmp_path / "out.hkl"))
    assert 0 < scope["plan"]["accessible"] < scope["plan"]["sphere"]


def test_version_is_the_projects():
    expected = os.environ.get("ZEN_PROJECT_VERSION")
    if expected is None:
        pytest.skip("ZEN_PROJECT_VERSION is set by CTest from the CMake project version")
    assert zenvoral.__version__ == expected


# dac=PATH: the cell's description file, as --dac. Each case: the file, the keywords
# given with it, and the openings (source, detector) it must come to.
TWO_SIDES = "psimax_source = 38   # source side\npsimax_detector = 35\ngasket_diameter = 250\ngasket_thickness = 80\n"
DESCRIBED = {
    "two sides from the file": (TWO_SIDES, {}, (38.0, 35.0)),
    "equal sides from the file": ("psimax_source = 33\npsimax_detector = 33\n", {}, (33.0, 33.0)),
    "one side from the file": ("psimax_detector = 30\n", {}, (40.0, 30.0)),
    "psimax over the file": (TWO_SIDES, dict(psimax=30.0), (30.0, 30.0)),
    "a side's keyword over the file": (TWO_SIDES, dict(psimax_source=25.0), (25.0, 35.0)),
}


def described_options(path, kw):
    opts = ["--dac", path]
    for key, option in (("psimax", "--psimax"), ("psimax_source", "--psimax-source"),
                        ("psimax_detector", "--psimax-detector")):
        if key in kw:
            opts += [option, kw[key]]
    return opts


@pytest.mark.parametrize("name", DESCRIBED)
def test_a_description_file_gives_the_commands_openings(name, tmp_path):
    text, kw, (source, detector) = DESCRIBED[name]
    dac = tmp_path / "cell.dac"
    dac.write_text(text)
    base = dict(cell=SUCROSE, wavelength=0.71073, axis_uvw=(0, 1, 0))
    options = ["--cell", *SUCROSE, "--wave", 0.71073, "--uvw", 0, 1, 0, *described_options(dac, kw)]
    cli("generate", tmp_path / "cli.hkl", "--quiet", *options, cwd=tmp_path)
    counts = zenvoral.generate(str(tmp_path / "py.hkl"), dac=dac, **base, **kw)
    assert (tmp_path / "py.hkl").read_bytes() == (tmp_path / "cli.hkl").read_bytes()
    assert counts["written"] == len(shelx_indices(tmp_path / "cli.hkl"))
    every = np.array([(h, k, l) for h in range(-6, 7) for k in range(-6, 7) for l in range(-6, 7)])
    mask = zenvoral.accessible(every, dac=str(dac), psimax=kw.get("psimax"), **base,
                               **{k: v for k, v in kw.items() if k != "psimax"})
    assert np.array_equal(mask, zenvoral.accessible(every, psimax=40.0, psimax_source=source,
                                                    psimax_detector=detector, **base))
    doc = zenvoral.complete(dac=dac, space_group="P21", **base, **kw)
    assert doc == json.loads(cli("complete", *options, "--sg", "P21", "--format", "json", cwd=tmp_path))
    if (DATA / "sucrose.hkl").is_file():
        cli("restrict", DATA / "sucrose.hkl", tmp_path / "cli_r.hkl", "--quiet", *options, cwd=tmp_path)
        zenvoral.restrict(str(DATA / "sucrose.hkl"), str(tmp_path / "py_r.hkl"), dac=dac, **base, **kw)
        assert (tmp_path / "py_r.hkl").read_bytes() == (tmp_path / "cli_r.hkl").read_bytes()


def test_equal_sides_by_keyword_report_their_opening(tmp_path):
    # Both sides given alike are the one opening, as the command takes them: the plan
    # reports that opening, not the psimax default.
    base = dict(cell=SUCROSE, wavelength=0.71073, axis_uvw=(0, 1, 0), space_group="P21")
    options = ["--cell", *SUCROSE, "--wave", 0.71073, "--uvw", 0, 1, 0, "--sg", "P21",
               "--psimax-source", 33, "--psimax-detector", 33]
    doc = zenvoral.complete(psimax_source=33.0, psimax_detector=33.0, **base)
    assert doc == json.loads(cli("complete", *options, "--format", "json", cwd=tmp_path))
    assert doc["psimax"] == 33


def test_a_bad_description_file_raises_with_its_line(tmp_path):
    kw = dict(cell=(5, 5, 5, 90, 90, 90), wavelength=0.7093, axis_uvw=(0, 0, 1))
    bad = tmp_path / "bad.dac"
    bad.write_text("psimax_source = 38\npsimax_detector = 95\n")
    with pytest.raises(ValueError, match=r"bad\.dac:2"):
        zenvoral.generate(str(tmp_path / "never.hkl"), dac=bad, **kw)
    assert not (tmp_path / "never.hkl").exists()
    with pytest.raises(ValueError, match="missing.dac"):
        zenvoral.accessible(np.array([[1, 0, 0]]), dac=tmp_path / "missing.dac", psimax=None, **kw)
    # Without a description file accessible still needs its psimax.
    with pytest.raises(ValueError, match="psimax"):
        zenvoral.accessible(np.array([[1, 0, 0]]), psimax=None, **kw)


def test_fractional_indices_are_refused_not_truncated():
    kw = dict(cell=(5, 5, 5, 90, 90, 90), wavelength=0.7093, psimax=40.0, axis_uvw=(0, 0, 1))
    rows = [[1, 0, 0], [0, 1, 1], [2, 0, 1], [0, 0, 2]]
    expected = zenvoral.accessible(np.array(rows, dtype=np.int64), **kw)
    # Integral values are the same reflections in any numeric type, or as lists.
    for same in (np.array(rows, dtype=np.int16), np.array(rows, dtype=np.uint8), np.array(rows, dtype=np.float64),
                 np.array(rows, dtype=np.float32), rows, [[float(x) for x in r] for r in rows]):
        assert np.array_equal(zenvoral.accessible(same, **kw), expected)
    for bad, row in [(1.999, 2), (0.5, 2), (-1e-9, 2), (np.nan, 2), (np.inf, 2)]:
        values = np.array(rows, dtype=np.float64)
        values[row, 1] = bad
        values[3, 0] = 0.25  # a later fractional row: the first one is named
        with pytest.raises(ValueError, match=rf"indices\[{row}\].*integers"):
            zenvoral.accessible(values, **kw)
    for shape_or_type in (np.zeros((2, 2)), np.array([[1 + 1j, 0, 0]]), np.array([["1", "0", "0"]])):
        with pytest.raises(ValueError, match=r"\(N, 3\)"):
            zenvoral.accessible(shape_or_type, **kw)
    for too_far in (np.array([[2**64 - 5, 0, 1]], dtype=np.uint64), np.array([[1e12, 0, 1]])):
        with pytest.raises(ValueError, match="outside"):
            zenvoral.accessible(too_far, **kw)


# A generated set that takes the pass seconds (about 330 million candidates), so that a
# stop lands in the middle of it.
LONG_GENERATE = dict(cell=(100, 100, 100, 90, 90, 90), wavelength=0.3, psimax=40.0, axis_uvw=(0, 0, 1))


def interrupted(call, after):
    """Runs call() with SIGINT raised from another thread `after` seconds in; the
    seconds from the signal to the KeyboardInterrupt."""
    sent = []

    def fire():
        sent.append(time.monotonic())
        signal.raise_signal(signal.SIGINT)

    timer = threading.Timer(after, fire)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            call()
        caught = time.monotonic()
    finally:
        timer.cancel()
        timer.join()
    assert sent, "the call ended before the signal"
    return caught - sent[0]


def test_ctrl_c_stops_a_long_generate_and_leaves_no_file(tmp_path):
    out = tmp_path / "big.hkl"
    out.write_bytes(b"   1   0   0     1.00     1.00\r\n")
    earlier = out.read_bytes()
    delay = interrupted(lambda: zenvoral.generate(str(out), **LONG_GENERATE), after=0.5)
    assert delay < 1.0
    # The earlier file stays as it was; no temporary is left beside it.
    assert sorted(p.name for p in tmp_path.iterdir()) == ["big.hkl"]
    assert out.read_bytes() == earlier
    # A new name is not made at all.
    delay = interrupted(lambda: zenvoral.generate(str(tmp_path / "new.abs"), **LONG_GENERATE), after=0.3)
    assert delay < 1.0
    assert sorted(p.name for p in tmp_path.iterdir()) == ["big.hkl"]


def test_ctrl_c_stops_a_long_plan():
    # A large cell to a fine d_min: seconds of planning for the map.
    kw = dict(cell=(40, 45, 50, 90, 103, 90), wavelength=0.3, psimax=35.0, space_group="P21/c", dmin=0.5)
    assert interrupted(lambda: zenvoral.map(step=1.0, **kw), after=0.3) < 1.0
    # The module is sound after the interruption: the same plan on a coarse grid.
    assert len(zenvoral.map(step=10.0, **kw)["theta"]) > 0


def test_an_exception_from_progress_stops_the_run(tmp_path):
    calls = []

    def progress(n):
        calls.append(n)
        raise RuntimeError("enough")

    with pytest.raises(RuntimeError, match="enough"):
        zenvoral.generate(str(tmp_path / "big.hkl"), progress=progress, **LONG_GENERATE)
    assert calls == [65536]
    assert list(tmp_path.iterdir()) == []
    # A restrict of a file of more records than one progress step is stopped alike.
    kw = dict(cell=(30, 30, 30, 90, 90, 90), wavelength=0.5, psimax=40.0, axis_uvw=(0, 0, 1))
    src = tmp_path / "src.hkl"
    assert zenvoral.generate(str(src), **kw)["written"] > 65536
    with pytest.raises(RuntimeError, match="enough"):
        zenvoral.restrict(str(src), str(tmp_path / "out.hkl"), progress=progress, **kw)
    assert [p.name for p in tmp_path.iterdir()] == ["src.hkl"]


# Whether this process catches SIGTERM now: the SigCgt mask of /proc/self/status.
SIGTERM_CAUGHT = """
import os, signal, sys, zenvoral
def caught():
    for line in open("/proc/self/status"):
        if line.startswith("SigCgt:"):
            return bool(int(line.split()[1], 16) >> (signal.SIGTERM - 1) & 1)
"""

# A child that starts a long generate into its folder and says from its progress
# callback whether SIGTERM is caught during the call; `setup` runs first.
LONG_CHILD = SIGTERM_CAUGHT + """
{setup}
def progress(n):
    if n == 65536:
        print("running", caught(), flush=True)
zenvoral.generate(sys.argv[1], progress=progress, **{kw!r})
"""


def python_child(code, *args, **popen):
    """A Python process that imports this zenvoral, from any folder."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(Path(zenvoral.__file__).parent),
                                                      os.environ.get("PYTHONPATH", "")]))
    return subprocess.Popen([sys.executable, "-c", code, *map(str, args)], env=env, text=True, **popen)


def start_long_child(tmp_path, setup=""):
    child = python_child(LONG_CHILD.format(setup=setup, kw=LONG_GENERATE), tmp_path / "big.hkl",
                         stdout=subprocess.PIPE)
    return child, child.stdout.readline().split()


def test_sigterm_during_a_call_leaves_no_temporary_file(tmp_path):
    child, line = start_long_child(tmp_path)
    assert line == ["running", "True"]
    assert any(p.name.startswith(".big.hkl.zenvoral-") for p in tmp_path.iterdir())
    child.send_signal(signal.SIGTERM)
    # Ended by SIGTERM as Python would have been, its temporary removed first.
    assert child.wait(timeout=10) == -signal.SIGTERM
    assert list(tmp_path.iterdir()) == []


def test_a_sigterm_handler_of_the_users_is_left_in_place(tmp_path):
    # The user's handler runs (in the call, which stops) and ends the program its way.
    child, line = start_long_child(tmp_path, setup="signal.signal(signal.SIGTERM, lambda *a: sys.exit(7))")
    assert line == ["running", "True"]
    child.send_signal(signal.SIGTERM)
    assert child.wait(timeout=10) == 7
    assert list(tmp_path.iterdir()) == []


def test_sigterm_is_at_its_default_again_after_a_call(tmp_path):
    code = SIGTERM_CAUGHT + (
        "print(caught())\n"
        "zenvoral.generate(sys.argv[1], cell=(6, 7, 8, 90, 90, 90), wavelength=0.7, psimax=30.0, axis_uvw=(0, 0, 1))\n"
        "print(caught())\n")
    child = python_child(code, tmp_path / "out.abs", stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = child.communicate(timeout=60)
    assert child.returncode == 0, err
    assert out.split() == ["False", "False"]
