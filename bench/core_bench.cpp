// Core benchmarks (no Python): parse, build and check throughput over the query corpora,
// an in-run floor (a loop that only scans the same bytes), how far the machine and the
// core scale over its processors, what cypher5 costs against core on the same queries,
// and the growth of parse and build time on hostile texts in both dialects.
// Prints one tab-separated line per figure: name, value, unit.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "../tests/core/corpus.hpp"
#include "generator/mod.hpp"
#include "parser/parser.hpp"
#include "validator/corvane.hpp"
#include "validator/worker_pool.hpp"

using namespace corvane::parser;
using Clock = std::chrono::steady_clock;

namespace {

int repetitions = 5;

double seconds_of(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Median over repetitions of the seconds one run of `work` takes, after a warm-up run.
double median_seconds(const std::function<void()>& work) {
    work();
    std::vector<double> times;
    for (int i = 0; i < repetitions; ++i) times.push_back(seconds_of(work));
    return median(times);
}

// Median over repetitions of the time `a` takes over the time `b` takes, the two run back
// to back each time, so that a change in the machine's load falls on both alike.
double median_ratio(const std::function<void()>& a, const std::function<void()>& b) {
    a();
    b();
    std::vector<double> ratios;
    for (int i = 0; i < repetitions; ++i) ratios.push_back(seconds_of(a) / seconds_of(b));
    return median(ratios);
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
    const std::vector<testing_corpus::Record>& records, std::map<std::string, corvane::Corvane>& validators,
    Dialect dialect = Dialect::core) {
    std::vector<std::pair<const corvane::Corvane*, std::string>> pairs;
    for (const auto& record : records) {
        corvane::Schema schema = record.schema.value_or(corvane::Schema{});
        std::string key;
        for (const auto& node : schema.node_labels()) {
            key += node.label + '\x1f';
            for (const auto& property : node.properties) key += property + '\x1e';
        }
        for (const auto& type : schema.relationship_types()) {
            key += type.type;
            for (const auto& pair : type.endpoints) key += '\x1d' + pair.source + '\x1d' + pair.target;
            key += '\x1f';
            for (const auto& property : type.properties) key += property + '\x1e';
        }
        auto at = validators.find(key);
        if (at == validators.end()) at = validators.emplace(key, corvane::Corvane(std::move(schema), dialect)).first;
        pairs.emplace_back(&at->second, record.query);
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

void check_throughput_and_scaling(const std::string& label, const std::vector<testing_corpus::Record>& records) {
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

// What reading cypher5 costs: parse, build and check of the queries that both dialects
// accept, each with validators of its dialect, cypher5's time over core's; and parse and
// build alone, which leaves out the checks and the analysis that only cypher5 runs after
// them.
void dialect_cost(const std::string& label, const std::vector<testing_corpus::Record>& all_records) {
    Parser parser;
    std::vector<testing_corpus::Record> records;
    for (const auto& record : all_records) {
        if (parser.parse(record.query, Dialect::core).ok() && parser.parse(record.query, Dialect::cypher5).ok())
            records.push_back(record);
    }
    if (records.empty()) return;
    report(label + " queries both dialects accept", 100.0 * static_cast<double>(records.size()) /
                                                         static_cast<double>(all_records.size()), "%");
    std::map<std::string, corvane::Corvane> core_validators, cypher5_validators;
    const auto core = validations(records, core_validators, Dialect::core);
    const auto cypher5 = validations(records, cypher5_validators, Dialect::cypher5);
    const auto validate_all = [&parser](const auto& pairs) {
        return [&parser, &pairs] {
            for (const auto& [validator, query] : pairs) (void)validator->validate(query, parser);
        };
    };
    const double seconds = median_seconds(validate_all(cypher5));
    report(label + " cypher5 parse + build + check per query", seconds / static_cast<double>(cypher5.size()) * 1e6,
           "us");
    report(label + " cypher5 against core, parse + build + check of queries both accept",
           median_ratio(validate_all(cypher5), validate_all(core)), "x");
    const auto parse_all = [&parser, &records](Dialect dialect) {
        return [&parser, &records, dialect] {
            for (const auto& record : records) (void)parser.parse(record.query, dialect);
        };
    };
    report(label + " cypher5 against core, parse + build of queries both accept",
           median_ratio(parse_all(Dialect::cypher5), parse_all(Dialect::core)), "x");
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
    report(label + " parse + build bandwidth", static_cast<double>(bytes) / parse_and_build / 1e6, "MB/s");
    report(label + " accepted", static_cast<double>(accepted) / n * 100, "%");
    // The figure above, apart: a query that parses is the direct parser's work, and one
    // that does not is the exact matcher's, which finds where and why it fails.
    std::vector<std::string> parsed, rejected;
    for (const auto& q : queries) (parser.parse(q).ok() ? parsed : rejected).push_back(q);
    for (const auto& [part, texts] : {std::pair{"that parses", &parsed}, {"rejected", &rejected}}) {
        if (texts->empty()) continue;
        const double seconds = median_seconds([&] {
            for (const auto& q : *texts) (void)parser.parse(q);
        });
        report(label + " parse + build per query " + part, seconds / static_cast<double>(texts->size()) * 1e6, "us");
    }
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
    // Nesting levels each step of n adds, so that nested texts stay within the bound.
    int levels = 1;
};

// Seconds `timed`, which does `runs` of something in a row, takes per run: the fastest of
// `tries`, each after `prepare` (untimed) and after freed memory has gone back to the
// system. A parse's tree takes memory in proportion to its text; whether that memory was
// just freed by the last parse, and is still mapped and cached, or must be mapped afresh
// depends on the allocator's thresholds, so a figure taken across that line would measure
// the allocator rather than the parser. Every run starts from the same state instead, the
// one a single huge text meets. An interruption only ever adds time, so the fastest is
// the steadiest.
double fastest_seconds_per_run(const std::function<void()>& prepare, const std::function<void()>& timed, int runs,
                               int tries = 7) {
    double fastest = std::numeric_limits<double>::infinity();
    for (int i = 0; i < tries; ++i) {
        if (prepare) prepare();
        corvane::parser::release_freed_memory();
        fastest = std::min(fastest, seconds_of(timed) / runs);
    }
    return fastest;
}

// Drops `text` from every level of the processor's caches. A text worked on again and
// again stays in them up to their size, so work that reads as fast as memory slows in a
// step where the text outgrows one of them; a huge text met once has no such head start.
// On other processors than x86 it leaves the text where it is, and the flat families are
// timed from whatever the last run left in the caches.
void evict_from_caches(std::string_view text) {
#if defined(__x86_64__) || defined(__i386__)
    for (std::size_t at = 0; at < text.size(); at += 64) _mm_clflush(text.data() + at);
    if (!text.empty()) _mm_clflush(text.data() + text.size() - 1);
    _mm_mfence();
#else
    (void)text;
#endif
}

// Seconds one run of `timed` over `text` takes: the fastest of seven timings of `runs` in
// a row, or, when `cold`, of seven times `runs` timed alone, each from the text out of the
// caches.
double seconds_over(std::string_view text, const std::function<void()>& timed, int runs, bool cold) {
    if (cold) return fastest_seconds_per_run([&] { evict_from_caches(text); }, timed, 1, 7 * runs);
    return fastest_seconds_per_run({}, [&] { for (int j = 0; j < runs; ++j) timed(); }, runs);
}

// Seconds one parse and build of `text` takes, timed as `seconds_over` does.
double parse_seconds(Parser& parser, const std::string& text, corvane::parser::ParseOptions options, int parses,
                     bool cold) {
    return seconds_over(text, [&] { (void)parser.parse(text, options); }, parses, cold);
}

// Seconds one copy of the first `bytes` of `text` into memory just mapped takes, timed as
// a cold parse is: the least any parse that writes in proportion to its text (a tree, or a
// syntax error quoting its line) costs from the same state.
double fresh_copy_seconds(const std::string& text, std::size_t bytes, int copies) {
    std::string copy;
    return fastest_seconds_per_run(
        [&] {
            copy = std::string();
            evict_from_caches(std::string_view(text).substr(0, bytes));
        },
        [&] { copy.assign(text, 0, bytes); }, 1, 7 * copies);
}

// Seconds one read of the first `bytes` of `text` takes (a search for a byte it does not
// hold), timed as a cold parse is: the least any parse that reads its text costs.
double read_seconds(const std::string& text, std::size_t bytes, int reads) {
    volatile std::size_t sink = 0;
    const std::string_view read = std::string_view(text).substr(0, bytes);
    return seconds_over(
        read, [&] { sink = sink + (std::memchr(read.data(), '\0', read.size()) == nullptr); }, reads, true);
}

// The worst ratio of `seconds_at(n)` from one size to the next.
double worst_doubling(const std::vector<int>& sizes, const std::function<double(int)>& seconds_at) {
    double previous = 0, worst = 0;
    for (int n : sizes) {
        const double seconds = seconds_at(n);
        if (previous > 0) worst = std::max(worst, seconds / previous);
        previous = seconds;
    }
    return worst;
}

// How many runs in a row of work that takes `seconds` once fill a tenth of a millisecond.
int runs_to_fill(double seconds) { return seconds < 1e-4 ? static_cast<int>(1e-4 / seconds) + 1 : 1; }

// The worst ratio of parse and build time from one size to the next, each size double
// the last, per family and dialect. Parse and build, since a tree that nests deeper
// than its text can cost more to build than to match. `direct` as in ParseOptions: a
// nested family crosses the direct parser's nesting bound between two sizes, and the
// step from its time to the matcher's says nothing of either's growth. Without it, the
// exact mode alone matches, as it does in Parser::parse for a text the direct parser
// gives up. `cold` as in `seconds_over`.
void growth(const std::vector<Family>& families, const std::vector<int>& sizes, bool direct, bool cold) {
    Parser parser;
    for (const Family& family : families) {
        for (Dialect dialect : {Dialect::core, Dialect::cypher5}) {
            const corvane::parser::ParseOptions options{.dialect = dialect, .fast_path = false, .direct = direct};
            // Every size is timed over as many parses as the smallest needs to fill a
            // tenth of a millisecond, so that all are timed alike.
            const int parses = runs_to_fill(
                parse_seconds(parser, family.text(sizes.front() / family.levels), options, 1, cold));
            const double worst = worst_doubling(sizes, [&](int n) {
                return parse_seconds(parser, family.text(n / family.levels), options, parses, cold);
            });
            report(std::string(family.name) + " (" + std::string(dialect_name(dialect)) +
                       "), worst time ratio per doubling",
                   worst, "x");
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

    const auto text2cypher = testing_corpus::load_records(corpus + "/text2cypher.jsonl");
    corpus_throughput("text2cypher", testing_corpus::load_queries(corpus + "/text2cypher.jsonl"));
    check_throughput_and_scaling("text2cypher", text2cypher);
    dialect_cost("text2cypher", text2cypher);
    corpus_throughput("tck", testing_corpus::load_queries(corpus + "/tck.jsonl"));
    generator_throughput();

    // Nested families: n levels, within the nesting bound (a step of a family counts as
    // `levels` of them: a cypher5 subquery or pattern comprehension as five or six); some
    // with their last closing bracket missing, where matching backtracks the most. The
    // matcher and builders parse them: the direct parser leaves the deeper ones to them.
    growth({{"nested unclosed subscripts a[a[...", [](int n) { return "RETURN " + repeat("a[", n); }},
            {"nested slices a[a[1..2]..2]", [](int n) { return "RETURN " + repeat("a[", n) + "1" + repeat("..2]", n); }},
            {"nested list comprehensions",
             [](int n) { return "RETURN " + repeat("[x IN ", n) + "l" + repeat(" WHERE x | x]", n); }},
            {"nested failing quantifiers",
             [](int n) { return "RETURN " + repeat("any(x IN ", n) + "l" + repeat(", 1)", n); }},
            {"nested parentheses", [](int n) { return "RETURN " + repeat("(", n) + "1" + repeat(")", n); }},
            // A list literal until the "|", then a pattern comprehension.
            {"nested pattern comprehensions [(a)-->(b {k: [(...",
             [](int n) { return "RETURN " + repeat("[(a)-->(b {k: ", n) + "1" + repeat("}) | b]", n); }, 6},
            {"nested pattern comprehensions, last ] missing",
             [](int n) { return "RETURN " + repeat("[(a)-->(b {k: ", n) + "1" + repeat("}) | b]", n - 1) + "}) | b"; },
             6},
            {"nested unclosed [(", [](int n) { return "RETURN " + repeat("[(", n); }, 6},
            {"nested parenthesized paths ((...(a)-->(b)...))",
             [](int n) { return "MATCH " + repeat("(", n) + "(a)-->(b)" + repeat(")", n) + " RETURN a"; }},
            {"nested quantified paths, last ) missing",
             [](int n) { return "MATCH " + repeat("(", n) + "(a)-->(b)" + repeat("){1,3}", n - 1) + " RETURN a"; }},
            {"nested label expressions (n:(((A))))",
             [](int n) { return "MATCH (n:" + repeat("(", n) + "A" + repeat(")", n) + ") RETURN n"; }},
            {"nested label expressions in a test n:(((A", [](int n) { return "RETURN n:" + repeat("(", n) + "A"; }},
            {"nested map projections n {a: n {a: ...}}",
             [](int n) { return "RETURN " + repeat("n {a: ", n) + "1" + repeat("}", n); }},
            {"nested map projections, last } missing",
             [](int n) { return "RETURN " + repeat("n {a: ", n) + "1" + repeat("}", n - 1); }},
            {"nested EXISTS { MATCH (a) WHERE EXISTS { ...",
             [](int n) {
                 return "MATCH (a) WHERE " + repeat("EXISTS { MATCH (a) WHERE ", n) + "true" + repeat(" }", n) +
                        " RETURN a";
             },
             5},
            {"nested EXISTS { (a) WHERE EXISTS { ..., last } missing",
             [](int n) {
                 return "MATCH (a) WHERE " + repeat("EXISTS { (a) WHERE ", n) + "true" + repeat(" }", n - 1) +
                        " RETURN a";
             },
             5},
            {"nested CALL { CALL { ... } }",
             [](int n) { return repeat("CALL { ", n) + "RETURN 1 AS x" + repeat(" }", n) + " RETURN x"; }, 5},
            {"nested CALL, last } missing",
             [](int n) { return repeat("CALL { ", n) + "RETURN 1 AS x" + repeat(" }", n - 1) + " RETURN x"; }, 5},
            // Negations nest in the tree but not in the grammar, so no bound limits them.
            {"label negations (n:!!...!A)", [](int n) { return "MATCH (n:" + repeat("!", n) + "A) RETURN n"; }}},
           {25, 50, 100, 200}, false, false);

    // Flat texts: size in bytes, from 128 KB to 1 MB, parsed as Parser::parse does: each
    // family by the direct parser at every size or at none. Each parse starts with its text
    // out of the caches, as the floors below do: these sizes straddle a core's own cache.
    const std::vector<int> flat_sizes{1 << 17, 1 << 18, 1 << 19, 1 << 20};
    growth({{"flat operator chain", [](int n) { return "RETURN 1" + repeat(" + 1", n / 4); }},
            {"flat list", [](int n) { return "RETURN [1" + repeat(", 1", n / 3) + "]"; }},
            {"flat clauses", [](int n) { return repeat("MATCH (n) ", n / 10) + "RETURN n"; }},
            {"flat unterminated comments", [](int n) { return "RETURN 1" + repeat(" /* 1", n / 5); }},
            {"flat string literal", [](int n) { return "RETURN '" + repeat("x", n) + "'"; }},
            {"flat label tests n:A:A:...",
             [](int n) { return "MATCH (n) WHERE n" + repeat(":A", n / 2) + " RETURN n"; }},
            {"flat || chain", [](int n) { return "RETURN 'a'" + repeat(" || 'a'", n / 7); }},
            {"flat pattern predicates",
             [](int n) { return "MATCH (a) WHERE (a)-->(a)" + repeat(" AND (a)-->(a)", n / 14) + " RETURN a"; }}},
           flat_sizes, true, true);
    // What the machine itself gives at these sizes: on a shared machine, writing memory just
    // mapped grows faster than its size once its pages outgrow the caches.
    const std::string flat_text(static_cast<std::size_t>(flat_sizes.back()), 'x');
    const int copies = runs_to_fill(fresh_copy_seconds(flat_text, flat_sizes.front(), 1));
    report("flat texts' floor: worst time ratio per doubling of a copy into fresh memory",
           worst_doubling(flat_sizes, [&](int n) { return fresh_copy_seconds(flat_text, n, copies); }), "x");
    const int reads = runs_to_fill(read_seconds(flat_text, flat_sizes.front(), 1));
    report("flat texts' floor: worst time ratio per doubling of a read of the text",
           worst_doubling(flat_sizes, [&](int n) { return read_seconds(flat_text, n, reads); }), "x");
    return 0;
}
