// What a run keeps of its file handling (the folders it has resolved) and
// the signal handling it sets with one call a signal: the same answers and
// the same handling as looking each time.
#include "file_commit.h"
#include "file_lock.h"
#include "held_signals.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

// (Windows keys are folded to lower case, and its links need rights of
// their own: these cases are POSIX's.)
#if !defined(_WIN32)
// A folder that the run makes after it first keyed a name in it (as unpack
// --all makes its own) is keyed as a run that starts afterwards keys it:
// every name of a place one key, that of the folder resolved.
TEST(RunCaches, AFolderMadeDuringTheRunIsKeyedAsAfterwards)
{
    TempDir dir;
    fs::path const base = fs::canonical(dir.path());
    std::string const made_a = lock_key(base / "made" / "a");
    std::string const made_b = lock_key(base / "made" / "." / "b");
    fs::create_directory(base / "made");
    fs::create_directory_symlink("made", base / "via");
    fs::path const made = fs::canonical(base / "made");
    EXPECT_EQ(made_a, (made / "a").string()) << "keyed before the folder was made";
    EXPECT_EQ(made_b, (made / "b").string()) << "keyed before the folder was made";
    struct Case {
        fs::path name;
        fs::path expected;
    };
    std::vector<Case> const cases = {
        {base / "made" / "a", made / "a"},
        {base / "made" / "c", made / "c"},
        {base / "made" / "." / "c", made / "c"},
        {base / "." / "made" / "d", made / "d"},
        {base / "via" / "c", made / "c"},
        {base / "via" / "." / "e", made / "e"},
        {base / "made" / "", made / ""},
        {base / "made" / "." / "", made / ""},
        {base / "x", base / "x"},
        {base / "." / "x", base / "x"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lock_key(c.name), c.expected.lexically_normal().string()) << c.name;
    EXPECT_EQ(lock_key(base / "via" / "f"), lock_key(base / "made" / "f")) << "two names of one place";
    EXPECT_NE(lock_key(base / "made" / "f"), lock_key(base / "f"));
}

// "./NAME" and NAME are one place.
TEST(RunCaches, ADotFolderBeforeANameIsTheNameItself)
{
    for (const char *name : {"run-caches-a", "run-caches-b/c", ".run-caches-d.lock"}) {
        std::string const plain = lock_key(name);
        EXPECT_EQ(lock_key(std::string("./") + name), plain) << name;
        EXPECT_EQ(lock_key(std::string("././") + name), plain) << name;
        EXPECT_EQ(plain, (fs::weakly_canonical(fs::current_path()) / name).lexically_normal().string()) << name;
    }
}

#endif

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
namespace {

// What a signal does now.
void (*handler_of(int signal))(int)
{
    struct sigaction now {};
    sigaction(signal, nullptr, &now);
    return now.sa_handler;
}

extern "C" void own_handler(int) {}

// Runs check in a child process: its exit status, or 128 + the signal
// that ended it.
template <class Check>
int in_child(Check check)
{
    pid_t const pid = fork();
    if (pid == 0)
        _exit(check());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

}  // namespace

// A hold leaves an ignored signal ignored (one that comes is not noted),
// takes the others, and gives each back as it was.
TEST(RunCaches, AHoldLeavesAnIgnoredSignalIgnored)
{
    int const status = in_child([] {
        std::signal(SIGHUP, SIG_IGN);
        std::signal(SIGTERM, own_handler);
        {
            held_signals const held;
            if (handler_of(SIGHUP) != SIG_IGN)
                return 1;
            if (handler_of(SIGINT) == SIG_DFL || handler_of(SIGTERM) == own_handler)
                return 2;
            std::raise(SIGHUP);
            if (held.arrived())
                return 3;
        }
        if (handler_of(SIGHUP) != SIG_IGN || handler_of(SIGINT) != SIG_DFL || handler_of(SIGTERM) != own_handler)
            return 4;
        return 0;
    });
    EXPECT_EQ(status, 0);
}

// A signal that comes during a hold is noted, and acts when the hold ends.
TEST(RunCaches, ASignalDuringAHoldActsWhenItEnds)
{
    int const status = in_child([] {
        {
            held_signals const held;
            std::raise(SIGTERM);
            if (!held.arrived())
                return 1;
        }
        return 2;  // not reached: the signal ends the process
    });
    EXPECT_EQ(status, 128 + SIGTERM);
}

// The lock files' handler goes only where a signal had its default: an
// ignored one stays ignored, the program's own handler stays; a signal
// with its default then removes the lock file and ends the run.
TEST(RunCaches, TheLockFilesHandlerLeavesTheProgramsOwnHandling)
{
    TempDir dir;
    std::string const file = dir / "f";
    int const status = in_child([&file] {
        std::signal(SIGINT, SIG_IGN);
        std::signal(SIGHUP, own_handler);
        std::string error;
        if (!claim_files({file}, false, error))
            return 1;
        if (!fs::exists(fs::path(file).parent_path() / ".f.lock"))
            return 2;
        if (handler_of(SIGINT) != SIG_IGN || handler_of(SIGHUP) != own_handler)
            return 3;
        if (handler_of(SIGTERM) == SIG_DFL)
            return 4;
        std::raise(SIGINT);
        std::raise(SIGHUP);
        std::raise(SIGTERM);
        return 5;  // not reached
    });
    EXPECT_EQ(status, 128 + SIGTERM);
    EXPECT_FALSE(fs::exists(dir.path() / ".f.lock")) << "removed on the way out";
}
#endif

#if defined(__linux__) && defined(KOLBRIX_RNC_EXE)
namespace {

class PackOutputTest : public RncProgramTest {
protected:
    Outcome shell(const std::string &command) const { return run_shell(work_, command, dir_ / "stdout.txt"); }

    // What out.rnc unpacks to.
    bytes unpacked()
    {
        std::error_code ec;
        fs::remove(dir_ / "back.bin", ec);
        if (run({"unpack", "out.rnc", "../back.bin"}).status != 0)
            return {};
        return read_file(dir_ / "back.bin");
    }
};

bytes plain_text(std::size_t size, unsigned seed)
{
    bytes text(size);
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<unsigned char>("abcdefgh "[(i * 7 + seed + i / 13) % 9]);
    return text;
}

}  // namespace

// A pack that makes the lock files of its input and of its output itself
// (none stood there: no stopped run can have left a commit of either) reads
// neither folder.
TEST_F(PackOutputTest, APackWhoseLocksAreMadeHereReadsNoFolder)
{
    if (!strace_usable())
        GTEST_SKIP() << "needs strace, and the programs run alone";
    write_file(at("in.bin"), plain_text(3000, 1));
    for (const char *state : {"no out.rnc", "an out.rnc"}) {
        std::string const trace = dir_ / "trace.txt";
        Outcome const got = shell("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -o " +
                                  shell_quote(trace) + " -e trace=getdents64,getdents " +
                                  wrapped_command(KOLBRIX_RNC_EXE) + " pack --method 2 in.bin out.rnc");
        EXPECT_EQ(got.status, 0) << state;
        EXPECT_EQ(got.out.rfind("Packed in.bin (3000 bytes) to out.rnc with method 2: ", 0), 0u) << state << got.out;
        bytes const traced = read_file(trace);
        std::string const text(traced.begin(), traced.end());
        EXPECT_EQ(text.find("getdents"), std::string::npos) << state << ": " << text;
        EXPECT_EQ(unpacked(), plain_text(3000, 1)) << state;
        EXPECT_TRUE(hidden_files().empty()) << state;
    }
}

// kill -9 at each step of a pack's commit of its output, then the same pack
// again: it finds what the killed one left (its lock file), reads the
// folder, removes the new content left behind, saying so, and writes the
// output; nothing hidden is left.
TEST_F(PackOutputTest, APackKilledAtAnyStepIsSettledByTheNextPack)
{
    if (!strace_usable())
        GTEST_SKIP() << "needs strace, and the programs run alone";
    bytes const plain = plain_text(3000, 2);
    write_file(at("in.bin"), plain);
    struct Step {
        const char *call;
        int most;
    };
    std::vector<Step> const steps = {{"flock", 4}, {"write", 6}, {"fsync", 3}, {"rename", 2}, {"unlink", 3}};
    bool left_one = false;
    for (bool old_output : {false, true}) {
        for (const auto &step : steps) {
            for (int n = 1; n <= step.most; ++n) {
                std::string const what = std::string(old_output ? "over an old out.rnc, " : "") + step.call + " " +
                                         std::to_string(n);
                std::error_code ec;
                fs::remove(at("out.rnc"), ec);
                if (old_output)
                    write_file(at("out.rnc"), text_bytes("old"));
                Outcome const killed = shell("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -o "
                                             "/dev/null -e inject=" + std::string(step.call) + ":signal=KILL:when=" +
                                             std::to_string(n) + " " + wrapped_command(KOLBRIX_RNC_EXE) +
                                             " pack --method 2 in.bin out.rnc");
                if (killed.status == 0)
                    break;  // fewer calls of that kind than n
                Outcome const next = run({"pack", "--method", "2", "in.bin", "out.rnc"});
                EXPECT_EQ(next.status, 0) << what << ": " << next.out;
                if (next.out.rfind("An earlier run", 0) == 0) {
                    EXPECT_EQ(next.out.substr(0, next.out.find('\n') + 1),
                              "An earlier run stopped while writing out.rnc; it is as it was.\n")
                        << what;
                    left_one = true;
                }
                EXPECT_EQ(unpacked(), plain) << what;
                EXPECT_TRUE(hidden_files().empty()) << what;
            }
        }
    }
    EXPECT_TRUE(left_one) << "a new content left behind was met";
}

// A run that reads a folder for what stopped runs left takes a lock file
// that nobody has locked for stale and removes it. One that another run has
// just made, and not locked yet, must not be taken so: that run would find
// its lock file gone and wait for nobody. Here that run is held (by strace)
// between making its output's lock file and locking it, while another pack,
// which finds a stale lock file of its own output, reads the folder.
TEST_F(PackOutputTest, ALockFileJustMadeIsNotTakenForStale)
{
    if (!strace_usable())
        GTEST_SKIP() << "needs strace, and the programs run alone";
    write_file(at("in.bin"), plain_text(3000, 2));
    write_file(at("other.bin"), plain_text(2000, 3));
    write_file(at(".a.rnc.lock"), text_bytes("kolbrix lock\n"));  // as a killed run leaves it
    // The second flock of the held pack is its output's (its input's is first).
    Outcome const held = shell("{ (ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -o /dev/null "
                               "-e inject=flock:delay_enter=3000000:when=2 " +
                               wrapped_command(KOLBRIX_RNC_EXE) +
                               " pack --method 2 in.bin b.rnc > held.out 2> held.err; echo $? > held.status) & "
                               "n=0; while [ ! -e .b.rnc.lock ] && [ $n -lt 250 ]; do sleep 0.02; n=$((n+1)); done; " +
                               wrapped_command(KOLBRIX_RNC_EXE) + " pack --method 2 other.bin a.rnc; wait; }");
    EXPECT_EQ(held.status, 0) << held.out;
    EXPECT_NE(held.out.find("Packed other.bin (2000 bytes) to a.rnc with method 2: "), std::string::npos) << held.out;
    bytes const status = read_file(at("held.status")), err = read_file(at("held.err"));
    EXPECT_EQ(std::string(status.begin(), status.end()), "0\n");
    EXPECT_EQ(std::string(err.begin(), err.end()), "") << "the held pack waited for a run that was not there";
    EXPECT_FALSE(fs::exists(at(".a.rnc.lock")));
    EXPECT_FALSE(fs::exists(at(".b.rnc.lock")));
    std::error_code ec;
    fs::remove(at("back.bin"), ec);
    ASSERT_EQ(run({"unpack", "b.rnc", "back.bin"}).status, 0);
    EXPECT_EQ(read_file(at("back.bin")), plain_text(3000, 2));
}
#endif
