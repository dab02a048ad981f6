// The measured beams of an unmerged MTZ file, worked out from its batch headers: each
// row's incident and diffracted beam in the crystal's frame, as the direction
// cosines of a SHELX file give them (cell/beams.hpp), so that the same passes decide
// and correct its rows.
//
// A batch header's reals (gemmi's Mtz::Batch::floats, counted from 0) hold the
// orientation block in the order the CCP4 library reads and writes it (its batch
// reader takes U from 6, phixyz from 15 and 18, e1 from 59, so from 83 and lambda
// from 86; gemmi's own accessors agree: matrix_U() column by column from 6,
// wavelength() at 86, the dataset at ints[20]):
//    0-5   the cell              6-14  U, column by column (U11 U21 U31 U12 ...)
//   15-17  the missetting angles phix phiy phiz at the batch's start (18-20: its end)
//   21-32  mosaicity             33-35 datum   36-37 phi start, end   38-40 scan axis
//   41-47  times, scales, phi range        59-61 e1 (the rotation axis, lab frame)
//   62-67  e2, e3                80-82 the idealised source vector
//   83-85  so, the source vector (from the crystal towards the source)
//   86     the wavelength (A)
// and its whole numbers (ints) the counts and flags, ints[20] the dataset.
//
// In the laboratory frame the reciprocal lattice point of h at rotation angle phi
// (the row's ROT, degrees) is
//     x = R(e1, phi) Phi U B h,   Phi = Rz(phiz) Ry(phiy) Rx(phix)
// with B the MOSFLM (Busing & Levy) matrix of the batch's cell and every rotation
// right-handed; the incident wave vector is s0 = -so / |so| / lambda and the
// diffracted one s1 = s0 + x. The row was measured where x lies on the Ewald
// sphere: |s1| lambda = 1. All of this in double precision.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "cell/beams.hpp"
#include "formats/mtz_file.hpp"

namespace zen {

using Mat3r = std::array<Vec3r, 3>;  // by rows

// How far |s1| lambda may be from 1. A row's ROT is its reflection's calculated
// rotation angle, written in single precision with the batch's orientation; away
// from the rotation axis a rotation error d phi moves |s1| lambda by at most
// lambda |h*| d phi <= 2 d phi, so 2e-3 allows the angle 0.06 degree at the largest
// scattering vector and more at the usual ones (room for an orientation refined
// through the scan, which drifts within a batch) and the rounding of single
// precision (1e-6) many times over, while a header of another crystal or setting, a
// wrong B or a transposed U puts rows off by 0.01 to 1. Beams that pass point
// within about 0.1 degree of the true ones.
inline constexpr double kMtzEwaldTolerance = 2e-3;

// One batch's geometry from its header.
struct MtzBatchGeometry {
    int number = 0;
    Mat3r setting{};   // Phi U: from the crystal's B frame to the laboratory at phi = 0
    Mat3r b{};         // B of the batch's cell: h to the B frame (a* along x)
    Mat3r to_cell{};   // from the B frame to the frame of BeamFrame (a along x)
    Vec3r incident{};  // unit, from the source to the crystal (-so / |so|)
    Vec3r axis{};      // e1, unit
    double wave = 0.0;
};

// False with the reason (naming the batch) when the header carries no orientation:
// too few reals, a cell that is no crystal's, a U that is zero or no rotation, a zero
// source vector or rotation axis, no wavelength.
bool mtz_batch_geometry(const MtzBatch& batch, MtzBatchGeometry& g, std::string& why);

// The wave vectors of h at rotation angle `rot_deg` in the laboratory frame (1/A).
struct MtzLabBeams {
    Vec3r s0{};
    Vec3r s1{};
    double ewald_error = 0.0;  // |s1| lambda - 1
};
MtzLabBeams mtz_lab_beams(const MtzBatchGeometry& g, const Miller& h, double rot_deg);

// The unit beams in the crystal's frame of BeamFrame (a along x, b in the x-y plane).
MeasuredBeams mtz_cell_beams(const MtzBatchGeometry& g, const MtzLabBeams& lab, double rot_deg);

struct MtzBeams {
    std::vector<MeasuredBeams> beams;  // per row
    std::vector<std::int64_t> batch;   // per row, its batch number
    double largest_ewald_error = 0.0;  // the largest | |s1| lambda - 1 | of the rows
};

// Every row's beams, each from its own batch's header, every row checked against
// the Ewald sphere. False with the reason (a row counted from 1, with its batch,
// index and angle) when the file is not unmerged, has no BATCH or ROT column or no
// batch headers, a batch header carries no orientation, a row names no batch of the
// file, has no angle or is indexed 0 0 0, or a row lies off the sphere by more than
// kMtzEwaldTolerance.
bool mtz_beams(const MtzRows& rows, MtzBeams& out, std::string& why);

}  // namespace zen
