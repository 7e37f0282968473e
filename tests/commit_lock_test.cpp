// Runs that meet, runs that are killed, files that must not be replaced and
// long names, end to end: kolbrix-pack and kolbrix-rnc run at once on one
// set or one ROM, killed (kill -9, by strace) at each step of their commit
// and followed by another program's run, pointed at write-protected files
// and at names of 250 bytes; the commit harness holds files and changes
// them behind a commit's back.
#include "hidden_names.h"
#include "rnc.h"
#include "test_support.h"

#include <chrono>
#include <set>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// Pixel (x, y) of one of kolbrix's 8-bit, 32 x 16, bottom-up pictures.
unsigned char &picture_pixel(bytes &picture, int x, int y)
{
    std::size_t const pixels = picture[10] | picture[11] << 8 | picture[12] << 16;
    return picture[pixels + static_cast<std::size_t>(15 - y) * 32 + static_cast<std::size_t>(x)];
}

// STEM, the number and ENDING ("edit2.bin").
std::string numbered(const char *stem, std::size_t number, const char *ending)
{
    std::string name(stem);
    name += std::to_string(number);
    name += ending;
    return name;
}

std::string picture_name(int block)
{
    char name[16];
    std::snprintf(name, sizeof name, "pic%04d.bmp", block);
    return name;
}


// Whether the tests' shell is a POSIX one, which starts programs at once
// with "&" (not cmd.exe under wine).
bool posix_shell()
{
#if defined(_WIN32)
    return false;
#else
    return true;
#endif
}

class CommitLockTest : public WorkFolderTest {
protected:
    // A command line of several commands, run in the work folder.
    Outcome shell(const std::string &command) const
    {
        return run_shell(work_, posix_shell() ? "(" + command + ")" : command, dir_ / "stdout.txt");
    }

    // Runs of program at once, one a thread, each with its own arguments.
    std::vector<Outcome> run_at_once(const char *program, const std::vector<std::vector<std::string>> &args) const
    {
        std::vector<Outcome> outcomes(args.size());
        std::vector<std::thread> threads;
        for (std::size_t k = 0; k < args.size(); ++k)
            threads.emplace_back([&, k] {
                outcomes[k] = run_program(work_, program, args[k], dir_ / (numbered("out", k, ".txt")));
            });
        for (auto &thread : threads)
            thread.join();
        return outcomes;
    }

    // The sample set as a.idx, a.raw and a.pal, and its 256 pictures.
    void make_set()
    {
        ASSERT_EQ(run(KOLBRIX_SAMPLE_EXE, {"."}).status, 0);
        for (const char *ext : {".idx", ".raw", ".pal"})
            fs::rename(at(std::string("sample") + ext), at(std::string("a") + ext));
        ASSERT_EQ(run(KOLBRIX_EXE, {"a.idx", "a.raw", "a.pal"}).status, 0);
    }
    std::vector<bytes> set_files() const
    {
        return {read_file(at("a.idx")), read_file(at("a.raw")), read_file(at("a.pal"))};
    }
    void write_set(const std::vector<bytes> &set) const
    {
        write_file(at("a.idx"), set[0]);
        write_file(at("a.raw"), set[1]);
        write_file(at("a.pal"), set[2]);
    }
    // The pictures of the work folder with block's first row drawn in
    // colour, into folder (made anew).
    void edited_pictures(const std::string &folder, int block, unsigned char colour) const
    {
        fs::remove_all(at(folder));
        fs::create_directory(at(folder));
        for (int b = 0; b < 256; ++b) {
            bytes picture = read_file(at(picture_name(b)));
            if (b == block)
                for (int x = 0; x < 32; ++x)
                    picture_pixel(picture, x, 0) = colour;
            write_file(at(folder + "/" + picture_name(b)), picture);
        }
    }
    std::vector<bytes> pictures_of(const std::string &folder) const
    {
        std::vector<bytes> out;
        for (int b = 0; b < 256; ++b)
            out.push_back(read_file(at(folder + "/" + picture_name(b))));
        return out;
    }
};

// Two and four kolbrix-pack runs at once on one set, each from a picture
// folder of its own: the set is always the whole work of one of them (the
// pictures of the one that came last, as packing means), never a mixed
// set; every run succeeds.
TEST_F(CommitLockTest, PacksAtOnceOnOneSetLeaveTheSetOfOne)
{
    make_set();
    std::vector<bytes> const original = set_files();
    for (int k = 0; k < 4; ++k)
        edited_pictures(numbered("p", k, ""), 10 + 17 * k, static_cast<unsigned char>(1 + k));
    for (int runs : {2, 4}) {
        for (int round = 0; round < 3; ++round) {
            write_set(original);
            std::vector<std::vector<std::string>> args;
            for (int k = 0; k < runs; ++k)
                args.push_back({"--from", numbered("p", k, ""), "a.idx", "a.raw", "a.pal"});
            std::vector<Outcome> const outcomes = run_at_once(KOLBRIX_PACK_EXE, args);
            for (int k = 0; k < runs; ++k)
                EXPECT_EQ(outcomes[static_cast<std::size_t>(k)].status, 0)
                    << runs << " runs, run " << k << ": " << outcomes[static_cast<std::size_t>(k)].out;
            // What the set shows now: the pictures of one of the runs.
            fs::remove_all(at("check"));
            ASSERT_EQ(run(KOLBRIX_EXE, {"-o", "check", "a.idx", "a.raw", "a.pal"}).status, 0);
            std::vector<bytes> const shown = pictures_of("check");
            int matches = 0;
            for (int k = 0; k < runs; ++k)
                matches += shown == pictures_of(numbered("p", k, "")) ? 1 : 0;
            EXPECT_EQ(matches, 1) << runs << " runs, round " << round;
            EXPECT_TRUE(hidden_files().empty()) << runs << " runs, round " << round;
        }
    }
}

// A container with four RNC streams and no Mega Drive header.
bytes container_with_streams(std::vector<std::size_t> &offsets, const std::vector<bytes> &plains)
{
    bytes file = text_bytes("a container of four streams ");
    for (const bytes &plain : plains) {
        while (file.size() % 64 != 0)
            file.push_back(static_cast<unsigned char>(file.size() % 199));
        offsets.push_back(file.size());
        bytes const stream = rnc_pack(plain.data(), plain.size(), 1);
        file.insert(file.end(), stream.begin(), stream.end());
        file.insert(file.end(), 200, 0x5A);
    }
    return file;
}

bytes text_plain(int lines, int seed)
{
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += "level " + std::to_string(seed) + " row " + std::to_string(i % 23) + ": wall " +
                std::to_string((i * seed) % 31) + "\n";
    return text_bytes(text);
}

// Two and four kolbrix-rnc replace runs at once on one container, each at
// another stream: every replacement is in the container, byte for byte as
// the same replacements made one after the other leave it.
TEST_F(CommitLockTest, ReplacesAtOnceOnOneContainerAreAllKept)
{
    std::vector<bytes> plains, edits;
    for (int k = 0; k < 4; ++k) {
        plains.push_back(text_plain(900, 3 + k));
        bytes edit = plains.back();
        edit[7] = 'X';
        edit.resize(edit.size() / 2);
        edits.push_back(edit);
        write_file(at(numbered("edit", k, ".bin")), edit);
    }
    std::vector<std::size_t> offsets;
    bytes const original = container_with_streams(offsets, plains);
    for (int runs : {2, 4}) {
        // One after the other: what the container must become.
        write_file(at("game.bin"), original);
        std::vector<std::string> outputs;
        for (int k = 0; k < runs; ++k) {
            Outcome const alone = run(KOLBRIX_RNC_EXE, {"replace", "--offset", std::to_string(offsets[static_cast<std::size_t>(k)]),
                                                        "game.bin", numbered("edit", k, ".bin")});
            ASSERT_EQ(alone.status, 0) << alone.out;
            outputs.push_back(alone.out);
        }
        bytes const expected = read_file(at("game.bin"));
        for (int round = 0; round < 4; ++round) {
            write_file(at("game.bin"), original);
            std::vector<std::vector<std::string>> args;
            for (int k = 0; k < runs; ++k)
                args.push_back({"replace", "--offset", std::to_string(offsets[static_cast<std::size_t>(k)]), "game.bin",
                                numbered("edit", k, ".bin")});
            std::vector<Outcome> const outcomes = run_at_once(KOLBRIX_RNC_EXE, args);
            for (int k = 0; k < runs; ++k) {
                EXPECT_EQ(outcomes[static_cast<std::size_t>(k)].out, outputs[static_cast<std::size_t>(k)])
                    << runs << " runs, run " << k;
                EXPECT_EQ(outcomes[static_cast<std::size_t>(k)].status, 0) << runs << " runs, run " << k;
            }
            EXPECT_TRUE(read_file(at("game.bin")) == expected) << runs << " runs, round " << round << ": a lost update";
            EXPECT_TRUE(hidden_files().empty()) << runs << " runs, round " << round;
        }
    }
}

// A run that finds its file held waits, says so on standard error, and
// goes on once the other run ends; one that waits longer than it may gives
// up with nothing written.
TEST_F(CommitLockTest, ARunWaitsForTheOneThatHoldsItsFileOrGivesUp)
{
    if (!posix_shell())
        GTEST_SKIP() << "runs programs at once through a POSIX shell";
    std::vector<std::size_t> offsets;
    bytes const original = container_with_streams(offsets, {text_plain(300, 5)});
    write_file(at("game.bin"), original);
    write_file(at("edit.bin"), text_plain(250, 5));
    std::string const holder = wrapped_command(COMMIT_HARNESS_EXE) + " --hold 2 game.bin > ../held.txt";
    std::string const wait_held =
        "i=0; while ! grep -q Claimed ../held.txt 2>/dev/null && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done; ";
    Outcome const waited = shell("(" + holder + ") & " + wait_held + wrapped_command(KOLBRIX_RNC_EXE) +
                                 " replace --offset " + std::to_string(offsets[0]) +
                                 " game.bin edit.bin 2> ../stderr.txt; status=$?; wait; exit $status");
    EXPECT_EQ(waited.status, 0) << waited.out;
    EXPECT_EQ(waited.out.rfind("Replaced the stream at ", 0), 0u) << waited.out;
    bytes const err = read_file(dir_ / "stderr.txt");
    EXPECT_EQ(std::string(err.begin(), err.end()), "Waiting for another run to finish with game.bin...\n");
    EXPECT_NE(read_file(at("game.bin")), original);

    bytes const replaced = read_file(at("game.bin"));
    fs::remove(dir_ / "held.txt");
    Outcome const gave_up = shell("(" + holder + ") & " + wait_held + wrapped_command(COMMIT_HARNESS_EXE) +
                                  " --wait 1 game.bin 2> /dev/null; status=$?; wait; exit $status");
    EXPECT_EQ(gave_up.out, "another run has held game.bin for 1 second; nothing written\n");
    EXPECT_EQ(gave_up.status, 1);
    EXPECT_EQ(read_file(at("game.bin")), replaced);
    EXPECT_TRUE(hidden_files().empty());
}

// A file that another program changes after a run has read it (claimed
// it) is not replaced: the other program's change stays.
TEST_F(CommitLockTest, AFileChangedAfterItWasReadIsNotReplaced)
{
    write_file(at("x"), text_bytes("old x"));
    Outcome const got = run(COMMIT_HARNESS_EXE, {"--changed", "x", "new x"});
    EXPECT_EQ(got.out, "Can't replace x: another program changed it after it was read; nothing written\n");
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(read_file(at("x")), text_bytes("old x!"));
    EXPECT_TRUE(hidden_files().empty());
}

#if defined(__linux__)
// kill -9 (strace's inject=...:signal=KILL) at each call of each kind that
// a commit makes, then a run of another program on the same files: the
// files are all old or all new, the run says which when there was
// anything to settle, and nothing hidden is left.
struct KillStep {
    const char *call;
    int most;  // calls of that kind to try (the run goes through before)
};
std::vector<KillStep> const kill_steps = {{"flock", 8},  {"fsync", 12}, {"pwrite64", 4},
                                          {"link", 6},   {"rename", 8}, {"unlink", 10}};

TEST_F(CommitLockTest, APackKilledAtAnyStepIsSettledByTheNextRun)
{
    if (!strace_usable())
        GTEST_SKIP() << "needs strace, and the programs run alone";
    make_set();
    std::vector<bytes> const original = set_files();
    edited_pictures("p", 40, 3);
    ASSERT_EQ(run(KOLBRIX_PACK_EXE, {"--from", "p", "a.idx", "a.raw", "a.pal"}).status, 0);
    std::vector<bytes> const packed = set_files();
    ASSERT_NE(packed[0], original[0]);
    ASSERT_NE(packed[1], original[1]);
    std::set<std::string> seen;
    for (const auto &step : kill_steps) {
        for (int n = 1; n <= step.most; ++n) {
            std::string const what = std::string(step.call) + " " + std::to_string(n);
            write_set(original);
            Outcome const killed = shell("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -o "
                                         "/dev/null -e inject=" + std::string(step.call) + ":signal=KILL:when=" +
                                         std::to_string(n) + " " + shell_quote(KOLBRIX_PACK_EXE) +
                                         " --from p a.idx a.raw a.pal");
            if (killed.status == 0) {
                EXPECT_EQ(set_files(), packed) << what;
                break;  // fewer calls of that kind than n
            }
            // The next run: kolbrix extracting the set.
            fs::remove_all(at("check"));
            Outcome const next = run(KOLBRIX_EXE, {"-o", "check", "a.idx", "a.raw", "a.pal"});
            EXPECT_EQ(next.status, 0) << what;
            std::size_t const start = next.out.find("An earlier run");
            std::string const said =
                start == std::string::npos ? std::string() : next.out.substr(start, next.out.find('\n', start) + 1 - start);
            std::vector<bytes> const now = set_files();
            EXPECT_TRUE(now == original || now == packed) << what << ": a mixed set";
            EXPECT_EQ(next.out.find("An earlier run", start == std::string::npos ? 0 : start + 1), std::string::npos)
                << what << ": one line for one stopped run";
            if (said.rfind("An earlier run", 0) == 0) {
                EXPECT_EQ(said, std::string("An earlier run stopped while writing a.idx, a.raw; the set is now all ") +
                                    (now == packed ? "new" : "old") + ".\n")
                    << what;
                seen.insert(now == packed ? "new" : "old");
            }
            EXPECT_TRUE(hidden_files().empty()) << what;
            EXPECT_EQ(pictures_of("check"), now == packed ? pictures_of("p") : pictures_of("."))
                << what << ": the pictures of the set as it is";
        }
    }
    EXPECT_EQ(seen, (std::set<std::string>{"new", "old"})) << "both ways were met";
}

// kolbrix-rnc pack reads its input without reading the input's folder
// where it makes the input's lock itself: after kolbrix-pack is killed at
// any step, packing a file of the set (into another folder, so that the
// output's claim does not read this one) settles the set first wherever a
// commit of it was left, and packs the file as it then is.
TEST_F(CommitLockTest, AnRncPackOfAFileOfAKilledPackSettlesItsSetFirst)
{
    if (!strace_usable())
        GTEST_SKIP() << "needs strace, and the programs run alone";
    make_set();
    std::vector<bytes> const original = set_files();
    edited_pictures("p", 40, 3);
    ASSERT_EQ(run(KOLBRIX_PACK_EXE, {"--from", "p", "a.idx", "a.raw", "a.pal"}).status, 0);
    std::vector<bytes> const packed = set_files();
    ASSERT_NE(packed[1], original[1]);
    std::set<std::string> seen;
    for (const auto &step : kill_steps) {
        for (int n = 1; n <= step.most; ++n) {
            std::string const what = std::string(step.call) + " " + std::to_string(n);
            write_set(original);
            Outcome const killed = shell("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -o "
                                         "/dev/null -e inject=" + std::string(step.call) + ":signal=KILL:when=" +
                                         std::to_string(n) + " " + shell_quote(KOLBRIX_PACK_EXE) +
                                         " --from p a.idx a.raw a.pal");
            if (killed.status == 0)
                break;  // fewer calls of that kind than n
            bool const journal_left = [&] {
                for (const auto &name : hidden_files())
                    if (name.size() > 7 && name.compare(name.size() - 7, 7, ".commit") == 0)
                        return true;
                return false;
            }();
            Outcome const next = run(KOLBRIX_RNC_EXE, {"pack", "--method", "1", "a.raw", "../out.rnc"});
            EXPECT_EQ(next.status, 0) << what << ": " << next.out;
            std::vector<bytes> const now = set_files();
            EXPECT_TRUE(now == original || now == packed) << what << ": a mixed set";
            if (journal_left) {
                EXPECT_EQ(next.out.rfind("An earlier run stopped while writing a.idx, a.raw; the set is now all ", 0), 0u)
                    << what << ": " << next.out;
                seen.insert(now == packed ? "new" : "old");
            }
            for (const auto &name : hidden_files())
                EXPECT_EQ(name.find(".commit"), std::string::npos) << what << ": " << name;
            ASSERT_EQ(run(KOLBRIX_RNC_EXE, {"unpack", "../out.rnc", "../back.bin"}).status, 0) << what;
            EXPECT_EQ(read_file(dir_ / "back.bin"), now[1]) << what << ": the file packed as it is";
        }
    }
    EXPECT_EQ(seen, (std::set<std::string>{"new", "old"})) << "both ways were met";
}

// A commit whose second rename fails is being undone when it is killed
// (after the journal says so, at each step of the undoing): the next run
// finishes the undoing, and every file is as it was.
TEST_F(CommitLockTest, AnUndoingKilledIsFinishedByTheNextRun)
{
    if (!strace_usable())
        GTEST_SKIP() << "needs strace, and the programs run alone";
    // The steps of the undoing, found in a trace of the same commit: the
    // flush of the journal's stage after its second change (to undoing),
    // and every removal after it (the second link of b, the new contents
    // of b and c, the journal, the locks).
    std::string const commit = " " + shell_quote(COMMIT_HARNESS_EXE) + " a 'new a' b 'new b' c 'new c'";
    std::string const trace = dir_ / "trace.txt";
    auto traced_lines = [&trace](const std::string &call) {
        bytes const traced = read_file(trace);
        std::string const text(traced.begin(), traced.end());
        std::vector<std::string> lines;
        for (std::size_t at_line = 0; at_line < text.size();) {
            std::size_t const end = text.find('\n', at_line);
            std::string const line = text.substr(at_line, end - at_line);
            at_line = end == std::string::npos ? text.size() : end + 1;
            if (line.find(" " + call + "(") != std::string::npos)
                lines.push_back(line);
        }
        return lines;
    };
    // Which rename is b's (a runtime may make renames of its own).
    for (const char *name : {"a", "b", "c"})
        write_file(at(name), text_bytes(std::string("old ") + name));
    shell("strace -f -o " + shell_quote(trace) + " -e trace=rename" + commit);
    std::vector<std::string> const renames = traced_lines("rename");
    std::size_t b_rename = 0;
    while (b_rename < renames.size() && renames[b_rename].find("\".b.new-") == std::string::npos)
        ++b_rename;
    ASSERT_LT(b_rename, renames.size());
    std::string const fail_b = " -e inject=rename:error=EIO:when=" + std::to_string(b_rename + 1);
    for (const char *name : {"a", "b", "c"})
        write_file(at(name), text_bytes(std::string("old ") + name));
    shell("strace -f -o " + shell_quote(trace) + " -e trace=pwrite64,fsync,unlink,rename" + fail_b + commit);
    std::vector<std::string> kills;
    {
        bytes const traced = read_file(trace);
        std::string const text(traced.begin(), traced.end());
        int stage_changes = 0, fsyncs = 0, unlinks = 0;
        for (std::size_t at_line = 0; at_line < text.size();) {
            std::size_t const end = text.find('\n', at_line);
            std::string const line = text.substr(at_line, end - at_line);
            at_line = end == std::string::npos ? text.size() : end + 1;
            bool const is_fsync = line.find(" fsync(") != std::string::npos;
            bool const is_unlink = line.find(" unlink(") != std::string::npos;
            fsyncs += is_fsync ? 1 : 0;
            unlinks += is_unlink ? 1 : 0;
            if (line.find(" pwrite64(") != std::string::npos)
                ++stage_changes;
            else if (stage_changes == 2 && is_fsync && kills.empty())
                kills.push_back("fsync:signal=KILL:when=" + std::to_string(fsyncs));
            else if (stage_changes == 2 && is_unlink)
                kills.push_back("unlink:signal=KILL:when=" + std::to_string(unlinks));
        }
    }
    ASSERT_GE(kills.size(), 4u) << "the undoing's flush and removals were traced";
    int settled_count = 0;
    for (const auto &kill : kills) {
        for (const char *name : {"a", "b", "c"})
            write_file(at(name), text_bytes(std::string("old ") + name));
        Outcome const killed = shell("strace -f -o /dev/null" + fail_b + " -e inject=" + kill + commit);
        EXPECT_NE(killed.status, 0) << kill;
        EXPECT_NE(killed.status, 1) << kill << ": " << killed.out;
        Outcome const next = run(COMMIT_HARNESS_EXE, {"--wait", "5", "a", "b", "c"});
        // (Killed when only the locks were left to remove, there is no
        // commit to settle.)
        std::string const settled = "An earlier run stopped while writing a, b, c; the set is now all old.\nClaimed.\n";
        EXPECT_TRUE(next.out == settled || next.out == "Claimed.\n") << kill << ": " << next.out;
        settled_count += next.out == settled ? 1 : 0;
        for (const char *name : {"a", "b", "c"})
            EXPECT_EQ(read_file(at(name)), text_bytes(std::string("old ") + name)) << kill;
        EXPECT_TRUE(hidden_files().empty()) << kill;
    }
    EXPECT_GE(settled_count, 4) << "the flush of the stage, the second link, two new contents, the journal";
}

TEST_F(CommitLockTest, AReplaceKilledAtAnyStepIsSettledByTheNextRun)
{
    if (!strace_usable())
        GTEST_SKIP() << "needs strace, and the programs run alone";
    std::vector<std::size_t> offsets;
    bytes const original = container_with_streams(offsets, {text_plain(300, 5)});
    write_file(at("edit.bin"), text_plain(250, 5));
    write_file(at("game.bin"), original);
    std::string const offset = std::to_string(offsets[0]);
    ASSERT_EQ(run(KOLBRIX_RNC_EXE, {"replace", "--offset", offset, "game.bin", "edit.bin"}).status, 0);
    bytes const replaced = read_file(at("game.bin"));
    bool left_one = false;
    for (const auto &step : kill_steps) {
        for (int n = 1; n <= step.most; ++n) {
            std::string const what = std::string(step.call) + " " + std::to_string(n);
            write_file(at("game.bin"), original);
            Outcome const killed = shell("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -o "
                                         "/dev/null -e inject=" + std::string(step.call) + ":signal=KILL:when=" +
                                         std::to_string(n) + " " + shell_quote(KOLBRIX_RNC_EXE) + " replace --offset " +
                                         offset + " game.bin edit.bin");
            if (killed.status == 0)
                break;
            Outcome const next = run(KOLBRIX_RNC_EXE, {"list", "game.bin"});
            EXPECT_EQ(next.status, 0) << what;
            bytes const now = read_file(at("game.bin"));
            EXPECT_TRUE(now == original || now == replaced) << what;
            if (next.out.rfind("An earlier run", 0) == 0) {
                EXPECT_EQ(next.out.substr(0, next.out.find('\n') + 1),
                          "An earlier run stopped while writing game.bin; it is as it was.\n")
                    << what;
                EXPECT_EQ(now, original) << what;
                left_one = true;
            }
            EXPECT_TRUE(hidden_files().empty()) << what;
        }
    }
    EXPECT_TRUE(left_one) << "a new content left behind was met";
}
#endif

// A target that its user may not write is not replaced, as cp refuses it:
// a write-protected set file for kolbrix-pack, a read-only ROM for
// kolbrix-rnc replace. (Root may write any file, as with cp: as root the
// runs are made as nobody, and root's own run replaces the file.)
TEST_F(CommitLockTest, WriteProtectedTargetsAreRefused)
{
    make_set();
    std::vector<bytes> const original = set_files();
    edited_pictures("p", 40, 3);
    std::vector<std::size_t> offsets;
    bytes const rom = container_with_streams(offsets, {text_plain(300, 5)});
    write_file(at("game.bin"), rom);
    write_file(at("edit.bin"), text_plain(250, 5));
    fs::perms const read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    for (const char *name : {"a.idx", "a.raw", "a.pal", "game.bin"})
        fs::permissions(at(name), read_only);
    std::string as_user;
#if !defined(_WIN32)
    bool const root = geteuid() == 0;
    if (root) {
        fs::permissions(work_, fs::perms::all);
        as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
#else
    bool const root = false;
#endif
    struct Case {
        std::string command;
        std::string out;
    };
    std::vector<Case> const cases = {
        {wrapped_command(KOLBRIX_PACK_EXE) + " --from p a.idx a.raw a.pal",
         "Error: a.idx is write-protected; nothing written.\n"},
        {wrapped_command(KOLBRIX_RNC_EXE) + " replace --offset " + std::to_string(offsets[0]) + " game.bin edit.bin",
         "Error: game.bin is write-protected; nothing written.\n"},
    };
    for (const auto &c : cases) {
        Outcome const got = shell(as_user + c.command);
        EXPECT_EQ(got.out, c.out);
        EXPECT_EQ(got.status, 1);
    }
    EXPECT_EQ(set_files(), original);
    EXPECT_EQ(read_file(at("game.bin")), rom);
    EXPECT_TRUE(hidden_files().empty());
    if (root) {
        // Root, as cp does, writes them; they stay read-only.
        EXPECT_EQ(shell(cases[0].command).status, 0);
        EXPECT_NE(set_files(), original);
        EXPECT_EQ(fs::status(at("a.idx")).permissions(), read_only);
    }
}

// A replaced file is a new file: a second (hard) link to the old one
// keeps the old content.
TEST_F(CommitLockTest, AHardLinkKeepsTheOldContent)
{
#if defined(_WIN32)
    GTEST_SKIP() << "hard links are made with the POSIX calls here";
#else
    make_set();
    std::vector<bytes> const original = set_files();
    fs::create_hard_link(at("a.raw"), dir_ / "kept.raw");
    edited_pictures("p", 40, 3);
    ASSERT_EQ(run(KOLBRIX_PACK_EXE, {"--from", "p", "a.idx", "a.raw", "a.pal"}).status, 0);
    EXPECT_NE(read_file(at("a.raw")), original[1]);
    EXPECT_EQ(read_file(dir_ / "kept.raw"), original[1]);
#endif
}

// Names of 250 bytes, 5 short of the most a name may have: kolbrix-pack
// writes and replaces a set of them, kolbrix-rnc unpacks and packs to
// them and replaces in one, and nothing hidden is left.
TEST_F(CommitLockTest, NamesOf250BytesAreWritten)
{
    make_set();
    std::string const stem(246, 'n');
    std::string const idx = stem + ".idx", raw = stem + ".raw", pal = stem + ".pal";
    for (const auto &[from, to] : {std::pair{"a.idx", idx}, std::pair{"a.raw", raw}, std::pair{"a.pal", pal}})
        fs::copy_file(at(from), at(to));
    std::vector<bytes> const original = {read_file(at(idx)), read_file(at(raw)), read_file(at(pal))};
    edited_pictures("p", 40, 3);
    Outcome const packed = run(KOLBRIX_PACK_EXE, {"--from", "p", idx, raw, pal});
    EXPECT_EQ(packed.status, 0) << packed.out;
    EXPECT_NE(read_file(at(raw)), original[1]);
    Outcome const fresh = run(KOLBRIX_PACK_EXE, {"--fresh", "--from", "p", stem + "1.idx", stem + "1.raw", stem + "1.pal"});
    EXPECT_EQ(fresh.status, 0) << fresh.out;

    std::vector<std::size_t> offsets;
    write_file(at("game.bin"), container_with_streams(offsets, {text_plain(300, 5)}));
    std::string const long_rom = std::string(250, 'r');
    fs::copy_file(at("game.bin"), at(long_rom));
    std::string const long_out = std::string(250, 'u');
    Outcome const unpacked = run(KOLBRIX_RNC_EXE, {"unpack", "--offset", std::to_string(offsets[0]), long_rom, long_out});
    EXPECT_EQ(unpacked.status, 0) << unpacked.out;
    EXPECT_EQ(read_file(at(long_out)), text_plain(300, 5));
    Outcome const again = run(KOLBRIX_RNC_EXE, {"unpack", "--offset", std::to_string(offsets[0]), long_rom, long_out});
    EXPECT_EQ(again.status, 0) << again.out << " (over the file it wrote)";
    write_file(at("edit.bin"), text_plain(250, 5));
    Outcome const replaced = run(KOLBRIX_RNC_EXE, {"replace", "--offset", std::to_string(offsets[0]), long_rom, "edit.bin"});
    EXPECT_EQ(replaced.status, 0) << replaced.out;
    EXPECT_NE(read_file(at(long_rom)), read_file(at("game.bin")));
    EXPECT_TRUE(hidden_files().empty());
}

// The hidden names: the name itself while it leaves room; cut at a
// character and hashed when not, different for different names, the same
// for one, and always short enough.
TEST(HiddenNames, FitWhereTheNameFits)
{
    EXPECT_EQ(hidden_base("sample.idx"), "sample.idx");
    EXPECT_EQ(hidden_beside(fs::path("dir") / "a.raw", "lock"), fs::path("dir") / ".a.raw.lock");
    EXPECT_EQ(hidden_numbered_beside("a.raw", "new", 42), fs::path(".a.raw.new-42"));
    std::string const room(226, 'x');
    EXPECT_EQ(hidden_base(room), room) << "room for .NAME.commit-20 digits";
    std::string const long_a = std::string(250, 'a'), long_b = std::string(249, 'a') + "b";
    // A name of two-byte characters, cut short of the middle of one.
    std::string wide;
    while (wide.size() < 254)
        wide += "\xC3\xA9";  // é
    for (const std::string &name : {long_a, long_b, wide, std::string(227, 'y')}) {
        std::string const base = hidden_base(name);
        EXPECT_LE(1 + base.size() + 1 + 6 + 1 + 20, 255u) << name.size();
        EXPECT_EQ(base, hidden_base(name));
        EXPECT_EQ(base.substr(0, base.size() - 17), name.substr(0, base.size() - 17));
        EXPECT_EQ(base[base.size() - 17], '~');
        EXPECT_NE(static_cast<unsigned char>(base[base.size() - 18]), 0xC3u) << "not inside a character";
    }
    EXPECT_NE(hidden_base(long_a), hidden_base(long_b));
    EXPECT_TRUE(is_hidden_numbered(".a.raw.new-123", "a.raw", "new"));
    for (const char *other : {".a.raw.new-", ".a.raw.new-12x", ".a.raw.old-1", "a.raw.new-1", ".b.raw.new-1", ".a.raw.new1"})
        EXPECT_FALSE(is_hidden_numbered(other, "a.raw", "new")) << other;
}

}  // namespace
