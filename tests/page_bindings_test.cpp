// The page's bindings (web/kolbrix_web.cpp) built natively, so that the
// sanitizers watch them: a set from one container stays that container's
// whatever is listed after it, a part's range is checked before a byte is
// read or written, and a binding whose memory runs out fails with a value
// no success has, leaving what was there.
#include "rnc.h"
#include "rnc_container.h"
#include "test_support.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

// Allocations of at least this many bytes fail (0: none); see
// failing_allocations.cpp.
extern std::size_t failing_allocations_from;

extern "C" {
unsigned char *kb_alloc(std::size_t size);
void kb_free(unsigned char *p);
const char *kb_status();
std::size_t kb_output_size();
int kb_open(const char *, const unsigned char *, std::size_t, const char *, const unsigned char *, std::size_t,
            const char *, const unsigned char *, std::size_t);
unsigned char *kb_sheet();
unsigned char *kb_export_png();
int kb_set_colour(int k, int red, int green, int blue);
int kb_swap(int a, int b);
int kb_save();
unsigned char *kb_saved(int i);
int kb_container_open(const char *name, const unsigned char *bytes, std::size_t size);
const std::int32_t *kb_container_stream(int i);
unsigned char *kb_container_part(int kind, double at, double length);
int kb_container_bind(int, double, double, int, double, double, int, double, double);
int kb_container_restore(const char *, const unsigned char *, std::size_t, int, double, double, int, double, double, int,
                         double, double, int key);
unsigned char *kb_container_save(int allow_leeway, int use_free, int method);
}

namespace {

bytes output_of(const unsigned char *p) { return p == nullptr ? bytes() : bytes(p, p + kb_output_size()); }

std::string said() { return kb_status(); }

// A set of 300 pattern sub-tiles, its index naming them in turn.
struct SET {
    bytes index, raw, pal;
};
SET make_set()
{
    SET set;
    for (int k = 0; k < 2048; ++k) {
        set.index.push_back(static_cast<unsigned char>((k % 300) >> 8));
        set.index.push_back(static_cast<unsigned char>(k % 300));
    }
    set.raw.assign(118, 0);
    for (int i = 0; i < 118; ++i)
        set.raw[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
    bytes const data = pattern_data(300);
    set.raw.insert(set.raw.end(), data.begin(), data.end());
    for (int i = 0; i < 48; ++i)
        set.pal.push_back(static_cast<unsigned char>((i * 7) % 64));
    return set;
}

// A Mega Drive ROM of size bytes with pieces at their offsets.
bytes make_rom(std::size_t size, const std::vector<std::pair<std::size_t, bytes>> &pieces)
{
    bytes rom(size);
    for (std::size_t i = 0; i < size; ++i)
        rom[i] = static_cast<unsigned char>(1 + (i * 11) % 251);
    std::memcpy(rom.data() + 0x100, "SEGA MEGA DRIVE ", 16);
    for (const auto &[at, piece] : pieces)
        std::copy(piece.begin(), piece.end(), rom.begin() + static_cast<std::ptrdiff_t>(at));
    auto const end = static_cast<std::uint32_t>(size - 1);
    seal_rom(rom, end);
    return rom;
}

int open_container(const std::string &name, const bytes &rom) { return kb_container_open(name.c_str(), rom.data(), rom.size()); }

// Opens the set from the parts of the container listed, as the page does:
// the parts read, the set opened from them, the set tied to the container.
bool open_from_container(const std::array<int, 3> &kinds, const std::array<double, 3> &ats,
                         const std::array<double, 3> &lengths)
{
    std::array<bytes, 3> files;
    for (std::size_t i = 0; i < 3; ++i) {
        unsigned char *p = kb_container_part(kinds[i], ats[i], lengths[i]);
        if (p == nullptr)
            return false;
        files[i] = output_of(p);
    }
    if (kb_open("a.idx", files[0].data(), files[0].size(), "a.raw", files[1].data(), files[1].size(), "a.pal",
                files[2].data(), files[2].size()) != 1)
        return false;
    return kb_container_bind(kinds[0], ats[0], lengths[0], kinds[1], ats[1], lengths[1], kinds[2], ats[2],
                             lengths[2]) == 1;
}

std::vector<std::vector<std::int32_t>> listing(int count)
{
    std::vector<std::vector<std::int32_t>> rows;
    for (int i = 0; i < count; ++i) {
        const std::int32_t *row = kb_container_stream(i);
        rows.emplace_back(row, row + 6);
    }
    return rows;
}

TEST(PageBindingsTest, SetSavesIntoItsOwnContainerWhateverIsListedAfterIt)
{
    SET const set = make_set();
    bytes const idx = rnc_pack(set.index.data(), set.index.size(), 2);
    bytes const raw = rnc_pack(set.raw.data(), set.raw.size(), 1);
    std::size_t const idx_at = 0x2001, raw_at = 0x4000, pal_at = 0xC000;
    bytes const game_a = make_rom(0x10000, {{idx_at, idx}, {raw_at, raw}, {pal_at, set.pal}});
    bytes const small = make_rom(8192, {});
    ASSERT_EQ(open_container("gameA.bin", game_a), 2) << said();
    ASSERT_TRUE(open_from_container({1, 1, 0}, {double(idx_at), double(raw_at), double(pal_at)}, {0, 0, 48})) << said();
    ASSERT_EQ(kb_set_colour(3, 1, 2, 3), 1);

    // Another container, smaller than where the PAL lies in the first,
    // listed: the set saves into the first, whole.
    ASSERT_EQ(open_container("small.bin", small), 0) << said();
    ASSERT_EQ(kb_save(), 1) << said();
    bytes const saved = output_of(kb_container_save(0, 0, 0));
    ASSERT_FALSE(saved.empty()) << said();
    EXPECT_EQ(said(), "Saved gameA.bin with the edits in it.\n");
    bytes expected = game_a;
    bytes pal = set.pal;
    pal[9] = 1, pal[10] = 2, pal[11] = 3;
    std::copy(pal.begin(), pal.end(), expected.begin() + static_cast<std::ptrdiff_t>(pal_at));
    std::uint16_t const sum = independent_checksum(expected);
    expected[0x18E] = static_cast<unsigned char>(sum >> 8);
    expected[0x18F] = static_cast<unsigned char>(sum);
    EXPECT_EQ(saved, expected);
    // The set's files saved one by one are its own (the index its index).
    EXPECT_EQ(output_of(kb_saved(0)), set.index);
    EXPECT_EQ(output_of(kb_saved(2)), pal);

    // Parts outside the container listed: refused before a byte is read.
    struct Case {
        int kind;
        double at, length;
        std::string words;
    };
    std::vector<Case> const cases = {
        {0, 0x1FF0, 48, "Error: the plain part at 0x00001ff0 runs past the container's end.\n"},
        {0, 0x2000 - 48, 49, "Error: the plain part at 0x00001fd0 runs past the container's end.\n"},
        {0, 8192, 0, "Error: offset 0x00002000 is not inside the container (8192 bytes).\n"},
        {0, -1, 48, "Error: offset -1.000000 is not inside the container (8192 bytes).\n"},
        {0, 100.5, 48, "Error: offset 100.500000 is not inside the container (8192 bytes).\n"},
        {0, 100, 1e300, "Error: the plain part at 0x00000064 runs past the container's end.\n"},
        {0, std::numeric_limits<double>::quiet_NaN(), 1, "Error: offset nan is not inside the container (8192 bytes).\n"},
        {1, 0x1000, 0, "Error: the stream at 0x00001000: no RNC stream there (no signature).\n"},
        {2, 0x1000, 0, "Error: no such kind of part (2).\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kb_container_part(c.kind, c.at, c.length), nullptr) << c.words;
        EXPECT_EQ(said(), c.words);
    }
    // A plain part that fits is read as it lies.
    EXPECT_EQ(output_of(kb_container_part(0, 8192 - 48, 48)), bytes(small.end() - 48, small.end()));

    // Tied to parts that are not the set's files: refused, and then the set
    // has no container to save into, until it is tied to its own again.
    EXPECT_EQ(kb_container_bind(0, 0x1000, 4096, 0, 0x1000, 4096, 0, 0x1000, 48), 0);
    EXPECT_EQ(said(), "Error: the index file at 0x00001000 of small.bin is not the file of the set that is open.\n");
    EXPECT_EQ(kb_container_save(0, 0, 0), nullptr);
    EXPECT_EQ(said(), "Error: open a set from a container first.\n");
    EXPECT_EQ(kb_container_restore("gameA.bin", small.data(), small.size(), 1, double(idx_at), 0, 1, double(raw_at), 0, 0,
                                   double(pal_at), 48, -1),
              0);
    EXPECT_EQ(said(), "Error: the index file in gameA.bin: offset 0x00002001 is not inside the container (8192 "
                      "bytes).\n");
    EXPECT_EQ(kb_container_restore("gameA.bin", game_a.data(), game_a.size(), 1, double(idx_at), 0, 1, double(raw_at), 0,
                                   0, double(pal_at) + 1, 48, -1),
              0);
    EXPECT_EQ(said(), "Error: the PAL file at 0x0000c001 of gameA.bin is not the file of the set that is open.\n");
    ASSERT_EQ(kb_container_restore("gameA.bin", game_a.data(), game_a.size(), 1, double(idx_at), 0, 1, double(raw_at), 0,
                                   0, double(pal_at), 48, -1),
              1)
        << said();
    EXPECT_EQ(output_of(kb_container_save(0, 0, 0)), expected);
}

TEST(PageBindingsTest, MemoryThatRunsOutFailsApartFromAnEmptyResultAndKeepsWhatWasThere)
{
    SET const set = make_set();
    bytes const idx = rnc_pack(set.index.data(), set.index.size(), 2);
    bytes const raw = rnc_pack(set.raw.data(), set.raw.size(), 1);
    bytes const game_a = make_rom(0x10000, {{0x2001, idx}, {0x4000, raw}, {0xC000, set.pal}});
    ASSERT_EQ(open_container("gameA.bin", game_a), 2);
    ASSERT_TRUE(open_from_container({1, 1, 0}, {0x2001, 0x4000, 0xC000}, {0, 0, 48})) << said();
    ASSERT_EQ(kb_save(), 1) << said();
    auto const listed = listing(2);
    bytes const sheet = output_of(kb_sheet());

    // A container the memory cannot hold: -1, not "0 streams", and the
    // listing and the set as they were. An empty container lists 0.
    bytes const huge(1 << 20, 0);
    failing_allocations_from = 1 << 19;
    EXPECT_EQ(open_container("huge.bin", huge), -1);
    EXPECT_EQ(said(), "Error: Not enough memory for huge.bin.\n");
    EXPECT_EQ(kb_open("x.idx", set.index.data(), set.index.size(), "x.raw", set.raw.data(), set.raw.size(), "x.pal",
                      set.pal.data(), set.pal.size()),
              1)
        << "what fits still opens: " << said();
    failing_allocations_from = 4096;
    EXPECT_EQ(kb_open("y.idx", set.index.data(), set.index.size(), "y.raw", set.raw.data(), set.raw.size(), "y.pal",
                      set.pal.data(), set.pal.size()),
              0);
    EXPECT_EQ(said(), "Error: Not enough memory.\n");
    EXPECT_EQ(kb_export_png(), nullptr);
    EXPECT_EQ(said(), "Error: Not enough memory.\n");
    EXPECT_EQ(kb_saved(1), nullptr);
    EXPECT_EQ(said(), "Error: Not enough memory.\n");
    EXPECT_EQ(kb_container_part(1, 0x4000, 0), nullptr);
    failing_allocations_from = 0;
    EXPECT_EQ(listing(2), listed);
    EXPECT_EQ(output_of(kb_sheet()), sheet);
    EXPECT_EQ(open_container("empty.bin", bytes()), 0);
    EXPECT_EQ(said(), "0 streams found in empty.bin.\n");
}

}  // namespace

// The container saved with another method than its streams' own, as
// replace --method writes it: every stream written is packed with that one.
TEST(PageBindingsTest, ContainerSavedWithAChosenMethod)
{
    SET const set = make_set();
    bytes const idx = rnc_pack(set.index.data(), set.index.size(), 2);
    bytes const raw = rnc_pack(set.raw.data(), set.raw.size(), 2);
    std::size_t const idx_at = 0x2001, raw_at = 0x4000, pal_at = 0xC000;
    bytes const game = make_rom(0x10000, {{idx_at, idx}, {raw_at, raw}, {pal_at, set.pal}});
    ASSERT_EQ(open_container("game.bin", game), 2) << said();
    ASSERT_TRUE(open_from_container({1, 1, 0}, {double(idx_at), double(raw_at), double(pal_at)}, {0, 0, 48})) << said();
    ASSERT_EQ(kb_swap(3, 40), 1) << said();
    ASSERT_EQ(kb_save(), 1) << said();
    bytes const index = output_of(kb_saved(0));
    ASSERT_NE(index, set.index);
    bytes const saved = output_of(kb_container_save(0, 0, 1));
    ASSERT_FALSE(saved.empty()) << said();
    // What the library's replace makes of the edited index with method 1.
    bytes expected = game;
    RNCREPLACEOPTIONS options;
    options.method = 1;
    RNCREPLACED done;
    ASSERT_EQ(rnc_replace_stream(expected, idx_at, index.data(), index.size(), options, done), rnc_replaced);
    EXPECT_EQ(saved, expected);
    EXPECT_EQ(saved[idx_at + 3], 1) << "the index's stream is not method 1";
    EXPECT_EQ(saved[raw_at + 3], 2) << "the unchanged RAW file's stream was written again";
}
