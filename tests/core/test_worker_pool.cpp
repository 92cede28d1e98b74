// The worker pool: order and coverage of the parallel map, failure propagation, sharing
// between concurrent callers, cancellation, a forked child, worker stacks, and the sizing
// rules.
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "validator/worker_pool.hpp"

using namespace corvane;
namespace config = corvane::worker_pool_config;

namespace {

// Each value equals its own index, so a test can work out the expected out[i] from i alone.
std::vector<int> iota_inputs(int count) {
    std::vector<int> inputs(static_cast<std::size_t>(count));
    std::iota(inputs.begin(), inputs.end(), 0);
    return inputs;
}

// Busy work that grows with n, so neighbouring items take very different times.
long spin(int n) {
    // volatile keeps the compiler from dropping the loop, since the callers ignore the sum.
    volatile long sum = 0;
    for (int i = 0; i < n; ++i) sum = sum + i % 7;
    return sum;
}

// Waits for a child at most timeout; a child still running then is killed and counts as a
// failure, so a hang fails the test instead of hanging the suite.
bool child_succeeded(pid_t child, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // With WNOHANG the call returns 0 while the child still runs, so the loop can watch the
        // deadline instead of blocking.
        const pid_t done = waitpid(child, &status, WNOHANG);
        // A child ended by a signal fails WIFEXITED, so a crash counts as a failure just like a
        // non-zero exit code.
        if (done == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0) return false;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            // SIGKILL cannot be caught, so this blocking wait ends soon. It reaps the child, which
            // would otherwise stay a zombie.
            waitpid(child, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool squares_map_is_right(int count) {
    const auto inputs = iota_inputs(count);
    // x is widened before the multiplication: for 99999 the square is 9999800001, which does not
    // fit in a 32-bit int.
    const auto out = parallel_map<long>(std::span<const int>(inputs), [](int x) { return long{x} * x; });
    // The size is compared first so that the indexing below stays within out.
    if (out.size() != inputs.size()) return false;
    for (int i = 0; i < count; ++i)
        if (out[static_cast<std::size_t>(i)] != long{i} * i) return false;
    return true;
}

}  // namespace

TEST_CASE("worker pool: results keep input order under uneven work") {
    const auto inputs = iota_inputs(2000);
    // Sleeping items are 0, 97, 194 and so on up to 1940. Their neighbours finish long before
    // them, so results stored in order of completion would fail the comparison below.
    const auto out = parallel_map<std::string>(std::span<const int>(inputs), [](int x) {
        // A few items sleep and every tenth spins, so completion order differs from input order.
        if (x % 97 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(3));
        if (x % 10 == 0) spin(20000);
        return std::to_string(x) + "!";
    });
    CHECK_EQ(out.size(), inputs.size());
    bool ordered = true;
    for (std::size_t i = 0; i < out.size(); ++i) ordered = ordered && out[i] == std::to_string(i) + "!";
    CHECK(ordered);
}

TEST_CASE("worker pool: every index is processed exactly once") {
    // 63, 64 and 65 straddle a power of two. 100003 is prime, so ranges of one fixed size above 1
    // leave a shorter one at the end.
    for (const int count : {1, 2, 7, 63, 64, 65, 1000, 100003}) {
        std::vector<std::atomic<int>> calls(static_cast<std::size_t>(count));
        std::atomic<bool> range_ok{true};
        auto body = [&](std::size_t begin, std::size_t end) {
            // Empty ranges count as wrong too. The flag is atomic because several threads may run
            // body at once.
            if (begin >= end || end > calls.size()) range_ok = false;
            // Relaxed order is enough for the counting itself: no other data is published through
            // these counters, and they are read only after parallel_for_ranges has returned.
            for (std::size_t i = begin; i < end; ++i) calls[i].fetch_add(1, std::memory_order_relaxed);
        };
        parallel_for_ranges(calls.size(), RangeTask(body));
        CHECK(range_ok.load());
        // Counts the indices whose total is not 1, which catches a skipped index (0) as well as a
        // repeated one (2 or more).
        int wrong = 0;
        for (const auto& c : calls) wrong += c.load() != 1;
        CHECK_EQ(wrong, 0);
    }
}

TEST_CASE("worker pool: empty input returns at once without calling fn") {
    // Both entry points share this counter, so the single check at the end covers the map and the
    // range loop.
    std::atomic<int> calls{0};
    const std::vector<int> none;
    const auto out = parallel_map<int>(none, [&](int x) {
        ++calls;
        return x;
    });
    CHECK(out.empty());
    auto body = [&](std::size_t, std::size_t) { ++calls; };
    parallel_for_ranges(0, RangeTask(body));
    CHECK_EQ(calls.load(), 0);
}

TEST_CASE("worker pool: the first exception reaches the caller and the pool keeps working") {
    const auto inputs = iota_inputs(5000);
    std::atomic<int> calls{0};
    bool caught = false;
    try {
        parallel_map<int>(std::span<const int>(inputs), [&](int x) {
            ++calls;
            if (x == 1234) throw std::runtime_error("item 1234");
            return x;
        });
    } catch (const std::runtime_error& e) {
        caught = std::string(e.what()) == "item 1234";
    }
    CHECK(caught);
    // Only the upper bound is checked, because how many items still run after the throw depends on
    // timing.
    CHECK(calls.load() <= 5000);

    // Every item throws: exactly one exception arrives, whichever was first.
    int caught_count = 0;
    try {
        parallel_map<int>(std::span<const int>(inputs), [](int x) -> int { throw std::length_error(std::to_string(x)); });
    } catch (const std::length_error&) {
        ++caught_count;
    }
    CHECK_EQ(caught_count, 1);

    try {
        parallel_map<int>(std::span<const int>(inputs), [](int) -> int { throw std::bad_alloc(); });
        // Reached only when no exception arrives. An exception of another type would pass the
        // handler below and leave the test.
        CHECK(false);
    } catch (const std::bad_alloc&) {
    }

    // Three failed maps came before this one, so a correct full map shows that none of them left
    // the pool stuck or its results mixed up.
    CHECK(squares_map_is_right(100000));
}

TEST_CASE("worker pool: concurrent maps from several threads all complete") {
    constexpr int callers = 4;
    // Elements are int, not bool: vector<bool> packs its elements into shared words, so threads
    // writing neighbouring results would race.
    std::vector<int> ok(callers, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < callers; ++t) {
        threads.emplace_back([t, &ok] {
            bool all = true;
            for (int round = 0; round < 20; ++round) {
                // The size differs by caller and round, for example 3205 items for caller 2 in
                // round 5, so the maps running side by side are not alike.
                const auto inputs = iota_inputs(3000 + t * 100 + round);
                const auto out = parallel_map<long>(std::span<const int>(inputs), [t](int x) {
                    if (x % 50 == 0) spin(2000);
                    // Adding t marks the result with its caller: item 7 gives 7002 for caller 2
                    // and 7003 for caller 3, so a result that lands in another caller's map is
                    // noticed.
                    return long{x} * 1000 + t;
                });
                for (std::size_t i = 0; i < out.size(); ++i)
                    all = all && out[i] == static_cast<long>(i) * 1000 + t;
            }
            ok[static_cast<std::size_t>(t)] = all;
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < callers; ++t) CHECK(ok[static_cast<std::size_t>(t)]);
}

// The inner maps start from within items of the outer one. If they could only wait for free
// workers, all threads might end up waiting for each other and the test would hang.
TEST_CASE("worker pool: a map inside a map completes") {
    const auto outer = iota_inputs(64);
    const auto out = parallel_map<long>(std::span<const int>(outer), [](int x) {
        const auto inner = iota_inputs(200);
        const auto parts = parallel_map<long>(std::span<const int>(inner), [x](int y) { return long{x} + y; });
        return std::accumulate(parts.begin(), parts.end(), 0L);
    });
    bool right = true;
    // Each item adds x 200 times plus the sum of 0 to 199, which is 19900. For x = 3 that makes
    // 600 + 19900 = 20500.
    for (int x = 0; x < 64; ++x) right = right && out[static_cast<std::size_t>(x)] == 200L * x + 199L * 200 / 2;
    CHECK(right);
}

// A map of `count` items that each take `item_time`, interrupted by a check that says stop
// on its `stop_at`-th call (never when 0). What came of it, for the cancellation tests.
struct InterruptedMap {
    // Empty when the map was cancelled. Otherwise it holds twice each input, in input order.
    std::optional<std::vector<int>> results;
    int items_run = 0;
    // Items begun but not finished when the map returned. Anything above zero would mean that a
    // thread still uses locals of a call about to end.
    int items_inside_at_return = 0;
    int checks = 0;
    bool checked_only_on_the_caller = true;
};

InterruptedMap interrupted_map(int count, std::chrono::microseconds item_time, int stop_at) {
    InterruptedMap outcome;
    const auto caller = std::this_thread::get_id();
    std::atomic<int> items_run{0};
    std::atomic<int> inside{0};
    auto keep_going = [&] {
        // checks and the flag below are plain fields, which is sound only while the check runs on
        // the calling thread. The next line records whether it does.
        ++outcome.checks;
        outcome.checked_only_on_the_caller = outcome.checked_only_on_the_caller && std::this_thread::get_id() == caller;
        // checks is at least 1 here, so a stop_at of 0 never matches. With 3 the answers are true,
        // true, false.
        return outcome.checks != stop_at;
    };
    const Interruption interruption{std::chrono::milliseconds(1), FunctionRef<bool()>(keep_going)};
    const auto inputs = iota_inputs(count);
    outcome.results = parallel_map<int, int>(
        inputs,
        [&](int x) {
            // inside goes up before the sleep and down as the last step before the result, so it
            // covers the whole time an item is in progress.
            ++inside;
            std::this_thread::sleep_for(item_time);
            ++items_run;
            --inside;
            return x * 2;
        },
        interruption);
    outcome.items_run = items_run.load();
    outcome.items_inside_at_return = inside.load();
    return outcome;
}

TEST_CASE("worker pool: an interruption that lets a map go on is asked on the calling thread only") {
    // 400 items of 500 us are 200 ms of work in total, which leaves time for the check to be asked
    // even when many threads share it.
    const InterruptedMap outcome = interrupted_map(400, std::chrono::microseconds(500), 0);
    CHECK(outcome.results.has_value());
    if (outcome.results) {
        bool right = outcome.results->size() == 400;
        for (std::size_t i = 0; right && i < outcome.results->size(); ++i)
            right = (*outcome.results)[i] == 2 * static_cast<int>(i);
        CHECK(right);
    }
    CHECK(outcome.checks > 0);
    CHECK(outcome.checked_only_on_the_caller);
}

TEST_CASE("worker pool: a cancelled map stops between items and the pool keeps working") {
    // Uninterrupted, this map would take 20000 * 100 us, spread over the threads.
    const InterruptedMap outcome = interrupted_map(20000, std::chrono::microseconds(100), 3);
    CHECK(!outcome.results.has_value());
    // Exactly 3 means that the check is not asked again once it has said stop.
    CHECK_EQ(outcome.checks, 3);
    CHECK(outcome.items_run < 20000);
    CHECK_EQ(outcome.items_inside_at_return, 0);
    CHECK(outcome.checked_only_on_the_caller);
    CHECK(squares_map_is_right(100000));

    // With no workers the caller runs every item itself, and stops just the same.
    const pid_t child = fork();
    if (child == 0) {
        // Set before the child first uses a pool, because the count is read when its new pool is
        // made. A count of 1 leaves only the caller.
        setenv("CORVANE_NUM_THREADS", "1", 1);
        const InterruptedMap alone = interrupted_map(20000, std::chrono::microseconds(100), 3);
        // _exit ends the child at once, without running the exit handlers inherited from the
        // parent or going on with the remaining tests.
        _exit(worker_pool_thread_count() == 1 && !alone.results && alone.items_run < 20000 ? 0 : 1);
    }
    CHECK(child > 0);
    // Even uncancelled, the lone caller would need about 2 s for 20000 items of 100 us, so the 20
    // s limit is there for a hang.
    if (child > 0) CHECK(child_succeeded(child, std::chrono::seconds(20)));
}

TEST_CASE("worker pool: the caller goes on asking while it waits for the workers") {
    if (worker_pool_thread_count() < 2) return;  // no workers to wait for
    // The caller's items wait until a worker has taken one, then take no time; a worker's
    // items take long. So the caller soon runs out of ranges and waits for the workers, each
    // of which has a whole range of slow items before it unless the caller stops it meanwhile.
    constexpr int count = 1600;
    // With 4 threads this is 1600 / (4 * 8) = 50 items, so one full range would keep a worker busy
    // for at least 250 ms.
    const std::size_t range = config::chunk_size(count, worker_pool_thread_count());
    const auto caller = std::this_thread::get_id();
    // Holds the caller back until a worker has an item. Otherwise the caller's instant items could
    // use up the whole input before any worker woke.
    std::atomic<bool> worker_started{false};
    std::mutex mutex;
    std::map<std::thread::id, int> items_of_worker;
    int checks = 0;
    auto keep_going = [&] { return ++checks < 3; };
    const Interruption interruption{std::chrono::milliseconds(1), FunctionRef<bool()>(keep_going)};
    const auto inputs = iota_inputs(count);
    const auto results = parallel_map<int, int>(
        inputs,
        [&](int x) {
            if (std::this_thread::get_id() == caller) {
                while (!worker_started.load()) std::this_thread::yield();
            } else {
                // Set before the sleep, so the caller is released at once and runs out of ranges
                // while this item is still in progress.
                worker_started = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                // Taken after the sleep, so the workers sleep side by side and the lock guards
                // only the shared map.
                const std::lock_guard lock(mutex);
                ++items_of_worker[std::this_thread::get_id()];
            }
            return x;
        },
        interruption);
    CHECK(!results.has_value());
    // A worker that had finished its range would show at least range items. Fewer means the stop
    // reached it partway, while the caller was waiting.
    for (const auto& [worker, items] : items_of_worker) CHECK(items < static_cast<int>(range));
}

TEST_CASE("worker pool: runs on at most the pool size of threads, workers with 8 MiB stacks") {
    const std::size_t threads = worker_pool_thread_count();
    CHECK(threads >= 1);
    const auto caller = std::this_thread::get_id();
    std::mutex mutex;
    std::set<std::thread::id> seen;
    // The maximum is a neutral start for std::min, and stays in place if no worker runs a range.
    std::size_t smallest_worker_stack = SIZE_MAX;
    auto body = [&](std::size_t, std::size_t) {
        // Makes each range last a while, which gives workers a chance to join before the caller
        // has done everything.
        spin(5000);
        std::size_t stack = SIZE_MAX;
        pthread_attr_t attr;
        // pthread_getattr_np reports the attributes of the running thread itself. They must be
        // destroyed afterwards, as they may hold allocated memory.
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &stack);
            pthread_attr_destroy(&attr);
        }
        std::lock_guard lock(mutex);
        seen.insert(std::this_thread::get_id());
        // The caller is left out because the pool did not create it and so does not choose its
        // stack size.
        if (std::this_thread::get_id() != caller) smallest_worker_stack = std::min(smallest_worker_stack, stack);
    };
    parallel_for_ranges(20000, RangeTask(body));
    // The caller runs ranges as well, so it counts as one of the threads.
    CHECK(seen.size() <= threads);
    if (seen.size() > 1) CHECK(smallest_worker_stack >= (std::size_t{8} << 20));
}

TEST_CASE("worker pool: a child forked after the pool started gets a pool of its own") {
    // Starts the parent's pool, so that there is one to inherit at the forks below.
    CHECK(squares_map_is_right(50000));
    // Keep the parent's workers busy while forking, so the child inherits a pool whose
    // mutex may be held and whose job queue may be non-empty.
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        while (!stop.load()) squares_map_is_right(20000);
    });
    bool all_children_ok = true;
    // Whether the mutex is held at the moment of a fork is a matter of timing, so several forks
    // are tried. The first failure ends the loop.
    for (int round = 0; round < 5 && all_children_ok; ++round) {
        const pid_t child = fork();
        if (child == 0) {
            // The fresh pool reads the environment again, which shows it is a new one.
            setenv("CORVANE_NUM_THREADS", "3", 1);
            const bool ok = squares_map_is_right(100000) && worker_pool_thread_count() == 3;
            _exit(ok ? 0 : 1);
        }
        CHECK(child > 0);
        if (child > 0) all_children_ok = child_succeeded(child, std::chrono::seconds(20)) && all_children_ok;
    }
    // Must come before the join, since busy loops until it sees this flag.
    stop = true;
    busy.join();
    CHECK(all_children_ok);
    // The parent's own pool has to go on working after the forks.
    CHECK(squares_map_is_right(50000));
}

TEST_CASE("worker pool: thread count text must be a positive integer") {
    // value_or(0) turns a rejected text into 0, which is never a valid count, so a rejection shows
    // up as a mismatch.
    CHECK_EQ(config::parse_thread_count("4").value_or(0), 4u);
    CHECK_EQ(config::parse_thread_count(" 12\n").value_or(0), 12u);
    // Signs, fractions and trailing letters are refused rather than read up to the first odd
    // character. The last text is too large for 64 bits and must be refused, not wrapped.
    for (const char* bad : {"", "0", "-2", "+3", "3x", "2.5", "four", "  ", "99999999999999999999999"})
        CHECK(!config::parse_thread_count(bad));

    // A valid text wins even over a smaller count and limit. An invalid one is ignored, and the
    // smaller of the other two decides: 8 and 3 give 3, while a limit of 16 does not raise 8. The
    // result is at least 1.
    CHECK_EQ(config::choose_thread_count("6", 2, 1), 6u);
    CHECK_EQ(config::choose_thread_count("0", 8, std::nullopt), 8u);
    CHECK_EQ(config::choose_thread_count("lots", 8, 3), 3u);
    CHECK_EQ(config::choose_thread_count(std::nullopt, 8, 16), 8u);
    CHECK_EQ(config::choose_thread_count(std::nullopt, 0, std::nullopt), 1u);
}

TEST_CASE("worker pool: cgroup quotas round up to whole processors") {
    // The text is a quota and a period, and their quotient is rounded up: 150000 / 100000 = 1.5
    // gives 2. "max" means no limit, a missing period counts as 100000, and a period of 0 is
    // refused because it cannot divide.
    CHECK(!config::parse_cpu_max("max 100000\n"));
    CHECK_EQ(config::parse_cpu_max("200000 100000\n").value_or(0), 2u);
    CHECK_EQ(config::parse_cpu_max("150000 100000").value_or(0), 2u);
    CHECK_EQ(config::parse_cpu_max("50000 100000").value_or(0), 1u);
    CHECK_EQ(config::parse_cpu_max("300000").value_or(0), 3u);
    CHECK(!config::parse_cpu_max("garbage"));
    CHECK(!config::parse_cpu_max("100000 0"));

    // Here quota and period come from separate files, and a quota of -1 means no limit. Rounding
    // is the same: 2.5 gives 3, and 0.01 gives 1.
    CHECK(!config::parse_cfs_quota("-1\n", "100000\n"));
    CHECK_EQ(config::parse_cfs_quota("250000\n", "100000\n").value_or(0), 3u);
    CHECK_EQ(config::parse_cfs_quota("1000", "100000").value_or(0), 1u);
    CHECK(!config::parse_cfs_quota("100000", "0"));
}

TEST_CASE("worker pool: cgroup limit is the tightest along the process's group") {
    const std::string v2 = "0::/system.slice/app.service\n";
    CHECK_EQ(config::cgroup_v2_path(v2).value_or("?"), std::string("/system.slice/app.service"));
    // A line may name several controllers, separated by commas. "cpu" has to match a whole name in
    // that list, so it finds the line with cpu,cpuacct while "cpuset" finds nothing.
    const std::string v1 = "12:pids:/x\n4:cpu,cpuacct:/docker/abc\n1:name=systemd:/docker/abc\n";
    CHECK_EQ(config::cgroup_v1_path(v1, "cpu").value_or("?"), std::string("/docker/abc"));
    CHECK(!config::cgroup_v1_path(v1, "cpuset"));
    CHECK(!config::cgroup_v2_path(v1));

    std::map<std::string, std::string> files = {
        {"/sys/fs/cgroup/cpu.max", "max 100000\n"},
        {"/sys/fs/cgroup/system.slice/cpu.max", "400000 100000\n"},
        {"/sys/fs/cgroup/system.slice/app.service/cpu.max", "max 100000\n"},
    };
    // files is captured by reference, so the edits below are seen by later calls. A path that is
    // not in the map reads as a missing file.
    const config::FileReader read = [&files](const std::string& path) -> std::optional<std::string> {
        const auto it = files.find(path);
        if (it == files.end()) return std::nullopt;
        return it->second;
    };
    // The service and the root have no quota of their own, so the 4 of the slice between them
    // applies.
    CHECK_EQ(config::cgroup_cpu_limit(v2, read).value_or(0), 4u);
    files["/sys/fs/cgroup/system.slice/app.service/cpu.max"] = "150000 100000\n";
    // The service now allows 1.5, rounded up to 2, which is tighter than the slice's 4.
    CHECK_EQ(config::cgroup_cpu_limit(v2, read).value_or(0), 2u);
    // In a cgroup namespace the group is "/" and the mount root holds the container's quota.
    CHECK_EQ(config::cgroup_cpu_limit("0::/\n", read).value_or(0), 0u);
    files["/sys/fs/cgroup/cpu.max"] = "300000 100000\n";
    CHECK_EQ(config::cgroup_cpu_limit("0::/\n", read).value_or(0), 3u);

    files = {
        {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"},
        {"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "50000\n"},
        {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"},
    };
    // With no group named, the mount roots are still tried. The first directory has no quota, so
    // the second decides: 50000 / 100000 = 0.5 gives 1.
    CHECK_EQ(config::cgroup_cpu_limit("", read).value_or(0), 1u);
    files = {};
    CHECK(!config::cgroup_cpu_limit(v1, read));
}

TEST_CASE("worker pool: chunks are about an eighth of each thread's share, and at most 256") {
    // The size is count / (threads * 8), rounded down and kept between 1 and 256. 10 items on 4
    // threads give 0, raised to 1; 0 threads count as one, so 100 / 8 gives 12; 4096 on 2 threads
    // meets the cap exactly.
    CHECK_EQ(config::chunk_size(0, 4), 1u);
    CHECK_EQ(config::chunk_size(10, 4), 1u);
    CHECK_EQ(config::chunk_size(3200, 4), 100u);
    CHECK_EQ(config::chunk_size(100, 0), 12u);
    CHECK_EQ(config::chunk_size(4096, 2), 256u);
    CHECK_EQ(config::chunk_size(1000000, 1), 256u);
}
