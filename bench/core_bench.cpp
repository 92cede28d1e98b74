// Core benchmarks (no Python): parse, build and check throughput over the query corpora,
// an in-run floor (a loop that only scans the same bytes), how far the machine and the
// core scale over its processors, and the growth of parse time on hostile texts.
// Prints one tab-separated line per figure: name, value, unit.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../tests/core/corpus.hpp"
#include "generator/mod.hpp"
#include "parser/parser.hpp"
#include "validator/corvane.hpp"
#include "validator/worker_pool.hpp"

using namespace corvane::parser;
using Clock = std::chrono::steady_clock;

namespace {

int repetitions = 5;

// Median over repetitions of the seconds one run of `work` takes, after a warm-up run.
double median_seconds(const std::function<void()>& work) {
    work();
    std::vector<double> times;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void report(const std::string& name, double value, const char* unit) {
    std::printf("%s\t%.6g\t%s\n", name.c_str(), value, unit);
}

// The floor: touches every byte once, counting identifier starts.
std::size_t scan_floor(const std::vector<std::string>& texts) {
    std::size_t starts = 0;
    for (const auto& text : texts) {
        bool in_word = false;
        for (unsigned char c : text) {
            const bool word = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
            starts += word && !in_word;
            in_word = word;
        }
    }
    return starts;
}

// One validator per distinct schema, as a caller would keep them; records without a
// schema share an empty one.
std::vector<std::pair<const corvane::Corvane*, std::string>> validations(
    std::vector<testing_corpus::Record>& records, std::map<std::string, corvane::Corvane>& validators) {
    std::vector<std::pair<const corvane::Corvane*, std::string>> pairs;
    for (auto& record : records) {
        corvane::Schema schema = record.schema.value_or(corvane::Schema{});
        std::string key;
        for (const auto& node : schema.node_labels()) {
            key += node.label + '\x1f';
            for (const auto& property : node.properties) key += property + '\x1e';
        }
        for (const auto& type : schema.relationship_types()) {
            key += type.type + '\x1d' + type.source + '\x1d' + type.target + '\x1f';
            for (const auto& property : type.properties) key += property + '\x1e';
        }
        auto at = validators.find(key);
        if (at == validators.end()) at = validators.emplace(key, corvane::Corvane(std::move(schema))).first;
        pairs.emplace_back(&at->second, std::move(record.query));
    }
    return pairs;
}

// How much more `work` gets done when every processor runs a copy of it at once than
// when one thread runs it alone: the ceiling for any parallel map on this machine.
double speed_up_on_every_processor(const std::function<void()>& work) {
    const std::size_t threads = corvane::worker_pool_thread_count();
    const double alone = median_seconds(work);
    const double together = median_seconds([&] {
        std::vector<std::thread> running;
        for (std::size_t i = 0; i < threads; ++i) running.emplace_back(work);
        for (auto& thread : running) thread.join();
    });
    return static_cast<double>(threads) * alone / together;
}

void check_throughput_and_scaling(const std::string& label, std::vector<testing_corpus::Record> records) {
    if (records.empty()) return;
    std::map<std::string, corvane::Corvane> validators;
    const auto pairs = validations(records, validators);
    Parser parser;
    const double seconds = median_seconds([&] {
        for (const auto& [validator, query] : pairs) (void)validator->validate(query, parser);
    });
    report(label + " parse + build + check per query", seconds / static_cast<double>(pairs.size()) * 1e6, "us");

    std::vector<std::string> queries;
    for (const auto& pair : pairs) queries.push_back(pair.second);
    // The scan repeats so that starting the threads costs little against it.
    report("byte-scan floor, every processor vs 1", speed_up_on_every_processor([&] {
               volatile std::size_t sink = 0;
               for (int i = 0; i < 300; ++i) sink = sink + scan_floor(queries);
           }), "x");
    report(label + " parse + build + check, every processor vs 1", speed_up_on_every_processor([&] {
               Parser thread_parser;
               for (const auto& [validator, query] : pairs) (void)validator->validate(query, thread_parser);
           }), "x");
}

void corpus_throughput(const std::string& label, const std::vector<std::string>& queries) {
    if (queries.empty()) return;
    std::size_t bytes = 0;
    for (const auto& q : queries) bytes += q.size();
    Parser parser;
    std::size_t accepted = 0;
    const double parse = median_seconds([&] {
        accepted = 0;
        for (const auto& q : queries) accepted += parser.parse_tree(q).ok();
    });
    const double parse_and_build = median_seconds([&] {
        for (const auto& q : queries) (void)parser.parse(q);
    });
    volatile std::size_t sink = 0;
    const double floor = median_seconds([&] { sink = sink + scan_floor(queries); });
    const double n = static_cast<double>(queries.size());
    report(label + " parse per query", parse / n * 1e6, "us");
    report(label + " parse throughput", n / parse, "queries/s");
    report(label + " parse bandwidth", static_cast<double>(bytes) / parse / 1e6, "MB/s");
    report(label + " parse vs byte-scan floor", parse / floor, "x");
    report(label + " parse + build per query", parse_and_build / n * 1e6, "us");
    report(label + " accepted", static_cast<double>(accepted) / n * 100, "%");
}

std::string repeat(std::string_view piece, int count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

struct Family {
    const char* name;
    std::function<std::string(int)> text;
};

void growth(const std::vector<Family>& families, const std::vector<int>& sizes) {
    Parser parser;
    for (const Family& family : families) {
        double previous = 0;
        for (int n : sizes) {
            const std::string text = family.text(n);
            const double seconds = median_seconds([&] { (void)parser.parse_tree(text); });
            report(std::string(family.name) + " n=" + std::to_string(n), seconds * 1e6, "us");
            if (previous > 0) report(std::string(family.name) + " ratio per doubling to n=" + std::to_string(n),
                                     seconds / previous, "x");
            previous = seconds;
        }
    }
}

void generator_throughput() {
    corvane::Schema schema;
    schema.add_node_label("Person", {"name", "age", "email"});
    schema.add_node_label("Movie", {"title", "released"});
    schema.add_relationship_type("ACTED_IN", "Person", "Movie", {"role"});
    std::string error;
    auto generator = corvane::CypherGenerator::create(schema, 1, error);
    const auto types = corvane::CypherGenerator::supported_types();
    constexpr int rounds = 20000;
    std::size_t bytes = 0;
    const double seconds = median_seconds([&] {
        for (int i = 0; i < rounds; ++i) {
            for (std::string_view type : types) bytes += generator->generate(type).value().size();
        }
    });
    report("generate in the core", rounds * types.size() / seconds / 1e6, "M queries/s");
}

}  // namespace

int main(int argc, char** argv) {
    std::string corpus = "../shared/corpus";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) repetitions = 3;
        else if (std::strcmp(argv[i], "--corpus") == 0 && i + 1 < argc) corpus = argv[++i];
    }

    corpus_throughput("text2cypher", testing_corpus::load_queries(corpus + "/text2cypher.jsonl"));
    check_throughput_and_scaling("text2cypher", testing_corpus::load_records(corpus + "/text2cypher.jsonl"));
    corpus_throughput("tck", testing_corpus::load_queries(corpus + "/tck.jsonl"));
    generator_throughput();

    // Nested families stay within the nesting bound.
    growth({{"nested unclosed subscripts a[a[...", [](int n) { return "RETURN " + repeat("a[", n); }},
            {"nested slices a[a[1..2]..2]", [](int n) { return "RETURN " + repeat("a[", n) + "1" + repeat("..2]", n); }},
            {"nested list comprehensions",
             [](int n) { return "RETURN " + repeat("[x IN ", n) + "l" + repeat(" WHERE x | x]", n); }},
            {"nested failing quantifiers",
             [](int n) { return "RETURN " + repeat("any(x IN ", n) + "l" + repeat(", 1)", n); }},
            {"nested parentheses", [](int n) { return "RETURN " + repeat("(", n) + "1" + repeat(")", n); }}},
           {25, 50, 100, 200});

    // Flat texts: size in bytes, from 128 KB to 1 MB.
    growth({{"flat operator chain", [](int n) { return "RETURN 1" + repeat(" + 1", n / 4); }},
            {"flat list", [](int n) { return "RETURN [1" + repeat(", 1", n / 3) + "]"; }},
            {"flat clauses", [](int n) { return repeat("MATCH (n) ", n / 10) + "RETURN n"; }},
            {"flat unterminated comments", [](int n) { return "RETURN 1" + repeat(" /* 1", n / 5); }},
            {"flat string literal", [](int n) { return "RETURN '" + repeat("x", n) + "'"; }}},
           {1 << 17, 1 << 18, 1 << 19, 1 << 20});
    return 0;
}
