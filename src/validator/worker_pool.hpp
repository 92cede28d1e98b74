// One process-wide pool of worker threads and an order-preserving parallel map over it.
//
// The pool is created on first use and lives until the process ends. Its size N is fixed
// then: CORVANE_NUM_THREADS when that holds a positive integer, otherwise the processors
// the process may run on (its affinity mask, capped by a cgroup CPU quota). A map runs on
// N threads: N - 1 workers plus the calling thread, which takes chunks like a worker
// instead of sleeping, so one map never has more runnable threads than processors and a
// map started from inside a map, or while every worker is busy with another caller's map,
// still makes progress. While a map runs, its calling thread can ask now and then whether
// to go on, and stop the map between two items (this is how Ctrl-C stops a batch).
//
// A process forked after the pool started gets a fresh pool on its first use; the parent's
// workers do not exist in the child, and nothing of the parent's pool is touched there.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane {

// Threads one parallel map runs on (the workers and the caller); creates the pool.
std::size_t worker_pool_thread_count();

// A non-owning reference to a callable. It keeps the pool's code out of this header: only
// the callable's own body is instantiated per call site.
template <class Signature>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
public:
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && std::is_invocable_r_v<R, F&, Args...>)
    explicit FunctionRef(F& fn) noexcept
        : target_(const_cast<void*>(static_cast<const void*>(std::addressof(fn)))),
          call_([](void* target, Args... args) -> R {
              return (*static_cast<F*>(target))(std::forward<Args>(args)...);
          }) {}

    R operator()(Args... args) const { return call_(target_, std::forward<Args>(args)...); }

private:
    void* target_;
    R (*call_)(void*, Args...);
};

// A task invoked as fn(begin, end) on an index range.
using RangeTask = FunctionRef<void(std::size_t, std::size_t)>;

// How the calling thread may stop a running job. While the job runs, the calling thread
// calls keep_going about every `interval`, as a coarse clock tells it (to within a tick of
// a few milliseconds): between two items it runs itself, and while it waits for the
// workers. Once keep_going returns false, no item starts any more, and the job returns as
// cancelled as soon as no thread is inside its task. keep_going runs on the calling thread
// only, never after it said stop, and must not throw.
struct Interruption {
    std::chrono::milliseconds interval;
    FunctionRef<bool()> keep_going;
};

enum class JobOutcome { completed, cancelled };

// Calls task on contiguous ranges that together cover [0, count) exactly once, from the
// pool's workers and the calling thread at the same time, and returns when all are done.
// Ranges are handed out one at a time from a shared counter, so a thread that finishes a
// cheap range takes the next one and uneven work balances. With an interruption, each
// range is run one index at a time, so that a stop takes effect between items.
//
// When a call of task throws, ranges and items not yet started are skipped, and once no
// thread is inside task any more the first exception thrown is rethrown here; the others
// are dropped.
JobOutcome parallel_for_ranges(std::size_t count, RangeTask task, const Interruption* interruption = nullptr);

namespace detail {

template <class Out, class In, class F>
std::optional<std::vector<Out>> parallel_map(std::span<const In> inputs, F& fn, const Interruption* interruption) {
    // vector<bool> packs slots into shared words, so filling neighbours would race.
    static_assert(!std::is_same_v<Out, bool>, "parallel_map cannot write std::vector<bool> slots concurrently");
    std::vector<Out> results(inputs.size());
    auto fill = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) results[i] = fn(inputs[i]);
    };
    if (parallel_for_ranges(inputs.size(), RangeTask(fill), interruption) == JobOutcome::cancelled) return std::nullopt;
    return results;
}

}  // namespace detail

// results[i] = fn(inputs[i]) for every i, computed in parallel; the order of the results
// is the order of the inputs whatever the order of completion. fn is called from several
// threads at once, so it must not write to anything it shares. Out must be default
// constructible (the slots exist before they are filled); exceptions as for
// parallel_for_ranges, and then no results are returned.
template <class Out, class In, class F>
std::vector<Out> parallel_map(std::span<const In> inputs, F&& fn) {
    return *detail::parallel_map<Out, In>(inputs, fn, nullptr);
}

template <class Out, class In, class F>
std::vector<Out> parallel_map(const std::vector<In>& inputs, F&& fn) {
    return parallel_map<Out, In>(std::span<const In>(inputs), std::forward<F>(fn));
}

// The same, stopped early when the interruption says so; then there are no results.
template <class Out, class In, class F>
std::optional<std::vector<Out>> parallel_map(std::span<const In> inputs, F&& fn, const Interruption& interruption) {
    return detail::parallel_map<Out, In>(inputs, fn, &interruption);
}

// How the pool is sized, as pure functions of the texts it reads.
namespace worker_pool_config {

// A positive decimal integer, surrounding whitespace allowed; anything else is ignored.
std::optional<std::size_t> parse_thread_count(std::string_view text);

// cgroup v2 cpu.max, "quota period" or "max period": whole processors, quota / period
// rounded up; nothing when unlimited or unreadable.
std::optional<std::size_t> parse_cpu_max(std::string_view text);

// cgroup v1 cpu.cfs_quota_us and cpu.cfs_period_us; a quota of -1 means unlimited.
std::optional<std::size_t> parse_cfs_quota(std::string_view quota, std::string_view period);

// The group path from /proc/self/cgroup: the v2 entry ("0::/path"), or the v1 entry whose
// controller list holds the named controller.
std::optional<std::string> cgroup_v2_path(std::string_view proc_self_cgroup);
std::optional<std::string> cgroup_v1_path(std::string_view proc_self_cgroup, std::string_view controller);

// The tightest CPU quota on the process's group or any of its ancestors, under the v2
// mount and the v1 cpu mounts below /sys/fs/cgroup. Paths are read through read, which
// gives nothing for a missing file.
using FileReader = std::function<std::optional<std::string>(const std::string& path)>;
std::optional<std::size_t> cgroup_cpu_limit(std::string_view proc_self_cgroup, const FileReader& read);

// The environment value when it is a positive integer, else the affinity count capped by
// the quota; at least 1.
std::size_t choose_thread_count(std::optional<std::string_view> env_value, std::size_t affinity_cpus,
                                std::optional<std::size_t> cgroup_limit);

// Indices per range: about eight ranges per thread, and at most 256, so that the threads
// that find no range left wait little for the last ones taken; a range costs one atomic
// add to hand out. At least 1.
std::size_t chunk_size(std::size_t total, std::size_t threads);

}  // namespace worker_pool_config

}  // namespace corvane
