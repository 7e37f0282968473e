// Signals held while work that must not be cut in the middle runs.
#include "held_signals.h"

#include <array>
#include <csignal>

#if defined(__EMSCRIPTEN__)

held_signals::held_signals() = default;
held_signals::~held_signals() = default;
bool held_signals::arrived() const { return false; }

#else

namespace {

#if defined(_WIN32)
constexpr std::array<int, 3> held{SIGINT, SIGTERM, SIGBREAK};
#else
constexpr std::array<int, 3> held{SIGINT, SIGTERM, SIGHUP};
#endif

volatile std::sig_atomic_t noted = 0;  // the first signal that came, or 0
bool holding = false;
#if !defined(_WIN32)
// The signal whose handling is being swapped for note_signal, and whether
// it came meanwhile: it is then noted only if it was not ignored before.
volatile std::sig_atomic_t swapping = 0;
volatile std::sig_atomic_t came_while_swapping = 0;
#endif

extern "C" void note_signal(int signal)
{
#if !defined(_WIN32)
    if (signal == swapping) {
        came_while_swapping = 1;
        return;
    }
#endif
    if (noted == 0)
        noted = signal;
#if defined(_WIN32)
    // The C runtime resets a handler once it has run.
    std::signal(signal, note_signal);
#endif
}

#if defined(_WIN32)
using handling = void (*)(int);
#else
using handling = struct sigaction;
#endif
std::array<handling, held.size()> before{};
std::array<bool, held.size()> replaced{};

}  // namespace

held_signals::held_signals()
{
    if (holding)
        return;
    holding = true;
    outermost_ = true;
    noted = 0;
    for (std::size_t i = 0; i < held.size(); ++i) {
        replaced[i] = false;
#if defined(_WIN32)
        handling const old = std::signal(held[i], note_signal);
        if (old == SIG_ERR)
            continue;
        if (old == SIG_IGN) {
            std::signal(held[i], SIG_IGN);
            continue;
        }
        before[i] = old;
        replaced[i] = true;
#else
        // One call sets the note and tells what was there; an ignored
        // signal is then put back as it was (and one that came meanwhile
        // is dropped, as it would have been).
        struct sigaction note {};
        note.sa_handler = note_signal;
        note.sa_flags = SA_RESTART;  // the writes and renames go on undisturbed
        sigemptyset(&note.sa_mask);
        for (int other : held)
            sigaddset(&note.sa_mask, other);
        came_while_swapping = 0;
        swapping = held[i];
        bool const swapped = sigaction(held[i], &note, &before[i]) == 0;
        bool const ignored = swapped && (before[i].sa_flags & SA_SIGINFO) == 0 && before[i].sa_handler == SIG_IGN;
        if (ignored)
            sigaction(held[i], &before[i], nullptr);
        swapping = 0;
        replaced[i] = swapped && !ignored;
        if (replaced[i] && came_while_swapping != 0 && noted == 0)
            noted = held[i];
#endif
    }
}

held_signals::~held_signals()
{
    if (!outermost_)
        return;
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (!replaced[i])
            continue;
#if defined(_WIN32)
        std::signal(held[i], before[i]);
#else
        sigaction(held[i], &before[i], nullptr);
#endif
    }
    // Cleared before the raise, which may not return. By then the old handling is back; otherwise
    // note_signal would merely note the signal again.
    holding = false;
    if (int const signal = noted; signal != 0) {
        noted = 0;
        std::raise(signal);
    }
}

bool held_signals::arrived() const
{
    // Also true in an inner hold when the signal came before it began.
    return noted != 0;
}

#endif
