#include "corpus.hpp"

#include <array>
#include <fstream>
#include <string_view>

namespace testing_corpus {
namespace {

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes the JSON string starting at `at` (just after its opening quote).
std::string json_string(std::string_view line, std::size_t at) {
    std::string out;
    while (at < line.size() && line[at] != '"') {
        char c = line[at++];
        if (c != '\\') {
            out += c;
            continue;
        }
        const char e = line[at++];
        switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                std::uint32_t cp = std::stoul(std::string(line.substr(at, 4)), nullptr, 16);
                at += 4;
                if (cp >= 0xD800 && cp < 0xDC00 && line.substr(at, 2) == "\\u") {
                    const std::uint32_t low = std::stoul(std::string(line.substr(at + 2, 4)), nullptr, 16);
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    at += 6;
                }
                append_utf8(out, cp);
                break;
            }
            default: out += e;
        }
    }
    return out;
}

struct Rng {
    std::uint64_t state;
    std::uint64_t next() {
        state += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

constexpr std::array<std::string_view, 96> tokens = {
    "MATCH ", "OPTIONAL ", "RETURN ", "WITH ", "WHERE ", "UNWIND ", "AS ", "CALL ", "YIELD ", "CREATE ",
    "MERGE ", "ON ", "SET ", "REMOVE ", "DELETE ", "DETACH ", "UNION ", "ALL ", "ORDER BY ", "SKIP ",
    "LIMIT ", "DISTINCT ", "DESC ", "ASC", "CASE ", "WHEN ", "THEN ", "ELSE ", "END ", "AND ",
    "OR ", "XOR ", "NOT ", "IS ", "NULL ", "IN ", "STARTS WITH ", "CONTAINS ", "exists", "count",
    "any", "none", "(", ")", "[", "]", "{", "}", "-", "->", "<-", "--", "..", "*", ":",
    "|", ",", ".", "=", "<>", "<", ">=", "+", "/", "%", "^", "=~", "+=", "$p", "$1",
    "n", "m", "x", "r", "p.name", "Person", "`a b`", "1", "2.5", "0x1F", "'s'", "\"t\"",
    "true", "false", " ", "\n", "\t", "//c\n", "/*c*/", ";", "f(", "a.b.f(", "\r\n", "1..2",
    "NULL", "é",
};

}  // namespace

std::vector<std::string> load_queries(const std::string& path) {
    std::vector<std::string> queries;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto key = line.find("\"query\": \"");
        if (key == std::string::npos) continue;
        queries.push_back(json_string(line, key + 10));
    }
    return queries;
}

std::vector<std::string> random_texts(const std::vector<std::string>& seeds, std::size_t count,
                                      std::uint64_t seed, std::size_t max_tokens) {
    Rng rng{seed};
    std::vector<std::string> texts;
    texts.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string text;
        if (!seeds.empty() && rng.below(2) == 0) {
            text = seeds[rng.below(seeds.size())];
            const std::size_t edits = 1 + rng.below(3);
            for (std::size_t e = 0; e < edits && !text.empty(); ++e) {
                const std::size_t at = rng.below(text.size());
                switch (rng.below(3)) {
                    case 0: text.erase(at, 1 + rng.below(3)); break;
                    case 1: text.insert(at, tokens[rng.below(tokens.size())]); break;
                    default: text[at] = tokens[rng.below(tokens.size())][0];
                }
            }
        } else {
            const std::size_t length = 1 + rng.below(max_tokens);
            for (std::size_t t = 0; t < length; ++t) text += tokens[rng.below(tokens.size())];
        }
        texts.push_back(std::move(text));
    }
    return texts;
}

}  // namespace testing_corpus
