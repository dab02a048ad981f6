// MTZ reflection files (the binary format of the CCP4 suite, written by
// macromolecular and synchrotron pipelines), read and written through gemmi: merged
// files (one row per unique reflection) and unmerged ones (one row per measurement,
// its index reduced to the asymmetric unit with the symmetry operation in M/ISYM).
// A restricted copy keeps every column, dataset, batch header and history line; only
// rows go.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zen {

// Whether the first bytes of a file are an MTZ file's signature ("MTZ ").
bool is_mtz(std::string_view head);

// A batch header of an unmerged file as the file holds it: its number, its whole
// numbers and its reals (the orientation block; mtz_beams.hpp says which is which),
// and the B matrix of its cell as gemmi forms it (Busing & Levy's, the one MOSFLM
// uses: a* along x, b* in the x-y plane; row-major) when that cell is a crystal's.
struct MtzBatch {
    int number = 0;
    std::vector<int> ints;
    std::vector<float> floats;
    bool has_b = false;
    std::array<double, 9> b{};
};

struct MtzRows {
    bool unmerged = false;  // an M/ISYM column: rows are measurements
    // Per row, the index the reflection was measured at: the row's own index in a
    // merged file; in an unmerged file the one M/ISYM gives back (see mtz_file.cpp).
    std::vector<std::array<int, 3>> measured;
    bool has_cell = false;
    std::array<float, 6> cell{};
    bool has_wavelength = false;
    float wavelength = 0.0f;
    std::string dataset;      // the dataset the cell and wavelength are taken from
    std::string space_group;  // gemmi's extended Hermann-Mauguin symbol, empty when unknown
    // The intensity and its sigma as F^2 and sigma(F^2) for a fixed layout: an
    // intensity column (type J) with the sigma column after it (Q), else an amplitude
    // (F) with its sigma (F^2 = F F, sigma(F^2) = 2 F sigma(F)). `value_labels` names
    // them; empty when the file has neither. A missing value (NaN) stays NaN.
    std::string value_labels;
    std::vector<float> fsq;
    std::vector<float> sigma;
    // The batch headers, and per row its batch number (the BATCH column) and
    // rotation angle in degrees (the ROT column); empty when the file has no such
    // column. A missing value (NaN) stays NaN.
    std::vector<MtzBatch> batches;
    std::vector<float> batch;
    std::vector<float> rot;
};

// The intensity columns a correction scales, with their sigmas: of the pairs I SIGI
// (the integrated intensity) and IPR SIGIPR (the profile-fitted one), those the file
// has as an intensity (J) and its sigma (Q).
struct MtzIntensityPair {
    std::string value, sigma;
};

class MtzFile {
public:
    MtzFile();
    ~MtzFile();
    MtzFile(const MtzFile&) = delete;
    MtzFile& operator=(const MtzFile&) = delete;

    // Reads the whole file. False with the reason when it is not an MTZ file, its
    // header is damaged (gemmi's reason, or sizes the file cannot hold), it has no
    // H K L index columns, or an unmerged row's M/ISYM names no symmetry operation
    // of the file.
    bool read(const std::string& path, std::string& why);
    const MtzRows& rows() const { return rows_; }

    // The file as gemmi writes it, with only the rows whose `kept` flag is set
    // (kept.size() == rows().measured.size()). Drops the other rows from this object.
    bool write_kept(const std::vector<std::uint8_t>& kept, std::string& bytes, std::string& why);

    std::vector<MtzIntensityPair> intensity_pairs() const;
    // The file as gemmi writes it with each row's intensities and sigmas of
    // intensity_pairs() multiplied by factor[r] (a missing value stays missing), and
    // without the rows whose factor is 0 (factor.size() == rows().measured.size()).
    // Changes the rows of this object.
    bool write_scaled(const std::vector<double>& factor, std::string& bytes, std::string& why);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    MtzRows rows_;
};

}  // namespace zen
