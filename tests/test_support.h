// Helpers shared by the tests: temporary folders, whole-file I/O, and a plain
// per-pixel model of the sprite format and of an 8-bit BMP picture, written
// independently of the program's code so that the two can be compared.
#ifndef KOLBRIX_TEST_SUPPORT_H
#define KOLBRIX_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

using bytes = std::vector<unsigned char>;

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir()
    {
        std::random_device seed;
        auto const base = std::filesystem::temp_directory_path();
        do
            path_ = base / ("kolbrix-test-" + std::to_string(seed()));
        while (!std::filesystem::create_directory(path_));
    }
    // A folder of a fixed name, the same in every process that makes it: a
    // death test's child on Windows runs the test anew and must find it.
    explicit TempDir(const std::string &name) : path_(std::filesystem::temp_directory_path() / name)
    {
        std::filesystem::create_directories(path_);
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::string operator/(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline void write_file(const std::string &path, const bytes &content)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(content.data()),
              static_cast<std::streamsize>(content.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline bytes read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Outcome {
    std::string out;  // what the program printed on standard output
    int status;
};

#if defined(_WIN32)
// cmd.exe: double quotes, which no Windows file name holds.
inline std::string shell_quote(const std::string &text)
{
    std::string quoted(1, '"');
    quoted.append(text).push_back('"');
    return quoted;
}

// A path of the build tree as a Windows program sees it under wine.
inline std::string native_path(const std::string &path)
{
    if (path.empty() || path[0] != '/')
        return path;
    std::string native = "Z:" + path;
    std::replace(native.begin(), native.end(), '/', '\\');
    return native;
}
#else
inline std::string shell_quote(const std::string &text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

inline std::string native_path(const std::string &path) { return path; }
#endif

// The shell words that start program, under the tool that the environment
// variable KOLBRIX_TEST_WRAPPER names (valgrind, say) when it is set.
// A cross build's emulator (KOLBRIX_CHILD_RUNNER) comes first.
inline std::string wrapped_command(const std::string &program)
{
    std::string command = KOLBRIX_CHILD_RUNNER;
    if (!command.empty())
        command += " ";
    if (const char *wrapper = std::getenv("KOLBRIX_TEST_WRAPPER"); wrapper != nullptr)
        command += std::string(wrapper) + " ";
    return command + shell_quote(native_path(program));
}

// Runs a command in the folder workdir, its output caught in the file
// out_path (which must lie elsewhere).
inline Outcome run_shell(const std::string &workdir, const std::string &command_line,
                         const std::string &out_path)
{
#if defined(_WIN32)
    std::string const change_dir = "cd /d ";
#else
    std::string const change_dir = "cd ";
#endif
    std::string const command = change_dir + shell_quote(workdir) + " && " + command_line + " > " + shell_quote(out_path);
    int const raw_status = std::system(command.c_str());
#if defined(_WIN32)
    int const status = raw_status;
#else
    int const status = WIFEXITED(raw_status) ? WEXITSTATUS(raw_status) : -1;
#endif
    std::ifstream in(out_path, std::ios::binary);
    return {std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), status};
}

// Runs program with args in the folder workdir.
inline Outcome run_program(const std::string &workdir, const std::string &program,
                           const std::vector<std::string> &args, const std::string &out_path)
{
    std::string command = wrapped_command(program);
    for (const auto &arg : args)
        command.append(1, ' ').append(shell_quote(arg));
    return run_shell(workdir, command, out_path);
}

// A test's own folder with a work folder in it, where the programs run and
// their output is caught beside it.
class WorkFolderTest : public ::testing::Test {
protected:
    TempDir dir_;
    std::string work_ = dir_ / "work";
    void SetUp() override { std::filesystem::create_directory(work_); }

    std::string at(const std::string &name) const { return (std::filesystem::path(work_) / name).string(); }
    // The hidden files of the work folder: none is left behind.
    std::vector<std::string> hidden_files() const
    {
        std::vector<std::string> found;
        for (const auto &entry : std::filesystem::directory_iterator(work_))
            if (entry.path().filename().string()[0] == '.')
                found.push_back(entry.path().filename().string());
        return found;
    }
    Outcome run(const char *program, const std::vector<std::string> &args) const
    {
        return run_program(work_, program, args, dir_ / "stdout.txt");
    }
};

#if defined(__linux__)
// Whether strace can run the programs here: they must run alone, not under
// a wrapper or an emulator.
inline bool strace_usable()
{
    return std::system("strace -o /dev/null true 2> /dev/null") == 0 && std::getenv("KOLBRIX_TEST_WRAPPER") == nullptr &&
           std::string(KOLBRIX_CHILD_RUNNER).empty();
}
#endif

#if defined(KOLBRIX_RNC_EXE)
// The same for tests of kolbrix-rnc alone.
class RncProgramTest : public WorkFolderTest {
protected:
    Outcome run(const std::vector<std::string> &args) const { return WorkFolderTest::run(KOLBRIX_RNC_EXE, args); }
};
#endif

// The checksum as the Mega Drive's ROM header defines it, written apart
// from the program: big-endian words from 0x200 up to the ROM's last
// address (at 0x1A4) or the file's end, a lone last byte as a word's high
// byte.
inline std::uint16_t independent_checksum(const bytes &rom)
{
    std::uint64_t const last = std::uint64_t{rom[0x1A4]} << 24 | std::uint64_t{rom[0x1A5]} << 16 |
                               std::uint64_t{rom[0x1A6]} << 8 | rom[0x1A7];
    std::uint64_t const end = std::min<std::uint64_t>(rom.size(), last + 1);
    unsigned sum = 0;
    for (std::uint64_t at = 0x200; at < end; at += 2)
        sum = (sum + rom[at] * 256u + (at + 1 < end ? rom[at + 1] : 0u)) & 0xFFFF;
    return static_cast<std::uint16_t>(sum);
}

// A Mega Drive ROM's last address (end) set at 0x1A4 and its checksum at
// 0x18E to match.
inline void seal_rom(bytes &rom, std::uint32_t end)
{
    for (int i = 0; i < 4; ++i)
        rom[0x1A4 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(end >> (24 - 8 * i));
    std::uint16_t const sum = independent_checksum(rom);
    rom[0x18E] = static_cast<unsigned char>(sum >> 8);
    rom[0x18F] = static_cast<unsigned char>(sum);
}

// An offset as kolbrix-rnc list and replace show it.
inline std::string hex8(std::size_t offset)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%08zx", offset);
    return text;
}

// size bytes of std::mt19937 from seed.
inline bytes noise(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    bytes out(size);
    for (auto &b : out)
        b = static_cast<unsigned char>(random());
    return out;
}

inline bytes text_bytes(const std::string &text) { return bytes(text.begin(), text.end()); }

// The banner kolbrix prints first.
inline constexpr char kolbrix_banner[] =
    "\nQuorvane Engine 2D Buildings Sprites Extractor for VG Map graphic"
    "\n(probably works only with Kestrovan for Megadrive)"
    "\n-------------------------------\n";

// Lines of a map's text that pack well, other for each seed.
inline bytes map_text(int lines, int seed)
{
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += "map " + std::to_string(seed) + " row " + std::to_string(i % 17) + ": house " +
                std::to_string((i * seed) % 29) + "\n";
    return text_bytes(text);
}

// Lines of text that pack well, with numbers that vary.
inline bytes text_data(int lines)
{
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += "sprite block " + std::to_string(i) + " of the map, house " + std::to_string(i % 37) + "\n";
    return text_bytes(text);
}

// 8 x 8 colour numbers, rows from the top, packed two to a byte: the even
// column in the low nibble, the odd one in the high nibble.
inline bytes pack_subtile(const std::array<unsigned char, 64> &colours)
{
    bytes packed(32);
    for (std::size_t i = 0; i < 32; ++i)
        packed[i] = static_cast<unsigned char>(colours[2 * i] | colours[2 * i + 1] << 4);
    return packed;
}

// A sub-tile whose pixels all differ in a way that shows flips, swapped
// nibbles and misplaced rows: colour (seed + 3x + 5y) mod 16, 0 transparent.
inline std::array<unsigned char, 64> pattern_subtile(int seed)
{
    std::array<unsigned char, 64> colours{};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            colours[static_cast<std::size_t>(8 * y + x)] =
                static_cast<unsigned char>((seed + 3 * x + 5 * y) % 16);
    return colours;
}

// A RAW data block of `count` pattern sub-tiles, sub-tile n drawn with seed n.
inline bytes pattern_data(int count)
{
    bytes data;
    for (int n = 0; n < count; ++n) {
        bytes const packed = pack_subtile(pattern_subtile(n));
        data.insert(data.end(), packed.begin(), packed.end());
    }
    return data;
}

// The pixel plane of block `block` (32 x 16, rows from the top) as the format
// defines it, one pixel at a time: sub-tile (x / 8, y / 8) of the 4 x 2 grid
// takes entry 8 * block + 4 * (y / 8) + x / 8; an entry above 1798, or a row
// the data does not hold in full, is blank (0xFF), and so is colour 0.
inline bytes model_block(const std::vector<std::int32_t> &table, const bytes &data,
                         std::int64_t datasize, int block)
{
    bytes pixels(512);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            std::int64_t const entry = table[static_cast<std::size_t>(8 * block + 4 * (y / 8) + x / 8)];
            std::int64_t const row_start = entry * 32 + (y % 8) * 4;
            unsigned char value = 0xFF;
            if (entry >= 0 && entry <= 1798 && row_start + 4 <= datasize) {
                unsigned char const packed = data[static_cast<std::size_t>(row_start + (x % 8) / 2)];
                unsigned char const colour = x % 2 == 0 ? packed & 0x0F : packed >> 4;
                if (colour != 0)
                    value = colour;
            }
            pixels[static_cast<std::size_t>(32 * y + x)] = value;
        }
    return pixels;
}

inline void put_le(bytes &out, std::uint32_t value, int count)
{
    for (int i = 0; i < count; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// An 8-bit BMP picture of width x height colour numbers (rows from the top)
// with a 256-entry red-green-blue palette scaled by 4.
inline bytes model_bmp8(int width, int height, const bytes &palette_rgb, const bytes &pixels)
{
    int const stride = (width + 3) / 4 * 4;
    bytes out{'B', 'M'};
    put_le(out, static_cast<std::uint32_t>(1078 + stride * height), 4);
    put_le(out, 0, 4);
    put_le(out, 1078, 4);
    put_le(out, 40, 4);
    put_le(out, static_cast<std::uint32_t>(width), 4);
    put_le(out, static_cast<std::uint32_t>(height), 4);
    put_le(out, 1, 2);
    put_le(out, 8, 2);
    for (int i = 0; i < 6; ++i)
        put_le(out, 0, 4);
    for (std::size_t i = 0; i < 256; ++i) {
        out.push_back(static_cast<unsigned char>(palette_rgb[3 * i + 2] * 4));
        out.push_back(static_cast<unsigned char>(palette_rgb[3 * i + 1] * 4));
        out.push_back(static_cast<unsigned char>(palette_rgb[3 * i + 0] * 4));
        out.push_back(0);
    }
    for (int y = height - 1; y >= 0; --y)
        for (int x = 0; x < stride; ++x)
            out.push_back(x < width ? pixels[static_cast<std::size_t>(y * width + x)] : 0);
    return out;
}

#endif
