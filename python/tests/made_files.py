"""Reflection files the tests make: a measurement with direction cosines (a crystal of
known cell and load axis in rotation scans), a twin file of two domains, and a merged
MTZ file.

The measurement is its own double-precision geometry, not the code under test. Lab
frame: the beam along +z, the scan axis along +x. A scan turns the crystal by
Q = P(phi) Q0 (Q0 takes the load axis to +z, P(phi) turns the cell about its own axis
by phi), then by R(omega) about x. A reciprocal vector g = Q B h diffracts when
g_y sin omega + g_z cos omega = -lambda |h|^2 / 2. The cosines are those of SHELX:
-s0.a*, s1.a*, -s0.b*, s1.b*, -s0.c*, s1.c* against the unit reciprocal axes.
"""
import math
import random
import struct

import numpy as np


def lattice(cell):
    """Direct and reciprocal basis vectors (rows) in a frame with c along z."""
    a, b, c = cell[:3]
    ca, cb, cg = (math.cos(math.radians(x)) for x in cell[3:])
    sa = math.sin(math.radians(cell[3]))
    vc = np.array([0.0, 0.0, c])
    vb = np.array([0.0, b * sa, b * ca])
    az = a * cb
    ay = a * (cg - ca * cb) / sa
    va = np.array([math.sqrt(a * a - az * az - ay * ay), ay, az])
    direct = np.array([va, vb, vc])
    volume = np.dot(va, np.cross(vb, vc))
    reciprocal = np.array([np.cross(direct[(i + 1) % 3], direct[(i + 2) % 3]) / volume for i in range(3)])
    return direct, reciprocal


def measurement(cell=(7.77, 8.72, 10.86, 90.0, 102.98, 90.0), wave=0.71073, axis_uvw=(0.0, 1.0, 0.0),
                scans=((0.0, -30.0, 30.0, 1),), dmin=0.8):
    """A SHELX F-squared file with direction cosines (3I4,2F8.2,I4,6F8.5) and CR LF
    line ends: the reflections of each scan (phi, omega from, omega to, batch)."""
    direct, reciprocal = lattice(cell)
    n = axis_uvw @ direct
    n = n / np.linalg.norm(n)
    t = np.array([1.0, 0.0, 0.0]) if abs(n[0]) < 0.9 else np.array([0.0, 1.0, 0.0])
    e1 = np.cross(t, n)
    e1 /= np.linalg.norm(e1)
    e2 = np.cross(n, e1)
    unit_reciprocal = reciprocal / np.linalg.norm(reciprocal, axis=1)[:, None]
    hmax = int(math.ceil(max(cell[:3]) / dmin)) + 1
    rng = random.Random(7)
    lines = []
    for phi, omega_from, omega_to, batch in scans:
        cp, sp = math.cos(math.radians(phi)), math.sin(math.radians(phi))
        q = np.array([cp * e1 - sp * e2, sp * e1 + cp * e2, n])
        for h in range(-hmax, hmax + 1):
            for k in range(-hmax, hmax + 1):
                for l in range(-hmax, hmax + 1):
                    if h == 0 and k == 0 and l == 0:
                        continue
                    hs = h * reciprocal[0] + k * reciprocal[1] + l * reciprocal[2]
                    q2 = hs @ hs
                    if q2 > 1.0 / (dmin * dmin):
                        continue
                    g = q @ hs
                    kk = -wave * q2 / 2.0
                    rho = math.hypot(g[1], g[2])
                    if rho <= abs(kk):
                        continue
                    beta = math.atan2(g[1], g[2])
                    for sign in (-1.0, 1.0):
                        w = math.degrees(beta + sign * math.acos(kk / rho))
                        while w > 180.0:
                            w -= 360.0
                        while w <= -180.0:
                            w += 360.0
                        if not omega_from <= w <= omega_to:
                            continue
                        s0 = q.T @ np.array([0.0, math.sin(math.radians(w)), math.cos(math.radians(w))])
                        s1 = s0 + wave * hs
                        u = [v for i in range(3) for v in (-(s0 @ unit_reciprocal[i]), s1 @ unit_reciprocal[i])]
                        fsq = float(len(lines) + 1)
                        sigma = 1.0 + rng.randrange(1000) / 100.0
                        lines.append("%4d%4d%4d%8.2f%8.2f%4d" % (h, k, l, fsq, sigma, batch) +
                                     "".join("%8.5f" % x for x in u))
    return "".join(line + "\r\n" for line in lines) + "   0   0   0    0.00    0.00\r\n"


def merged_mtz(cell, wavelength, rows, title="made by the tests"):
    """A merged MTZ file in P 1: columns H K L IMEAN SIGIMEAN, one row per (h, k, l, I, sigma)."""
    labels = [("H", "H"), ("K", "H"), ("L", "H"), ("IMEAN", "J"), ("SIGIMEAN", "Q")]
    data = np.array(rows, dtype="<f4").reshape(-1, len(labels))
    header_word = 21 + data.size  # 1-based, in 4-byte words
    out = bytearray(b"MTZ " + struct.pack("<i", header_word) + bytes([0x44, 0x41, 0, 0]))
    out += bytes(80 - len(out))
    out += data.tobytes()

    def inverse_d2(h, k, l):
        _, reciprocal = lattice(cell)
        v = h * reciprocal[0] + k * reciprocal[1] + l * reciprocal[2]
        return float(v @ v)

    d2 = [inverse_d2(*r[:3]) for r in data]
    cell_text = " ".join("%.4f" % x for x in cell)
    records = ["VERS MTZ:V1.1", "TITLE " + title, "NCOL %8d %12d %8d" % (len(labels), len(data), 0),
               "CELL  " + cell_text, "SORT    0   0   0   0   0", "SYMINF   1  1 P     1                 'P 1'  PG1",
               "SYMM X,  Y,  Z", "RESO %.6f %.6f" % (min(d2), max(d2)), "VALM NAN"]
    for i, (label, kind) in enumerate(labels):
        dataset = 0 if kind == "H" else 1
        records.append("COLUMN %-30s %s %17.9g %17.9g %4d" % (label, kind, data[:, i].min(), data[:, i].max(),
                                                             dataset))
    records += ["NDIF        2", "PROJECT       0 HKL_base", "CRYSTAL       0 HKL_base", "DATASET       0 HKL_base",
                "DCELL         0 " + cell_text, "DWAVEL        0    0.00000", "PROJECT       1 tests",
                "CRYSTAL       1 crystal", "DATASET       1 measured", "DCELL         1 " + cell_text,
                "DWAVEL        1 %10.5f" % wavelength, "END"]
    out += b"".join(r.ljust(80).encode() for r in records)
    out += b"".join(r.ljust(80).encode() for r in ["MTZHIST   1", "made by the tests", "MTZENDOFHEADERS"])
    return bytes(out)


def twin_file(law, groups=400, seed=5):
    """A twin file (HKLF 5) of two domains: groups of a domain-2 record (batch -2, its
    indices law . h) and the domain-1 record h (batch 1), and every ninth group domain 2
    alone, which the fitted law decides."""
    rng = random.Random(seed)
    lines = []
    for i in range(groups):
        h = (rng.randint(-8, 8), rng.randint(-8, 8), rng.randint(-8, 8))
        if h == (0, 0, 0):
            h = (0, 0, 1)
        m = tuple(int(sum(law[3 * r + c] * h[c] for c in range(3))) for r in range(3))
        fsq, sigma = 10.0 + i, 1.0 + i % 7
        if i % 9 == 4:
            lines.append("%4d%4d%4d%8.2f%8.2f%4d" % (*m, fsq, sigma, 2))
            continue
        lines.append("%4d%4d%4d%8.2f%8.2f%4d" % (*m, fsq, sigma, -2))
        lines.append("%4d%4d%4d%8.2f%8.2f%4d" % (*h, fsq, sigma, 1))
    return "".join(line + "\r\n" for line in lines)
