#include "io/cleanup_signals.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <new>

namespace vorlix {

namespace {
// The files being made, for the signal handler: slots in chunks, since the handler may only call
// async-signal-safe functions and so cannot allocate. A chunk is added, never removed, when every
// slot of those before it is taken, so any number of files can be made at once. A slot's name is
// complete before the slot is marked used, and a slot is marked free before its name changes
// again. A name is held with the directory it is in, so that a folder renamed meanwhile changes
// nothing.
struct pending_slot {
    std::atomic<int> state{0};  // 0 free, 1 being written, 2 names a file
    int dir_fd = -1;
    char name[256] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);
constexpr int chunk_slots = 256;
struct pending_chunk {
    pending_slot slots[chunk_slots];
    std::atomic<pending_chunk*> next{nullptr};
};
static_assert(std::atomic<pending_chunk*>::is_always_lock_free);
// zero from the start, so that the slots no run uses are never touched
constinit pending_chunk first_chunk;

// Every signal whose default action ends the process and that a user or the system sends from
// outside (SIGXFSZ below); the faults of the program itself (SIGSEGV and the like) are left to
// their handlers.
constexpr int cleanup_signals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM,  SIGPIPE, SIGALRM, SIGUSR1,
                                   SIGUSR2, SIGPOLL, SIGVTALRM, SIGPROF,  SIGXCPU, SIGPWR,  SIGSTKFLT};

// Files being made and not yet in a slot, and whether the handler has begun: a file is made
// only while `making` counts it and the handler has not begun, and the handler waits for the
// count to fall to zero, so it never misses a file another thread is making.
constinit std::atomic<int> making{0};
constinit std::atomic<bool> dying{false};
// The files this thread is making: a signal that reaches it meanwhile (SIGXFSZ, which is never
// held) must not wait for them, and waits until they are made instead.
constinit thread_local int making_here = 0;
constinit std::atomic<int> deferred_signal{0};
// Set once nothing is left to put in place: the signals change nothing more.
constinit std::atomic<bool> all_in_place{false};

void remove_pending_and_die(int sig) {
    if (all_in_place.load()) return;
    dying.store(true);
    // the files the other threads are making, each in a slot once made
    while (making.load() > making_here) {
    }
    for (pending_chunk* chunk = &first_chunk; chunk; chunk = chunk->next.load(std::memory_order_acquire))
        for (auto& slot : chunk->slots)
            if (slot.state.load(std::memory_order_acquire) == 2) unlinkat(slot.dir_fd, slot.name, 0);
    signal(sig, SIG_DFL);
    raise(sig);
}

// SIGXFSZ from the kernel comes with a write past the file size limit (and names this process as
// its sender): caught and let go, the write fails and the run says which file; sent by another
// process, it ends the run as the others do.
void file_size_signal(int sig, siginfo_t* info, void*) {
    if (!info || info->si_code > 0 || info->si_pid == getpid()) return;
    // in the middle of making a file: the run ends once the file is in a slot
    if (making_here > 0) {
        deferred_signal.store(sig);
        return;
    }
    remove_pending_and_die(sig);
}

template <class F>
void for_each_cleanup_signal(F f) {
    for (int sig : cleanup_signals) f(sig);
    // the real-time signals end the process too
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) f(sig);
}

sigset_t cleanup_set() {
    sigset_t set;
    sigemptyset(&set);
    for_each_cleanup_signal([&set](int sig) { sigaddset(&set, sig); });
    return set;
}
// (SIGXFSZ is not held: the kernel's comes in the thread that writes, and must reach it.)
}  // namespace

void install_signal_cleanup() {
    for_each_cleanup_signal([](int sig) {
        // a signal the caller ignores (nohup) stays ignored, one handled already stays so
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) return;
        struct sigaction action {};
        action.sa_handler = remove_pending_and_die;
        // the handler returns only once the run's files are in place: what it was doing goes on
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
    });
    struct sigaction old;
    if (sigaction(SIGXFSZ, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
        struct sigaction action {};
        action.sa_sigaction = file_size_signal;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGXFSZ, &action, nullptr);
    }
}

cleanup_signals_held::cleanup_signals_held() {
    sigset_t set = cleanup_set();
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

cleanup_signals_held::~cleanup_signals_held() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

making_pending_file::making_pending_file() {
    ++making_here;
    making.fetch_add(1);
}
making_pending_file::~making_pending_file() {
    making.fetch_sub(1);
    if (--making_here > 0) return;
    if (int sig = deferred_signal.exchange(0)) remove_pending_and_die(sig);
}
bool making_pending_file::dying() const { return vorlix::dying.load(); }

void outputs_all_in_place() { all_in_place.store(true); }

int publish_pending(int dir_fd, const char* name) {
    size_t n = std::strlen(name);
    if (n >= sizeof first_chunk.slots[0].name) return -1;
    int base = 0;
    for (pending_chunk* chunk = &first_chunk;; base += chunk_slots) {
        for (int k = 0; k < chunk_slots; ++k) {
            pending_slot& slot = chunk->slots[k];
            int expected = 0;
            if (!slot.state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) continue;
            slot.dir_fd = dir_fd;
            std::memcpy(slot.name, name, n + 1);
            slot.state.store(2, std::memory_order_release);
            return base + k;
        }
        pending_chunk* next = chunk->next.load(std::memory_order_acquire);
        if (!next) {
            // every slot taken: one chunk more, or the one another thread added meanwhile
            auto* added = new (std::nothrow) pending_chunk;
            if (!added) return -1;
            if (chunk->next.compare_exchange_strong(next, added, std::memory_order_acq_rel))
                next = added;
            else
                delete added;
        }
        chunk = next;
    }
}

void release_pending(int slot) {
    if (slot < 0) return;
    pending_chunk* chunk = &first_chunk;
    for (int k = slot / chunk_slots; k > 0 && chunk; --k) chunk = chunk->next.load(std::memory_order_acquire);
    if (chunk) chunk->slots[slot % chunk_slots].state.store(0, std::memory_order_release);
}

}  // namespace vorlix
