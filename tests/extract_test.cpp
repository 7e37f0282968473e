// End to end: the built program run in a temporary folder, its console
// output, exit status and pictures compared byte for byte with a model.
#include "test_support.h"

#include <algorithm>
#include <functional>
#include <cstdio>
#include <string>

#if defined(_WIN32)
#include <direct.h>
#endif

namespace {

std::string const banner = kolbrix_banner;

// A folder holding the inputs, with the program run in its "work" folder.
class ExtractTest : public ::testing::Test {
public:
    TempDir dir_;
    std::string work_ = dir_ / "work";

    void SetUp() override { std::filesystem::create_directory(work_); }

    std::string input(const std::string &name) const { return dir_ / name; }
    std::string output(const std::string &name) const { return (std::filesystem::path(work_) / name).string(); }

    // The whole suite runs as it stands and again with "-j N" in front
    // (KOLBRIX_TEST_JOBS=N): the console text, pictures and statuses must
    // be the same at every number of writing threads.
    Outcome run(const std::vector<std::string> &args) const
    {
        std::vector<std::string> with_jobs;
        if (const char *jobs = std::getenv("KOLBRIX_TEST_JOBS"); jobs != nullptr)
            with_jobs = {"-j", jobs};
        with_jobs.insert(with_jobs.end(), args.begin(), args.end());
        return run_program(work_, KOLBRIX_EXE, with_jobs, dir_ / "stdout.txt");
    }

    // Runs the program on the three inputs, named a.idx, a.raw and a.pal.
    Outcome run_with(const bytes &index, const bytes &raw, const bytes &pal)
    {
        write_file(input("a.idx"), index);
        write_file(input("a.raw"), raw);
        write_file(input("a.pal"), pal);
        return run({input("a.idx"), input("a.raw"), input("a.pal")});
    }

    std::vector<std::string> pictures_written() const
    {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(work_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// ---------------------------------------------------------------------------
// Inputs and the model of a whole run.

bytes index_file(const std::vector<std::int32_t> &entries)
{
    bytes out;
    for (std::int32_t e : entries) {
        out.push_back(static_cast<unsigned char>(e >> 8));
        out.push_back(static_cast<unsigned char>(e));
    }
    return out;
}

// The look-up table as the program reads it: 2048 big-endian numbers, a
// byte past the end counting as -1.
std::vector<std::int32_t> table_of(const bytes &index)
{
    std::vector<std::int32_t> table(2048);
    for (std::size_t k = 0; k < 2048; ++k) {
        int const hi = 2 * k < index.size() ? index[2 * k] : -1;
        int const lo = 2 * k + 1 < index.size() ? index[2 * k + 1] : -1;
        table[k] = (hi * 256 + lo) & 0xFFFF;
    }
    return table;
}

// A header the program must skip: its bytes must show up nowhere.
bytes raw_file(const bytes &data)
{
    bytes raw(118);
    for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<unsigned char>(0x9D ^ i);
    raw.insert(raw.end(), data.begin(), data.end());
    return raw;
}

// Sixteen colours with red, green and blue all different.
bytes pal_file()
{
    bytes pal;
    for (int i = 0; i < 16; ++i) {
        pal.push_back(static_cast<unsigned char>(4 * i));
        pal.push_back(static_cast<unsigned char>((9 * i + 1) % 64));
        pal.push_back(static_cast<unsigned char>(63 - 3 * i));
    }
    return pal;
}

bytes palette_of(const bytes &pal)
{
    bytes palette(768, 0);
    std::copy(pal.begin(), pal.begin() + 48, palette.begin());
    return palette;
}

std::string printf_string(const char *format, long value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Everything a complete run prints after the banner, for a data block of
// datasize bytes that may start with the RNC signature.
std::string model_output(const std::vector<std::int32_t> &table, std::int64_t datasize, bool packed)
{
    std::string out = "Loading palette ...Done.\n";
    if (datasize < 21845)
        out += "Warning: RAW file is surprisingly small!\n";
    if (packed)
        out += "Warning: RAW file seems to be RNC-compressed!\n"
               "         Decompress it first with SQUNPAK!\n";
    std::int64_t processed = 8192;
    for (int block = 0; block < 256; ++block) {
        out += printf_string("\rExtracting: tile number %4ld", block);
        std::int32_t largest = 0;
        for (int s = 0; s < 8; ++s) {
            std::int32_t const entry = table[static_cast<std::size_t>(8 * block + s)];
            largest = std::max(largest, entry);
            if (entry > 1798)
                out += printf_string("(item %ld too large)", entry);
            else
                processed += std::clamp<std::int64_t>(datasize - 32 * entry, 0, 32) / 4 * 4;
        }
        out += printf_string("(max index%5ld)", largest);
    }
    out += "\nExtraction complete.\n";
    out += "Processed " + std::to_string(processed) + " of " + std::to_string(datasize) +
           " bytes of RAW file.\n";
    std::int64_t const left_over = datasize - processed;
    out += left_over < 0 ? "Bytes overlapping: " + std::to_string(-left_over) + "\n"
                         : "Bytes skipped: " + std::to_string(left_over) + "\n";
    return out;
}

std::string model_output(const std::vector<std::int32_t> &table, const bytes &data)
{
    bool const packed = data.size() >= 3 && data[0] == 'R' && data[1] == 'N' && data[2] == 'C';
    return model_output(table, static_cast<std::int64_t>(data.size()), packed);
}

std::string picture_name(int block) { return printf_string("pic%04ld.bmp", block); }

// Runs a full extraction and checks it against the model: output, status,
// all 256 pictures and nothing else in the folder.
void expect_model_run(ExtractTest &test, const Outcome &got, const bytes &index, const bytes &data,
                      const bytes &pal)
{
    std::vector<std::int32_t> const table = table_of(index);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, banner + model_output(table, data));
    bytes const palette = palette_of(pal);
    std::int64_t const datasize = static_cast<std::int64_t>(data.size());
    for (int block = 0; block < 256; ++block) {
        bytes const expected = model_bmp8(32, 16, palette, model_block(table, data, datasize, block));
        ASSERT_EQ(read_file(test.output(picture_name(block))), expected) << picture_name(block);
    }
    EXPECT_EQ(test.pictures_written().size(), 256u);
}

// An index using sub-tiles all over the range, in an order that shows
// misplaced sub-tiles, with repeats and with entries above the limit.
bytes spread_index()
{
    std::vector<std::int32_t> entries(2048);
    for (std::int32_t k = 0; k < 2048; ++k)
        entries[static_cast<std::size_t>(k)] = (k * 389 + 7) % 1850;
    entries[8] = 1798;
    entries[9] = 1799;
    entries[10] = 65535;
    return index_file(entries);
}

// All entries in range: k mod 1799.
bytes in_range_index()
{
    std::vector<std::int32_t> entries(2048);
    for (std::int32_t k = 0; k < 2048; ++k)
        entries[static_cast<std::size_t>(k)] = (k * 7) % 1799;
    return index_file(entries);
}

// ---------------------------------------------------------------------------

TEST_F(ExtractTest, FullRunMatchesTheModel)
{
    bytes const index = spread_index();
    bytes const data = pattern_data(1800);
    write_file(output("pic0000.bmp"), bytes(5000, 0x77));  // replaced, not appended to
    Outcome const got = run_with(index, raw_file(data), pal_file());
    expect_model_run(*this, got, index, data, pal_file());
    // Anchors written out: the first line of progress, and block 1's notes.
    std::string const start =
        "Loading palette ...Done.\n"
        "\rExtracting: tile number    0(max index 1563)"
        "\rExtracting: tile number    1(item 1799 too large)(item 65535 too large)(max index65535)"
        "\rExtracting: tile number    2";
    EXPECT_EQ(got.out.substr(banner.size(), start.size()), start);
    EXPECT_EQ(read_file(output("pic0255.bmp")).size(), 1590u);
}

TEST_F(ExtractTest, ArgumentsAfterTheThirdAreIgnored)
{
    bytes const index = in_range_index();
    bytes const data = pattern_data(1799);
    write_file(input("a.idx"), index);
    write_file(input("a.raw"), raw_file(data));
    write_file(input("a.pal"), pal_file());
    Outcome const got = run({input("a.idx"), input("a.raw"), input("a.pal"), "extra", "more"});
    expect_model_run(*this, got, index, data, pal_file());
}

TEST_F(ExtractTest, TooFewArgumentsShowTheUsage)
{
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"a.idx", "a.raw"}}) {
        Outcome const got = run(args);
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(got.out, banner +
                               "Not enought parameters.\n"
                               "Usage:\n"
                               "  kolbrix <indexfile> <rawfile> <palfile>\n"
                               "Output: pic????.bmp\n");
        EXPECT_TRUE(pictures_written().empty());
    }
}

TEST_F(ExtractTest, InputErrorsHaveTheirMessageAndStatus)
{
    std::string const idx = input("good.idx"), raw = input("good.raw"), pal = input("good.pal");
    write_file(idx, in_range_index());
    write_file(raw, raw_file(pattern_data(1799)));
    write_file(pal, pal_file());
    write_file(input("small.raw"), raw_file(bytes(100, 0x11)));
    write_file(input("short.raw"), bytes(117, 0x11));
    write_file(input("short.pal"), bytes(47, 0x01));
    bytes rnc_pal = text_bytes("RNC\x01");
    rnc_pal.resize(30, 0x05);
    write_file(input("rnc.pal"), rnc_pal);
    std::filesystem::create_directory(input("folder"));
    write_file(input("huge.raw"), {});
    std::filesystem::resize_file(input("huge.raw"), std::uintmax_t{5} << 30);  // sparse
    std::string const missing = input("missing");
    std::string const folder = input("folder");

    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string out;
        int status;
    };
    std::string const loaded = "Loading palette ...Done.\n";
    std::vector<Case> const cases = {
        {"RAW missing", {idx, missing, missing}, "Error: Can't open RAW image file " + missing + ".\n", 1},
        {"RAW shorter than its header", {idx, input("short.raw"), pal},
         "Error: RAW image file " + input("short.raw") + " is shorter than its 118-byte header.\n", 1},
        {"RAW a folder", {idx, folder, pal},
         "Error: RAW image file " + folder + " is not a regular file of at most 2 GiB.\n", 1},
        {"RAW over 2 GiB", {idx, input("huge.raw"), pal},
         "Error: RAW image file " + input("huge.raw") + " is not a regular file of at most 2 GiB.\n", 1},
        {"PAL missing", {missing, raw, missing}, "Loading palette ...\nError: Cannot open PAL file: " + missing + "\n", 11},
        {"PAL short", {idx, raw, input("short.pal")},
         "Loading palette ...\nError: Cannot read 16 colors from PAL file: " + input("short.pal") + "\n", 12},
        {"PAL packed", {idx, raw, input("rnc.pal")},
         "Loading palette ...\nError: PAL file is compressed with RNC, please decompress it\n", 13},
        {"index missing", {missing, raw, pal}, loaded + "Error: Can't open sprite index file " + missing + ".\n", 1},
        {"index missing after the warning", {missing, input("small.raw"), pal},
         loaded + "Warning: RAW file is surprisingly small!\nError: Can't open sprite index file " + missing + ".\n", 1},
#if !defined(_WIN32)
        {"index a folder", {folder, raw, pal}, loaded + "Error: Can't read sprite index file " + folder + ".\n", 1},
#endif
    };
    for (const auto &c : cases) {
        Outcome const got = run(c.args);
        EXPECT_EQ(got.out, banner + c.out) << c.name;
        EXPECT_EQ(got.status, c.status) << c.name;
        EXPECT_TRUE(pictures_written().empty()) << c.name;
    }
}

TEST_F(ExtractTest, SizeWarningAtItsThreshold)
{
    bytes const index = in_range_index();
    for (std::size_t datasize : {21844u, 21845u}) {
        bytes data = pattern_data(683);
        data.resize(datasize);
        Outcome const got = run_with(index, raw_file(data), pal_file());
        expect_model_run(*this, got, index, data, pal_file());
        EXPECT_EQ(got.out.find("surprisingly small") != std::string::npos, datasize == 21844) << datasize;
    }
}

TEST_F(ExtractTest, PackedRawDataIsWarnedAboutAndStillExtracted)
{
    bytes const index = spread_index();
    bytes data = pattern_data(1800);
    data[0] = 'R', data[1] = 'N', data[2] = 'C', data[3] = 0;
    Outcome const got = run_with(index, raw_file(data), pal_file());
    expect_model_run(*this, got, index, data, pal_file());
    EXPECT_NE(got.out.find("Done.\nWarning: RAW file seems to be RNC-compressed!\n"
                           "         Decompress it first with SQUNPAK!\n\rExtracting"),
              std::string::npos);

    // "RNC" in the header, not at the start of the data, is no warning.
    bytes raw = raw_file(pattern_data(1800));
    raw[0] = 'R', raw[1] = 'N', raw[2] = 'C', raw[3] = 1;
    Outcome const plain = run_with(index, raw, pal_file());
    EXPECT_EQ(plain.out.find("RNC-compressed"), std::string::npos);
}

TEST_F(ExtractTest, SummaryCounts)
{
    struct Case {
        const char *name;
        bytes data;
        std::string summary;
    };
    std::vector<Case> const cases = {
        {"header only", {}, "Processed 8192 of 0 bytes of RAW file.\nBytes overlapping: 8192\n"},
        {"sub-tiles 0 to 1798", pattern_data(1799),
         "Processed 73728 of 57568 bytes of RAW file.\nBytes overlapping: 16160\n"},
        {"as large as what is processed", pattern_data(2304),
         "Processed 73728 of 73728 bytes of RAW file.\nBytes skipped: 0\n"},
        {"larger", pattern_data(2400), "Processed 73728 of 76800 bytes of RAW file.\nBytes skipped: 3072\n"},
    };
    bytes const index = in_range_index();
    for (const auto &c : cases) {
        Outcome const got = run_with(index, raw_file(c.data), pal_file());
        expect_model_run(*this, got, index, c.data, pal_file());
        ASSERT_GE(got.out.size(), c.summary.size());
        EXPECT_EQ(got.out.substr(got.out.size() - c.summary.size()), c.summary) << c.name;
    }
}

TEST_F(ExtractTest, ShortIndexFileReadsAsMissingEntries)
{
    bytes const data = pattern_data(1800);
    // 4095 bytes: entry 2047 is the real byte 0x01 and a missing one, 0x00FF.
    bytes index = in_range_index();
    index.back() = 0x33;
    index[4094] = 0x01;
    index.pop_back();
    Outcome const got = run_with(index, raw_file(data), pal_file());
    expect_model_run(*this, got, index, data, pal_file());
    // Bottom right sub-tile of block 255 is sub-tile 255: colour 15 at its
    // top left, which is BMP row 7 (rows go bottom first), column 24.
    EXPECT_EQ(read_file(output("pic0255.bmp"))[1078 + 7 * 32 + 24], 15);

    // 100 bytes: entries 50 to 2047 are 0xFEFF, too large and blank.
    bytes const stub(index.begin(), index.begin() + 100);
    Outcome const short_run = run_with(stub, raw_file(data), pal_file());
    expect_model_run(*this, short_run, stub, data, pal_file());
    EXPECT_NE(short_run.out.find("(item 65279 too large)(max index65279)"), std::string::npos);
}

// A run that a picture stopped: status 1, the output ending in `tail`, the
// pictures before it as the model has them, and nothing after it.
void expect_stopped_at(ExtractTest &test, const Outcome &got, int block, const std::string &tail)
{
    // The text of blocks 0 to block, then the message; the pictures before
    // block complete. Pictures after it may have been written (by the
    // other writing threads), but only whole.
    EXPECT_EQ(got.status, 1);
    std::vector<std::int32_t> const table = table_of(in_range_index());
    bytes const data = pattern_data(1799);
    std::string const full = banner + model_output(table, data);
    std::size_t const at = full.find(printf_string("\rExtracting: tile number %4ld", block));
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(got.out, full.substr(0, at) + tail);
    auto model_picture = [&](int b) {
        return model_bmp8(32, 16, palette_of(pal_file()), model_block(table, data, 57568, b));
    };
    for (int earlier = 0; earlier < block; ++earlier)
        EXPECT_EQ(read_file(test.output(picture_name(earlier))), model_picture(earlier)) << earlier;
    for (int later = block + 1; later < 256; ++later) {
        std::string const name = test.output(picture_name(later));
        if (std::filesystem::exists(std::filesystem::symlink_status(name))) {
            EXPECT_EQ(read_file(name), model_picture(later)) << later << " is there, so it must be whole";
        }
    }
}

TEST_F(ExtractTest, PictureThatCannotBeCreatedEndsTheRunKeepingEarlierOnes)
{
    std::filesystem::create_directory(output("pic0002.bmp"));
    Outcome const got = run_with(in_range_index(), raw_file(pattern_data(1799)), pal_file());
    expect_stopped_at(*this, got, 2,
                      "\rExtracting: tile number    2(max index  161)\nCan't open file pic0002.bmp. Aborting.\n");
    EXPECT_TRUE(std::filesystem::is_directory(output("pic0002.bmp")));
}

#if defined(__linux__)
TEST_F(ExtractTest, PictureThatCannotBeWrittenIsReportedNotCompleted)
{
    std::filesystem::create_symlink("/dev/full", output("pic0003.bmp"));
    Outcome const got = run_with(in_range_index(), raw_file(pattern_data(1799)), pal_file());
    expect_stopped_at(*this, got, 3,
                      "\rExtracting: tile number    3(max index  217)\nCan't write file pic0003.bmp. Aborting.\n");
    EXPECT_TRUE(std::filesystem::is_symlink(output("pic0003.bmp"))) << "the user's link is kept";
}

// A link to a picture on a full disk (a small memory file system of its
// own, where the machine lets a test mount one): the link and the picture
// it names stay as they were.
TEST_F(ExtractTest, PictureLinkedIntoAFullDiskKeepsTheLinkAndItsPicture)
{
    if (std::system("unshare -m true 2>/dev/null") != 0 || !std::string(KOLBRIX_CHILD_RUNNER).empty())
        GTEST_SKIP() << "no mount namespace here";
    write_file(input("a.idx"), in_range_index());
    write_file(input("a.raw"), raw_file(pattern_data(1799)));
    write_file(input("a.pal"), pal_file());
    std::string const disk = input("disk");
    std::filesystem::create_directory(disk);
    std::filesystem::create_symlink(disk + "/old.bmp", output("pic0004.bmp"));
    std::string const script =
        "mount -t tmpfs -o size=64k tmpfs \"$0\" && printf old > \"$0/old.bmp\" && "
        "{ dd if=/dev/zero of=\"$0/fill\" bs=1k 2>/dev/null; true; } && \"$@\"; status=$?; "
        "cat \"$0/old.bmp\" > \"$0.seen\"; exit $status";
    std::string const command = "unshare -m sh -c " + shell_quote(script) + " " + shell_quote(disk) + " " +
                                wrapped_command(KOLBRIX_EXE) + " " + shell_quote(input("a.idx")) + " " +
                                shell_quote(input("a.raw")) + " " + shell_quote(input("a.pal"));
    Outcome const got = run_shell(work_, command, dir_ / "stdout.txt");
    expect_stopped_at(*this, got, 4,
                      "\rExtracting: tile number    4(max index  273)\nCan't write file pic0004.bmp. Aborting.\n");
    EXPECT_TRUE(std::filesystem::is_symlink(output("pic0004.bmp")));
    EXPECT_EQ(read_file(disk + ".seen"), text_bytes("old")) << "the picture the link names is as it was";
}
#endif

#if !defined(_WIN32)
TEST_F(ExtractTest, PictureNamesThatArePipesOrSocketsAreNotOpened)
{
    // A pipe would make the open wait for a reader for ever; a name that
    // is itself no regular file cannot be created as a picture.
    ASSERT_EQ(std::system(("mkfifo " + shell_quote(output("pic0002.bmp"))).c_str()), 0);
    Outcome const got = run_with(in_range_index(), raw_file(pattern_data(1799)), pal_file());
    expect_stopped_at(*this, got, 2,
                      "\rExtracting: tile number    2(max index  161)\nCan't open file pic0002.bmp. Aborting.\n");
    EXPECT_EQ(std::filesystem::status(output("pic0002.bmp")).type(), std::filesystem::file_type::fifo);

    // A link to a pipe with no reader fails at once instead of waiting.
    std::filesystem::remove(output("pic0002.bmp"));
    ASSERT_EQ(std::system(("mkfifo " + shell_quote(input("pipe"))).c_str()), 0);
    std::filesystem::remove(output("pic0001.bmp"));
    std::filesystem::create_symlink(input("pipe"), output("pic0001.bmp"));
    Outcome const linked = run_with(in_range_index(), raw_file(pattern_data(1799)), pal_file());
    expect_stopped_at(*this, linked, 1,
                      "\rExtracting: tile number    1(max index  105)\nCan't open file pic0001.bmp. Aborting.\n");
}

TEST_F(ExtractTest, PictureNameLinkedToARegularFileWritesThatFile)
{
    write_file(input("elsewhere.bmp"), text_bytes("old"));
    std::filesystem::create_symlink(input("elsewhere.bmp"), output("pic0007.bmp"));
    bytes const index = in_range_index(), data = pattern_data(1799);
    Outcome const got = run_with(index, raw_file(data), pal_file());
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(read_file(input("elsewhere.bmp")),
              model_bmp8(32, 16, palette_of(pal_file()), model_block(table_of(index), data, 57568, 7)));
    EXPECT_TRUE(std::filesystem::is_symlink(output("pic0007.bmp")));
}
#endif

#if defined(__linux__)
TEST_F(ExtractTest, RawFileThatReadsShortOfItsSizeIsAnError)
{
    // Files of the kernel's sysfs say 4096 bytes and hold a few: a read
    // that gets less than the size promised must not pass for blank data.
    std::string const sysfs = "/sys/devices/system/cpu/online";
    if (!std::filesystem::is_regular_file(sysfs) || std::filesystem::file_size(sysfs) < 4096)
        GTEST_SKIP() << "no sysfs file that reads short";
    write_file(input("a.idx"), in_range_index());
    write_file(input("a.pal"), pal_file());
    Outcome const got = run({input("a.idx"), sysfs, input("a.pal")});
    EXPECT_EQ(got.out, banner + "Error: Can't read RAW image file " + sysfs + ".\n");
    EXPECT_EQ(got.status, 1);
    EXPECT_TRUE(pictures_written().empty());
}
#endif

// ---------------------------------------------------------------------------
// Inputs that are not what they should be.

#if !defined(_WIN32)
TEST_F(ExtractTest, DevicesAndPipesAsInputs)
{
    std::string const idx = input("good.idx"), raw = input("good.raw"), pal = input("good.pal");
    bytes const index = spread_index(), data = pattern_data(1800);
    write_file(idx, index);
    write_file(raw, raw_file(data));
    write_file(pal, pal_file());
    std::string const fifo = input("fifo");
    ASSERT_EQ(std::system(("mkfifo " + shell_quote(fifo)).c_str()), 0);

    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string out;  // empty: a complete run
        int status;
    };
    std::vector<Case> const cases = {
        {"RAW a device", {idx, "/dev/zero", pal},
         "Error: RAW image file /dev/zero is not a regular file of at most 2 GiB.\n", 1},
        {"RAW a named pipe nobody writes to", {idx, fifo, pal},
         "Error: RAW image file " + fifo + " is not a regular file of at most 2 GiB.\n", 1},
        {"PAL the null device", {idx, raw, "/dev/null"},
         "Loading palette ...\nError: Cannot read 16 colors from PAL file: /dev/null\n", 12},
        {"PAL a folder", {idx, raw, dir_.path().string()},
         "Loading palette ...\nError: Cannot read 16 colors from PAL file: " + dir_.path().string() + "\n", 12},
    };
    for (const auto &c : cases) {
        Outcome const got = run(c.args);
        EXPECT_EQ(got.out, banner + c.out) << c.name;
        EXPECT_EQ(got.status, c.status) << c.name;
        EXPECT_TRUE(pictures_written().empty()) << c.name;
    }

    // Endless devices give what they hold: zeros for the index (sub-tile 0
    // everywhere) and for the palette (all black).
    Outcome const zeros = run({"/dev/zero", raw, "/dev/zero"});
    expect_model_run(*this, zeros, bytes(4096, 0), data, bytes(48, 0));
    // The null device is an empty index: every entry missing.
    Outcome const none = run({"/dev/null", raw, pal});
    expect_model_run(*this, none, {}, data, pal_file());
    // A pipe with a writer is a fine index or palette.
    if (!std::filesystem::exists("/bin/bash"))
        GTEST_SKIP() << "no bash for process substitution";
    std::string const script = wrapped_command(KOLBRIX_EXE) + " <(cat " + shell_quote(idx) + ") " +
                               shell_quote(raw) + " <(cat " + shell_quote(pal) + ")";
    Outcome const piped = run_shell(work_, "/bin/bash -c " + shell_quote(script), dir_ / "stdout.txt");
    expect_model_run(*this, piped, index, data, pal_file());
}
#endif

TEST_F(ExtractTest, EmptyLongAndHugeInputs)
{
    bytes const index = spread_index(), data = pattern_data(1800);
    write_file(input("empty"), {});
    write_file(input("a.raw"), raw_file(data));
    write_file(input("a.pal"), pal_file());

    Outcome const empty_raw = run({input("a.raw"), input("empty"), input("a.pal")});
    EXPECT_EQ(empty_raw.out, banner + "Error: RAW image file " + input("empty") + " is shorter than its 118-byte header.\n");
    EXPECT_EQ(empty_raw.status, 1);
    Outcome const empty_pal = run({input("a.raw"), input("a.raw"), input("empty")});
    EXPECT_EQ(empty_pal.status, 12);
    Outcome const empty_index = run({input("empty"), input("a.raw"), input("a.pal")});
    expect_model_run(*this, empty_index, {}, data, pal_file());

    // An index of 5000 entries: only the first 2048 count.
    bytes long_index = index;
    for (int i = 0; i < 2952; ++i)
        long_index.insert(long_index.end(), {0xFF, 0xFF});
    write_file(input("long.idx"), long_index);
    expect_model_run(*this, run({input("long.idx"), input("a.raw"), input("a.pal")}), index, data, pal_file());

    // Far larger than any real set (sparse, so they take no disk space):
    // 3 GiB index and palette files give their first bytes, a 1 GiB RAW file
    // its data block.
    bytes big_index = index;
    write_file(input("big.idx"), big_index);
    std::filesystem::resize_file(input("big.idx"), std::uintmax_t{3} << 30);
    bytes big_pal = pal_file();
    write_file(input("big.pal"), big_pal);
    std::filesystem::resize_file(input("big.pal"), std::uintmax_t{3} << 30);
    bytes big_raw = raw_file(data);
    write_file(input("big.raw"), big_raw);
    std::filesystem::resize_file(input("big.raw"), std::uintmax_t{1} << 30);
    Outcome const big = run({input("big.idx"), input("big.raw"), input("big.pal")});
    EXPECT_EQ(big.status, 0);
    EXPECT_EQ(big.out, banner + model_output(table_of(index), (std::int64_t{1} << 30) - 118, false));
    std::vector<std::int32_t> const table = table_of(index);
    for (int block : {0, 1, 100, 255})
        EXPECT_EQ(read_file(output(picture_name(block))),
                  model_bmp8(32, 16, palette_of(pal_file()), model_block(table, data, 57600, block)));
}

// Names with spaces, quotes, letters beyond ASCII and lengths beyond any
// fixed buffer. Windows programs see names in the ANSI code page (1252
// here) and paths of at most 260 characters.
#if defined(_WIN32)
std::string const odd_folder_name = "a folder with spaces \xE9\xE0 \xDF";
std::string const odd_file_name = std::string(150, 'n') + " \xFC.raw";
std::string const odd_pal_name = "pal \xA9.pal";
bool make_folder(const std::string &path) { return _mkdir(path.c_str()) == 0; }
#else
std::string const odd_folder_name = "a folder with spaces \xC3\xA9\xC3\xA0 \xE6\x97\xA5\xE6\x9C\xAC";
std::string const odd_file_name = std::string(200, 'n') + " \xC3\xBC.raw";
std::string const odd_pal_name = "pal \xF0\x9F\x8E\xA8.pal";
bool make_folder(const std::string &path) { return std::filesystem::create_directory(path); }
#endif

TEST_F(ExtractTest, NamesWithSpacesOtherScriptsAndAnyLength)
{
    bytes const index = spread_index(), data = pattern_data(1800);
    std::string const odd_dir = input(odd_folder_name);
    ASSERT_TRUE(make_folder(odd_dir));
    std::string const idx = odd_dir + "/it's.idx", raw = odd_dir + "/" + odd_file_name, pal = odd_dir + "/" + odd_pal_name;
    write_file(idx, index);
    write_file(raw, raw_file(data));
    write_file(pal, pal_file());
    Outcome const got = run({idx, raw, pal});
    expect_model_run(*this, got, index, data, pal_file());

    // A missing file's name is given back whole, however long.
    std::string deep = odd_dir;
    while (deep.size() < 1500)
        deep += "/" + std::string(100, 'd');
    std::string const missing = deep + "/missing.raw";
    Outcome const lost = run({idx, missing, pal});
    EXPECT_EQ(lost.out, banner + "Error: Can't open RAW image file " + missing + ".\n");
    EXPECT_EQ(lost.status, 1);
}

TEST_F(ExtractTest, OneFileForAllThreeInputs)
{
    // Read as index, RAW and palette at once: the first 4096 bytes are the
    // table, the first 48 the colours, everything after byte 117 the data.
    bytes content(6000);
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<unsigned char>(i % 2 == 0 ? (i / 2) % 7 : (i * 13) % 251);
    write_file(input("all.bin"), content);
    Outcome const got = run({input("all.bin"), input("all.bin"), input("all.bin")});
    bytes const data(content.begin() + 118, content.end());
    expect_model_run(*this, got, content, data, content);
    EXPECT_NE(got.out.find("Warning: RAW file is surprisingly small!"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Failures with several writing threads, many times over, so that a race
// between them shows: the text and status of the serial run every time.

using ExtractRaceTest = ExtractTest;

TEST_F(ExtractRaceTest, FailuresGiveTheSerialResultAtEveryJobCount)
{
#if defined(_WIN32)
    int const rounds = 3;  // each run under wine takes a good part of a second
#else
    int const rounds = std::string(KOLBRIX_CHILD_RUNNER).empty() ? 50 : 5;
#endif
    write_file(input("a.idx"), in_range_index());
    write_file(input("a.raw"), raw_file(pattern_data(1799)));
    write_file(input("a.pal"), pal_file());
    struct Case {
        const char *name;
        int block;
        std::function<void()> make;
        std::string tail;
    };
    std::vector<Case> cases = {
        {"picture 5 a folder", 5, [this] { std::filesystem::create_directory(output("pic0005.bmp")); },
         "\rExtracting: tile number    5(max index  329)\nCan't open file pic0005.bmp. Aborting.\n"},
#if defined(__linux__)
        {"picture 9 a link to /dev/full", 9, [this] { std::filesystem::create_symlink("/dev/full", output("pic0009.bmp")); },
         "\rExtracting: tile number    9(max index  553)\nCan't write file pic0009.bmp. Aborting.\n"},
#endif
    };
    for (int round = 0; round < rounds; ++round)
        for (const char *jobs : {"1", "2", "8", ""})
            for (const auto &c : cases) {
                for (const auto &entry : std::filesystem::directory_iterator(work_))
                    std::filesystem::remove_all(entry.path());
                c.make();
                std::vector<std::string> args = {input("a.idx"), input("a.raw"), input("a.pal")};
                if (*jobs != '\0')
                    args.insert(args.begin(), {"-j", jobs});
                Outcome const got = run_program(work_, KOLBRIX_EXE, args, dir_ / "stdout.txt");
                SCOPED_TRACE(std::string(c.name) + ", jobs " + (*jobs != '\0' ? jobs : "default"));
                expect_stopped_at(*this, got, c.block, c.tail);
                if (HasFailure())
                    return;
            }
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Too little address space for the stacks of 64 threads: the pictures are
// written by those that could start, down to the calling thread alone,
// with the text and pictures of the plain run. (Sanitizers and valgrind
// need far more address space than the limit leaves.)
TEST_F(ExtractTest, ThreadsThatCannotStartLeaveTheWorkToTheOthers)
{
    if (std::getenv("KOLBRIX_TEST_WRAPPER") != nullptr || !std::string(KOLBRIX_CHILD_RUNNER).empty())
        GTEST_SKIP() << "the address-space limit is for the program alone";
    bytes const index = in_range_index(), data = pattern_data(1799);
    write_file(input("a.idx"), index);
    write_file(input("a.raw"), raw_file(data));
    write_file(input("a.pal"), pal_file());
    std::string const command = "ulimit -v 60000 && " + wrapped_command(KOLBRIX_EXE) + " -j 64 " +
                                shell_quote(input("a.idx")) + " " + shell_quote(input("a.raw")) + " " +
                                shell_quote(input("a.pal"));
    Outcome const got = run_shell(work_, command, dir_ / "stdout.txt");
    expect_model_run(*this, got, index, data, pal_file());
}
#endif

#if !defined(_WIN32)
TEST_F(ExtractRaceTest, AFolderThatCannotBeWrittenAtEveryJobCount)
{
    write_file(input("a.idx"), in_range_index());
    write_file(input("a.raw"), raw_file(pattern_data(1799)));
    write_file(input("a.pal"), pal_file());
    std::filesystem::permissions(work_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    bool const refused = !std::ofstream(output("probe")).is_open();
    if (!refused) {
        std::filesystem::remove(output("probe"));
        std::filesystem::permissions(work_, std::filesystem::perms::owner_all);
        GTEST_SKIP() << "the folder can still be written (running as root)";
    }
    for (const char *jobs : {"1", "2", "8"}) {
        Outcome const got = run_program(work_, KOLBRIX_EXE, {"-j", jobs, input("a.idx"), input("a.raw"), input("a.pal")},
                                        dir_ / "stdout.txt");
        expect_stopped_at(*this, got, 0,
                          "\rExtracting: tile number    0(max index   49)\nCan't open file pic0000.bmp. Aborting.\n");
    }
    std::filesystem::permissions(work_, std::filesystem::perms::owner_all);
}
#endif

}  // namespace
