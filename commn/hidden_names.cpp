// Hidden names beside a file, short enough wherever the file's name fits.
#include "hidden_names.h"

#include <chrono>
#include <cstring>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace {

// The most a name may have (bytes on POSIX file systems; Windows counts
// UTF-16 units, of which a byte of UTF-8 is never fewer).
constexpr std::size_t name_max = 255;
// The longest KIND-NUMBER with its dots: ".", ".", "commit", "-" and up
// to 20 digits.
constexpr std::size_t longest_addition = 2 + 6 + 1 + 20;
// A cut name takes at most 200 + 1 + 16 = 217 bytes, and with the longest addition of 29 it comes
// to 246, within name_max.
constexpr std::size_t kept_prefix = 200;


long process_number()
{
#if defined(_WIN32)
    return static_cast<long>(_getpid());
#else
    return static_cast<long>(getpid());
#endif
}

}  // namespace

std::string hidden_base(const std::string &name)
{
    // Names of up to 226 bytes stay whole, since 226 + 29 = 255.
    if (name.size() + longest_addition <= name_max)
        return name;
    std::size_t cut = kept_prefix;
    // name[cut] is the first byte left out, and it exists because the name is longer than 226
    // bytes here. If a three-byte character starts at 199, name[200] is a continuation byte
    // (10xxxxxx) and cut goes back to 199.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;  // not inside a character
    return name.substr(0, cut) + '~' + hash_digits(name);
}

std::string hash_digits(const std::string &text)
{
    // FNV-1a, 64 bits.
    std::uint64_t hash = 0xCBF29CE484222325u;
    // Without the cast, a byte above 0x7F would be sign-extended where char is signed, and the
    // digits would differ between platforms.
    for (char c : text)
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3u;
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Highest four bits first, leading zeros kept, so there are always 16 digits.
    for (int shift = 60; shift >= 0; shift -= 4)
        out += digits[(hash >> shift) & 15];
    return out;
}

std::filesystem::path hidden_beside(const std::filesystem::path &path, const char *kind)
{
    std::string hidden(1, '.');
    hidden.append(hidden_base(path.filename().string())).append(1, '.').append(kind);
    return path.parent_path() / hidden;
}

std::filesystem::path hidden_numbered_beside(const std::filesystem::path &path, const char *kind, std::uint64_t number)
{
    std::string hidden(1, '.');
    hidden.append(hidden_base(path.filename().string())).append(1, '.').append(kind).append(1, '-');
    hidden.append(std::to_string(number));
    return path.parent_path() / hidden;
}

bool is_hidden_numbered(const std::string &entry, const std::string &base, const char *kind)
{
    std::size_t const kind_size = std::strlen(kind);
    // Index of the first digit: 1 + 5 + 1 + 6 + 1 = 14 for ".a.txt.commit-7".
    std::size_t const head = 1 + base.size() + 1 + kind_size + 1;
    // The size test comes first: it keeps the indexing below in range and refuses an entry with no
    // digit after the "-".
    if (entry.size() <= head || entry[0] != '.' || entry.compare(1, base.size(), base) != 0 ||
        entry[1 + base.size()] != '.' || entry.compare(2 + base.size(), kind_size, kind) != 0 || entry[head - 1] != '-')
        return false;
    return entry.find_first_not_of("0123456789", head) == std::string::npos;
}

name_numbers::name_numbers()
    : state_(static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
             static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) << 20 ^
             static_cast<std::uint64_t>(process_number()) << 40)
{
}

std::uint64_t name_numbers::operator()()
{
    // The step is odd, so the state takes all 2^64 values before one returns; the mixing below is
    // reversible and adds no repeats.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}
