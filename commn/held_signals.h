// Signals held while work that must not be cut in the middle runs.
//
// While a held_signals lives, the signals by which a user or the system
// asks a console program to end (SIGINT, SIGTERM and SIGHUP; on Windows
// SIGINT, SIGTERM and SIGBREAK) are noted instead of acted on; when it goes,
// the handling that was there before comes back and the first signal noted
// is raised again, so that it acts as it would have (by default, the end of
// the process). A signal the program ignores stays ignored. One hold at a
// time: a hold inside another leaves the outer one to act. The page has no
// signals, and there it does nothing.
#ifndef COMMN_HELD_SIGNALS_H
#define COMMN_HELD_SIGNALS_H

class held_signals {
public:
    held_signals();
    held_signals(const held_signals &) = delete;
    held_signals &operator=(const held_signals &) = delete;
    ~held_signals();

    // Whether a held signal has come: work that can still be given up
    // cleanly should be, before the hold ends.
    bool arrived() const;

private:
    bool outermost_ = false;
};

#endif
