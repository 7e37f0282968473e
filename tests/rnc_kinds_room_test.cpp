// Old and keyed streams replaced with room to grow and leeway to watch: the
// free space behind them, the key kept, the leeway that an old stream does
// not have, in process and end to end.
#include "rnc.h"
#include "rnc_container.h"
#include "rnc_kinds.h"
#include "test_support.h"

#include <algorithm>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

bytes keyed_file(const std::string &name) { return read_file(std::string(KOLBRIX_RNC_KEYED_DIR) + "/" + name); }

// Byte by byte: gcc 12 takes a vector's insert of another, after a few of
// known size, for a copy out of bounds (a false -Warray-bounds).
void append(bytes &to, const bytes &from)
{
    for (unsigned char b : from)
        to.push_back(b);
}

RNCREPLACEOPTIONS options_of(int method, int key, bool use_free_space, bool allow_leeway)
{
    RNCREPLACEOPTIONS options;
    options.method = method;
    options.key = key;
    options.use_free_space = use_free_space;
    options.allow_leeway = allow_leeway;
    return options;
}

// Each kind grows past its own bytes into the run of fill behind it, only
// when asked, and stays of its kind; the run's rest and what follows stay.
TEST(RncKindsRoom, OldAndKeyedStreamsGrowIntoTheFreeSpace)
{
    bytes const small = text_data(60);
    bytes larger = text_data(60);
    bytes const extra = noise(300, 7);  // within what the old codes reach over
    larger.insert(larger.end(), extra.begin(), extra.end());
    struct kind_case {
        const char *what;
        int method;  // of the stream there
        int key;
        unsigned char fill;
    };
    kind_case const cases[] = {
        {"old", rnc_method_old, rnc_no_key, 0x00},
        {"keyed method 1", 1, 0x1984, 0xFF},
        {"keyed method 2", 2, 0xBEEF, 0x00},
    };
    for (const kind_case &c : cases) {
        bytes const stream = rnc_pack_kind(small.data(), small.size(), c.method, c.key);
        ASSERT_FALSE(stream.empty()) << c.what;
        std::size_t const at = 50, run = 2000;
        bytes container(at, 0x33);
        append(container, stream);
        container.resize(container.size() + run, c.fill);
        container.resize(container.size() + 20, 0x33);
        bytes const before = container;

        RNCREPLACED done;
        ASSERT_EQ(rnc_replace_stream(container, at, larger.data(), larger.size(), options_of(0, c.key, false, false),
                                     done),
                  rnc_replace_no_room)
            << c.what;
        EXPECT_EQ(done.place, stream.size()) << c.what;
        EXPECT_GT(done.packed_size, done.place) << c.what;
        EXPECT_EQ(done.free_bytes, run) << c.what;
        EXPECT_EQ(done.fill, c.fill) << c.what;
        EXPECT_EQ(container, before) << c.what;

        ASSERT_EQ(rnc_replace_stream(container, at, larger.data(), larger.size(), options_of(0, c.key, true, false),
                                     done),
                  rnc_replaced)
            << c.what;
        EXPECT_EQ(done.method, c.method) << c.what;
        EXPECT_EQ(done.free_used, done.packed_size - done.place) << c.what;
        bytes const expected = rnc_pack_kind(larger.data(), larger.size(), c.method, c.key);
        EXPECT_EQ(done.packed_size, expected.size()) << c.what;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), container.begin() + at)) << c.what;
        EXPECT_TRUE(std::equal(before.begin() + static_cast<std::ptrdiff_t>(at + expected.size()), before.end(),
                               container.begin() + static_cast<std::ptrdiff_t>(at + expected.size())))
            << c.what;
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + at, container.begin())) << c.what;
        RNCHEADER header;
        bytes out;
        ASSERT_EQ(rnc_unpack_keyed(container.data(), container.size(), at, header, out, c.key), rnc_ok) << c.what;
        EXPECT_EQ(out, larger) << c.what;
        EXPECT_EQ(header.old, c.method == rnc_method_old) << c.what;
        EXPECT_EQ(header.keyed, c.key != rnc_no_key) << c.what;
        // An old stream has no leeway field: none measured, none refused.
        if (c.method == rnc_method_old)
            EXPECT_EQ(done.leeway, -1);
        else
            EXPECT_EQ(done.leeway, rnc_stream_leeway(expected)) << c.what;
    }
}

// The leeway of an old stream is unknown (it has no field for it), not read
// from packed bytes where a newer header holds it.
TEST(RncKindsRoom, AnOldStreamHasNoLeeway)
{
    bytes const text = text_data(200);
    bytes stream = rnc_pack_old(text.data(), text.size());
    ASSERT_GT(stream.size(), 18u);
    EXPECT_EQ(rnc_stream_leeway(stream), -1);
    // Whatever its seventeenth byte, where a newer header's leeway lies.
    for (int b : {0x00, 0x10, 0xFF}) {
        RNCHEADER header;
        bytes probe = stream;
        probe[16] = static_cast<unsigned char>(b);
        ASSERT_TRUE(rnc_old_stream_at(probe.data(), probe.size(), 0, header)) << b;
        EXPECT_EQ(rnc_stream_leeway(probe), -1) << b;
    }
}

// A keyed method 2 stream of noise that needs more leeway than its header
// holds is refused unless allowed, and written keyed when it is.
TEST(RncKindsRoom, KeyedStreamsNeedingLeewayAreRefusedUnlessAllowed)
{
    bytes const first = noise(70000, 5), second = noise(60000, 21);
    bytes const stream = rnc_pack_kind(first.data(), first.size(), 2, 0x1234);
    ASSERT_FALSE(stream.empty());
    bytes container(16, 0x44);
    append(container, stream);
    bytes const before = container;
    RNCREPLACED done;
    ASSERT_EQ(rnc_replace_stream(container, 16, second.data(), second.size(), options_of(0, 0x1234, false, false), done),
              rnc_replace_needs_leeway);
    EXPECT_GT(done.leeway, rnc_header_leeway_max);
    EXPECT_EQ(container, before);
    ASSERT_EQ(rnc_replace_stream(container, 16, second.data(), second.size(), options_of(0, 0x1234, false, true), done),
              rnc_replaced);
    RNCHEADER header;
    bytes out;
    ASSERT_EQ(rnc_unpack_keyed(container.data(), container.size(), 16, header, out, 0x1234), rnc_ok);
    EXPECT_TRUE(header.keyed);
    EXPECT_EQ(out, second);
    EXPECT_EQ(done.leeway, rnc_stream_leeway(bytes(container.begin() + 16,
                                                   container.begin() + 16 + static_cast<std::ptrdiff_t>(done.packed_size))));
}

// ---------------------------------------------------------------------------
// End to end.

class RncKindsRoomCliTest : public RncProgramTest {};

TEST_F(RncKindsRoomCliTest, OldAndKeyedStreamsWithTheFreeSpace)
{
    // An old stream, zeros behind it.
    bytes const text = text_data(80);
    bytes const stream = rnc_pack_old(text.data(), text.size());
    bytes box(0x40, 0x55);
    append(box, stream);
    box.resize(box.size() + 1000, 0x00);
    write_file(at("box.bin"), box);
    bytes edit = text_data(80);
    bytes const extra = noise(200, 3);
    edit.insert(edit.end(), extra.begin(), extra.end());
    write_file(at("edit.bin"), edit);
    bytes const packed = rnc_pack_old(edit.data(), edit.size());
    ASSERT_GT(packed.size(), stream.size());
    Outcome got = run({"replace", "--offset", "0x40", "box.bin", "edit.bin"});
    EXPECT_EQ(got.out, "Error: edit.bin packed with old method 1 needs " + std::to_string(packed.size()) +
                           " bytes; the stream at 0x00000040 of box.bin holds " + std::to_string(stream.size()) +
                           ". 1000 free bytes (0x00) follow it: --use-free-space lets the stream grow into them. The "
                           "container is unchanged.\n");
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(read_file(at("box.bin")), box);
    got = run({"replace", "--offset", "0x40", "--use-free-space", "box.bin", "edit.bin"});
    std::size_t const used = packed.size() - stream.size();
    EXPECT_EQ(got.out, "Replaced the stream at 0x00000040 of box.bin (old method 1, " + std::to_string(stream.size()) +
                           " bytes) with edit.bin packed by old method 1: " + std::to_string(packed.size()) +
                           " bytes, " + std::to_string(used) + " of the 1000 free bytes behind it used, " +
                           std::to_string(1000 - used) + " left.\n");
    EXPECT_EQ(got.status, 0);
    got = run({"unpack", "--offset", "0x40", "box.bin", "edit.out"});
    EXPECT_EQ(got.status, 0) << got.out;
    EXPECT_EQ(read_file(at("edit.out")), edit);

    // A keyed stream, 0xFF behind it: its key with the free space.
    bytes const keyed = keyed_file("tiles.m1.key1984.rnc");
    RNCHEADER header;
    ASSERT_TRUE(rnc_stream_at(keyed.data(), keyed.size(), 0, header));
    bytes keyed_box(0x20, 0x11);
    append(keyed_box, keyed);
    keyed_box.resize(keyed_box.size() + 3000, 0xFF);
    write_file(at("keyed.bin"), keyed_box);
    bytes tiles = keyed_file("tiles.bin");
    bytes const more = noise(700, 4);
    tiles.insert(tiles.end(), more.begin(), more.end());
    write_file(at("tiles.bin"), tiles);
    bytes const repacked = rnc_pack_kind(tiles.data(), tiles.size(), 1, 0x1984, header.locked);
    ASSERT_GT(repacked.size(), keyed.size());
    ASSERT_LE(repacked.size(), keyed.size() + 3000);
    got = run({"replace", "--offset", "0x20", "--use-free-space", "--allow-leeway", "--key", "0x1984", "keyed.bin",
               "tiles.bin"});
    std::size_t const grown = repacked.size() - keyed.size();
    EXPECT_EQ(got.out, "Replaced the stream at 0x00000020 of keyed.bin (method 1, " + std::to_string(keyed.size()) +
                           " bytes) with tiles.bin packed by method 1: " + std::to_string(repacked.size()) +
                           " bytes, " + std::to_string(grown) + " of the 3000 free bytes behind it used, " +
                           std::to_string(3000 - grown) + " left.\n");
    EXPECT_EQ(got.status, 0);
    bytes const written = read_file(at("keyed.bin"));
    EXPECT_TRUE(std::equal(repacked.begin(), repacked.end(), written.begin() + 0x20));
    EXPECT_EQ(run({"unpack", "--offset", "0x20", "keyed.bin", "t.out"}).status, 1);
    got = run({"unpack", "--offset", "0x20", "--key", "6532", "keyed.bin", "t.out"});
    EXPECT_EQ(got.status, 0) << got.out;
    EXPECT_EQ(read_file(at("t.out")), tiles);
}

// pack --best makes keyed streams too, the hardest level's stream with the
// key's flag and literals; the old method has no harder level to ask for.
TEST_F(RncKindsRoomCliTest, BestWithAKeyAndNotWithTheOldMethod)
{
    bytes const tiles = keyed_file("tiles.bin");
    write_file(at("plain.bin"), tiles);
    for (int method : {1, 2}) {
        bytes const best = rnc_pack_best(tiles.data(), tiles.size(), method);
        bytes const expected = rnc_set_flags(best, 0xBEEF, false, tiles.data(), tiles.size());
        ASSERT_FALSE(expected.empty());
        Outcome got = run({"pack", "--best", "--method", std::to_string(method), "--key", "0xbeef", "plain.bin", "p.rnc"});
        EXPECT_EQ(got.out.substr(0, got.out.find('\n') + 1),
                  "Packed plain.bin (" + std::to_string(tiles.size()) + " bytes) to p.rnc with method " +
                      std::to_string(method) + " (--best), keyed: " + std::to_string(expected.size()) + " bytes.\n");
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(read_file(at("p.rnc")), expected) << method;
        EXPECT_EQ(run({"unpack", "--key", "48879", "p.rnc", "back.bin"}).status, 0);
        EXPECT_EQ(read_file(at("back.bin")), tiles);
    }
    Outcome got = run({"pack", "--best", "--method", "old", "plain.bin", "o.rnc"});
    EXPECT_EQ(got.out.rfind("Error: --best does not go with --method old: old streams are always parsed for the "
                            "fewest bits.\nUsage:",
                            0),
              0u);
    EXPECT_EQ(got.status, 1);
    EXPECT_FALSE(fs::exists(at("o.rnc")));
}

}  // namespace
