// Lines and columns: the word-at-a-time counter against a byte-by-byte reading of the
// same text, where multi-byte characters and line breaks straddle the eight-byte words.
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/text_position.hpp"
#include "harness.hpp"

namespace {

// The line and column of `offset`, read one byte at a time.
std::pair<std::size_t, std::size_t> position_by_bytes(std::string_view text, std::size_t offset) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if (!corvane::is_continuation_byte(text[i])) {
            ++column;
        }
    }
    return {line, column};
}

}  // namespace

TEST_CASE("positions counted by words agree with a byte-by-byte count") {
    for (const auto& [text, characters] : std::vector<std::pair<std::string_view, std::size_t>>{
             {"", 0}, {"MATCH (n) RETURN n", 18}, {"caf\u00e9 \u20ac\U0001F600 na\u00efve", 13}}) {
        corvane::PositionCounter counter(text);
        counter.advance_to(text.size());
        CHECK_EQ(counter.column(), characters + 1);
    }

    const std::vector<std::string_view> pieces = {"a", " ", "\n", "\r\n", "\u00e9", "\u20ac", "\U0001F600", "xyzzy"};
    std::mt19937 random(11);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        std::vector<std::size_t> starts;  // offsets that begin a code point
        const int length = static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i) {
            starts.push_back(text.size());
            text += pieces[random() % pieces.size()];
        }
        starts.push_back(text.size());
        corvane::PositionCounter counter(text);
        for (std::size_t offset : starts) {
            const auto [line, column] = position_by_bytes(text, offset);
            // One step from the start, as a text's first finding is reached.
            corvane::PositionCounter first(text);
            first.advance_to(offset);
            CHECK_EQ(first.line(), line);
            CHECK_EQ(first.column(), column);
            if (random() % 3 != 0) continue;  // skip some, so that steps span several words
            counter.advance_to(offset);
            CHECK_EQ(counter.line(), line);
            CHECK_EQ(counter.column(), column);
        }
    }
}
