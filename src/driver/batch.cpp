#include "driver/batch.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <functional>
#include <pthread.h>
#include <utility>

#include "common/error.hpp"
#include "driver/command_line.hpp"
#include "driver/pass_setup.hpp"
#include "pass/demo_blocks.hpp"

namespace vorlix {

unsigned pass_count(const settings& config, size_t files) {
    // the pieces of -split are put in place by the pass that makes them
    if (config.on(f_split)) return 1;
    unsigned n = config.jobs;
    if (n == 0) {
        cpu_set_t cpus;
        n = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? static_cast<unsigned>(CPU_COUNT(&cpus)) : 1;
    }
    if (n > files) n = static_cast<unsigned>(files);
    // each pass holds its demo and its temporary file open: leave room under the limit
    struct rlimit files_open;
    if (getrlimit(RLIMIT_NOFILE, &files_open) == 0 && files_open.rlim_cur != RLIM_INFINITY) {
        rlim_t room = files_open.rlim_cur > 16 ? (files_open.rlim_cur - 16) / 3 : 1;
        if (n > room) n = static_cast<unsigned>(room);
    }
    return n < 1 ? 1 : n;
}

namespace {

#ifdef O_PATH
constexpr int hold_flags = O_PATH | O_CLOEXEC;
#else
constexpr int hold_flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
#endif

// The demo a finished pass will replace, held open so that the rename that puts the new one in
// place only takes a name: the old file's pages and blocks are let go when this is closed,
// by a worker, not by the thread that renames one file after another.
class held_file {
public:
    held_file() = default;
    held_file(int fd, std::atomic<unsigned>* count) : fd_(fd), count_(count) {}
    held_file(held_file&& o) noexcept : fd_(std::exchange(o.fd_, -1)), count_(o.count_) {}
    held_file& operator=(held_file&& o) noexcept {
        std::swap(fd_, o.fd_);
        std::swap(count_, o.count_);
        return *this;
    }
    bool holds() const { return fd_ >= 0; }
    ~held_file() {
        if (fd_ < 0) return;
        ::close(fd_);
        count_->fetch_sub(1);
    }

private:
    int fd_ = -1;
    std::atomic<unsigned>* count_ = nullptr;
};

// A directory held open while the renames into it wait for one flush.
class open_directory {
public:
    // without a descriptor to spare, the flush fails and says so
    explicit open_directory(int fd) : fd_(fcntl(fd, F_DUPFD_CLOEXEC, 0)) {
        if (fd_ >= 0) fstat(fd_, &id_);
    }
    ~open_directory() {
        if (fd_ >= 0) ::close(fd_);
    }
    open_directory(const open_directory&) = delete;
    open_directory& operator=(const open_directory&) = delete;
    int fd() const { return fd_; }
    bool same_as(int other) const {
        struct stat st;
        return fstat(other, &st) == 0 && st.st_dev == id_.st_dev && st.st_ino == id_.st_ino;
    }

private:
    int fd_;
    struct stat id_ {};
};

// The address space this process may still map under its limit, or -1 for no limit.
long long address_space_left() {
    struct rlimit space;
    if (getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY) return -1;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long long pages = 0;
    bool known = statm && std::fscanf(statm, "%llu", &pages) == 1;
    if (statm) std::fclose(statm);
    if (!known) return -1;
    long long used = static_cast<long long>(pages) * sysconf(_SC_PAGESIZE);
    return static_cast<long long>(space.rlim_cur) - used;
}

// A worker's stack: a pass keeps its buffers and records on the heap, and its deepest call (the
// text writer's and the report's buffers of a few kB) stays under 64 kB in the release build;
// a margin of eight times that. The sanitizers' builds grow every frame: the default there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t worker_stack = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr size_t worker_stack = 0;
#else
constexpr size_t worker_stack = 512 * 1024;
#endif
#else
constexpr size_t worker_stack = 512 * 1024;
#endif

// A thread with the stack it needs, joined when it goes.
class worker_thread {
public:
    // false when the system gives no thread (the caller goes on with those it has)
    bool start(std::function<void()> body) {
        body_ = std::move(body);
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0) return false;
        if (worker_stack) {
            // a stack of its own, with a guard page below, given back when the thread is joined
            // (the system keeps the stacks it makes for later threads)
            void* memory = mmap(nullptr, worker_stack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
            if (memory == MAP_FAILED) {
                pthread_attr_destroy(&attr);
                return false;
            }
            stack_ = memory;
            mprotect(memory, static_cast<size_t>(sysconf(_SC_PAGESIZE)), PROT_NONE);
            pthread_attr_setstack(&attr, memory, worker_stack);
        }
        started_ = pthread_create(&thread_, &attr, &worker_thread::run, this) == 0;
        pthread_attr_destroy(&attr);
        if (!started_) free_stack();
        return started_;
    }
    void join() {
        if (started_) pthread_join(thread_, nullptr);
        started_ = false;
        free_stack();
    }
    // Its body has returned: a join lets its stack go at once.
    bool done() const { return done_.load(); }
    ~worker_thread() { join(); }

private:
    static void* run(void* self) {
        auto* me = static_cast<worker_thread*>(self);
        me->body_();
        me->done_.store(true);
        return nullptr;
    }
    void free_stack() {
        if (stack_) munmap(stack_, worker_stack);
        stack_ = nullptr;
    }
    std::function<void()> body_;
    std::atomic<bool> done_{false};
    void* stack_ = nullptr;
    pthread_t thread_{};
    bool started_ = false;
};

// A failure of a pass as the message it stands for.
fatal as_fatal(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const fatal& f) {
        return f;
    } catch (const std::bad_alloc&) {
        return fatal("out of memory");
    } catch (const std::exception& e) {
        return fatal(e.what());
    } catch (...) {
        return fatal("unexpected error");
    }
}

// How many files a batch works on ahead of the one it puts in place next: each holds up to three
// descriptors (the demo or the file it replaces, the new file, its directory) until its commit.
size_t window_for(unsigned passes) {
    size_t window = 4 * static_cast<size_t>(passes);
    struct rlimit files_open;
    if (getrlimit(RLIMIT_NOFILE, &files_open) == 0 && files_open.rlim_cur != RLIM_INFINITY) {
        size_t room = files_open.rlim_cur > 16 ? static_cast<size_t>(files_open.rlim_cur - 16) / 3 : 1;
        window = std::min(window, std::max<size_t>(room, passes));
    }
    return window;
}

// One input of the batch and what its pass left for the commit.
struct job {
    const char* path = nullptr;
    // the latest earlier job on the same file (same device and inode), or -1: this one reads
    // what that one wrote, so it starts only once that one is in place
    long after = -1;
    enum { waiting, running, finished } state = waiting;
    std::unique_ptr<replacing_sink> out;
    held_file replaced;
    std::exception_ptr failure;
    // the demo kind the pass came in with, whether its walk read it, and the kind it left
    uint8_t isdemo_in = 0;
    bool carried_in = false;
    bool serverdata_seen = false;
    uint8_t isdemo_out = 0;
    // the pass ran with no other beside it: what it lacked, it lacked alone
    bool ran_alone = false;
    // the warnings of its pass, told in its turn
    std::string warnings;
};

class batch {
public:
    batch(const settings& config, const std::vector<const char*>& inputs, unsigned passes,
          std::unique_ptr<demo_pass> first)
        : config_(config),
          window_(window_for(passes)),
          most_files_held_(passes) {
        find_same_files(inputs);
        passes_.push_back(std::move(first));
        for (unsigned k = 1; k < passes; ++k) {
            // under a limit of the address space, a pass more only where room stays for what
            // every pass takes per file (its buffers), so that the first ones never lack it
            long long left = address_space_left();
            if (left >= 0 && left < (8ll << 20)) break;
            try {
                passes_.push_back(make_pass(config));
            } catch (const fatal&) {
                break;  // memory for fewer passes: the batch runs with what it has
            } catch (const std::bad_alloc&) {
                break;
            }
        }
        // Under a limit of the address space, memory one thread lets go must serve another: one
        // heap for all (the passes allocate nothing per block, so they do not wait on it).
        struct rlimit space;
        if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) mallopt(M_ARENA_MAX, 1);
        // one pass is one file after another, in this thread
        if (passes_.size() < 2) return;
        // the workers start with the signals held, so that they go to this thread only
        cleanup_signals_held held;
        workers_.reserve(passes_.size());
        // every worker may run until a pass lacks what the others hold
        keep_workers_ = static_cast<unsigned>(passes_.size());
        for (auto& pass : passes_) {
            workers_.emplace_back(std::make_unique<worker_thread>());
            std::unique_ptr<demo_pass>* p = &pass;
            std::lock_guard<std::mutex> lock(mutex_);
            if (!workers_.back()->start([this, p] { work(*p); })) {
                workers_.pop_back();
                break;  // no more threads: the batch runs with those it has
            }
            ++alive_;
        }
    }

    // No worker could be started: the first pass back, for one file after another.
    std::unique_ptr<demo_pass> without_workers() {
        if (!workers_.empty()) return nullptr;
        return std::move(passes_.front());
    }

    ~batch() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            cancel_ = true;
        }
        changed_.notify_all();
        for (auto& t : workers_) t->join();
        // the finished files that were never put in place go with their sinks
    }

    // The number of files that failed (told on the way, under -keepgoing).
    long commit_all() {
        long failed = 0;
        for (size_t k = 0; k < jobs_.size(); ++k) {
            job& j = jobs_[k];
            std::fprintf(stdout, "processing %s\n", terminal_safe(j.path).c_str());
            std::fflush(stdout);
            std::unique_lock<std::mutex> lock(mutex_);
            if (j.state != job::finished) {
                // nothing to put in place meanwhile: the renames so far go to the disk
                lock.unlock();
                failed += sync_directories() ? 0 : 1;
                lock.lock();
            }
            changed_.wait(lock, [&] { return j.state == job::finished; });
            if (j.carried_in && j.isdemo_in != kind_carried_) {
                // its frames before the first serverdata were read with a guess: walk it again
                j.out.reset();
                j.failure = nullptr;
                j.state = job::waiting;
                j.isdemo_in = kind_carried_;
                walk_again_ = static_cast<long>(k);
                changed_.notify_all();
                changed_.wait(lock, [&] { return j.state == job::finished; });
            }
            // space, memory or descriptors that another pass may have taken: its result counts
            // only when it ran alone
            if (j.failure && !j.ran_alone && for_lack_of_resources(as_fatal(j.failure))) {
                run_alone(lock, k);
            }
            std::exception_ptr failure = j.failure;
            std::unique_ptr<replacing_sink> out = std::move(j.out);
            held_file replaced = std::move(j.replaced);
            const std::string warnings = std::move(j.warnings);
            lock.unlock();
            // told in the file's turn, as one pass after another tells them
            tell_warnings(warnings);
            try {
                if (failure) std::rethrow_exception(failure);
                // one flush of a directory for the files renamed into it one after another
                if (unsynced_ && !unsynced_->same_as(out->directory())) failed += sync_directories() ? 0 : 1;
                if (!out->commit(false)) system_error("warning: could not overwrite %s", j.path);
                if (!unsynced_) unsynced_ = std::make_unique<open_directory>(out->directory());
                unsynced_name_ = j.path;
            } catch (...) {
                // every failure as the one-file path has it: the flushes done, -keepgoing kept
                fatal f = as_fatal(std::current_exception());
                if (!config_.on(f_keepgoing)) {
                    cancel_ = true;
                    try {
                        sync_directories();
                    } catch (const fatal&) {
                        // the error that ends the run is the one to tell
                    }
                    throw f;
                }
                tell_failure(f);
                ++failed;
            }
            out.reset();
            lock.lock();
            closing_.push_back(std::move(replaced));
            if (j.serverdata_seen) kind_carried_ = j.isdemo_out;
            committed_ = k + 1;
            changed_.notify_all();
        }
        return failed + (sync_directories() ? 0 : 1);
    }

private:
    // The directory of the files renamed last, flushed; false (told, under -keepgoing) when that
    // fails, which names the last file renamed into it.
    bool sync_directories() {
        if (!unsynced_) return true;
        std::unique_ptr<open_directory> directory = std::move(unsynced_);
        try {
            sync_directory(directory->fd(), unsynced_name_);
        } catch (const fatal& f) {
            if (!config_.on(f_keepgoing)) throw;
            tell_failure(f);
            return false;
        }
        return true;
    }

    void find_same_files(const std::vector<const char*>& inputs) {
        std::vector<struct stat> ids(inputs.size());
        std::vector<bool> known(inputs.size());
        for (size_t k = 0; k < inputs.size(); ++k) {
            jobs_.emplace_back();
            jobs_.back().path = inputs[k];
            known[k] = stat(inputs[k], &ids[k]) == 0;
            for (size_t e = k; known[k] && e-- > 0;) {
                if (known[e] && ids[e].st_dev == ids[k].st_dev && ids[e].st_ino == ids[k].st_ino) {
                    jobs_[k].after = static_cast<long>(e);
                    break;
                }
            }
        }
    }

    // Under the lock: job k again, with no other pass running meanwhile, and every later file
    // done again after it, so that the batch ends as one file after another would have.
    void run_alone(std::unique_lock<std::mutex>& lock, size_t k) {
        one_pass_only_ = true;
        // what the other passes hold may be what this one lacked: from here on the batch runs
        // with one pass, the others end and let their memory go
        keep_workers_ = 1;
        changed_.notify_all();
        changed_.wait(lock, [&] { return running_ == 0 && alive_ <= keep_workers_; });
        lock.unlock();
        for (auto& w : workers_)
            if (w->done()) w->join();
        lock.lock();
        for (size_t m = k; m < jobs_.size() && m < next_; ++m) {
            job& later = jobs_[m];
            later.out.reset();
            later.replaced = held_file();
            later.failure = nullptr;
            later.state = job::waiting;
        }
        next_ = k + 1;
        jobs_[k].isdemo_in = kind_carried_;
        walk_again_ = static_cast<long>(k);
        changed_.notify_all();
        changed_.wait(lock, [&] { return jobs_[k].state == job::finished; });
        one_pass_only_ = false;
        changed_.notify_all();
    }

    // Under the lock: the job a worker may take now, or -1.
    long next_job() const {
        if (walk_again_ >= 0) return walk_again_;
        if (one_pass_only_) return -1;
        if (next_ >= jobs_.size() || next_ >= committed_ + window_) return -1;
        long after = jobs_[next_].after;
        if (after >= 0 && static_cast<size_t>(after) >= committed_) return -1;
        return static_cast<long>(next_);
    }

    void work(std::unique_ptr<demo_pass>& own) {
        demo_pass& pass = *own;
        pass.cancel = &cancel_;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            long k = -1;
            changed_.wait(lock, [&] {
                return stop_ || alive_ > keep_workers_ || !closing_.empty() || (k = next_job()) >= 0;
            });
            if (stop_) return;
            if (alive_ > keep_workers_) {
                --alive_;
                own.reset();
                changed_.notify_all();
                return;
            }
            if (!closing_.empty()) {
                std::vector<held_file> done = std::move(closing_);
                closing_.clear();
                lock.unlock();
                done.clear();
                lock.lock();
                continue;
            }
            job& j = jobs_[static_cast<size_t>(k)];
            if (k == walk_again_) {
                walk_again_ = -1;
            } else {
                ++next_;
                // the kind the files before leave, as far as they are in place: right for
                // every demo that starts with its serverdata, checked at the commit otherwise
                j.isdemo_in = kind_carried_;
            }
            j.state = job::running;
            j.ran_alone = one_pass_only_;
            ++running_;
            lock.unlock();
            run_pass(pass, j);
            lock.lock();
            --running_;
            j.state = job::finished;
            changed_.notify_all();
        }
    }

    void run_pass(demo_pass& pass, job& j) {
        pass.isdemo = j.isdemo_in;
        // what it has to say waits for its file's turn
        j.warnings.clear();
        pass.held_warnings = &j.warnings;
        try {
            auto out = std::make_unique<replacing_sink>(j.path, true);
            pass.process_demo(j.path, *out);
            if (files_held_.fetch_add(1) < most_files_held_) {
                // a reference to the file only: nothing is read, and whatever stands there now
                // is not opened as a device or a pipe would be
                int fd = openat(out->directory(), out->target_name().c_str(), hold_flags);
                if (fd >= 0) j.replaced = held_file(fd, &files_held_);
            }
            if (!j.replaced.holds()) files_held_.fetch_sub(1);
            j.out = std::move(out);
        } catch (const pass_abandoned&) {
        } catch (...) {
            j.failure = std::current_exception();
        }
        pass.held_warnings = nullptr;
        j.carried_in = pass.isdemo_carried_in;
        j.serverdata_seen = pass.serverdata_seen;
        j.isdemo_out = pass.isdemo;
    }

    const settings& config_;
    const size_t window_;
    // at most a file held for each pass, so that the files a batch holds open stay under the
    // room pass_count leaves them
    const unsigned most_files_held_;
    std::atomic<unsigned> files_held_{0};
    std::vector<held_file> closing_;
    std::vector<job> jobs_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t next_ = 0;
    size_t committed_ = 0;
    long walk_again_ = -1;
    bool one_pass_only_ = false;
    // workers running, and how many may: all until a pass lacks what the others hold
    unsigned alive_ = 0;
    unsigned keep_workers_ = 0;
    unsigned running_ = 0;
    uint8_t kind_carried_ = 0;
    bool stop_ = false;
    std::atomic<bool> cancel_{false};
    // the directory of the last files renamed, while it is not flushed yet, and the last of them
    std::unique_ptr<open_directory> unsynced_;
    const char* unsynced_name_ = nullptr;
    std::vector<std::unique_ptr<demo_pass>> passes_;
    std::vector<std::unique_ptr<worker_thread>> workers_;
};

}  // namespace

long rewrite_in_parallel(const settings& config, const std::vector<const char*>& inputs,
                         unsigned passes, std::unique_ptr<demo_pass> first, std::unique_ptr<demo_pass>& alone) {
    batch b(config, inputs, passes, std::move(first));
    alone = b.without_workers();
    if (alone) return 0;
    return b.commit_all();
}

}  // namespace vorlix
