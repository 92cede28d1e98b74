// Runs every registered case; the corpus directory may be given as the first argument.
#include <filesystem>

#include "harness.hpp"

namespace harness {

// A function-local static is built on the first call, so Register objects in other source files
// can add cases during static initialisation, whatever order those files start in.
std::vector<Case>& registry() {
    static std::vector<Case> cases;
    return cases;
}

int& failures() {
    static int count = 0;
    return count;
}

static std::string corpus;
const std::string& corpus_dir() { return corpus; }

}  // namespace harness

int main(int argc, char** argv) {
    if (argc > 1 && std::filesystem::is_directory(argv[1])) harness::corpus = argv[1];
    int failed_cases = 0;
    for (const auto& test : harness::registry()) {
        const int before = harness::failures();
        test.run();
        // Checks do not stop a case, so the counter is compared with its earlier value: three
        // failed checks still make one failed case.
        const bool failed = harness::failures() != before;
        failed_cases += failed;
        std::cout << (failed ? "FAIL " : "ok   ") << test.name << "\n";
    }
    const auto total = harness::registry().size();
    std::cout << (total - failed_cases) << " passed, " << failed_cases << " failed\n";
    return failed_cases == 0 ? 0 : 1;
}
