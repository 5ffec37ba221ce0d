#pragma once

#include <signal.h>

namespace vorlix {

// Removes the unfinished files of the run when a signal that would end it arrives (every such
// signal the caller does not ignore and nothing else handles), then ends the run by that signal;
// lets a write past the file size limit fail instead of ending the run.
void install_signal_cleanup();

// While it lives, the signals above wait in this thread; threads started meanwhile keep them
// waiting for good, so that they all go to the thread that made it (the main thread).
class cleanup_signals_held {
public:
    cleanup_signals_held();
    ~cleanup_signals_held();
    cleanup_signals_held(const cleanup_signals_held&) = delete;
    cleanup_signals_held& operator=(const cleanup_signals_held&) = delete;

private:
    sigset_t saved_;
};

// Around the call that makes a file the handler must remove: while it lives the handler cannot
// run in this thread and waits for it in another, so no file is missed. A run that is ending
// already makes no new file (dying()).
class making_pending_file {
public:
    making_pending_file();
    ~making_pending_file();
    making_pending_file(const making_pending_file&) = delete;
    making_pending_file& operator=(const making_pending_file&) = delete;
    bool dying() const;

private:
    cleanup_signals_held held_;
};

// The run's last files are in place: a signal that comes from now on finds its work done and
// no longer ends it, so that the run ends as it would have, with its own status.
void outputs_all_in_place();

// The handler removes the file name in the directory dir_fd until it is released; returns its
// slot, or -1 for a name too long to hold or no memory for more slots (the file is then left by
// a signal, removed on every other way out). Any number of files may be pending at once.
int publish_pending(int dir_fd, const char* name);
void release_pending(int slot);

}  // namespace vorlix
