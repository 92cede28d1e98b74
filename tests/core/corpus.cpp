/*
 * Supplies texts for tests, either read from a corpus file or generated from a seed. Loading
 * treats each line as one JSON record: the query is found by plain text search and decoded in
 * place, and load_records then walks the same line with a JsonReader to fill a corvane::Schema.
 * Keys are matched only in the exact spelling and spacing searched for, so a file with other
 * spacing yields nothing. Generation reads no file: it edits given seed texts or strings tokens
 * together, taking every choice from one Rng, so equal arguments give equal texts.
 */
#include "corpus.hpp"

#include <iterator>
#include <fstream>
#include <string_view>

namespace testing_corpus {
namespace {

// The number of bytes follows from the size of cp; each byte after the first carries six bits
// under an 0x80 marker. For example 0xE9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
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

// Decodes the JSON string starting at `at` (just after its opening quote), leaving `at`
// just after its closing quote.
std::string json_string(std::string_view line, std::size_t& at) {
    std::string out;
    // An escaped quote does not end the string, because the body consumes the character after a
    // backslash together with it.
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
                    // Joins a surrogate pair into one code point, ten bits from each half. For
                    // D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    at += 6;
                }
                append_utf8(out, cp);
                break;
            }
            // Quote, backslash and slash stand for themselves after a backslash.
            default: out += e;
        }
    }
    ++at;
    return out;
}

// Just enough JSON for a record's schema: strings, lists of strings, objects.
class JsonReader {
public:
    JsonReader(std::string_view text, std::size_t at) : text_(text), at_(at) {}

    // Blanks are skipped even when c does not follow, but no other character is passed on failure,
    // so callers can test for one character and then another.
    bool consume(char c) {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n')) ++at_;
        if (at_ >= text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }
    std::string string() {
        if (!consume('"')) return {};
        return json_string(text_, at_);
    }
    std::vector<std::string> strings() {
        std::vector<std::string> items;
        // A missing list and an empty one both give no items. Past this test there is at least one
        // item, which is why the loop checks for a comma only afterwards.
        if (!consume('[') || consume(']')) return items;
        do items.push_back(string());
        while (consume(','));
        consume(']');
        return items;
    }

private:
    std::string_view text_;
    std::size_t at_;
};

// The state advances by a fixed odd step, wrapping modulo 2^64, so it takes all 2^64 values before
// repeating; next returns a scrambled copy and leaves the state itself unscrambled.
struct Rng {
    std::uint64_t state;
    std::uint64_t next() {
        state += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1; n must not be zero, since it is the divisor.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

// Tokens of both dialects.
constexpr std::string_view tokens[] = {
    "MATCH ", "OPTIONAL ", "RETURN ", "WITH ", "WHERE ", "UNWIND ", "AS ", "CALL ", "YIELD ", "CREATE ",
    "MERGE ", "ON ", "SET ", "REMOVE ", "DELETE ", "DETACH ", "UNION ", "ALL ", "ORDER BY ", "SKIP ",
    "LIMIT ", "DISTINCT ", "DESC ", "ASC", "CASE ", "WHEN ", "THEN ", "ELSE ", "END ", "AND ",
    "OR ", "XOR ", "NOT ", "IS ", "NULL ", "IN ", "STARTS WITH ", "CONTAINS ", "exists", "count",
    "any", "none", "(", ")", "[", "]", "{", "}", "-", "->", "<-", "--", "..", "*", ":",
    "|", ",", ".", "=", "<>", "<", ">=", "+", "/", "%", "^", "=~", "+=", "$p", "$1",
    "n", "m", "x", "r", "p.name", "Person", "`a b`", "1", "2.5", "0x1F", "'s'", "\"t\"",
    "true", "false", " ", "\n", "\t", "//c\n", "/*c*/", ";", "f(", "a.b.f(", "\r\n", "1..2",
    "NULL", "é",
    "EXISTS {", "COUNT {", "COLLECT {", "CALL {", "CALL (n) {", "IN TRANSACTIONS ", "OF 2 ROWS ", "FOREACH (",
    "reduce(", "||", "::", "&", "!", "{1,3}", "{2}", "SHORTEST ", "ANY ", "PATHS ", "IS :: ", "INTEGER",
    "LIST<", ">", "TYPED ", "NORMALIZED", "USE ", "EXPLAIN ", "USING INDEX ", "LOAD CSV FROM ", "n {", ".*",
    "'\\''", "1e9", ".5", "`a``b`", "(a)-->(b)", "OFFSET ", "SHOW ", "INDEX ", "FOR ", "REQUIRE ",
};

// The "query" text of one corpus line, if it has one.
std::optional<std::string> query_of(const std::string& line) {
    const auto key = line.find("\"query\": \"");
    if (key == std::string::npos) return std::nullopt;
    // The searched text is 10 characters long, so this lands just after the value's opening quote,
    // where json_string starts.
    std::size_t at = key + 10;
    return json_string(line, at);
}

}  // namespace

// A file that cannot be opened gives an empty list, like one without queries.
std::vector<std::string> load_queries(const std::string& path) {
    std::vector<std::string> queries;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (auto query = query_of(line)) queries.push_back(std::move(*query));
    }
    return queries;
}

// Skips the same lines as load_queries, so an index means the same query in both results.
std::vector<Record> load_records(const std::string& path) {
    std::vector<Record> records;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        auto query = query_of(line);
        if (!query) continue;
        Record record{std::move(*query), std::nullopt};
        const auto schema_key = line.find("\"schema_dict\": {");
        if (schema_key != std::string::npos) {
            // Offset 15 is the opening brace itself, the last of the 16 characters matched, left
            // for consume to take.
            JsonReader reader(line, schema_key + 15);
            reader.consume('{');
            corvane::Schema schema;
            do {
                const std::string section = reader.string();
                reader.consume(':');
                reader.consume('{');
                // In a do-while, continue jumps to the condition, so an empty section still moves
                // on to the comma before the next one.
                if (reader.consume('}')) continue;
                do {
                    std::string name = reader.string();
                    reader.consume(':');
                    // A node entry is a name with a list of strings; in other sections an entry is
                    // a list of source, target and a nested list of strings.
                    if (section == "nodes") {
                        schema.add_node_label(std::move(name), reader.strings());
                        continue;
                    }
                    reader.consume('[');
                    // Source and target are read into locals because the order in which call
                    // arguments are evaluated is unspecified, and each read moves the reader.
                    std::string source = reader.string();
                    reader.consume(',');
                    std::string target = reader.string();
                    reader.consume(',');
                    schema.add_relationship_type(std::move(name), std::move(source), std::move(target),
                                                 reader.strings());
                    reader.consume(']');
                } while (reader.consume(','));
                reader.consume('}');
            } while (reader.consume(','));
            record.schema = std::move(schema);
        }
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<std::string> random_texts(const std::vector<std::string>& seeds, std::size_t count,
                                      std::uint64_t seed, std::size_t max_tokens) {
    Rng rng{seed};
    std::vector<std::string> texts;
    texts.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string text;
        // Without seeds the test stops before drawing a number, so below is never called with zero
        // here.
        if (!seeds.empty() && rng.below(2) == 0) {
            text = seeds[rng.below(seeds.size())];
            const std::size_t edits = 1 + rng.below(3);
            // An erase can empty the text, and then no position is left to draw.
            for (std::size_t e = 0; e < edits && !text.empty(); ++e) {
                // Positions count bytes, so an edit may split a multi-byte character and leave
                // invalid UTF-8.
                const std::size_t at = rng.below(text.size());
                switch (rng.below(3)) {
                    // erase stops at the end of the text: at position 4 of 5 bytes, a count of 3
                    // removes one.
                    case 0: text.erase(at, 1 + rng.below(3)); break;
                    case 1: text.insert(at, tokens[rng.below(std::size(tokens))]); break;
                    default: text[at] = tokens[rng.below(std::size(tokens))][0];
                }
            }
        } else {
            // Counts tokens, not bytes; max_tokens must be at least 1.
            const std::size_t length = 1 + rng.below(max_tokens);
            // Adding or reordering tokens changes the texts that a given seed produces.
            for (std::size_t t = 0; t < length; ++t) text += tokens[rng.below(std::size(tokens))];
        }
        texts.push_back(std::move(text));
    }
    return texts;
}

}  // namespace testing_corpus
