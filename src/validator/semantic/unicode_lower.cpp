/*
 * Lower-cases UTF-8 text in one forward pass: ASCII stretches are copied and shifted in place, and
 * everything else is decoded one unit at a time. A decoded code point is looked up first in the
 * sorted runs and then in the expansions, and its own bytes are copied when neither has it. The
 * capital sigma bypasses both tables, because its result depends on the characters around it.
 * Those are read from the input in both directions, so the output written so far never affects the
 * choice.
 */
#include "validator/semantic/unicode_lower.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace corvane {
namespace {

// Covers the code points from `first` to `first + span` inclusive, each lowered by adding `delta`.
// With `alternate` set only even offsets map: first 0x100 and delta 1 turn 0x100 into 0x101 and
// leave 0x101 alone. The ten bits of `span` limit a run to 1024 code points.
struct LowerRun {
    std::uint32_t first : 21;
    std::uint32_t span : 10;
    std::uint32_t alternate : 1;
    std::int32_t delta;
};

struct LowerExpansion {
    char32_t code_point;
    std::string_view utf8;
};

// The class holds from `first` up to the next entry's `first`, so entries must be sorted and need
// no end.
struct CaseClassStart {
    std::uint32_t first : 21;
    std::uint32_t case_class : 2;
};

enum CaseClass : std::uint32_t { case_other = 0, case_cased = 1, case_ignorable = 2 };

#include "validator/semantic/unicode_lower_table.inc"

constexpr char32_t capital_sigma = 0x3A3;
constexpr char32_t small_sigma = 0x3C3;
constexpr char32_t final_small_sigma = 0x3C2;

// A well-formed UTF-8 sequence, or (valid false, length 1) for a byte that starts none;
// stepping one byte past a bad byte resynchronises, since continuation bytes never start
// a sequence.
struct Unit {
    char32_t code_point;
    std::size_t length;
    bool valid;
};

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// `pos` must be below the text's size. The lead byte gives the top bits and each continuation byte
// adds six: E2 82 AC goes 0x2, 0x82, 0x20AC.
Unit decode_at(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char lead = byte(0);
    const Unit bad{lead, 1, false};
    if (lead < 0x80) return {lead, 1, true};
    std::size_t length;
    char32_t code_point;
    // The bounds on the second byte exclude overlong forms, surrogates and values past
    // U+10FFFF, so everything accepted is a scalar value.
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 could only encode values below 0x80, so they fall through to the bad unit.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return bad;
    }
    // Must come before the reads of later bytes, which are not bounds-checked; a sequence cut off
    // by the end of the text is bad.
    if (text.size() - pos < length) return bad;
    if (byte(1) < low || byte(1) > high) return bad;
    for (std::size_t i = 1; i < length; ++i) {
        if (!is_continuation(byte(i))) return bad;
        code_point = (code_point << 6) | (byte(i) & 0x3F);
    }
    return {code_point, length, true};
}

// The unit that forward decoding ends at `end`, which must be a unit boundary. Every
// non-continuation byte starts a unit, so the unit is the sequence from the nearest one
// when that sequence ends exactly at `end`, and otherwise the last byte alone.
Unit decode_before(std::string_view text, std::size_t end) {
    // `end` must be at least 1. After E2 82 the lead is found two bytes back but decodes as bad,
    // so 82 is returned alone.
    for (std::size_t back = 1; back <= 4 && back <= end; ++back) {
        const auto byte = static_cast<unsigned char>(text[end - back]);
        if (is_continuation(byte)) continue;
        const Unit unit = decode_at(text, end - back);
        if (unit.valid && unit.length == back) return unit;
        break;
    }
    return {static_cast<unsigned char>(text[end - 1]), 1, false};
}

CaseClass case_class_of(const Unit& unit) {
    if (!unit.valid) return case_other;
    // Finds the first entry starting after the code point; the one before it applies. The table
    // must therefore begin at code point 0, or `std::prev` would step before it.
    const auto after = std::ranges::upper_bound(
        case_class_starts, unit.code_point, {}, [](const CaseClassStart& s) { return static_cast<char32_t>(s.first); });
    return static_cast<CaseClass>(std::prev(after)->case_class);
}

// The nearest character that is not case-ignorable decides; a malformed byte counts as one and
// ends the scan with false.
bool cased_before(std::string_view text, std::size_t end) {
    while (end > 0) {
        const Unit unit = decode_before(text, end);
        const CaseClass found = case_class_of(unit);
        if (found != case_ignorable) return found == case_cased;
        end -= unit.length;
    }
    return false;
}

bool cased_after(std::string_view text, std::size_t start) {
    while (start < text.size()) {
        const Unit unit = decode_at(text, start);
        const CaseClass found = case_class_of(unit);
        if (found != case_ignorable) return found == case_cased;
        start += unit.length;
    }
    return false;
}

void append_utf8(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

// Appends the lower-case form of a code point other than the capital sigma; false when
// the code point is its own lower-case form.
bool append_lower(std::string& out, char32_t code_point) {
    // Relies on the runs being sorted by `first` and not overlapping, since only the nearest run
    // at or below the code point is tried.
    const auto after = std::ranges::upper_bound(lower_runs, code_point, {},
                                                [](const LowerRun& run) { return static_cast<char32_t>(run.first); });
    if (after != std::begin(lower_runs)) {
        const LowerRun& run = *std::prev(after);
        const char32_t offset = code_point - run.first;
        if (offset <= run.span && (!run.alternate || offset % 2 == 0)) {
            // The sum is signed because `delta` may be negative.
            append_utf8(out, static_cast<char32_t>(static_cast<std::int32_t>(code_point) + run.delta));
            return true;
        }
    }
    for (const LowerExpansion& expansion : lower_expansions) {
        if (expansion.code_point == code_point) {
            out.append(expansion.utf8);
            return true;
        }
    }
    return false;
}

}  // namespace

// `utf8` must not view `out`, which is cleared before the text is read. The reserved size is only
// a starting point: U+0130 grows from two bytes to three.
void unicode_lower_into(std::string_view utf8, std::string& out) {
    out.clear();
    out.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        std::size_t ascii_end = pos;
        while (ascii_end < utf8.size() && static_cast<unsigned char>(utf8[ascii_end]) < 0x80) ++ascii_end;
        if (ascii_end != pos) {
            const std::size_t from = out.size();
            out.append(utf8, pos, ascii_end - pos);
            for (std::size_t i = from; i < out.size(); ++i) {
                if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] + ('a' - 'A'));
            }
            pos = ascii_end;
            continue;
        }
        const Unit unit = decode_at(utf8, pos);
        if (unit.valid && unit.code_point == capital_sigma) {
            // `pos` is a unit boundary here, as the backward scan requires. The last sigma of
            // "ΟΔΟΣ" becomes final, while a lone "Σ" has nothing cased before it and becomes the
            // ordinary small one.
            const bool is_final = cased_before(utf8, pos) && !cased_after(utf8, pos + unit.length);
            append_utf8(out, is_final ? final_small_sigma : small_sigma);
        } else if (!unit.valid || !append_lower(out, unit.code_point)) {
            out.append(utf8, pos, unit.length);
        }
        pos += unit.length;
    }
}

std::string unicode_lower(std::string_view utf8) {
    std::string out;
    unicode_lower_into(utf8, out);
    return out;
}

}  // namespace corvane
