// The common module: byte order, sizes, palette, RNC test, BMP writers,
// paths and bits.
#include "commn.h"
#include "file_commit.h"
#include "file_view.h"
#include "test_support.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

// ---------------------------------------------------------------------------
// Byte order in memory.

struct BufWriterCase {
    const char *name;
    // Holding the call as a function lets writers of different widths share one table, with the
    // value bound inside the lambda.
    std::function<void(unsigned char *)> write;
    bytes expected;  // the bytes from buff on; the byte behind them stays 0xEE
};

// Runs each writer on a larger buffer of 0xEE and compares the whole buffer, so a writer that
// stores one byte too many fails just as a wrong order does.
TEST(ByteOrderBuf, WritersPutExactlyTheirBytesInOrder)
{
    std::vector<BufWriterCase> const cases = {
        {"short le", [](unsigned char *b) { write_short_le_buf(b, 0x1234); }, {0x34, 0x12}},
        {"short be", [](unsigned char *b) { write_short_be_buf(b, 0x1234); }, {0x12, 0x34}},
        {"long le", [](unsigned char *b) { write_long_le_buf(b, 0x89ABCDEFu); }, {0xEF, 0xCD, 0xAB, 0x89}},
        {"long be", [](unsigned char *b) { write_long_be_buf(b, 0x89ABCDEFu); }, {0x89, 0xAB, 0xCD, 0xEF}},
        {"long le zero", [](unsigned char *b) { write_long_le_buf(b, 0); }, {0, 0, 0, 0}},
        {"short be max", [](unsigned char *b) { write_short_be_buf(b, 0xFFFF); }, {0xFF, 0xFF}},
    };
    for (const auto &c : cases) {
        bytes buffer(6, 0xEE);
        c.write(buffer.data());
        bytes expected = c.expected;
        // Pads the expectation with the same filler: {0x34, 0x12} becomes 34 12 EE EE EE EE. A
        // case may list at most six bytes, or the resize would cut it.
        expected.resize(6, 0xEE);
        EXPECT_EQ(buffer, expected) << c.name;
    }
}

// Reads the same four bytes in both orders, so a mixed-up order or a lost sign shows. The short
// reader is checked on the first two bytes only, and its result has no sign.
TEST(ByteOrderBuf, ReadersComposeValuesAndSigns)
{
    struct Case {
        bytes in;
        std::int32_t long_le, long_be;
        std::uint16_t short_le;
    };
    // The bytes 80 00 00 01 read big-endian are 0x80000001, which is -2147483648 + 1 = -2147483647
    // as a signed value. FE FF 00 00 is 0xFEFF0000 = -16842752 big-endian, but only 0x0000FFFE, a
    // positive number, little-endian.
    std::vector<Case> const cases = {
        {{0x01, 0x02, 0x03, 0x04}, 0x04030201, 0x01020304, 0x0201},
        {{0x80, 0x00, 0x00, 0x01}, 0x01000080, -2147483647, 0x0080},
        {{0x01, 0x00, 0x00, 0x80}, -2147483647, 0x01000080, 0x0001},
        {{0xFF, 0xFF, 0xFF, 0xFF}, -1, -1, 0xFFFF},
        {{0xFE, 0xFF, 0x00, 0x00}, 0xFFFE, -16842752, 0xFFFE},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(read_long_le_buf(c.in.data()), c.long_le);
        EXPECT_EQ(read_long_be_buf(c.in.data()), c.long_be);
        EXPECT_EQ(read_short_le_buf(c.in.data()), c.short_le);
    }
}

// ---------------------------------------------------------------------------
// Byte order on files, with the end-of-file rule: a missing byte is -1.

class FileTest : public ::testing::Test {
protected:
    // Opens a file holding content for reading.
    std::FILE *open_with(const bytes &content)
    {
        // The fixture has one data file, so a second call replaces the content of the first. The
        // caller closes the returned stream.
        write_file(path_, content);
        std::FILE *fp = std::fopen(path_.c_str(), "rb");
        // An ASSERT cannot be used in a function that returns a value, so this only records the
        // failure. That is why the callers test the pointer again before using it.
        EXPECT_NE(fp, nullptr);
        return fp;
    }
    // Must stay declared before path_, whose initializer uses it; members are initialized in order
    // of declaration.
    TempDir dir_;
    std::string path_ = dir_ / "data.bin";
};

// The bytes are summed by weight, with -1 standing in for a missing one, so the borrow reaches the
// higher bytes. A big-endian short at the end is -256 - 1 = -257, or 0xFEFF in 16 bits. With only
// 0x01 left it is 256 - 1 = 0x00FF big-endian, and 1 - 256 = 0xFF01 little-endian.
TEST_F(FileTest, ReadersFollowTheEndOfFileRule)
{
    struct Case {
        const char *name;
        bytes content;
        std::function<std::int64_t(std::FILE *)> read;
        std::int64_t expected;
    };
    // The lambdas widen to 64 bits so that unsigned shorts and signed longs fit one table: 0xFEFF
    // stays 65279, while a long may be negative.
    auto short_be = [](std::FILE *fp) { return std::int64_t{read_short_be_file(fp)}; };
    auto short_le = [](std::FILE *fp) { return std::int64_t{read_short_le_file(fp)}; };
    auto long_le = [](std::FILE *fp) { return std::int64_t{read_long_le_file(fp)}; };
    // For the long at the end, -1 - 256 - 65536 - 16777216 = -16843009. With 0x01 as the first
    // byte the sum is 2 higher, -16843007, whose bits are 0xFEFEFF01.
    std::vector<Case> const cases = {
        {"short be", {0x12, 0x34}, short_be, 0x1234},
        {"short be at end", {}, short_be, 0xFEFF},
        {"short be one byte left", {0x01}, short_be, 0x00FF},
        {"short le", {0x34, 0x12}, short_le, 0x1234},
        {"short le at end", {}, short_le, 0xFEFF},
        {"short le one byte left", {0x01}, short_le, 0xFF01},
        {"long le", {0x78, 0x56, 0x34, 0x12}, long_le, 0x12345678},
        {"long le negative", {0x00, 0x00, 0x00, 0x80}, long_le, INT32_MIN},
        {"long le one byte left", {0x01}, long_le, static_cast<std::int32_t>(0xFEFEFF01u)},
        {"long le at end", {}, long_le, -16843009},
    };
    for (const auto &c : cases) {
        std::FILE *fp = open_with(c.content);
        ASSERT_NE(fp, nullptr);
        EXPECT_EQ(c.read(fp), c.expected) << c.name;
        std::fclose(fp);
    }
}

// Mixes the readers on one stream: 2 + 2 + 4 bytes are used up, which leaves exactly the 0x42. A
// reader that took too much or too little would spoil the values after it.
TEST_F(FileTest, ReadersAdvanceByWhatTheyRead)
{
    std::FILE *fp = open_with({0x00, 0x05, 0x10, 0x00, 0x01, 0x00, 0x00, 0x00, 0x42});
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(read_short_be_file(fp), 5);
    EXPECT_EQ(read_short_le_file(fp), 0x10);
    EXPECT_EQ(read_long_le_file(fp), 1);
    // 0x42 * 256 - 1 = 0x4200 - 1 = 0x41FF. The next read finds no byte left at all.
    EXPECT_EQ(read_short_be_file(fp), 0x41FF) << "0x42 and a missing byte";
    EXPECT_EQ(read_short_be_file(fp), 0xFEFF);
    std::fclose(fp);
}

TEST_F(FileTest, WritersPutLittleEndianBytes)
{
    std::FILE *fp = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    write_short_le_file(fp, 0xBEEF);
    write_long_le_file(fp, 0x01020304);
    write_long_le_file(fp, 0xFFFFFFFEu);
    // The close has to succeed before the file is read back, because buffered bytes may reach the
    // file only then.
    ASSERT_EQ(std::fclose(fp), 0);
    EXPECT_EQ(read_file(path_), (bytes{0xEF, 0xBE, 0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF}));
}

// ---------------------------------------------------------------------------
// File sizes.

TEST_F(FileTest, LengthOfAnOpenFileKeepsThePosition)
{
    std::FILE *fp = open_with(bytes(300, 7));
    ASSERT_NE(fp, nullptr);
    // A position that is neither the start nor the end shows whether the length function really
    // returns to where it was, whatever seeking it does.
    ASSERT_EQ(std::fseek(fp, 120, SEEK_SET), 0);
    EXPECT_EQ(file_length_opened(fp), 300);
    EXPECT_EQ(std::ftell(fp), 120);
    std::fclose(fp);
    // A null stream is an accepted argument and gives the error value.
    EXPECT_EQ(file_length_opened(nullptr), -1);
}

// An empty file has length 0, which must stay distinct from the -1 given for a missing name or a
// folder.
TEST_F(FileTest, LengthByName)
{
    write_file(path_, {});
    EXPECT_EQ(file_length(path_.c_str()), 0);
    write_file(path_, bytes(1590, 1));
    EXPECT_EQ(file_length(path_.c_str()), 1590);
    EXPECT_EQ(file_length((dir_ / "missing.bin").c_str()), -1);
    EXPECT_EQ(file_length(dir_.path().string().c_str()), -1) << "a folder has no file size";
}

TEST_F(FileTest, SizesBeyondTwoGibibytesAreNotWrapped)
{
    // A sparse file: no disk space is taken.
    write_file(path_, {});
    // The shift is done in uintmax_t because 3 << 30 does not fit an int. The size is 3221225472,
    // which would turn into -1073741824 if it were cut to 32 signed bits; the length functions
    // must answer -1 instead.
    std::filesystem::resize_file(path_, std::uintmax_t{3} << 30);
    EXPECT_EQ(file_length(path_.c_str()), -1);
    std::FILE *fp = std::fopen(path_.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(file_length_opened(fp), -1);
    std::fclose(fp);
    // 2147483647 is the largest length the 32-bit result can hold, so it must still be reported as
    // it is.
    std::filesystem::resize_file(path_, INT32_MAX);
    EXPECT_EQ(file_length(path_.c_str()), INT32_MAX);
}

#if !defined(_WIN32)
TEST_F(FileTest, SomethingThatIsNotARegularFileHasNoLength)
{
    // Opening a folder for reading succeeds here; its "size" must not be taken.
    std::FILE *fp = std::fopen(dir_.path().string().c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(file_length_opened(fp), -1);
    std::fclose(fp);
    // A pipe opens as a normal stream but has no size and cannot be seeked, so it reaches the
    // error result by another route than the folder does.
    std::FILE *pipe = popen("echo hello", "r");
    ASSERT_NE(pipe, nullptr);
    EXPECT_EQ(file_length_opened(pipe), -1);
    // A stream from popen must be closed with pclose, which also waits for the shell.
    pclose(pipe);
}
#endif

// ---------------------------------------------------------------------------
// Whole files to read.

TEST_F(FileTest, AViewHoldsTheWholeFileMappedOrRead)
{
    // Covers nothing, a few bytes, and sizes just below and above 1 MiB that do not end on a page
    // boundary. The checks are the same however the view gets its bytes.
    for (std::size_t size : {std::size_t{0}, std::size_t{5}, (std::size_t{1} << 20) - 1, (std::size_t{1} << 20) + 3}) {
        bytes content(size);
        // i * 7 alone repeats after 256 bytes, so whole pages would look alike. The i / 4099 term
        // shifts the pattern slowly: byte 0 is 0 but byte 8192 is 1, so a misplaced page is
        // noticed.
        for (std::size_t i = 0; i < size; ++i)
            content[i] = static_cast<unsigned char>(i * 7 + i / 4099);
        write_file(path_, content);
        file_view view;
        // The second argument is the largest size allowed. The results tested here are 0 for
        // success, 1 for a file that is missing and 2 for one that is too large or a folder.
        ASSERT_EQ(view.open(path_.c_str(), std::size_t{1} << 30), 0) << size;
        EXPECT_TRUE(view.intact());
        ASSERT_EQ(view.size(), size);
        // For an empty file the pointer from data() is not looked at, only the size.
        EXPECT_TRUE(size == 0 || std::equal(content.begin(), content.end(), view.data())) << size;
        // Opens the same view object a second time, with a limit one byte below the size, and
        // expects 2. For the empty file the limit is 0 and the open must succeed, because a size
        // equal to the limit is allowed.
        EXPECT_EQ(view.open(path_.c_str(), size == 0 ? 0 : size - 1), size == 0 ? 0 : 2) << "larger than allowed";
    }
    file_view view;
    EXPECT_EQ(view.open((dir_ / "missing.bin").c_str(), 100), 1);
    EXPECT_EQ(view.open(dir_.path().string().c_str(), 100), 2) << "a folder";
}

TEST_F(FileTest, AFileCutShortWhileViewedEndsNothing)
{
    // Mapped, the lost bytes read as 0 and the view says so; read in, the
    // view keeps them. Either way the reads past the cut end nothing.
    bytes content(3u << 20);
    // The values run from 1 to 251 and are never 0, so a zero seen later can only stand for a lost
    // byte.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<unsigned char>(1 + i % 251);
    write_file(path_, content);
    file_view view;
    ASSERT_EQ(view.open(path_.c_str(), std::size_t{1} << 30), 0);
    // The cut leaves 4106 bytes, one page of 4096 plus ten. This tests both the rest of a page
    // that is still partly in the file and pages that lie wholly past its end.
    std::filesystem::resize_file(path_, 4096 + 10);
    // Touches each byte of the view. The loop has to run before intact() is asked, since a mapped
    // view can learn of the cut only when a lost page is read.
    unsigned long sum = 0;
    for (std::size_t i = 0; i < view.size(); ++i)
        sum += view.data()[i];
    // The bytes before the cut must be right in either case.
    EXPECT_TRUE(std::equal(content.begin(), content.begin() + 4096 + 10, view.data()));
    if (view.intact()) {
        EXPECT_TRUE(std::equal(content.begin(), content.end(), view.data()));
    } else {
        EXPECT_TRUE(std::all_of(view.data() + 4096 + 10, view.data() + view.size(), [](unsigned char b) { return b == 0; }));
        // Lost bytes count as 0, so the sum over the whole view must equal the sum of the first
        // 4106 bytes. This also shows that the values were already 0 during the first pass, not
        // just in the later check.
        unsigned long kept = 0;
        for (std::size_t i = 0; i < 4096 + 10; ++i)
            kept += content[i];
        EXPECT_EQ(sum, kept);
    }
#if defined(__linux__) && defined(__x86_64__)
    // Without this, the test could pass through the branch for files read in and leave the mapped
    // case untested.
    EXPECT_FALSE(view.intact()) << "a file this large is mapped here";
#endif
}

#if defined(__linux__) && defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// (A sanitizer's own handler is what was there before, and reports instead.)
// A SIGBUS that another process sends is no fault of a mapped page: it acts
// as it would without the view (by default, the end of the process), also
// while a view is open, rather than being taken for a cut file.
TEST_F(FileTest, ASentBusErrorActsAsUsualWhileAFileIsViewed)
{
    // 2 MiB is meant to be large enough for the file to be mapped, so that the view's handling of
    // SIGBUS is in force when the signal arrives.
    write_file(path_, bytes(2u << 20, 7));
    // kill and sigqueue mark their signals with different codes (SI_USER and SI_QUEUE), so a
    // handler that recognized only one of them would fail one round.
    for (bool queued : {false, true}) {
        // The body runs in a child, so its death does not end the test program. Only an end by
        // SIGBUS passes: status 3 means the file could not be opened, 4 that the signal was taken
        // for a cut file, and 0 that it was swallowed.
        EXPECT_EXIT(
            {
                file_view view;
                if (view.open(path_.c_str(), std::size_t{1} << 30) != 0)
                    std::exit(3);
                if (queued) {
                    sigval value{};
                    sigqueue(getpid(), SIGBUS, value);
                } else {
                    kill(getpid(), SIGBUS);
                }
                std::exit(view.intact() ? 0 : 4);
            },
            ::testing::KilledBySignal(SIGBUS), "")
            << (queued ? "sigqueue" : "kill");
    }
}
#endif

// ---------------------------------------------------------------------------
// Names that lead to one file.

TEST_F(FileTest, SameFileFollowsLinksAndComparesPlaces)
{
    write_file(path_, text_bytes("x"));
    write_file(dir_ / "other.bin", text_bytes("x"));
    // The second spelling with "/./" differs as text but leads to the same place, so comparing the
    // strings alone would fail.
    std::string const here = dir_.path().string();
    struct Case {
        std::string a, b;
        bool same;
    };
    // Names that do not exist yet have no file identity to compare, so they must be judged by the
    // place they would take. A missing name and an existing file are different.
    std::vector<Case> cases = {
        {path_, path_, true},
        {path_, here + "/./data.bin", true},
        {path_, dir_ / "other.bin", false},
        {dir_ / "new.bin", here + "/./new.bin", true},  // neither there yet
        {dir_ / "new.bin", dir_ / "new2.bin", false},
        {dir_ / "new.bin", path_, false},
    };
#if !defined(_WIN32)
    std::filesystem::create_symlink(path_, dir_ / "link.bin");
    std::filesystem::create_hard_link(path_, dir_ / "hard.bin");
    // The target of this link does not exist, yet writing through the link would create later.bin,
    // so the two names must count as one.
    std::filesystem::create_symlink(dir_ / "later.bin", dir_ / "dangling.bin");
    cases.push_back({path_, dir_ / "link.bin", true});
    // A hard link has no path to follow. This pair matches only if the identity of the file itself
    // is compared after the symbolic link is resolved.
    cases.push_back({dir_ / "hard.bin", dir_ / "link.bin", true});
    cases.push_back({dir_ / "dangling.bin", dir_ / "later.bin", true});
#endif
    for (const auto &c : cases) {
        // Both orders are tested because the answer must not depend on which name comes first,
        // above all when only one of them is a link or exists.
        EXPECT_EQ(same_file(c.a, c.b), c.same) << c.a << " ~ " << c.b;
        EXPECT_EQ(same_file(c.b, c.a), c.same) << c.b << " ~ " << c.a;
    }
}

#if defined(__linux__)
// The commit's steps made to fail, and signals sent in the middle of it,
// from outside by strace: the harness commits each TEXT into its TARGET.
class CommitFaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A trial run, rather than a look for the program, also finds systems where strace is
        // installed but not permitted to trace. Skipping in SetUp keeps the test body from
        // running.
        if (std::system("strace -o /dev/null true 2> /dev/null") != 0 || std::getenv("KOLBRIX_TEST_WRAPPER") != nullptr ||
            !std::string(KOLBRIX_CHILD_RUNNER).empty())
            GTEST_SKIP() << "needs strace, and the harness run alone";
    }
    // Runs the harness under strace inside dir_, so that targets are plain relative names and the
    // messages can be compared word for word. The strace options go in unquoted so that one string
    // can carry several of them, while the harness arguments are quoted one by one.
    Outcome commit(const std::string &strace_options, const std::vector<std::string> &args) const
    {
        // (LeakSanitizer cannot work under ptrace.)
        std::string command = "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -o /dev/null " +
                              strace_options + " " + shell_quote(COMMIT_HARNESS_EXE);
        for (const auto &arg : args)
            command += " " + shell_quote(arg);
        return run_shell(dir_.path().string(), command, out_);
    }
    std::string text(const std::string &name) const
    {
        bytes const content = read_file(dir_ / name);
        return std::string(content.begin(), content.end());
    }
    // Lists hidden names too, so temporary files and kept old files are seen. The sort is needed
    // because a directory iterator promises no order.
    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        for (const auto &entry : std::filesystem::directory_iterator(dir_.path()))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }
    TempDir dir_;
    // The output is kept in a folder of its own so that out.txt does not show up in names().
    TempDir out_dir_;
    std::string out_ = out_dir_ / "out.txt";
};

// Two names of one file (a name and a link to it) and a third rename that
// fails: the old files go back last replaced first, so the file ends with
// its oldest content, not the one the first name gave it.
TEST_F(CommitFaultTest, ALinkedNameIsPutBackInTheRightOrder)
{
    write_file(dir_ / "x", text_bytes("old x"));
    write_file(dir_ / "y", text_bytes("old y"));
    // A relative link target is resolved from the folder of the link, so this leads to the x
    // beside it.
    std::filesystem::create_symlink("x", dir_ / "lnk");
    // Only the third rename fails, the one for y. By then x has been replaced twice, once by its
    // own name and once through lnk. The renames that undo the work come later in the count and
    // succeed.
    Outcome const got = commit("-e inject=rename:error=EIO:when=3", {"x", "new x", "lnk", "new lnk", "y", "new y"});
    EXPECT_EQ(got.out, "Can't replace y: Input/output error; every file is as it was\n");
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(text("x"), "old x");
    EXPECT_EQ(text("y"), "old y");
    // The new content went into the file behind the link; the link itself must not have been
    // replaced by a regular file.
    EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "lnk"));
    EXPECT_EQ(names(), (std::vector<std::string>{"lnk", "x", "y"})) << "nothing left behind";
}

// Without second links the old files are renamed away; when the one whose
// replacing failed cannot be renamed back either, its name is missing, and
// the message says so and where its old content is kept.
TEST_F(CommitFaultTest, AFileThatCannotBePutBackIsNamedMissing)
{
    write_file(dir_ / "a", text_bytes("old a"));
    write_file(dir_ / "b", text_bytes("old b"));
    // With link refused, each file takes two renames: the old one away, then the new one in.
    // Renames 1 and 2 handle a, and 3 moves the old b away. Number 4 fails to bring in the new b
    // and 5 fails to put the old b back, while 6 restores a.
    Outcome const got =
        commit("-e inject=link:error=EPERM -e inject=rename:error=EIO:when=4..5", {"a", "new a", "b", "new b"});
    std::string const start = "Can't replace b: Input/output error, and the old files could not all be put back: "
                              "b is missing, a is as it was; the old b is kept as .b.old-";
    // Only the start is compared, because the rest of the kept file's name is not fixed.
    EXPECT_EQ(got.out.substr(0, start.size()), start) << got.out;
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(text("a"), "old a");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "b"));
    std::vector<std::string> const left = names();
    // Must hold before left[0] is used: a and the kept copy of b are expected, and nothing else.
    ASSERT_EQ(left.size(), 2u);
    // Takes the last word of the message without its newline. For an ending "as .b" plus newline,
    // six characters with the last space at index 2, it starts at 3 and takes 6 - 2 - 2 = 2
    // characters.
    std::string const kept = got.out.substr(got.out.rfind(' ') + 1, got.out.size() - got.out.rfind(' ') - 2);
    EXPECT_EQ(left[0], kept);  // the hidden name sorts first
    EXPECT_EQ(text(kept), "old b");
}

// SIGINT, SIGTERM or SIGHUP while the new contents are written: the run ends
// by the signal, every file as it was and no temporary file left. During
// the renames: the signal waits until they are through, and the files are
// all new.
TEST_F(CommitFaultTest, ASignalLeavesAllOldOrAllNewAndNothingBehind)
{
    struct Case {
        const char *signal;
        const char *at;  // the strace injection
        bool all_new;
    };
    // A signal at an fsync falls into the writing of the new contents, so the old files must stay.
    // One at a rename, or at the third link, falls where signals are held back until the commit is
    // through.
    std::vector<Case> const cases = {
        {"INT", "fsync:signal=INT:when=1", false},  {"TERM", "fsync:signal=TERM:when=2", false},
        {"INT", "rename:signal=INT:when=1", true},  {"HUP", "rename:signal=HUP:when=2", true},
        {"TERM", "link:signal=TERM:when=3", true},
    };
    for (const auto &c : cases) {
        std::string const what = std::string(c.signal) + " at " + c.at;
        // Written afresh for each case, since the case before may have left the new contents in
        // place.
        for (const char *name : {"a", "b", "c"})
            write_file(dir_ / name, text_bytes(std::string("old ") + name));
        Outcome const got = commit(std::string("-e inject=") + c.at, {"a", "new a", "b", "new b", "c", "new c"});
        // No message is expected: the harness prints only when replace_files returns a failure,
        // and here the signal ends the process.
        EXPECT_EQ(got.out, "") << what;
        // A shell reports a command ended by signal N as 128 + N, for example 130 for SIGINT and
        // 143 for SIGTERM. The harness's own statuses, 0 and 1, must fail here, as they would mean
        // that the signal was lost.
        EXPECT_TRUE(got.status == -1 || got.status > 128) << what << ": ended by the signal, not " << got.status;
        for (const char *name : {"a", "b", "c"})
            EXPECT_EQ(text(name), std::string(c.all_new ? "new " : "old ") + name) << what;
        EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c"})) << what << ": nothing left behind";
    }
}
#endif

// ---------------------------------------------------------------------------
// RNC signature.

TEST(Rnc, SignatureInMemory)
{
    struct Case {
        bytes head;
        int expected;
    };
    // The result is the fourth byte when the first three are RNC, and 0 when they are not. A
    // fourth byte of 0 is reported as 255, so that it cannot be mistaken for no signature. The
    // letters must match in case.
    std::vector<Case> const cases = {
        {{'R', 'N', 'C', 1}, 1},   {{'R', 'N', 'C', 2}, 2}, {{'R', 'N', 'C', 0}, 255},
        {{'R', 'N', 'C', 0xFE}, 0xFE}, {{'R', 'N', 'c', 1}, 0}, {{'R', 'N', 0, 0}, 0},
        {{'r', 'N', 'C', 1}, 0},  {{0, 0, 0, 0}, 0},
    };
    // The bytes are turned into ints for the message, as an unsigned char would be printed as a
    // character.
    for (const auto &c : cases)
        EXPECT_EQ(rnc_compressed_buf(c.head.data()), c.expected) << int{c.head[2]} << int{c.head[3]};
}

// The check looks from the current position and must put it back, both on a match and on a miss,
// so that the caller can go on reading from the same place.
TEST_F(FileTest, SignatureInAFileFromItsPosition)
{
    std::FILE *fp = open_with({'x', 'x', 'R', 'N', 'C', 2, 'R', 'N', 'C'});
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(rnc_compressed_file(fp), 0) << "at the start it is xxRN";
    EXPECT_EQ(std::ftell(fp), 0);
    std::fseek(fp, 2, SEEK_SET);
    EXPECT_EQ(rnc_compressed_file(fp), 2);
    EXPECT_EQ(std::ftell(fp), 2);
    // RNC stands here without a fourth byte. The answer must be 0, and the position must return to
    // 6 although the read ran into the end of the file.
    std::fseek(fp, 6, SEEK_SET);
    EXPECT_EQ(rnc_compressed_file(fp), 0) << "only three bytes left";
    EXPECT_EQ(std::ftell(fp), 6);
    std::fclose(fp);
}

// ---------------------------------------------------------------------------
// Palette loader.

TEST_F(FileTest, PaletteLoaderResults)
{
    // The values 1 to 60 differ from one another and from the filler 0xEE, so the comparison shows
    // exactly which bytes were stored.
    bytes colours(60);
    for (std::size_t i = 0; i < colours.size(); ++i)
        colours[i] = static_cast<unsigned char>(i + 1);
    // Same length as the plain colours but with a signature in front. It shows that the signature
    // matters only when the file is too short: with enough bytes it is loaded as colours.
    bytes rnc_long = colours;
    rnc_long[0] = 'R', rnc_long[1] = 'N', rnc_long[2] = 'C', rnc_long[3] = 1;

    struct Case {
        const char *name;
        bytes file;
        int expected;
        std::size_t stored;  // bytes of the file found at the start of the palette
    };
    // Sixteen colours need 16 * 3 = 48 bytes. A shorter file gives 2, or 3 if it starts with a
    // full signature; the three letters alone lack the fourth byte and so give 2.
    std::vector<Case> const cases = {
        {"exactly 48 bytes", bytes(colours.begin(), colours.begin() + 48), 0, 48},
        {"longer: only 48 used", colours, 0, 48},
        {"longer and starting with RNC", rnc_long, 0, 48},
        {"30 bytes starting with RNC", bytes(rnc_long.begin(), rnc_long.begin() + 30), 3, 30},
        {"30 bytes of colours", bytes(colours.begin(), colours.begin() + 30), 2, 30},
        {"47 bytes", bytes(colours.begin(), colours.begin() + 47), 2, 47},
        {"only RNC", text_bytes("RNC"), 2, 3},
        {"empty", {}, 2, 0},
    };
    for (const auto &c : cases) {
        write_file(path_, c.file);
        // Filled again for each case, so that bytes from the previous file cannot hide a missing
        // store.
        bytes palette(768, 0xEE);
        EXPECT_EQ(read_palette_rgb(palette.data(), path_.c_str(), 16), c.expected) << c.name;
        // What was read before a failure stays in the palette: 30 bytes of file leave 30 bytes
        // stored and the other 738 untouched. From the file of 60 bytes only 48 may arrive.
        bytes expected(768, 0xEE);
        std::copy(c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(c.stored), expected.begin());
        EXPECT_EQ(palette, expected) << c.name;
    }
    bytes palette(768, 0xEE);
    EXPECT_EQ(read_palette_rgb(palette.data(), (dir_ / "missing.pal").c_str(), 16), 1);
    // A file that cannot be opened must leave the palette as it was.
    EXPECT_EQ(palette, bytes(768, 0xEE));
}

// ---------------------------------------------------------------------------
// 8-bit BMP.

class BmpTest : public FileTest {};

// Writers that must end the process: run in a child whose output goes to a
// file in a folder named after the test.
class BmpAbortTest : public ::testing::Test {
protected:
    // The name depends only on the test, so a child that starts the test again from the beginning,
    // as googletest's threadsafe death tests do, gets the same name as the parent.
    static std::string folder_name()
    {
        // The fixture is built while its test is already current, so the pointer is set when dir_
        // is initialized.
        const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
        return std::string("kolbrix-") + test->test_suite_name() + "-" + test->name();
    }
    // Returns what the writer printed; the child must end with status 1.
    template <typename Writer> std::string expect_abort(Writer writer)
    {
        std::string const out = dir_ / "stdout.txt";
        // The redirection of stdout happens in the child and does not touch the parent's output.
        // Status 99 means the redirection failed and 0 that the writer returned; both fail the
        // check for 1.
        EXPECT_EXIT(
            {
                if (std::freopen(out.c_str(), "wb", stdout) == nullptr)
                    std::exit(99);
                writer();
                std::exit(0);
            },
            ::testing::ExitedWithCode(1), "");
        // The child has ended by now, so its output is complete. The file is truncated on each
        // call, which lets one test call this twice.
        bytes const printed = read_file(out);
        return std::string(printed.begin(), printed.end());
    }
    TempDir dir_{folder_name()};
};

TEST_F(BmpTest, IndexedPictureByteExact)
{
    // A 3 x 2 picture: rows padded by one byte, bottom row first; the
    // palette is stored as green, blue, red to show the component offsets.
    bytes pal(768, 0);
    pal[0] = 1, pal[1] = 2, pal[2] = 3;          // entry 0: g 1, b 2, r 3
    pal[3] = 63, pal[4] = 64, pal[5] = 10;       // entry 1: g 63, b 64 (wraps), r 10
    pal[765] = 5, pal[766] = 6, pal[767] = 7;    // entry 255
    bytes const pixels = {1, 2, 3, 4, 5, 255};
    // The last four arguments are the offsets of red, green and blue within an entry, then the
    // multiplier: red is at 2, green at 0, blue at 1, and the values are multiplied by 4.
    write_bmp_idx(path_.c_str(), 3, 2, pal.data(), pixels.data(), 2, 0, 1, 4);

    bytes const got = read_file(path_);
    // 54 bytes of headers, 256 * 4 = 1024 of palette and two rows of 3 + 1 bytes make 1086, or
    // 0x043E in the header. The pixels start at 54 + 1024 = 1078, or 0x0436.
    ASSERT_EQ(got.size(), 1086u);
    bytes const header = {
        'B', 'M', 0x3E, 0x04, 0, 0,  0, 0, 0, 0,  0x36, 0x04, 0, 0,
        40, 0, 0, 0,  3, 0, 0, 0,  2, 0, 0, 0,  1, 0,  8, 0,
        0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0};
    EXPECT_EQ(bytes(got.begin(), got.begin() + 54), header);
    // The file stores blue, green, red and a zero. Entry 0 is 2 * 4, 1 * 4, 3 * 4 = 8, 4, 12. In
    // entry 1 the blue is 64 * 4 = 256, which wraps to 0 in a byte.
    EXPECT_EQ(bytes(got.begin() + 54, got.begin() + 62), (bytes{8, 4, 12, 0, 0, 252, 40, 0}));
    // Entries 1 < n < 255 were left black: 253 entries of 4 bytes are 1012.
    EXPECT_EQ(bytes(got.begin() + 62, got.begin() + 1074), bytes(1012, 0));
    EXPECT_EQ(bytes(got.begin() + 1074, got.begin() + 1078), (bytes{24, 20, 28, 0}));
    EXPECT_EQ(bytes(got.begin() + 1078, got.end()), (bytes{4, 5, 255, 0, 1, 2, 3, 0}));
}

TEST_F(BmpTest, IndexedPictureMatchesTheModelForEveryPadding)
{
    bytes pal(768);
    // The components stay within 0 to 63, so the multiplier 4 gives at most 252 and nothing wraps
    // here.
    for (std::size_t i = 0; i < pal.size(); ++i)
        pal[i] = static_cast<unsigned char>(i * 7 % 64);
    // These widths need 3, 2, 1, 0, 3 and 0 bytes of padding, so the four possible amounts all
    // occur.
    for (int width : {1, 2, 3, 4, 5, 32}) {
        int const height = 3;
        bytes pixels(static_cast<std::size_t>(width * height));
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<unsigned char>(i * 37 + 11);
        write_bmp_idx(path_.c_str(), width, height, pal.data(), pixels.data(), 0, 1, 2, 4);
        EXPECT_EQ(read_file(path_), model_bmp8(width, height, pal, pixels)) << "width " << width;
    }
}

TEST_F(BmpTest, EachPictureHasThePaletteItWasGiven)
{
    // Pictures written one after the other with a palette that changes in
    // one byte, then in its offsets and multiplier, each carry their own.
    bytes pal(768, 10);
    bytes const pixels(16, 3);
    // Reads the file anew on each call, so it shows the palette of the picture written last.
    auto palette_in_file = [&] {
        bytes const got = read_file(path_);
        return bytes(got.begin() + 54, got.begin() + 1078);
    };
    write_bmp_idx(path_.c_str(), 4, 4, pal.data(), pixels.data(), 0, 1, 2, 4);
    // Red is the third byte of an entry in the file: 10 * 4 = 40 at index 802.
    EXPECT_EQ(palette_in_file()[4 * 200 + 2], 40);
    pal[3 * 200] = 11;  // red of entry 200
    // The same pointer is passed with one byte changed behind it, so a palette remembered by its
    // address alone would give the old 40 instead of 11 * 4 = 44.
    write_bmp_idx(path_.c_str(), 4, 4, pal.data(), pixels.data(), 0, 1, 2, 4);
    EXPECT_EQ(palette_in_file()[4 * 200 + 2], 44);
    // Red is now taken from offset 1 and green from offset 0, so the changed byte appears as
    // green, the second byte of the entry.
    write_bmp_idx(path_.c_str(), 4, 4, pal.data(), pixels.data(), 1, 0, 2, 4);
    EXPECT_EQ(palette_in_file()[4 * 200 + 1], 44) << "red and green swapped";
    write_bmp_idx(path_.c_str(), 4, 4, pal.data(), pixels.data(), 1, 0, 2, 1);
    EXPECT_EQ(palette_in_file()[4 * 200 + 1], 11) << "multiplier 1";
    // Builds the whole palette expected from the last call, in the file's order of blue, green,
    // red and zero. Only the green of entry 200 is 11.
    bytes expected;
    for (int i = 0; i < 256; ++i)
        for (int v : {10, i == 200 ? 11 : 10, 10, 0})
            expected.push_back(static_cast<unsigned char>(v));
    EXPECT_EQ(palette_in_file(), expected);
}

TEST_F(BmpAbortTest, PictureThatCannotBeCreated)
{
    // A folder with the picture's name makes opening it for writing fail, even for a user whom
    // file permissions would not stop.
    std::filesystem::create_directory(dir_ / "taken.bmp");
    bytes const pal(768, 0), pixels(4, 1);
    std::string const name = dir_ / "taken.bmp";
    EXPECT_EQ(expect_abort([&] { write_bmp_idx(name.c_str(), 2, 2, pal.data(), pixels.data(), 0, 1, 2, 4); }),
              "\nCan't open file " + name + ". Aborting.\n");
    EXPECT_EQ(expect_abort([&] { write_bmp_24b(name.c_str(), 1, 1, pixels.data()); }),
              "\nCan't open file " + name + ". Aborting.\n");
}

#if defined(__linux__)
TEST_F(BmpAbortTest, PictureThatCannotBeWrittenIsReportedAndTheLinkKept)
{
    // The user's link to a device is written through, and stays.
    std::string const name = dir_ / "full.bmp";
    // /dev/full can be opened but refuses writes for lack of space, so this reaches the write
    // error and not the open error. With a picture this small, a buffered writer may see the error
    // only when it flushes or closes.
    std::filesystem::create_symlink("/dev/full", name);
    bytes const pal(768, 0), pixels(12, 1);
    EXPECT_EQ(expect_abort([&] { write_bmp_idx(name.c_str(), 2, 2, pal.data(), pixels.data(), 0, 1, 2, 4); }),
              "\nCan't write file " + name + ". Aborting.\n");
    // The writer must neither remove the link on failure nor put a regular file in its place.
    EXPECT_TRUE(std::filesystem::is_symlink(name));
    EXPECT_EQ(expect_abort([&] { write_bmp_24b(name.c_str(), 2, 2, pixels.data()); }),
              "\nCan't write file " + name + ". Aborting.\n");
    EXPECT_TRUE(std::filesystem::is_symlink(name));
}
#endif

// ---------------------------------------------------------------------------
// 24-bit BMP.

// A header check written apart from the writer: the fields a reader needs.
void expect_bmp24_header(const bytes &file, std::int32_t width, std::int32_t height)
{
    // Guards the indexing below, which goes up to byte 53. A failed ASSERT leaves only this
    // function; the calling test runs on.
    ASSERT_GE(file.size(), 54u);
    // The top byte is made unsigned before it is shifted by 24, so that a value of 0x80 or more
    // does not run into the sign bit of an int.
    auto le32 = [&](std::size_t at) {
        return static_cast<std::int32_t>(file[at] | file[at + 1] << 8 | file[at + 2] << 16 |
                                         static_cast<std::uint32_t>(file[at + 3]) << 24);
    };
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(static_cast<std::size_t>(le32(2)), file.size());
    EXPECT_EQ(le32(10), 54);
    EXPECT_EQ(le32(14), 40);
    EXPECT_EQ(le32(18), width);
    EXPECT_EQ(le32(22), height);
    EXPECT_EQ(file[26] | file[27] << 8, 1);
    EXPECT_EQ(file[28] | file[29] << 8, 24);
    // These are the compression, image size, resolution and colour count fields, which this writer
    // leaves at 0.
    for (std::size_t at = 30; at < 54; ++at)
        EXPECT_EQ(file[at], 0) << "byte " << at;
}

TEST_F(BmpTest, TrueColourPictureWidthOnePadsEachRow)
{
    bytes const pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9};  // three rows of one pixel
    write_bmp_24b(path_.c_str(), 1, 3, pixels.data());
    bytes const got = read_file(path_);
    // A row of one pixel has 3 bytes and is padded to 4, so the file is 54 + 3 * 4 = 66 bytes
    // long.
    bytes expected = {'B', 'M', 66, 0, 0, 0,  0, 0, 0, 0,  54, 0, 0, 0,  40, 0, 0, 0,
                      1, 0, 0, 0,  3, 0, 0, 0,  1, 0,  24, 0};
    expected.resize(54, 0);
    // The last row comes first. The three bytes of a pixel keep the order in which they were
    // given, with no swap of components.
    for (int b : {7, 8, 9, 0, 4, 5, 6, 0, 1, 2, 3, 0})
        expected.push_back(static_cast<unsigned char>(b));
    EXPECT_EQ(got, expected);
    expect_bmp24_header(got, 1, 3);
    EXPECT_EQ(bytes(got.begin() + 54, got.begin() + 57), (bytes{7, 8, 9})) << "first pixel: bottom row";
}

// A row of 4 * 3 = 12 bytes is already a multiple of four, so a writer that added a full four
// bytes of padding would fail on the size.
TEST_F(BmpTest, TrueColourPictureWidthFourHasNoPadding)
{
    bytes pixels(24);  // 4 x 2
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(0xA0 + i);
    write_bmp_24b(path_.c_str(), 4, 2, pixels.data());
    bytes const got = read_file(path_);
    ASSERT_EQ(got.size(), 54u + 24u);
    expect_bmp24_header(got, 4, 2);
    // The expected order is the second row of 12 bytes, then the first.
    bytes rows(pixels.begin() + 12, pixels.end());
    rows.insert(rows.end(), pixels.begin(), pixels.begin() + 12);
    EXPECT_EQ(bytes(got.begin() + 54, got.end()), rows);
}

TEST_F(BmpTest, TrueColourPictureOfNoSizeIsItsHeader)
{
    // The buffer is not empty, so a writer that stored pixels in spite of a zero width or height
    // would make the file longer than its header.
    bytes const pixels(12, 9);
    for (auto [width, height] : {std::pair{0, 3}, std::pair{3, 0}, std::pair{0, 0}}) {
        write_bmp_24b(path_.c_str(), width, height, pixels.data());
        bytes const got = read_file(path_);
        EXPECT_EQ(got.size(), 54u);
        expect_bmp24_header(got, width, height);
    }
}

// ---------------------------------------------------------------------------
// Paths and bits.

TEST(Path, FileNamePart)
{
    struct Case {
        const char *path;
        std::size_t offset;  // where the name starts
    };
    // The name starts behind the last slash; a backslash counts only if there is no slash. In
    // a\b/c\d the slash is at 3, so the name is c\d at 4 despite the later backslash. A path
    // ending in a separator gives an empty name, not null.
    std::vector<Case> const cases = {
        {"dir/sub/name", 8}, {"dir/sub\\name", 4}, {"dir\\sub\\name", 8}, {"name", 0},
        {"dir/", 4},         {"", 0},              {"/name", 1},           {"dir\\", 4},
        {"a\\b/c\\d", 4},
    };
    // Compares the pointers and not the text: the result must point into the string that was
    // passed, not at a copy.
    for (const auto &c : cases)
        EXPECT_EQ(filename_from_path(c.path), c.path + c.offset) << c.path;
    EXPECT_EQ(filename_from_path(nullptr), nullptr);
}

TEST(Bits, BitOfAByte)
{
    struct Case {
        unsigned char c;
        std::int32_t n;
        int expected;
    };
    // Bit 0 is the lowest. Numbers outside 0 to 7 must give 0; they cannot simply be used as a
    // shift count, since a negative or too large one is undefined in C++.
    std::vector<Case> const cases = {
        {0x80, 7, 1}, {0x80, 6, 0}, {0x80, 8, 0},  {0x01, 0, 1}, {0x01, -1, 0},
        {0xFF, 8, 0}, {0xFF, 31, 0}, {0xFE, 0, 0}, {0x10, 4, 1}, {0xFF, INT32_MIN, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(nth_bit(c.c, c.n), c.expected) << int{c.c} << " bit " << c.n;
}

TEST(Bits, BitOfABigEndianLong)
{
    // Read big-endian this is 0x81000001, with bits 31, 24 and 0 set. Bit 0 is therefore in the
    // last byte and bit 31 in the first.
    unsigned char const value[4] = {0x81, 0x00, 0x00, 0x01};
    struct Case {
        std::int32_t n;
        int expected;
    };
    std::vector<Case> const cases = {
        {0, 1}, {1, 0}, {7, 0}, {8, 0}, {24, 1}, {25, 0}, {31, 1}, {30, 0}, {32, 0}, {-1, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(nth_bit_fourbytes(value, c.n), c.expected) << "bit " << c.n;
    // The value is 0x00020400. The 0x04 in the third byte is bit 8 + 2 = 10 and the 0x02 in the
    // second is bit 16 + 1 = 17, which checks that the two middle bytes are not swapped.
    unsigned char const middle[4] = {0x00, 0x02, 0x04, 0x00};
    EXPECT_EQ(nth_bit_fourbytes(middle, 10), 1);
    EXPECT_EQ(nth_bit_fourbytes(middle, 17), 1);
    EXPECT_EQ(nth_bit_fourbytes(middle, 9), 0);
}

}  // namespace
