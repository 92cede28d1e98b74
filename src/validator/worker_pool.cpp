// The worker pool: threads, the job queue, the process-wide instance and its sizing.
#include "validator/worker_pool.hpp"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace corvane {

namespace worker_pool_config {

namespace {

std::string_view trim(std::string_view text) {
    constexpr std::string_view space = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// The whole text as an unsigned decimal number; no sign, no other characters.
std::optional<std::size_t> parse_unsigned(std::string_view text) {
    std::size_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

std::size_t processors_for(std::size_t quota, std::size_t period) { return std::max<std::size_t>(1, (quota + period - 1) / period); }

std::optional<std::size_t> tighter(std::optional<std::size_t> a, std::optional<std::size_t> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

// Directories from the group's own up to the mount, each of which may carry a quota.
std::vector<std::string> group_and_ancestors(std::string_view mount, std::string path) {
    // A group outside this cgroup namespace shows as "/../..."; its files are not under
    // the mount, so only the mount's own files say anything.
    if (path.find("..") != std::string::npos) path.clear();
    while (!path.empty() && path.back() == '/') path.pop_back();
    std::vector<std::string> dirs;
    for (;;) {
        dirs.push_back(std::string(mount) + path);
        if (path.empty()) break;
        const auto slash = path.rfind('/');
        path.erase(slash == std::string::npos ? 0 : slash);
    }
    return dirs;
}

}  // namespace

std::optional<std::size_t> parse_thread_count(std::string_view text) {
    const auto value = parse_unsigned(trim(text));
    if (!value || *value == 0) return std::nullopt;
    return value;
}

std::optional<std::size_t> parse_cpu_max(std::string_view text) {
    text = trim(text);
    const auto gap = text.find_first_of(" \t");
    const std::string_view quota_text = text.substr(0, gap);
    // The kernel prints the period too; when it is left out the default applies.
    std::optional<std::size_t> period = 100000;
    if (gap != std::string_view::npos) period = parse_unsigned(trim(text.substr(gap)));
    const auto quota = parse_unsigned(quota_text);
    if (!quota || *quota == 0 || !period || *period == 0) return std::nullopt;
    return processors_for(*quota, *period);
}

std::optional<std::size_t> parse_cfs_quota(std::string_view quota_text, std::string_view period_text) {
    const auto quota = parse_unsigned(trim(quota_text));
    const auto period = parse_unsigned(trim(period_text));
    if (!quota || *quota == 0 || !period || *period == 0) return std::nullopt;
    return processors_for(*quota, *period);
}

namespace {

// Lines "hierarchy-id:controllers:path"; the path may itself hold ':'.
template <class Matches>
std::optional<std::string> find_group(std::string_view proc_self_cgroup, Matches matches) {
    while (!proc_self_cgroup.empty()) {
        const auto newline = proc_self_cgroup.find('\n');
        const std::string_view line = proc_self_cgroup.substr(0, newline);
        proc_self_cgroup = newline == std::string_view::npos ? std::string_view() : proc_self_cgroup.substr(newline + 1);
        const auto first = line.find(':');
        if (first == std::string_view::npos) continue;
        const auto second = line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        if (matches(line.substr(0, first), line.substr(first + 1, second - first - 1)))
            return std::string(line.substr(second + 1));
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> cgroup_v2_path(std::string_view proc_self_cgroup) {
    return find_group(proc_self_cgroup,
                      [](std::string_view id, std::string_view controllers) { return id == "0" && controllers.empty(); });
}

std::optional<std::string> cgroup_v1_path(std::string_view proc_self_cgroup, std::string_view controller) {
    return find_group(proc_self_cgroup, [controller](std::string_view, std::string_view controllers) {
        while (!controllers.empty()) {
            const auto comma = controllers.find(',');
            if (controllers.substr(0, comma) == controller) return true;
            if (comma == std::string_view::npos) break;
            controllers.remove_prefix(comma + 1);
        }
        return false;
    });
}

std::optional<std::size_t> cgroup_cpu_limit(std::string_view proc_self_cgroup, const FileReader& read) {
    std::optional<std::size_t> limit;
    const std::string v2_path = cgroup_v2_path(proc_self_cgroup).value_or("/");
    for (const auto& dir : group_and_ancestors("/sys/fs/cgroup", v2_path))
        if (const auto text = read(dir + "/cpu.max")) limit = tighter(limit, parse_cpu_max(*text));
    const std::string v1_path = cgroup_v1_path(proc_self_cgroup, "cpu").value_or("/");
    for (const std::string_view mount : {"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu"}) {
        for (const auto& dir : group_and_ancestors(mount, v1_path)) {
            const auto quota = read(dir + "/cpu.cfs_quota_us");
            const auto period = quota ? read(dir + "/cpu.cfs_period_us") : std::nullopt;
            if (quota && period) limit = tighter(limit, parse_cfs_quota(*quota, *period));
        }
    }
    return limit;
}

std::size_t choose_thread_count(std::optional<std::string_view> env_value, std::size_t affinity_cpus,
                                std::optional<std::size_t> cgroup_limit) {
    if (env_value)
        if (const auto requested = parse_thread_count(*env_value)) return *requested;
    std::size_t count = affinity_cpus;
    if (cgroup_limit) count = std::min(count, *cgroup_limit);
    return std::max<std::size_t>(count, 1);
}

std::size_t chunk_size(std::size_t total, std::size_t threads) {
    return std::clamp<std::size_t>(total / (std::max<std::size_t>(threads, 1) * 8), 1, 256);
}

}  // namespace worker_pool_config

namespace {

// Deep enough for the parser's nesting bound with a wide margin; the platform default
// follows the stack rlimit and can be far smaller.
constexpr std::size_t worker_stack_bytes = std::size_t{8} << 20;

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

std::size_t affinity_cpu_count() {
    // The mask can be wider than a fixed cpu_set_t on very large machines; grow until the
    // kernel accepts it.
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr) break;
        const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(bytes, set);
        const int rc = sched_getaffinity(0, bytes, set);
        const int error = errno;
        const int count = rc == 0 ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (rc == 0) return std::max(count, 1);
        if (error != EINVAL) break;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::size_t>(online) : 1;
}

std::size_t configured_thread_count() {
    std::optional<std::string_view> env_value;
    if (const char* value = std::getenv("CORVANE_NUM_THREADS")) env_value = value;
    if (env_value && worker_pool_config::parse_thread_count(*env_value))
        return worker_pool_config::choose_thread_count(env_value, 1, std::nullopt);
    const auto limit = worker_pool_config::cgroup_cpu_limit(read_file("/proc/self/cgroup").value_or(""), read_file);
    return worker_pool_config::choose_thread_count(std::nullopt, affinity_cpu_count(), limit);
}

// The size of the unit in which processors' caches share memory.
constexpr std::size_t cache_line_bytes = 64;

// One parallel_for_ranges call. It lives on the caller's stack, so the caller may not
// return before every worker that took it has let go of it. Every thread reads the fields
// up to `failed` after each item it runs: they have a cache line of their own, as a write
// to anything else on it, such as to the caller's locals beside the job, would cost every
// thread a miss on its next item. The counter, written once a range, starts another.
struct alignas(cache_line_bytes) Job {
    Job(std::size_t count, std::size_t chunk, RangeTask task, bool interruptible)
        : task(task), count(count), chunk(chunk), step(interruptible ? 1 : chunk) {}

    const RangeTask task;
    const std::size_t count;
    const std::size_t chunk;
    const std::size_t step;  // indices per call of task, between which a stop takes effect
    // Set on the first exception or when the caller cancels; no item starts after it.
    std::atomic<bool> stopped{false};
    std::atomic<bool> failed{false};
    alignas(cache_line_bytes) std::atomic<std::size_t> next{0};
    std::exception_ptr error;  // written only by the thread that set failed first
    // Guarded by the pool's mutex.
    std::size_t attached = 0;
    std::condition_variable released;
};

// The clock the calling thread reads after each item it runs. The kernel's coarse
// monotonic clock answers in a few nanoseconds where the precise one takes about twenty,
// a cost every item of a batch would pay; its tick, a few milliseconds, is fine enough for
// intervals of tens.
struct CoarseClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<CoarseClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept {
#ifdef CLOCK_MONOTONIC_COARSE
        constexpr clockid_t clock = CLOCK_MONOTONIC_COARSE;
#else
        constexpr clockid_t clock = CLOCK_MONOTONIC;
#endif
        timespec now{};
        clock_gettime(clock, &now);
        return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
    }
};

// The calling thread's side of an interruption: asks keep_going once the interval has
// passed since it last asked, and stops the job when told to.
class InterruptionCheck {
public:
    using Clock = CoarseClock;

    InterruptionCheck(Job& job, const Interruption* interruption)
        : job_(job), interruption_(interruption) {
        if (interruption_ != nullptr) due_ = Clock::now() + interruption_->interval;
    }

    // Whether keep_going is still to be asked: there is an interruption, and it has not stopped the job.
    bool active() const { return interruption_ != nullptr && !cancelled_; }
    bool cancelled() const { return cancelled_; }
    Clock::time_point due() const { return due_; }

    void ask_when_due() noexcept {
        if (!active() || Clock::now() < due_) return;
        if (!interruption_->keep_going()) {
            cancelled_ = true;
            job_.stopped.store(true, std::memory_order_relaxed);
            return;
        }
        due_ = Clock::now() + interruption_->interval;
    }

private:
    Job& job_;
    const Interruption* const interruption_;
    Clock::time_point due_{};
    bool cancelled_ = false;
};

// Takes ranges until none is left or the job has stopped; `check` is the calling thread's,
// null on a worker. Never throws: the exception is kept for the caller, who rethrows it once
// the job is no longer shared.
void run_ranges(Job& job, InterruptionCheck* check) noexcept {
    for (;;) {
        const std::size_t begin = job.next.fetch_add(job.chunk, std::memory_order_relaxed);
        if (begin >= job.count) return;
        const std::size_t end = job.count - begin < job.chunk ? job.count : begin + job.chunk;
        for (std::size_t at = begin; at < end; at += job.step) {
            if (job.stopped.load(std::memory_order_relaxed)) return;
            try {
                job.task(at, end - at < job.step ? end : at + job.step);
            } catch (...) {
                if (!job.failed.exchange(true)) job.error = std::current_exception();
                job.stopped.store(true, std::memory_order_relaxed);
                return;
            }
            if (check != nullptr) check->ask_when_due();
        }
    }
}

class Pool {
public:
    // abandoned is the parent's pool in a forked child; it is kept only so that it stays
    // reachable (its threads are gone and its mutex may be held forever).
    Pool(pid_t owner, std::size_t threads, Pool* abandoned) : owner_(owner), abandoned_(abandoned) {
        start_workers(threads > 0 ? threads - 1 : 0);
    }
    // Workers are detached and wait on this object forever, so it is never destroyed.
    ~Pool() = delete;

    pid_t owner() const { return owner_; }
    std::size_t size() const { return workers_ + 1; }

    JobOutcome run(std::size_t count, RangeTask task, const Interruption* interruption) {
        const std::size_t chunk = worker_pool_config::chunk_size(count, size());
        Job job(count, chunk, task, interruption != nullptr);
        InterruptionCheck check(job, interruption);
        const bool shared = workers_ > 0 && chunk < count;
        if (shared) {
            {
                std::lock_guard lock(mutex_);
                queue_.push_back(&job);
            }
            const std::size_t ranges = count / chunk + (count % chunk != 0);
            // The caller takes one range itself; waking more workers than the remaining ranges
            // would only have them find nothing.
            if (ranges - 1 >= workers_) {
                wake_.notify_all();
            } else {
                for (std::size_t i = 0; i + 1 < ranges; ++i) wake_.notify_one();
            }
        }
        run_ranges(job, &check);
        if (shared) {
            std::unique_lock lock(mutex_);
            retire(job);
            const auto detached = [&] { return job.attached == 0; };
            // Workers may still be busy for a long while; the caller goes on asking meanwhile.
            while (check.active()) {
                if (job.released.wait_until(lock, check.due(), detached)) break;
                lock.unlock();
                check.ask_when_due();
                lock.lock();
            }
            job.released.wait(lock, detached);
        }
        if (job.error) std::rethrow_exception(job.error);
        return check.cancelled() ? JobOutcome::cancelled : JobOutcome::completed;
    }

private:
    void start_workers(std::size_t count) {
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0) return;
        pthread_attr_setstacksize(&attr, worker_stack_bytes);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        // Workers inherit a fully blocked mask, so signals meant for the application
        // (Python's SIGINT among them) reach its own threads, not a worker.
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        for (std::size_t i = 0; i < count; ++i) {
            pthread_t thread;
            // Fewer workers than asked for still complete every job, since callers help.
            if (pthread_create(&thread, &attr, &Pool::worker_entry, this) != 0) break;
            pthread_setname_np(thread, "corvane-worker");
            ++workers_;
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        pthread_attr_destroy(&attr);
    }

    static void* worker_entry(void* pool) {
        static_cast<Pool*>(pool)->work();
        return nullptr;
    }

    void work() noexcept {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !queue_.empty(); });
            Job& job = *queue_.front();
            ++job.attached;
            lock.unlock();
            run_ranges(job, nullptr);
            lock.lock();
            retire(job);
            // Notified under the lock: once the caller can see zero it returns and the
            // condition variable on its stack is gone.
            if (--job.attached == 0) job.released.notify_all();
        }
    }

    // A job leaves the queue once its ranges are all handed out, so no worker attaches to
    // it after its caller has stopped waiting. Called with the mutex held.
    void retire(Job& job) {
        const auto it = std::find(queue_.begin(), queue_.end(), &job);
        if (it != queue_.end()) queue_.erase(it);
    }

    const pid_t owner_;
    [[maybe_unused]] Pool* const abandoned_;
    std::size_t workers_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Job*> queue_;  // oldest first; workers serve the oldest
};

std::atomic<Pool*> current_pool{nullptr};
// The pid of the process one of whose threads is creating a pool, or 0. A pid other than
// our own was inherited from a parent that forked mid-creation, and is stale. This stands
// in for a mutex, which a fork could leave locked in the child forever.
std::atomic<pid_t> creating_in{0};

Pool& create_pool(pid_t self) {
    for (;;) {
        if (Pool* pool = current_pool.load(std::memory_order_acquire); pool != nullptr && pool->owner() == self)
            return *pool;
        pid_t holder = creating_in.load(std::memory_order_acquire);
        if (holder == self) {
            std::this_thread::yield();
            continue;
        }
        if (!creating_in.compare_exchange_weak(holder, self, std::memory_order_acq_rel)) continue;
        struct Release {
            ~Release() { creating_in.store(0, std::memory_order_release); }
        } release;
        // Another thread may have finished creating between the first look and the claim.
        Pool* existing = current_pool.load(std::memory_order_acquire);
        if (existing != nullptr && existing->owner() == self) return *existing;
        Pool* fresh = new Pool(self, configured_thread_count(), existing);
        current_pool.store(fresh, std::memory_order_release);
        return *fresh;
    }
}

// The pool of this process. The pid is compared before anything of the pool is touched,
// so a forked child never waits on its parent's threads or locks its parent's mutex.
Pool& process_pool() {
    const pid_t self = getpid();
    Pool* pool = current_pool.load(std::memory_order_acquire);
    if (pool != nullptr && pool->owner() == self) return *pool;
    return create_pool(self);
}

}  // namespace

std::size_t worker_pool_thread_count() { return process_pool().size(); }

JobOutcome parallel_for_ranges(std::size_t count, RangeTask task, const Interruption* interruption) {
    if (count == 0) return JobOutcome::completed;
    return process_pool().run(count, task, interruption);
}

}  // namespace corvane
