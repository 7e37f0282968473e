// RNC streams inside a bigger file: listing them, and a new stream in the
// place of an old one.
#include "rnc_container.h"

#include "rnc_kinds.h"

#include <algorithm>
#include <cstring>
#include <memory>

const char *rnc_verdict_word(int verdict)
{
    switch (verdict) {
    case rnc_ok:
        return "ok";
    case rnc_unpacked_crc:
        return "bad unpacked crc";
    case rnc_check_stopped:
        return "not decoded";
    case rnc_keyed:
        return "keyed";
    default:
        return "bad data";
    }
}

std::uint64_t rnc_list_budget(std::size_t file_size)
{
    // Widened to 64 bits before multiplying, so a 32-bit size cannot wrap; a 1 MiB file gets 16 +
    // 4 = 20 MiB.
    return (std::uint64_t{16} << 20) + 4 * std::uint64_t{file_size};
}

std::vector<RNCLISTED> rnc_list_streams(const unsigned char *file, std::size_t size, bool check_all,
                                        std::uint64_t &left_undecoded, const RNCPROGRESS *progress)
{
    std::vector<RNCLISTED> found;
    std::uint64_t const budget = rnc_list_budget(size);
    std::uint64_t decoded = 0;
    left_undecoded = 0;
    RNCSEARCH const search(file, size);
    for (std::size_t at = 0; at + rnc_old_header_size <= size; ++at) {
        if (progress != nullptr && at % (std::size_t{1} << 20) == 0)
            progress->tell(progress->context, at, size);
        RNCLISTED listed;
        if (!search.stream_at(at, listed.header))
            continue;
        listed.offset = at;
        std::size_t const limit =
            check_all ? listed.header.unpacked_length
                      : static_cast<std::size_t>(std::min<std::uint64_t>(budget - decoded, listed.header.unpacked_length));
        std::size_t used = 0;
        listed.verdict = rnc_check_stream_within(file, size, at, listed.header, limit, used);
        decoded += used;
        if (listed.verdict == rnc_check_stopped)
            left_undecoded += listed.header.unpacked_length - used;
        found.push_back(listed);
    }
    return found;
}

namespace {
constexpr std::size_t md_signature_at = 0x100, md_rom_end_at = 0x1A4, md_sum_from = 0x200;
}

bool is_mega_drive_rom(const std::vector<unsigned char> &rom)
{
    // The size test also covers the header fields read later, at 0x18E and 0x1A4 to 0x1A7.
    return rom.size() >= md_sum_from && std::memcmp(rom.data() + md_signature_at, "SEGA", 4) == 0;
}

std::uint16_t mega_drive_checksum(const std::vector<unsigned char> &rom)
{
    std::uint32_t const last = std::uint32_t{rom[md_rom_end_at]} << 24 | std::uint32_t{rom[md_rom_end_at + 1]} << 16 |
                               std::uint32_t{rom[md_rom_end_at + 2]} << 8 | rom[md_rom_end_at + 3];
    // In 64 bits: a last address of 0xFFFFFFFF is the end of the file, also
    // where size_t has 32.
    std::size_t const end = static_cast<std::size_t>(std::min<std::uint64_t>(rom.size(), std::uint64_t{last} + 1));
    std::uint32_t sum = 0;
    for (std::size_t at = md_sum_from; at < end; at += 2)
        sum += std::uint32_t{rom[at]} << 8 | (at + 1 < end ? rom[at + 1] : 0u);
    return static_cast<std::uint16_t>(sum);
}

namespace {
// An old stream has no CRC of its own, but the bytes behind it might give
// it one as a newer stream by chance: it must still unpack where it
// stands. If not, the place gets its old bytes back.
bool old_stream_stands(const std::vector<unsigned char> &container, std::size_t offset, const unsigned char *plain,
                       std::size_t plain_size)
{
    RNCHEADER header;
    std::vector<unsigned char> out;
    if (rnc_old_stream_at(container.data(), container.size(), offset, header) &&
        rnc_old_unpack(container.data(), container.size(), offset, header, out) == rnc_ok &&
        std::equal(out.begin(), out.end(), plain, plain + plain_size))
        return true;
    return false;
}
}  // namespace

long rnc_stream_leeway(const std::vector<unsigned char> &stream)
{
    RNCHEADER header;
    // An old stream has no leeway field (nor a measure of one here).
    if (rnc_old_stream_at(stream.data(), stream.size(), 0, header))
        return -1;
    if (stream.size() < rnc_header_size || rnc_read_header(stream.data(), stream.size(), header) != rnc_ok)
        return -1;
    if (header.leeway < rnc_header_leeway_max)
        return header.leeway;
    return rnc_measure_leeway(stream.data() + rnc_header_size, stream.size() - rnc_header_size, header.method,
                              header.unpacked_length);
}

std::size_t rnc_free_space_after(const std::vector<unsigned char> &container, std::size_t offset, std::size_t place,
                                 unsigned char &fill)
{
    fill = 0;
    if (offset > container.size() || place > container.size() - offset)
        return 0;
    std::size_t const from = offset + place;
    std::size_t end = container.size();
    if (is_mega_drive_rom(container)) {
        if (from >= md_signature_at && from < md_sum_from)
            return 0;
        if (from < md_signature_at)
            end = md_signature_at;
    }
    if (from >= end || (container[from] != 0x00 && container[from] != 0xFF))
        return 0;
    // A stream that list would show, starting inside the old one's bytes
    // (one found in its packed bytes, say), comes first: the free space
    // lies past it. Inside the run none can start: a stream starts "RNC".
    // Signatures are checked through one search of the file, whose CRCs
    // cost the same however many headers the bytes hold.
    std::unique_ptr<RNCSEARCH> search;
    // (An old stream's header is the shorter.)
    for (std::size_t at = offset + 1; at + rnc_old_header_size <= container.size() && at < from; ++at) {
        if (std::memcmp(container.data() + at, "RNC", 3) != 0)
            continue;
        if (!search)
            search = std::make_unique<RNCSEARCH>(container.data(), container.size());
        RNCHEADER header;
        if (search->stream_at(at, header))
            return 0;
    }
    fill = container[from];
    std::size_t run = from;
    while (run < end && container[run] == fill)
        ++run;
    return run - from;
}

int rnc_replace_stream(std::vector<unsigned char> &container, std::size_t offset, const unsigned char *plain,
                       std::size_t plain_size, const RNCREPLACEOPTIONS &options, RNCREPLACED &done)
{
    done = RNCREPLACED{};
    if (offset >= container.size())
        return rnc_replace_past_end;
    if (plain_size > rnc_max_unpacked)
        return rnc_replace_too_large;
    // The stream there must be whole and good: its bytes are the place.
    RNCHEADER old;
    std::vector<unsigned char> old_plain;
    done.unpacked_result = rnc_unpack_keyed(container.data(), container.size(), offset, old, old_plain, options.key);
    if (done.unpacked_result != rnc_ok)
        return rnc_replace_bad_stream;
    // The new stream is of the old one's kind: old, or with its key and lock.
    done.old_method = old.old ? rnc_method_old : old.method;
    done.method = options.method == 0 ? done.old_method : options.method;
    done.place = (old.old ? rnc_old_header_size : rnc_header_size) + old.packed_length;
    done.free_bytes = rnc_free_space_after(container, offset, done.place, done.fill);
    // (An old stream has neither a key nor flags.)
    bool const flags = done.method != rnc_method_old;
    int const new_key = old.keyed && flags ? options.key : rnc_no_key;
    bool const locked = old.locked && flags;
    std::vector<unsigned char> packed = rnc_pack_kind(plain, plain_size, done.method, new_key, locked);
    if (packed.empty())
        return rnc_replace_pack_failed;
    done.packed_size = done.default_size = packed.size();
    std::size_t const room = done.place + (options.use_free_space ? done.free_bytes : 0);
    // An edit that grows a stream by a few bytes is worth the hardest
    // level's time; the old packer always parses for the fewest bits.
    if (packed.size() > room && done.method != rnc_method_old) {
        std::vector<unsigned char> best = rnc_pack_kind(plain, plain_size, done.method, new_key, locked, nullptr, true);
        done.best_size = best.size();
        if (!best.empty() && best.size() <= room) {
            packed = std::move(best);
            done.packed_size = packed.size();
            done.best = true;
        }
    }
    if (packed.size() > room) {
        // The other newer method, where the old one was newer too.
        if (done.method != rnc_method_old && !old.old) {
            std::vector<unsigned char> const other =
                rnc_pack_kind(plain, plain_size, 3 - done.method, new_key, locked);
            done.other_size = other.size();
        }
        return rnc_replace_no_room;
    }
    done.free_used = packed.size() > done.place ? packed.size() - done.place : 0;
    // An old stream has no leeway field to fall short: nothing to refuse.
    done.leeway = done.method == rnc_method_old ? -1 : rnc_stream_leeway(packed);
    if (done.leeway > rnc_header_leeway_max && !options.allow_leeway)
        return rnc_replace_needs_leeway;
    done.rom = is_mega_drive_rom(container);
    std::size_t const extent = std::max(done.place, packed.size());
    bool const covers_checksum = offset <= md_checksum_at + 1 && md_checksum_at < offset + extent;
    if (done.rom && options.checksum && covers_checksum)
        return rnc_replace_covers_checksum;

    if (done.rom)
        done.old_sum = static_cast<std::uint16_t>(container[md_checksum_at] << 8 | container[md_checksum_at + 1]);
    // The new stream in the old one's place (and free space), zeros behind
    // it where it is shorter.
    std::size_t const end = offset + extent;
    std::vector<unsigned char> const before(container.begin() + static_cast<std::ptrdiff_t>(offset),
                                            container.begin() + static_cast<std::ptrdiff_t>(end));
    std::copy(packed.begin(), packed.end(), container.begin() + static_cast<std::ptrdiff_t>(offset));
    if (packed.size() < done.place)
        std::fill(container.begin() + static_cast<std::ptrdiff_t>(offset + packed.size()),
                  container.begin() + static_cast<std::ptrdiff_t>(offset + done.place), 0);
    if (done.method == rnc_method_old && !old_stream_stands(container, offset, plain, plain_size)) {
        std::copy(before.begin(), before.end(), container.begin() + static_cast<std::ptrdiff_t>(offset));
        return rnc_replace_pack_failed;
    }
    if (done.rom) {
        done.new_sum = mega_drive_checksum(container);
        if (options.checksum) {
            container[md_checksum_at] = static_cast<unsigned char>(done.new_sum >> 8);
            container[md_checksum_at + 1] = static_cast<unsigned char>(done.new_sum);
            done.checksum_set = true;
        }
    }
    return rnc_replaced;
}
