"""The anvils' reflections through the module: restrict and correct with keep_dipped and
dips_report, and the anvils' azimuths found again from a file whose dipped records
fall short of their equivalents, each against the batch command."""
import json
import os
import subprocess
from pathlib import Path

import pytest

import zenvoral
from made_files import measurement

CLI = os.environ.get("ZEN_CLI", "zenvoral-cli")
CELL = (7.77, 8.72, 10.86, 90.0, 102.98, 90.0)
AXIS = (0.3, 1.0, -0.2)
KW = dict(cell=CELL, wavelength=0.71073, axis_uvw=AXIS)
OPTIONS = ["--cell", *map(str, CELL), "--wave", "0.71073", "--uvw", *map(str, AXIS)]
WIDTH = 0.2
# The anvils' orientations: culet and azimuth, degrees.
SOURCE, DETECTOR = ((1, 0, 0), 23.4), ((1, 1, 0), 61.7)
DAC = (f"diamond_source = 1 0 0 {SOURCE[1]}\ndiamond_detector = 1 1 0 {DETECTOR[1]}\ndip_width = {WIDTH}\n"
       "anvil_source = 1.6\nanvil_detector = 1.6\n")


def command(*args):
    return subprocess.run([CLI, *map(str, args)], capture_output=True, text=True)


def said(stderr):
    prefix = "zenvoral-cli: "
    lines = stderr.splitlines()
    assert all(line.startswith(prefix) for line in lines), stderr
    return [line[len(prefix):] for line in lines]


def class_key(h, k, l):
    """The one member of (h k l)'s equivalents in 2/m: (h k l), (-h -k -l), (-h k -l), (h -k l)."""
    return max((h, k, l), (-h, -k, -l), (-h, k, -l), (h, -k, l))


def with_intensities(text, value):
    """The SHELX records of `text` with F^2 value(i, h, k, l) in place of their own."""
    out = []
    for i, line in enumerate(text.split("\r\n")[:-1]):
        h, k, l = int(line[0:4]), int(line[4:8]), int(line[8:12])
        if (h, k, l) == (0, 0, 0):
            out.append(line)
            break
        out.append(line[:12] + "%8.2f" % value(i, h, k, l) + line[20:])
    return "".join(line + "\r\n" for line in out)


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    """A measurement of eight scans about the load axis whose equivalents share one
    intensity, the cell's description with both anvils' orientations, each record's
    deviations from the anvils' Bragg angles (the command's report), and the records
    the anvils dip taken down by 30 % for each anvil that dips them."""
    d = tmp_path_factory.mktemp("anvils")
    scans = tuple((22.5 * i, -40.0, 40.0, i + 1) for i in range(8))
    base = measurement(cell=CELL, axis_uvw=AXIS, scans=scans, dmin=0.8)
    flat = with_intensities(base, lambda i, h, k, l: 100.0 + (sum(map(abs, class_key(h, k, l))) * 7919 +
                                                               class_key(h, k, l)[0] * 31) % 900)
    (d / "flat.hkl").write_text(flat, newline="")
    (d / "cell.dac").write_text(DAC)
    r = command("restrict", d / "flat.hkl", d / "kept.hkl", "--beams", "--psimax", "89", "--keep-dipped", "--dac",
                d / "cell.dac", "--report", d / "dips.tsv", *OPTIONS)
    assert r.returncode == 0, r.stderr
    deviations = [tuple(float(x) for x in row.split("\t")[3:5]) for row in (d / "dips.tsv").read_text().splitlines()]
    factors = [0.7 ** ((ds < WIDTH) + (dd < WIDTH)) for ds, dd in deviations]
    values = [float(line[12:20]) for line in flat.split("\r\n")[:len(factors)]]
    dipped = with_intensities(flat, lambda i, h, k, l: values[i] * factors[i])
    (d / "dipped.hkl").write_text(dipped, newline="")
    return d, deviations


def test_restrict_keeps_or_leaves_out_the_dipped_records_as_the_command(made, tmp_path, monkeypatch):
    d, deviations = made
    monkeypatch.chdir(d)
    # The source side first: a record both anvils dip counts on the source side. The
    # report's deviations are rounded: a record at the width's edge may fall either way.
    def counts(width):
        return (sum(ds < width for ds, _ in deviations), sum(ds >= width and dd < width for ds, dd in deviations))

    (least_source, least_detector), (most_source, most_detector) = counts(WIDTH - 2e-3), counts(WIDTH + 2e-3)
    assert least_source > 50 and least_detector > 50
    for keep in (False, True):
        out, report = tmp_path / f"out{keep}.hkl", tmp_path / f"dips{keep}.tsv"
        cli_out, cli_report = tmp_path / f"cli{keep}.hkl", tmp_path / f"cli{keep}.tsv"
        r = command("restrict", "flat.hkl", cli_out, "--beams", "--psimax", "89", "--dac", "cell.dac", "--report",
                    cli_report, *(["--keep-dipped"] if keep else []), *OPTIONS)
        assert r.returncode == 0, r.stderr
        result = zenvoral.restrict("flat.hkl", out, psimax=89.0, dac="cell.dac", beams=True, keep_dipped=keep,
                                   dips_report=report, **KW)
        assert out.read_bytes() == cli_out.read_bytes()
        assert report.read_bytes() == cli_report.read_bytes()
        assert result["notes"] == said(r.stderr)
        dropped = result["dropped"]
        assert least_source <= dropped["dipped_source"] <= most_source
        assert least_detector - (most_source - least_source) <= dropped["dipped_detector"] <= most_detector
        by_cell = dropped["source"] + dropped["detector"] + dropped["gasket"]
        left_out = by_cell + (0 if keep else dropped["dipped_source"] + dropped["dipped_detector"])
        assert result["written"] == len(deviations) - left_out
    # Refused as the command refuses it: a dips report without beams.
    r = command("restrict", "flat.hkl", tmp_path / "x.hkl", "--psimax", "89", "--dac", "cell.dac", "--report",
                tmp_path / "x.tsv", *OPTIONS)
    assert r.returncode == 2
    with pytest.raises(ValueError) as e:
        zenvoral.restrict("flat.hkl", tmp_path / "x.hkl", psimax=89.0, dac="cell.dac", dips_report=tmp_path / "x.tsv",
                          **KW)
    assert str(e.value) == said(r.stderr)[-1]
    assert not (tmp_path / "x.hkl").exists() and not (tmp_path / "x.tsv").exists()


def test_correct_keeps_the_dipped_records_as_the_command(made, tmp_path, monkeypatch):
    d, deviations = made
    monkeypatch.chdir(d)
    for keep in (False, True):
        out, cli_out = tmp_path / f"out{keep}.hkl", tmp_path / f"cli{keep}.hkl"
        r = command("correct", "flat.hkl", cli_out, "--psimax", "89", "--dac", "cell.dac",
                    *(["--keep-dipped"] if keep else []), *OPTIONS)
        assert r.returncode == 0, r.stderr
        result = zenvoral.correct("flat.hkl", out, psimax=89.0, dac="cell.dac", keep_dipped=keep, **KW)
        assert out.read_bytes() == cli_out.read_bytes()
        assert result["notes"] == said(r.stderr)
        assert result["message"] == r.stdout.rstrip("\n")
        dropped = result["dropped"]
        both = dropped["dipped_source"] + dropped["dipped_detector"]
        assert sum(ds < WIDTH - 2e-3 or dd < WIDTH - 2e-3 for ds, dd in deviations) <= both
        assert both <= sum(ds < WIDTH + 2e-3 or dd < WIDTH + 2e-3 for ds, dd in deviations)
        by_cell = dropped["source"] + dropped["detector"] + dropped["gasket"] + result["blocked"]
        assert result["written"] == len(deviations) - by_cell - (0 if keep else both)


def azimuth_error(got, want, period):
    e = (got - want) % period
    return min(e, period - e)


@pytest.mark.parametrize("culets", [dict(culet_source=(1, 0, 0), culet_detector=[1, 1, 0]),
                                    dict(culet_source="auto"), dict()])
@pytest.mark.parametrize("form", ["text", "json"])
def test_anvils_finds_the_azimuths_as_the_command(made, monkeypatch, culets, form):
    d, _ = made
    monkeypatch.chdir(d)
    words = []
    for key, option in (("culet_source", "--culet-source"), ("culet_detector", "--culet-detector")):
        if key in culets:
            value = culets[key]
            words += [option, *([value] if isinstance(value, str) else map(str, value))]
    r = command("anvils", "dipped.hkl", "--sg", "P21/c", "--format", form, *words, *OPTIONS)
    assert r.returncode == 0, r.stderr
    result = zenvoral.anvils("dipped.hkl", space_group="P21/c", format=form, **culets, **KW)
    assert result["report"] == r.stdout
    assert result["notes"] == said(r.stderr)
    for side, (culet, rho) in (("source", SOURCE), ("detector", DETECTOR)):
        fit = result[side]
        assert fit["culet"] == culet
        assert azimuth_error(fit["azimuth_deg"], rho, fit["period_deg"]) < 0.5, fit
        assert fit["dipped"] > 50 and fit["contrast"] > 0.1 and fit["azimuth_sigma_deg"] > 0.0
    assert result["records"] > result["equivalents"] >= 100
    if form == "json":
        assert result["json"] == json.loads(r.stdout)
        for side in ("source", "detector"):
            assert result["json"][side]["azimuth_deg"] == pytest.approx(result[side]["azimuth_deg"], abs=0.01)
    else:
        assert result["json"] is None
        assert r.stdout.endswith(result["description"])
    # The description's lines, as dac= takes them, give the dips the file was made with.
    Path("found.dac").write_text(result["description"] + f"dip_width = {WIDTH}\n")
    found = zenvoral.restrict("flat.hkl", "found.hkl", psimax=89.0, dac="found.dac", beams=True, keep_dipped=True,
                              **KW)
    given = zenvoral.restrict("flat.hkl", "given.hkl", psimax=89.0, dac="cell.dac", beams=True, keep_dipped=True,
                              **KW)
    for side in ("dipped_source", "dipped_detector"):
        assert abs(found["dropped"][side] - given["dropped"][side]) <= 0.05 * given["dropped"][side]


REFUSED = {
    "data without dips": ("flat.hkl", dict(culet_source=(1, 0, 0), culet_detector=(1, 1, 0)), []),
    "a space group that names none": ("dipped.hkl", dict(space_group="Q99"), []),
    "a file that is not there": ("none.hkl", dict(), []),
    "a block of a file that is no CIF": ("dipped.hkl", dict(block="x"), ["--block", "x"]),
}


@pytest.mark.parametrize("case", REFUSED)
def test_anvils_refuses_in_the_commands_words(made, monkeypatch, case):
    d, _ = made
    monkeypatch.chdir(d)
    path, kw, words = REFUSED[case]
    kw = dict(dict(space_group="P21/c"), **kw)
    culet_words = []
    for key, option in (("culet_source", "--culet-source"), ("culet_detector", "--culet-detector")):
        if key in kw:
            culet_words += [option, *map(str, kw[key])]
    r = command("anvils", path, "--sg", kw["space_group"], *culet_words, *words, *OPTIONS)
    assert r.returncode == 2 and r.stdout == ""
    with pytest.raises((ValueError, OSError)) as e:
        zenvoral.anvils(path, **kw, **KW)
    assert str(e.value) == said(r.stderr)[-1]
    assert isinstance(e.value, OSError) == case.startswith("a file that")


@pytest.mark.parametrize("bad", [(0, 0, 0), (1, 0), (1.0, 0, 0), "100", (True, 0, 0)])
def test_anvils_refuses_a_culet_that_names_no_direction(made, monkeypatch, bad):
    monkeypatch.chdir(made[0])
    with pytest.raises(ValueError, match="invalid value for culet_detector"):
        zenvoral.anvils("dipped.hkl", space_group="P21/c", culet_detector=bad, **KW)


def test_anvils_needs_an_axis(made, monkeypatch):
    monkeypatch.chdir(made[0])
    with pytest.raises(ValueError, match="an axis is needed"):
        zenvoral.anvils("dipped.hkl", space_group="P21/c", cell=CELL, wavelength=0.71073)
