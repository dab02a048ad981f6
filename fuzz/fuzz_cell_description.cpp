// The cell's description reader on any bytes: no crash; a description taken holds
// only what a cell can have (openings in (0, 90], thicknesses and gasket thickness
// >= 0, densities > 0, a gasket hole wider than 0, materials that start with an
// element symbol, a crystal of positive size that fits the gasket's hole); a refusal says "fuzz.dac:LINE: reason" with
// a line that the text has and leaves the caller's description as it was. Line ends and a leading byte-order mark
// change nothing.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/cell_description_file.hpp"
#include "fuzz_support.hpp"

namespace {

using zen::CellDescription;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

struct Answer {
    bool ok = false;
    std::string why;
    std::string shown;  // the description taken, written out
};

std::string show(const CellDescription& d) {
    std::string s;
    const auto side = [&](const zen::CellSide& c) {
        s += c.psimax ? std::to_string(*c.psimax) : "-";
        for (const auto* p : {&c.anvil, &c.seat}) {
            s += " ";
            if (!*p) {
                s += "-";
                continue;
            }
            s += (*p)->material + " " + std::to_string((*p)->thickness_mm) + " " +
                 ((*p)->density ? std::to_string(*(*p)->density) : "-");
        }
        s += "|";
    };
    side(d.source);
    side(d.detector);
    if (d.gasket) s += std::to_string(d.gasket->diameter_um) + " " + std::to_string(d.gasket->thickness_um);
    if (d.crystal) s += "|" + std::to_string(d.crystal->radius_um) + " " + std::to_string(d.crystal->height_um);
    return s;
}

void check_plate(const std::optional<zen::Plate>& p) {
    if (!p) return;
    if (!(p->thickness_mm >= 0.0) || !std::isfinite(p->thickness_mm)) zen::fuzz::fail("a thickness below 0");
    if (p->density && !(*p->density > 0.0)) zen::fuzz::fail("a density not above 0");
    if (p->material.empty() || !std::isupper(static_cast<unsigned char>(p->material[0])))
        zen::fuzz::fail("a material that is no formula", p->material);
}

std::size_t lines_in(std::string_view text) {
    std::size_t n = 1;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' || text[i] == '\r') ++n;
    return n;
}

Answer answer(std::string_view text) {
    CellDescription d;
    d.source.psimax = -1.0f;  // a sentinel a refusal must leave alone
    Answer a;
    a.ok = zen::parse_cell_description(text, "fuzz.dac", d, a.why);
    if (a.ok) {
        for (const zen::CellSide* c : {&d.source, &d.detector}) {
            if (c->psimax && !(*c->psimax > 0.0f && *c->psimax <= 90.0f)) zen::fuzz::fail("an opening outside (0, 90]");
            check_plate(c->anvil);
            check_plate(c->seat);
        }
        if (d.gasket && !(d.gasket->diameter_um > 0.0 && d.gasket->thickness_um >= 0.0))
            zen::fuzz::fail("a gasket without a hole or with a negative thickness");
        if (d.crystal && !(d.crystal->radius_um > 0.0 && d.crystal->height_um > 0.0))
            zen::fuzz::fail("a crystal without a size");
        if (d.crystal && d.gasket &&
            (2.0 * d.crystal->radius_um > d.gasket->diameter_um || d.crystal->height_um > d.gasket->thickness_um))
            zen::fuzz::fail("a crystal larger than the gasket's hole");
        if (!a.why.empty()) zen::fuzz::fail("a description taken with a reason", a.why);
        a.shown = show(d);
    } else {
        if (d.source.psimax != -1.0f) zen::fuzz::fail("a refusal changed the description");
        if (a.why.rfind("fuzz.dac:", 0) != 0) zen::fuzz::fail("a refusal without the file's name", a.why);
        std::size_t line = 0;
        std::size_t i = 9;
        while (i < a.why.size() && std::isdigit(static_cast<unsigned char>(a.why[i])))
            line = line * 10 + static_cast<std::size_t>(a.why[i++] - '0');
        if (i == 9 || a.why.compare(i, 2, ": ") != 0 || line == 0 || line > lines_in(text))
            zen::fuzz::fail("a refusal without a line of the text", a.why);
    }
    return a;
}

std::string lf_ended(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\r') {
            while (i < text.size() && text[i] == '\r') ++i;
            if (i < text.size() && text[i] == '\n') ++i;
            out += '\n';
        } else {
            out += text[i++];
        }
    }
    return out;
}

bool same(const Answer& a, const Answer& b) { return a.ok == b.ok && a.why == b.why && a.shown == b.shown; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const Answer a = answer(bytes);
    if (!same(answer(lf_ended(bytes)), a)) zen::fuzz::fail("line ends changed the answer");
    if (bytes.substr(0, kBom.size()) != kBom && !same(answer(std::string(kBom) + std::string(bytes)), a))
        zen::fuzz::fail("a byte-order mark changed the answer");
    return 0;
}
