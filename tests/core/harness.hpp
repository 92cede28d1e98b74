// A minimal test harness: named cases, checks that report and continue.
#pragma once

#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace harness {

struct Case {
    const char* name;
    std::function<void()> run;
};

// Both functions return a reference to one object for the whole program, so Register and the CHECK
// macros change the same list and count that main reads.
std::vector<Case>& registry();
int& failures();
// Directory of the shared query corpora, or empty when it is not there.
const std::string& corpus_dir();

struct Register {
    // Runs while static objects are initialised, before main, so a case gets listed without main
    // naming it.
    Register(const char* name, std::function<void()> run) { registry().push_back({name, std::move(run)}); }
};

// The extra level lets __LINE__ expand before ## pastes it; pasted directly, the name would be
// test_fn___LINE__ for every case.
#define HARNESS_CAT2(a, b) a##b
#define HARNESS_CAT(a, b) HARNESS_CAT2(a, b)
// Declares the function, registers it, then opens its definition, so the braces written after
// TEST_CASE(...) become the body. The names carry the line number, so two cases in one source file
// must not share a line.
#define TEST_CASE(name)                                                   \
    static void HARNESS_CAT(test_fn_, __LINE__)();                        \
    static harness::Register HARNESS_CAT(test_reg_, __LINE__)(name, HARNESS_CAT(test_fn_, __LINE__)); \
    static void HARNESS_CAT(test_fn_, __LINE__)()

#define CHECK(cond)                                                                          \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            ++harness::failures();                                                           \
            std::cerr << __FILE__ << ":" << __LINE__ << ": CHECK failed: " #cond "\n";        \
        }                                                                                    \
    } while (0)

// Binds both sides to references so that each is evaluated once although it is used again in the
// message. The two types need == and an operator<<.
#define CHECK_EQ(actual, expected)                                                              \
    do {                                                                                        \
        const auto& harness_a = (actual);                                                       \
        const auto& harness_e = (expected);                                                     \
        if (!(harness_a == harness_e)) {                                                        \
            ++harness::failures();                                                              \
            std::ostringstream harness_out;                                                     \
            harness_out << __FILE__ << ":" << __LINE__ << ": CHECK_EQ failed: " #actual "\n"    \
                        << "  actual:   " << harness_a << "\n  expected: " << harness_e << "\n"; \
            std::cerr << harness_out.str();                                                     \
        }                                                                                       \
    } while (0)

}  // namespace harness
