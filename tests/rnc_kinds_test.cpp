// The other kinds of RNC stream: the old method 1 (its worked example, how
// it is told from method 1, its faults, its packer against its decoder)
// and keyed streams (the vectors of a re-creation of the original packer,
// wrong and missing keys, kolbrix-rnc's own keyed streams, replace), in
// process and end to end.
#include "rnc.h"
#include "rnc_container.h"
#include "rnc_kinds.h"
#include "test_support.h"

#include <algorithm>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

// The old stream worked through by hand, 15 bytes from 11.
bytes const worked_example = {0x52, 0x4e, 0x43, 0x01, 0x00, 0x00, 0x00, 0x0f, 0x00, 0x00, 0x00, 0x0b,
                              0x82, 0x78, 0x79, 0x7a, 0xdc, 0x40, 0x2e, 0x0d, 0x78, 0x21, 0xc1};
std::string const worked_output = "xyz.xyz....x!x!";

bytes keyed_file(const std::string &name) { return read_file(std::string(KOLBRIX_RNC_KEYED_DIR) + "/" + name); }

void put32(bytes &b, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

// Bytes in which no pair of bytes comes twice (a de Bruijn sequence of
// 256 symbols, order 2): no match of the old method reaches anything.
bytes no_repeats(std::size_t size)
{
    bytes out;
    std::vector<int> a(3, 0);
    // The FKM construction: Lyndon words of length dividing 2, in order.
    auto step = [&](auto &self, int t, int p) -> void {
        if (out.size() >= size)
            return;
        if (t > 2) {
            if (2 % p == 0)
                for (int j = 1; j <= p; ++j)
                    out.push_back(static_cast<unsigned char>(a[static_cast<std::size_t>(j)]));
            return;
        }
        a[static_cast<std::size_t>(t)] = a[static_cast<std::size_t>(t - p)];
        self(self, t + 1, p);
        for (int j = a[static_cast<std::size_t>(t - p)] + 1; j < 256; ++j) {
            a[static_cast<std::size_t>(t)] = j;
            self(self, t + 1, t);
        }
    };
    step(step, 1, 1);
    out.resize(std::min(size, out.size()));
    return out;
}

int unpack(const bytes &file, bytes &out, int key = rnc_no_key, std::size_t offset = 0)
{
    RNCHEADER header;
    return rnc_unpack_keyed(file.data(), file.size(), offset, header, out, key);
}

// ---------------------------------------------------------------------------
// The old method 1.

TEST(RncOld, TheWorkedExampleByteForByte)
{
    RNCHEADER header;
    ASSERT_TRUE(rnc_stream_at(worked_example.data(), worked_example.size(), 0, header));
    EXPECT_TRUE(header.old);
    EXPECT_EQ(header.method, 1);
    EXPECT_EQ(header.unpacked_length, 15u);
    EXPECT_EQ(header.packed_length, 11u);
    bytes out;
    ASSERT_EQ(rnc_unpack(worked_example.data(), worked_example.size(), 0, header, out), rnc_ok);
    EXPECT_EQ(out, text_bytes(worked_output));
    // Within a container, listed and checked as any stream.
    bytes container(100, 0x11);
    container.insert(container.begin() + 37, worked_example.begin(), worked_example.end());
    std::uint64_t left = 0;
    std::vector<RNCLISTED> const found = rnc_list_streams(container.data(), container.size(), false, left);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].offset, 37u);
    EXPECT_TRUE(found[0].header.old);
    EXPECT_EQ(found[0].verdict, rnc_ok);
    ASSERT_EQ(rnc_unpack(container.data(), container.size(), 37, header, out), rnc_ok);
    EXPECT_EQ(out, text_bytes(worked_output));
}

// Streams of both kinds that the tests must tell apart, in their order:
// the anchor bit, then the packed CRC of a newer stream.
TEST(RncOld, DetectionTellsTheKindsApart)
{
    // A method-1 stream whose first packed byte has its low bits set (the
    // flags of a keyed, locked stream): still method 1.
    bytes const text = text_data(200);
    bytes const locked_keyed = rnc_pack_kind(text.data(), text.size(), 1, 0x1984, true);
    ASSERT_FALSE(locked_keyed.empty());
    EXPECT_EQ(locked_keyed[18] & 3, 3);
    // Newer streams whose last packed byte has bit 7 set (old by the
    // anchor test, new by the CRC), and some with it clear.
    std::vector<bytes> newer = {locked_keyed, keyed_file("text.m1.key1984.rnc"), keyed_file("tiles.m2.keybeef.rnc")};
    int with_bit = 0;
    for (int seed = 0; seed < 64 && with_bit < 3; ++seed) {
        bytes const data = noise(300 + static_cast<std::size_t>(seed), static_cast<unsigned>(seed));
        bytes stream = rnc_pack(data.data(), data.size(), 1 + seed % 2);
        ASSERT_FALSE(stream.empty());
        if ((stream[stream.size() - 7] & 0x80) != 0) {
            ++with_bit;
            newer.push_back(stream);
        }
    }
    ASSERT_EQ(with_bit, 3);
    for (const bytes &stream : newer) {
        RNCHEADER header;
        ASSERT_TRUE(rnc_stream_at(stream.data(), stream.size(), 0, header));
        EXPECT_FALSE(header.old);
        EXPECT_FALSE(rnc_old_stream_at(stream.data(), stream.size(), 0, header));
    }
    // A newer stream with a bad CRC is not taken for old when its anchor
    // bit is clear (or it is of method 2); taken for old, it fails as old,
    // and the fault told is the newer stream's.
    for (bytes stream : newer) {
        stream[20] ^= 0x10;
        RNCHEADER header;
        bool const bit = stream[3] == 1 && (stream[stream.size() - 7] & 0x80) != 0;
        EXPECT_EQ(rnc_old_stream_at(stream.data(), stream.size(), 0, header), bit);
        bytes out;
        EXPECT_EQ(unpack(stream, out, 0x1984), rnc_packed_crc);
    }

    // An old stream long enough to reach the CRC test (bytes behind it):
    // old while the CRC does not match, new when the bytes behind make it.
    bytes long_old = worked_example;
    long_old.insert(long_old.end(), {1, 2, 3, 4, 5, 6, 7, 8});
    RNCHEADER header;
    ASSERT_TRUE(rnc_stream_at(long_old.data(), long_old.size(), 0, header));
    EXPECT_TRUE(header.old);
    bytes out;
    ASSERT_EQ(unpack(long_old, out), rnc_ok);
    EXPECT_EQ(out, text_bytes(worked_output));
    // Bytes 14 and 15 are packed bytes of the old stream; the two bytes
    // that end the stretch 18 .. 18 + P - 1 are chosen to give that CRC.
    bool matched = false;
    for (unsigned v = 0; v < 0x10000 && !matched; ++v) {
        long_old[27] = static_cast<unsigned char>(v >> 8);
        long_old[28] = static_cast<unsigned char>(v);
        matched = rnc_crc(long_old.data() + 18, 11) == (long_old[14] << 8 | long_old[15]);
    }
    ASSERT_TRUE(matched);
    EXPECT_FALSE(rnc_old_stream_at(long_old.data(), long_old.size(), 0, header));
    ASSERT_TRUE(rnc_stream_at(long_old.data(), long_old.size(), 0, header));
    EXPECT_FALSE(header.old);

    // Not old: a zero length, the anchor bit clear, too short a file.
    for (auto change : {+[](bytes &b) { put32(b, 4, 0); }, +[](bytes &b) { put32(b, 8, 0); },
                        +[](bytes &b) { b.back() = 0x41; }, +[](bytes &b) { b.back() = 0; },
                        +[](bytes &b) { b.pop_back(); }, +[](bytes &b) { b[3] = 2; }}) {
        bytes changed = worked_example;
        change(changed);
        EXPECT_FALSE(rnc_old_stream_at(changed.data(), changed.size(), 0, header));
        EXPECT_FALSE(rnc_stream_at(changed.data(), changed.size(), 0, header));
        EXPECT_NE(unpack(changed, out), rnc_ok);
        EXPECT_TRUE(out.empty());
    }
}

// Each fault of an old stream, by the strict rule: the output whole and
// every packed byte and bit used.
TEST(RncOld, FaultsOfTheOldStream)
{
    struct fault_case {
        const char *what;
        void (*change)(bytes &);
        int result;
    };
    fault_case const cases[] = {
        {"an unread byte before the stream",
         [](bytes &b) {
             b.insert(b.begin() + 12, 0x00);
             put32(b, 8, 12);
         },
         rnc_left_over},
        {"a longer output than the codes make", [](bytes &b) { put32(b, 4, 16); }, rnc_output_short},
        {"a shorter one", [](bytes &b) { put32(b, 4, 14); }, rnc_output_long},
        {"a much shorter one", [](bytes &b) { put32(b, 4, 1); }, rnc_output_long},
        {"more than 11 packed bytes can code (refused before any allocation)", [](bytes &b) { put32(b, 4, 200u << 20); },
         rnc_output_short},
        {"the stream cut at its start",
         [](bytes &b) {
             b.erase(b.begin() + 12);
             put32(b, 8, 10);
         },
         rnc_output_short},
        {"an empty first literal run (an anchor of 0x80 holds no bits; the next byte's first is 0)",
         [](bytes &b) { b.back() = 0x80; }, rnc_bad_distance},
    };
    for (const fault_case &c : cases) {
        bytes file = worked_example;
        c.change(file);
        RNCHEADER header;
        ASSERT_TRUE(rnc_old_stream_at(file.data(), file.size(), 0, header)) << c.what;
        bytes out;
        int const result = unpack(file, out);
        EXPECT_EQ(result, c.result) << c.what << ": " << rnc_result_text(result);
        EXPECT_TRUE(out.empty()) << c.what;
        std::uint64_t left = 0;
        std::vector<RNCLISTED> const found = rnc_list_streams(file.data(), file.size(), false, left);
        ASSERT_EQ(found.size(), 1u) << c.what;
        EXPECT_STREQ(rnc_verdict_word(found[0].verdict), "bad data") << c.what;
    }
    // The file ends before the stream does.
    bytes cut = worked_example;
    cut.pop_back();
    put32(cut, 8, 11);
    bytes out;
    EXPECT_EQ(unpack(cut, out), rnc_packed_past_end);
}

// Headers that claim much: a check within a budget decodes no more than
// its limit, and the whole output is not allocated for it.
TEST(RncOld, CheckedWithinALimit)
{
    bytes const zeros(3 << 20, 0);
    bytes const stream = rnc_pack_old(zeros.data(), zeros.size());
    ASSERT_FALSE(stream.empty());
    RNCHEADER header;
    ASSERT_TRUE(rnc_old_stream_at(stream.data(), stream.size(), 0, header));
    std::size_t decoded = 0;
    EXPECT_EQ(rnc_old_check_within(stream.data(), stream.size(), 0, header, 4096, decoded), rnc_check_stopped);
    EXPECT_GE(decoded, 4096u);
    EXPECT_LT(decoded, 4096u + 1033u);
    EXPECT_EQ(rnc_old_check_within(stream.data(), stream.size(), 0, header, zeros.size(), decoded), rnc_ok);
    EXPECT_EQ(decoded, zeros.size());
}

// The old packer against the old decoder on data of every kind, sizes the
// fixed codes allow, and data that they cannot pack.
TEST(RncOld, PackerRoundTrips)
{
    bytes pattern;
    for (int i = 0; i < 5000; ++i)
        pattern.push_back(static_cast<unsigned char>("ab"[i % 2]));
    bytes mixed = text_data(2000);
    bytes const part = noise(900, 7);
    for (int i = 0; i < 4; ++i) {
        mixed.insert(mixed.end(), part.begin(), part.end());
        mixed.insert(mixed.end(), 2000, static_cast<unsigned char>(i));
    }
    // Over three windows of the parse (256 KiB each): runs, quick to parse,
    // with text and noise between them, across the windows' ends.
    bytes big;
    for (int i = 0; big.size() < (5u << 17); ++i) {
        big.insert(big.end(), 20000 + static_cast<std::size_t>(i % 7) * 1111, static_cast<unsigned char>(i * 37));
        big.insert(big.end(), mixed.begin() + i * 97 % 1000, mixed.begin() + i * 97 % 1000 + 600);
        big.insert(big.end(), part.begin(), part.end());
    }
    // Noise across the end of the first window (the data is parsed from
    // its end): no match can end past it there.
    bytes straddle((std::size_t{1} << 18) - 100, 'a');
    straddle.insert(straddle.end(), part.begin(), part.end());
    straddle.insert(straddle.end(), std::size_t{1} << 18, 'b');
    std::reverse(straddle.begin(), straddle.end());
    struct pack_case {
        const char *what;
        bytes data;
    };
    std::vector<pack_case> const cases = {
        {"one byte", {'x'}},
        {"two bytes", {'x', 'y'}},
        {"the example's output", text_bytes(worked_output)},
        {"a run", bytes(100000, 0x5A)},
        {"period 2", pattern},
        {"text", text_data(3000)},
        {"tiles", keyed_file("tiles.bin")},
        {"1038 bytes with no repeat", no_repeats(1038)},
        {"mixed", mixed},
        {"three windows", big},
        {"noise across a window's end", straddle},
    };
    for (const pack_case &c : cases) {
        bytes const stream = rnc_pack_old(c.data.data(), c.data.size());
        ASSERT_FALSE(stream.empty()) << c.what;
        EXPECT_EQ(stream[3], 1);
        RNCHEADER header;
        ASSERT_TRUE(rnc_stream_at(stream.data(), stream.size(), 0, header)) << c.what;
        EXPECT_TRUE(header.old) << c.what;
        EXPECT_EQ(header.packed_length + rnc_old_header_size, stream.size()) << c.what;
        bytes out;
        ASSERT_EQ(unpack(stream, out), rnc_ok) << c.what;
        EXPECT_EQ(out, c.data) << c.what;
        // Compressible data packs to less than it is.
        if (c.data.size() > 1000 && c.what != std::string("1038 bytes with no repeat")) {
            EXPECT_LT(stream.size(), c.data.size() / 2) << c.what;
        }
    }
    // Runs of 15 to 1038 literals take the longest code: one of 1038 at the
    // end, with a match before it.
    EXPECT_TRUE(rnc_pack_old(bytes{}.data(), 0).empty());
    EXPECT_TRUE(rnc_pack_old(no_repeats(1039).data(), 1039).empty());
    EXPECT_TRUE(rnc_pack_old(no_repeats(5000).data(), 5000).empty());
    EXPECT_TRUE(rnc_pack_kind(pattern.data(), pattern.size(), rnc_method_old, 0x1984).empty());
}

// ---------------------------------------------------------------------------
// Keyed streams.

struct vector_case {
    const char *stream;
    const char *plain;
    int method;
    int key;
};
vector_case const vectors[] = {
    {"text.m1.key1984.rnc", "text.bin", 1, 0x1984},  {"text.m1.keybeef.rnc", "text.bin", 1, 0xBEEF},
    {"text.m2.key1984.rnc", "text.bin", 2, 0x1984},  {"text.m2.keybeef.rnc", "text.bin", 2, 0xBEEF},
    {"tiles.m1.key1984.rnc", "tiles.bin", 1, 0x1984}, {"tiles.m1.keybeef.rnc", "tiles.bin", 1, 0xBEEF},
    {"tiles.m2.key1984.rnc", "tiles.bin", 2, 0x1984}, {"tiles.m2.keybeef.rnc", "tiles.bin", 2, 0xBEEF},
};

TEST(RncKeyed, TheVectorsUnpackWithTheirKeysOnly)
{
    for (const vector_case &v : vectors) {
        bytes const stream = keyed_file(v.stream), plain = keyed_file(v.plain);
        RNCHEADER header;
        ASSERT_TRUE(rnc_stream_at(stream.data(), stream.size(), 0, header)) << v.stream;
        EXPECT_TRUE(header.keyed) << v.stream;
        EXPECT_FALSE(header.locked) << v.stream;
        EXPECT_FALSE(header.old) << v.stream;
        EXPECT_EQ(header.method, v.method) << v.stream;
        bytes out;
        EXPECT_EQ(unpack(stream, out, v.key), rnc_ok) << v.stream;
        EXPECT_EQ(out, plain) << v.stream;
        EXPECT_EQ(unpack(stream, out), rnc_keyed) << v.stream;
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(unpack(stream, out, v.key ^ 0x0101), rnc_wrong_key) << v.stream;
        // The other vector's key: the wrong one too.
        EXPECT_EQ(unpack(stream, out, v.key == 0x1984 ? 0xBEEF : 0x1984), rnc_wrong_key) << v.stream;
        EXPECT_EQ(rnc_check_stream(stream.data(), stream.size(), 0, header), rnc_keyed) << v.stream;
        EXPECT_STREQ(rnc_verdict_word(rnc_keyed), "keyed");
    }
}

// kolbrix-rnc's own keyed and locked streams, both methods, unpack with
// their keys to their inputs; the key changes literal bytes only.
TEST(RncKeyed, OwnKeyedStreamsRoundTrip)
{
    std::vector<bytes> const inputs = {text_data(3000), keyed_file("tiles.bin"), noise(20000, 3), bytes(5000, 0),
                                       {'x'}};
    for (const bytes &plain : inputs)
        for (int method : {1, 2})
            for (int key : {0x0000, 0x1984, 0xBEEF, 0xFFFF})
                for (bool locked : {false, true}) {
                    std::string const what = "method " + std::to_string(method) + " key " + std::to_string(key) +
                                             (locked ? " locked" : "") + " size " + std::to_string(plain.size());
                    bytes const unkeyed = rnc_pack(plain.data(), plain.size(), method);
                    bytes const stream = rnc_pack_kind(plain.data(), plain.size(), method, key, locked);
                    ASSERT_FALSE(stream.empty()) << what;
                    ASSERT_EQ(stream.size(), unkeyed.size()) << what;
                    RNCHEADER header;
                    ASSERT_TRUE(rnc_stream_at(stream.data(), stream.size(), 0, header)) << what;
                    EXPECT_TRUE(header.keyed) << what;
                    EXPECT_EQ(header.locked, locked) << what;
                    bytes out;
                    ASSERT_EQ(unpack(stream, out, key), rnc_ok) << what;
                    EXPECT_EQ(out, plain) << what;
                    // The same header lengths, CRC of the output and leeway.
                    EXPECT_TRUE(std::equal(stream.begin(), stream.begin() + 14, unkeyed.begin())) << what;
                    EXPECT_EQ(stream[16], unkeyed[16]) << what;
                    if (plain.size() > 100) {
                        EXPECT_NE(unpack(stream, out, key ^ 0x00FF), rnc_ok) << what;
                    }
                }
    // The key of 0 changes no literal: only the flag.
    bytes const text = text_data(100);
    bytes const zero_key = rnc_pack_kind(text.data(), text.size(), 1, 0);
    bytes const unkeyed = rnc_pack(text.data(), text.size(), 1);
    EXPECT_TRUE(std::equal(zero_key.begin() + 19, zero_key.end(), unkeyed.begin() + 19));
    EXPECT_EQ(zero_key[18], unkeyed[18] | 2);
}

// What replace is asked: method (0: the stream's), and the key.
RNCREPLACEOPTIONS with_method(int method, int key = rnc_no_key)
{
    RNCREPLACEOPTIONS options;
    options.method = method;
    options.key = key;
    return options;
}

// replace packs with the key of the stream it replaces, refused without it;
// an old stream's place gets an old stream.
TEST(RncKeyed, ReplaceKeepsTheKindOfTheStream)
{
    bytes const tiles = keyed_file("tiles.bin");
    bytes edited = tiles;
    for (std::size_t i = 0; i < 64; ++i)
        edited[i] = static_cast<unsigned char>(i);
    for (const vector_case &v : vectors) {
        bytes container(777, 0x33);
        bytes const stream = keyed_file(v.stream);
        container.insert(container.begin() + 301, stream.begin(), stream.end());
        bytes const before = container;
        RNCREPLACED done;
        EXPECT_EQ(rnc_replace_stream(container, 301, edited.data(), edited.size(), with_method(0), done),
                  rnc_replace_bad_stream);
        EXPECT_EQ(done.unpacked_result, rnc_keyed);
        EXPECT_EQ(rnc_replace_stream(container, 301, edited.data(), edited.size(), with_method(0, v.key ^ 1), done),
                  rnc_replace_bad_stream);
        EXPECT_EQ(done.unpacked_result, rnc_wrong_key);
        EXPECT_EQ(container, before);
        bytes plain = keyed_file(v.plain);
        plain.resize(plain.size() * 3 / 4);  // an edit that fits in the original packer's place
        plain[10] ^= 0x20;
        ASSERT_EQ(rnc_replace_stream(container, 301, plain.data(), plain.size(), with_method(0, v.key), done), rnc_replaced)
            << v.stream;
        EXPECT_EQ(done.method, v.method);
        RNCHEADER header;
        ASSERT_TRUE(rnc_stream_at(container.data(), container.size(), 301, header));
        EXPECT_TRUE(header.keyed);
        bytes out;
        ASSERT_EQ(unpack(container, out, v.key, 301), rnc_ok) << v.stream;
        EXPECT_EQ(out, plain);
        EXPECT_EQ(unpack(container, out, rnc_no_key, 301), rnc_keyed);
        EXPECT_TRUE(std::equal(container.begin(), container.begin() + 301, before.begin()));
    }
    // Asked for another method: method 2 keeps the key, the old method
    // (which has none) does not.
    {
        bytes container(40, 0x21);
        bytes const stream = keyed_file("text.m1.key1984.rnc");
        container.insert(container.begin() + 10, stream.begin(), stream.end());
        bytes const whole = keyed_file("text.bin");
        bytes const plain(whole.begin(), whole.begin() + 300);
        RNCREPLACED done;
        RNCHEADER header;
        bytes out;
        bytes two = container;
        ASSERT_EQ(rnc_replace_stream(two, 10, plain.data(), plain.size(), with_method(2, 0x1984), done), rnc_replaced);
        ASSERT_TRUE(rnc_stream_at(two.data(), two.size(), 10, header));
        EXPECT_TRUE(header.keyed);
        EXPECT_EQ(header.method, 2);
        ASSERT_EQ(unpack(two, out, 0x1984, 10), rnc_ok);
        EXPECT_EQ(out, plain);
        ASSERT_EQ(rnc_replace_stream(container, 10, plain.data(), plain.size(), with_method(rnc_method_old, 0x1984), done),
                  rnc_replaced);
        ASSERT_TRUE(rnc_stream_at(container.data(), container.size(), 10, header));
        EXPECT_TRUE(header.old);
        ASSERT_EQ(unpack(container, out, rnc_no_key, 10), rnc_ok);
        EXPECT_EQ(out, plain);
    }
    // The old stream's place.
    bytes const text = text_data(400);
    bytes const old = rnc_pack_old(text.data(), text.size());
    ASSERT_FALSE(old.empty());
    bytes container(500, 0x44);
    container.insert(container.begin() + 123, old.begin(), old.end());
    bytes edit(text.begin() + 50, text.end());
    edit[5] = 'K';
    RNCREPLACED done;
    ASSERT_EQ(rnc_replace_stream(container, 123, edit.data(), edit.size(), with_method(0), done), rnc_replaced);
    EXPECT_EQ(done.old_method, rnc_method_old);
    EXPECT_EQ(done.method, rnc_method_old);
    RNCHEADER header;
    ASSERT_TRUE(rnc_stream_at(container.data(), container.size(), 123, header));
    EXPECT_TRUE(header.old);
    bytes out;
    ASSERT_EQ(unpack(container, out, rnc_no_key, 123), rnc_ok);
    EXPECT_EQ(out, edit);
    // Asked for method 1 there, it is method 1, in the old one's bytes.
    ASSERT_EQ(rnc_replace_stream(container, 123, text.data(), text.size(), with_method(1), done), rnc_replaced);
    ASSERT_TRUE(rnc_stream_at(container.data(), container.size(), 123, header));
    EXPECT_FALSE(header.old);
    ASSERT_EQ(unpack(container, out, rnc_no_key, 123), rnc_ok);
    EXPECT_EQ(out, text);
}

// ---------------------------------------------------------------------------
// End to end.

class RncKindsCliTest : public RncProgramTest {};

TEST_F(RncKindsCliTest, KeysGivenMissingAndWrong)
{
    write_file(at("k.rnc"), keyed_file("text.m1.key1984.rnc"));
    Outcome got = run({"unpack", "k.rnc", "out.bin"});
    EXPECT_EQ(got.out, "Error: the stream at offset 0x00000000 is keyed: give its key with --key.\n");
    EXPECT_EQ(got.status, 1);
    EXPECT_FALSE(fs::exists(at("out.bin")));
    got = run({"unpack", "--key", "0xBEEF", "k.rnc", "out.bin"});
    EXPECT_EQ(got.out, "Error: k.rnc at offset 0: the unpacked data does not match its CRC: is the key right?\n");
    EXPECT_EQ(got.status, 1);
    EXPECT_FALSE(fs::exists(at("out.bin")));
    for (const char *key : {"0x1984", "6532", "0X1984"}) {
        got = run({"unpack", "k.rnc", "out.bin", "--key", key});
        EXPECT_EQ(got.out, "Unpacked k.rnc (method 1, keyed, 1606 bytes from 324) to out.bin.\n") << key;
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(read_file(at("out.bin")), keyed_file("text.bin"));
    }
    for (const char *bad : {"65536", "0x10000", "key", "-1", ""}) {
        got = run({"unpack", "--key", bad, "k.rnc", "out2.bin"});
        EXPECT_EQ(got.out.rfind("Error: --key needs a number from 0 to 65535 (decimal, or hexadecimal after 0x).\n"
                                "Usage:",
                                0),
                  0u)
            << bad;
        EXPECT_EQ(got.status, 1);
    }
    got = run({"list", "k.rnc"});
    EXPECT_EQ(got.out, "0x00000000  method 1  unpacked 1606  packed 324  leeway 2  chunks 1  keyed\n1 stream found.\n");
    // pack --key makes one that unpacks with it, for both methods.
    write_file(at("plain.bin"), keyed_file("tiles.bin"));
    for (const char *method : {"1", "2"}) {
        got = run({"pack", "--method", method, "--key", "0xbeef", "plain.bin", "p.rnc"});
        EXPECT_EQ(got.status, 0) << got.out;
        EXPECT_NE(got.out.find(std::string("with method ") + method + ", keyed: "), std::string::npos) << got.out;
        EXPECT_EQ(run({"unpack", "p.rnc", "again.bin"}).status, 1);
        EXPECT_EQ(run({"unpack", "--key", "48879", "p.rnc", "again.bin"}).status, 0);
        EXPECT_EQ(read_file(at("again.bin")), keyed_file("tiles.bin"));
    }
    got = run({"pack", "--method", "old", "--key", "1", "plain.bin", "p.rnc"});
    EXPECT_EQ(got.out.rfind("Error: --key does not go with --method old: old streams have no key.\nUsage:", 0), 0u);
}

// unpack --all uses the key for every keyed stream; unkeyed and old ones
// ignore it, and without it the keyed ones are named and left.
TEST_F(RncKindsCliTest, UnpackAllWithAKey)
{
    bytes file(50, 0x77);
    auto add = [&file](const bytes &stream) {
        std::size_t const offset = file.size();
        file.insert(file.end(), stream.begin(), stream.end());
        file.insert(file.end(), 9, 0x77);
        return offset;
    };
    bytes const text = keyed_file("text.bin"), tiles = keyed_file("tiles.bin");
    std::size_t const a = add(keyed_file("text.m1.keybeef.rnc"));
    std::size_t const b = add(rnc_pack(text.data(), text.size(), 2));
    std::size_t const c = add(keyed_file("tiles.m2.keybeef.rnc"));
    std::size_t const d = add(worked_example);
    write_file(at("all.bin"), file);
    auto name = [](std::size_t offset) {
        char buffer[20];
        std::snprintf(buffer, sizeof buffer, "0x%08zx", offset);
        return std::string(buffer);
    };
    std::string const folder = (fs::path("out") / "").string();
    Outcome got = run({"unpack", "--all", "all.bin", "out"});
    std::string const b_line = name(b) + "  method 2  1606 bytes  " + (fs::path("out") / (name(b) + ".bin")).string() + "\n";
    std::string const d_line = name(d) + "  old 1  15 bytes  " + (fs::path("out") / (name(d) + ".bin")).string() + "\n";
    EXPECT_EQ(got.out, "Skipped: the stream at offset " + name(a) + " is keyed: give its key with --key.\n" + b_line +
                           "Skipped: the stream at offset " + name(c) + " is keyed: give its key with --key.\n" +
                           d_line + "2 streams unpacked into out.\n2 keyed streams not unpacked.\n");
    EXPECT_EQ(got.status, 0);
    got = run({"unpack", "--all", "--key", "0xBEEF", "all.bin", "out"});
    EXPECT_EQ(got.status, 0);
    EXPECT_NE(got.out.find("4 streams unpacked into out.\n"), std::string::npos) << got.out;
    EXPECT_EQ(read_file(at("out/" + name(a) + ".bin")), text);
    EXPECT_EQ(read_file(at("out/" + name(b) + ".bin")), text);
    EXPECT_EQ(read_file(at("out/" + name(c) + ".bin")), tiles);
    EXPECT_EQ(read_file(at("out/" + name(d) + ".bin")), text_bytes(worked_output));
    got = run({"unpack", "--all", "--key", "0x1984", "all.bin", "wrong"});
    EXPECT_NE(got.out.find("Skipped: the stream at offset " + name(a) +
                           ": the unpacked data does not match its CRC: is the key right?\n"),
              std::string::npos)
        << got.out;
    got = run({"list", "all.bin"});
    EXPECT_EQ(got.out, name(a) + "  method 1  unpacked 1606  packed 324  leeway 2  chunks 1  keyed\n" + name(b) +
                           "  method 2  unpacked 1606  packed " + std::to_string(rnc_pack(text.data(), text.size(), 2).size() - 18) +
                           "  leeway " + std::to_string(rnc_pack(text.data(), text.size(), 2)[16]) + "  chunks 1  ok\n" +
                           name(c) + "  method 2  unpacked 3000  packed 1429  leeway 4  chunks 1  keyed\n" + name(d) +
                           "  old 1  unpacked 15  packed 11  no crc, leeway or chunks  ok\n4 streams found.\n");
    (void)folder;
}

TEST_F(RncKindsCliTest, OldStreamsPackedUnpackedAndReplaced)
{
    bytes const text = text_data(500);
    write_file(at("text.bin"), text);
    Outcome got = run({"pack", "--method", "old", "text.bin", "text.rnc"});
    EXPECT_EQ(got.status, 0) << got.out;
    bytes const stream = read_file(at("text.rnc"));
    EXPECT_EQ(got.out, "Packed text.bin (" + std::to_string(text.size()) + " bytes) to text.rnc with old method 1: " +
                           std::to_string(stream.size()) + " bytes.\n");
    EXPECT_EQ(stream, rnc_pack_old(text.data(), text.size()));
    got = run({"unpack", "text.rnc", "back.bin"});
    EXPECT_EQ(got.out, "Unpacked text.rnc (old method 1, " + std::to_string(text.size()) + " bytes from " +
                           std::to_string(stream.size() - 12) + ") to back.bin.\n");
    EXPECT_EQ(read_file(at("back.bin")), text);
    // Data the codes cannot reach over, and empty data.
    write_file(at("flat.bin"), no_repeats(3000));
    got = run({"pack", "--method", "old", "flat.bin", "flat.rnc"});
    EXPECT_EQ(got.out, "Error: flat.bin cannot be packed with the old method 1: it has more than 1038 bytes in a row "
                       "with no repeat in reach to code; nothing written.\n");
    EXPECT_EQ(got.status, 1);
    EXPECT_FALSE(fs::exists(at("flat.rnc")));
    write_file(at("empty.bin"), {});
    got = run({"pack", "--method", "old", "empty.bin", "empty.rnc"});
    EXPECT_EQ(got.out, "Error: empty.bin cannot be packed with the old method 1: it is empty, and an old stream holds "
                       "at least one byte; nothing written.\n");
    EXPECT_EQ(run({"pack", "--method", "3", "text.bin", "x.rnc"}).out.rfind("Error: --method needs 1, 2 or old.\n", 0), 0u);
    // replace in a container: an old stream where one was.
    bytes container(300, 0x55);
    container.insert(container.begin() + 100, stream.begin(), stream.end());
    write_file(at("box.bin"), container);
    bytes edit(text.begin(), text.end() - 100);
    edit[3] = '!';
    write_file(at("edit.bin"), edit);
    got = run({"replace", "--offset", "100", "box.bin", "edit.bin"});
    EXPECT_EQ(got.status, 0) << got.out;
    bytes const replaced = read_file(at("box.bin"));
    bytes const packed_edit = rnc_pack_old(edit.data(), edit.size());
    EXPECT_EQ(got.out, "Replaced the stream at 0x00000064 of box.bin (old method 1, " + std::to_string(stream.size()) +
                           " bytes) with edit.bin packed by old method 1: " + std::to_string(packed_edit.size()) +
                           " bytes, " + std::to_string(stream.size() - packed_edit.size()) + " zero bytes behind it.\n");
    EXPECT_TRUE(std::equal(packed_edit.begin(), packed_edit.end(), replaced.begin() + 100));
    got = run({"unpack", "--offset", "0x64", "box.bin", "edit.out"});
    EXPECT_EQ(got.status, 0) << got.out;
    EXPECT_EQ(read_file(at("edit.out")), edit);
    // A keyed stream's place: refused without its key, kept keyed with it.
    bytes keyed_box(64, 0);
    bytes const keyed = keyed_file("tiles.m1.key1984.rnc");
    keyed_box.insert(keyed_box.end(), keyed.begin(), keyed.end());
    write_file(at("keyed.bin"), keyed_box);
    bytes tiles = keyed_file("tiles.bin");
    tiles[0] ^= 1;
    write_file(at("tiles.bin"), tiles);
    got = run({"replace", "--offset", "64", "keyed.bin", "tiles.bin"});
    EXPECT_EQ(got.out, "Error: the stream at offset 0x00000040 is keyed: give its key with --key. The container is "
                       "unchanged.\n");
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(read_file(at("keyed.bin")), keyed_box);
    got = run({"replace", "--offset", "64", "--key", "0x1985", "keyed.bin", "tiles.bin"});
    EXPECT_EQ(got.out, "Error: keyed.bin at offset 0x00000040: the unpacked data does not match its CRC: is the key right? The "
                       "container is unchanged.\n");
    got = run({"replace", "--offset", "64", "--key", "0x1984", "keyed.bin", "tiles.bin"});
    EXPECT_EQ(got.status, 0) << got.out;
    EXPECT_EQ(run({"unpack", "--offset", "64", "keyed.bin", "t.out"}).status, 1);
    EXPECT_EQ(run({"unpack", "--offset", "64", "--key", "6532", "keyed.bin", "t.out"}).status, 0);
    EXPECT_EQ(read_file(at("t.out")), tiles);
}

}  // namespace
