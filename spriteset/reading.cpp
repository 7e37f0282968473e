// Pictures read as the set's colour numbers (the rules are in reading.h).
#include "reading.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <optional>

using namespace vgset;

namespace {

using rgb = std::array<unsigned char, 3>;

std::string hex_colour(const unsigned char *c)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c[0], c[1], c[2]);
    return text;
}

std::string pixel_place(const SHOWNPICTURE &p, std::size_t i)
{
    std::size_t const w = static_cast<std::size_t>(p.width);
    return p.name + ": pixel (" + std::to_string(i % w) + ", " + std::to_string(i / w) + ")";
}

// The set's colours as pictures show them: each PAL component times 4, cut
// to 8 bits as kolbrix's writer does. Absent where a new set has fewer.
using set_colours = std::array<std::optional<rgb>, 16>;

set_colours colours_of_pal(const std::vector<unsigned char> &pal)
{
    set_colours set{};
    for (std::size_t k = 0; k < 16; ++k)
        set[k] = rgb{static_cast<unsigned char>(pal[3 * k] * 4), static_cast<unsigned char>(pal[3 * k + 1] * 4),
                     static_cast<unsigned char>(pal[3 * k + 2] * 4)};
    return set;
}

// Where pixel i of a picture lies in the blocks: block and place.
struct block_place {
    std::size_t block, at;
};

block_place place_of(const SHOWNPICTURE &p, std::size_t picture_number, std::size_t i)
{
    if (p.width == block_w)
        return {picture_number, i};
    std::size_t const x = i % sheet_w, y = i / sheet_w;
    return {y / block_h * 16 + x / block_w, y % block_h * block_w + x % block_w};
}

// The set's colours as 24-bit numbers, so that a pixel's colour is looked
// for with one comparison a colour (no_colour where the set has none):
// every pixel of every picture is, twice when both readings are tried.
constexpr std::uint32_t no_colour = 0xFFFFFFFFu;
using colour_keys = std::array<std::uint32_t, 16>;

std::uint32_t key_of(const unsigned char *c)
{
    return std::uint32_t{c[0]} << 16 | std::uint32_t{c[1]} << 8 | c[2];
}

colour_keys keys_of(const set_colours &set)
{
    colour_keys keys{};
    for (std::size_t k = 0; k < 16; ++k)
        keys[k] = set[k] ? key_of(set[k]->data()) : no_colour;
    return keys;
}

// The numbers that show an opaque colour, as bits: the set colours of it,
// and transparency (bit 0) for black without alpha. The set's colours are
// kept in a table of 64 slots by a hash of the colour, the next free slot
// taking one whose slot is taken (at most 15 of the 64 are), so that a
// colour is found, or found missing, in a look or two.
class colour_numbers {
public:
    explicit colour_numbers(const colour_keys &set)
    {
        keys_.fill(no_colour);
        for (std::size_t k = 1; k < 16; ++k) {
            if (set[k] == no_colour)
                continue;
            std::size_t slot = slot_of(set[k]);
            while (keys_[slot] != no_colour && keys_[slot] != set[k])
                slot = (slot + 1) % keys_.size();
            keys_[slot] = set[k];
            numbers_[slot] |= 1u << k;
        }
    }
    std::uint32_t showing(std::uint32_t key, bool has_alpha) const
    {
        std::uint32_t const black = key == 0 && !has_alpha ? 1u : 0u;
        for (std::size_t slot = slot_of(key); keys_[slot] != no_colour; slot = (slot + 1) % keys_.size())
            if (keys_[slot] == key)
                return black | numbers_[slot];
        return black;
    }

private:
    static std::size_t slot_of(std::uint32_t key) { return (key * 0x9E3779B1u) >> 26; }

    std::array<std::uint32_t, 64> keys_{};
    std::array<std::uint32_t, 64> numbers_{};
};

// The colour number of one pixel read by colour, or the reason it has none.
// prefer is the number the set has there (-1: no set). shows is what
// colour_numbers gives for its colour.
bool number_by_colour(const std::array<unsigned char, 4> &c, bool has_alpha, std::uint32_t shows, int prefer,
                      unsigned char &number, std::string &why)
{
    if (has_alpha && c[3] == 0) {
        number = 0;
        return true;
    }
    if (has_alpha && c[3] != 255) {
        why = "is partly transparent (alpha " + std::to_string(c[3]) + "); use alpha 0 or 255";
        return false;
    }
    if (shows == 0) {
        why = "has colour " + hex_colour(c.data()) + ", which is none of the set's colours 1 to 15";
        if (c[0] == 0 && c[1] == 0 && c[2] == 0)
            why += " (it is opaque; a transparent pixel has alpha 0)";
        return false;
    }
    if (prefer >= 0 && (shows >> prefer & 1u) != 0) {
        number = static_cast<unsigned char>(prefer);
        return true;
    }
    number = static_cast<unsigned char>(std::countr_zero(shows));
    return true;
}

// The colour number of a pixel of a picture in kolbrix's layout read by
// its index, or the reason it has none.
bool number_by_index(const SHOWNPICTURE &p, std::size_t i, unsigned char &number, std::string &why)
{
    unsigned const index = p.indices[i];
    unsigned const alpha = p.shown[i][3];
    if (index != 0 && index != 255 && index >= 16) {
        why = "has index " + std::to_string(index) + "; the set's colours are 1 to 15, and 0 and 255 are transparent";
        return false;
    }
    if (p.has_alpha && alpha != 0 && alpha != 255) {
        why = "is partly transparent (alpha " + std::to_string(alpha) + "); use alpha 0 or 255";
        return false;
    }
    bool const transparent_index = index == 0 || index == 255;
    if (p.has_alpha && transparent_index && alpha == 255) {
        why = "has index " + std::to_string(index) + ", which its palette shows opaque; transparent pixels need an "
              "entry whose alpha is 0 (kolbrix's is 255)";
        return false;
    }
    number = transparent_index || (p.has_alpha && alpha == 0) ? 0 : static_cast<unsigned char>(index);
    return true;
}

// One reading of all the pictures: the blocks, the PAL, and how many
// pixels and PAL colours differ from the base.
struct reading {
    bool ok = false;
    std::string error;
    std::vector<BLOCKCOLOURS> blocks;
    std::vector<unsigned char> pal;
    int colours_changed = 0;
    std::size_t pixels_changed = 0;
};

// The numbers that the indices of a picture in kolbrix's layout without
// alpha stand for: 0 and 255 transparent, 1 to 15 themselves; no_number
// for the others, which number_by_index refuses with its reason.
constexpr unsigned char no_number = 0xFF;

std::array<unsigned char, 256> numbers_of_indices()
{
    std::array<unsigned char, 256> numbers{};
    numbers.fill(no_number);
    numbers[0] = 0;
    numbers[255] = 0;
    for (unsigned k = 1; k < 16; ++k)
        numbers[k] = static_cast<unsigned char>(k);
    return numbers;
}

// Reads every picture: those in kolbrix's layout by index when by_index,
// the others (all of them otherwise) by colour against set. A reading that
// comes to give_up_at changed pixels stops there, not ok, with no error:
// it can no longer be chosen. A row of a block at a time: its 32 pixels
// lie side by side in the picture and in the block, so that their place
// is found once.
void read_pictures(const std::vector<SHOWNPICTURE> &pictures, const set_colours &set, bool by_index,
                   const std::vector<BLOCKCOLOURS> *base_blocks, reading &out,
                   std::size_t give_up_at = static_cast<std::size_t>(-1))
{
    static std::array<unsigned char, 256> const index_numbers = numbers_of_indices();
    out.blocks.assign(num_blocks, BLOCKCOLOURS{});
    colour_numbers const numbers_of(keys_of(set));
    std::string why;
    for (std::size_t p = 0; p < pictures.size(); ++p) {
        const SHOWNPICTURE &picture = pictures[p];
        bool const this_by_index = by_index && picture.in_kolbrix_layout;
        bool const has_alpha = picture.has_alpha;
        for (std::size_t row = 0; row < picture.shown.size(); row += block_w) {
            block_place const place = place_of(picture, p, row);
            unsigned char *numbers = &out.blocks[place.block][place.at];
            const unsigned char *preferred = base_blocks != nullptr ? &(*base_blocks)[place.block][place.at] : nullptr;
            std::size_t changed = 0;
            for (std::size_t x = 0; x < static_cast<std::size_t>(block_w); ++x) {
                std::size_t const i = row + x;
                int const prefer = preferred != nullptr ? preferred[x] : -1;
                unsigned char number = 0;
                bool read = true;
                if (this_by_index) {
                    number = has_alpha ? no_number : index_numbers[picture.indices[i]];
                    if (number == no_number)
                        read = number_by_index(picture, i, number, why);
                } else {
                    const std::array<unsigned char, 4> &c = picture.shown[i];
                    std::uint32_t const shows = numbers_of.showing(key_of(c.data()), has_alpha);
                    if (!has_alpha && (shows & (shows - 1)) == 0 && shows != 0)
                        number = static_cast<unsigned char>(std::countr_zero(shows));  // the only one
                    else
                        read = number_by_colour(c, has_alpha, shows, prefer, number, why);
                }
                if (!read) {
                    out.error = pixel_place(picture, i) + " " + why;
                    return;
                }
                numbers[x] = number;
                changed += prefer >= 0 && number != prefer ? 1 : 0;
            }
            out.pixels_changed += changed;
            if (out.pixels_changed >= give_up_at)
                return;
        }
    }
    out.ok = true;
}

// The PAL of the reading by index: the reference picture's entries 0 to 15
// (all pictures in kolbrix's layout must agree), the base's bytes kept
// where the picture shows what they show.
bool palette_by_index(const std::vector<SHOWNPICTURE> &pictures, const std::vector<unsigned char> *base_pal,
                      std::vector<unsigned char> &pal, int &colours_changed, std::string &error)
{
    const SHOWNPICTURE *reference = nullptr;
    for (const auto &picture : pictures) {
        if (!picture.in_kolbrix_layout)
            continue;
        if (reference == nullptr) {
            reference = &picture;
        } else if (picture.layout_colours != reference->layout_colours) {
            error = picture.name + ": its colours 0 to 15 differ from those of " + reference->name +
                    "; all pictures must carry the same palette";
            return false;
        }
    }
    pal = base_pal != nullptr ? *base_pal : std::vector<unsigned char>(pal_size, 0);
    colours_changed = 0;
    for (std::size_t k = 0; k < 16; ++k) {
        bool changed = false;
        for (std::size_t c = 0; c < 3; ++c) {
            unsigned const shown = reference->layout_colours[k][c];
            unsigned char &stored = pal[3 * k + c];
            // A PAL component above 63 shows wrapped (64 as 0); where the
            // picture shows what the base shows, the base's byte stays.
            if (base_pal != nullptr && shown == static_cast<unsigned char>(stored * 4))
                continue;
            if (shown % 4 != 0) {
                error = reference->name + ": palette colour " + std::to_string(k) + " has a component of " +
                        std::to_string(shown) + ", not a multiple of 4 (the PAL file holds component / 4)";
                return false;
            }
            changed = changed || stored != shown / 4;
            stored = static_cast<unsigned char>(shown / 4);
        }
        colours_changed += changed ? 1 : 0;
    }
    return true;
}

// A new set's colours from pictures read by colour alone: colours 1 to 15
// in the order they first appear; black without alpha is transparent.
bool gathered_colours(const std::vector<SHOWNPICTURE> &pictures, set_colours &set, std::vector<unsigned char> &pal,
                      int &colours_changed, std::string &error)
{
    pal.assign(pal_size, 0);
    int next = 1;
    for (const auto &picture : pictures)
        for (std::size_t i = 0; i < picture.shown.size(); ++i) {
            const auto &c = picture.shown[i];
            rgb const colour{c[0], c[1], c[2]};
            bool const opaque = !picture.has_alpha || c[3] == 255;
            if (!opaque || (colour == rgb{0, 0, 0} && !picture.has_alpha))
                continue;
            if (std::find(set.begin() + 1, set.end(), std::optional<rgb>(colour)) != set.end())
                continue;
            if (colour[0] % 4 != 0 || colour[1] % 4 != 0 || colour[2] % 4 != 0) {
                error = pixel_place(picture, i) + " has colour " + hex_colour(colour.data()) +
                        ", whose components are not all multiples of 4 (the PAL file holds component / 4)";
                return false;
            }
            if (next == 16) {
                error = pixel_place(picture, i) + " has colour " + hex_colour(colour.data()) +
                        ", a 16th colour; a sprite set has 15 and transparent";
                return false;
            }
            set[static_cast<std::size_t>(next)] = colour;
            for (std::size_t k = 0; k < 3; ++k)
                pal[3 * static_cast<std::size_t>(next) + k] = static_cast<unsigned char>(colour[k] / 4);
            ++next;
        }
    colours_changed = next - 1;
    return true;
}

// Whether the first picture in kolbrix's layout carries the set's own
// palette, perhaps with a few colours edited: most of its entries 1 to 15
// show the set's colour of that number. A tool that reordered the colours
// leaves few in place.
bool looks_like_own_palette(const std::vector<SHOWNPICTURE> &pictures, const set_colours &set)
{
    auto const first = std::find_if(pictures.begin(), pictures.end(),
                                    [](const SHOWNPICTURE &p) { return p.in_kolbrix_layout; });
    if (first == pictures.end())
        return false;
    int in_place = 0;
    for (std::size_t k = 1; k < 16; ++k)
        in_place += set[k] && first->layout_colours[k] == *set[k] ? 1 : 0;
    return in_place >= 8;
}

// 256 block pictures or one sheet.
bool picture_count_fits(std::size_t count, std::string &error)
{
    if (count == 1 || count == static_cast<std::size_t>(num_blocks))
        return true;
    error = "need 256 pictures or one sheet";
    return false;
}

}  // namespace

bool in_kolbrix_layout(const PICTURE &picture) { return picture.indexed && picture.palette.size() == 256; }

bool picture_size_fits(const std::string &name, std::int64_t width, std::int64_t height, bool sheet,
                       std::string &error)
{
    int const want_w = sheet ? sheet_w : block_w, want_h = sheet ? sheet_h : block_h;
    if (width == want_w && height == want_h)
        return true;
    error = name + " is " + std::to_string(width) + " x " + std::to_string(height) + " pixels, not " +
            std::to_string(want_w) + " x " + std::to_string(want_h);
    return false;
}

bool show_picture(const NAMEDPICTURE &named, SHOWNPICTURE &out, std::string &error)
{
    const PICTURE &p = named.picture;
    std::size_t const count = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height);
    out = SHOWNPICTURE{};
    out.name = named.name;
    out.width = p.width;
    out.height = p.height;
    out.in_kolbrix_layout = in_kolbrix_layout(p);
    out.shown.resize(count);
    // An alpha of 255 at every pixel says no more than no alpha at all (an
    // editor that adds an opaque alpha channel to a picture without one):
    // such a picture is read as one without, black transparent.
    auto opaque_everywhere = [&out] {
        return std::all_of(out.shown.begin(), out.shown.end(), [](const std::array<unsigned char, 4> &c) { return c[3] == 255; });
    };
    if (!p.indexed) {
        for (std::size_t i = 0; i < count; ++i)
            std::memcpy(out.shown[i].data(), &p.rgba[4 * i], 4);
        out.has_alpha = p.has_alpha && !opaque_everywhere();
        return true;
    }
    out.has_alpha = !p.palette_alpha.empty();
    if (out.in_kolbrix_layout) {
        std::copy(p.palette.begin(), p.palette.begin() + 16, out.layout_colours.begin());
        out.indices = p.indices;
    }
    // Each palette entry as it shows, made once; an index past the end of
    // the palette has none.
    std::size_t const entries = std::min<std::size_t>(p.palette.size(), 256);
    std::array<std::array<unsigned char, 4>, 256> as_shown{};
    for (std::size_t k = 0; k < entries; ++k) {
        const rgb &c = p.palette[k];
        unsigned char const alpha = out.has_alpha && k < p.palette_alpha.size() ? p.palette_alpha[k] : 255;
        as_shown[k] = {c[0], c[1], c[2], alpha};
    }
    for (std::size_t i = 0; i < count; ++i) {
        unsigned const index = p.indices[i];
        if (index >= entries) {
            error = named.name + ": pixel (" + std::to_string(i % static_cast<std::size_t>(p.width)) + ", " +
                    std::to_string(i / static_cast<std::size_t>(p.width)) + ") has index " + std::to_string(index) +
                    ", past the end of its palette of " + std::to_string(p.palette.size()) + " colours";
            return false;
        }
        out.shown[i] = as_shown[index];
    }
    out.has_alpha = out.has_alpha && !opaque_everywhere();
    return true;
}

bool pictures_to_blocks(const std::vector<SHOWNPICTURE> &pictures, const SPRITESETFILES *base,
                        std::vector<BLOCKCOLOURS> &blocks, std::vector<unsigned char> &pal, int &colours_changed,
                        std::string &error)
{
    bool const sheet = pictures.size() == 1;
    if (!picture_count_fits(pictures.size(), error))
        return false;
    for (const auto &picture : pictures)
        if (!picture_size_fits(picture.name, picture.width, picture.height, sheet, error))
            return false;

    std::vector<unsigned char> base_pal;
    std::vector<BLOCKCOLOURS> base_blocks;
    if (base != nullptr) {
        base_pal = base->pal;
        base_pal.resize(std::max(base_pal.size(), pal_size), 0);
        base_blocks = decode_sprite_set(*base);
    }
    const std::vector<BLOCKCOLOURS> *prefer = base != nullptr ? &base_blocks : nullptr;
    bool const any_in_layout = std::any_of(pictures.begin(), pictures.end(),
                                           [](const SHOWNPICTURE &p) { return p.in_kolbrix_layout; });

    // By colour: against the base's colours, or for a new set the colours
    // gathered from the pictures (only when the reading by index fails).
    // Onto a base it is read first: a reading by index is taken only when
    // it changes fewer pixels, so it stops once it changes as many, and is
    // not needed at all when this one changes none (pictures that show the
    // set as it is).
    reading by_colour;
    if (base != nullptr) {
        by_colour.pal = base_pal;
        read_pictures(pictures, colours_of_pal(base_pal), false, prefer, by_colour);
    }
    bool const by_index_can_win = !(by_colour.ok && by_colour.pixels_changed == 0);

    // By index: the pictures in kolbrix's layout give the PAL.
    reading by_index;
    if (any_in_layout && by_index_can_win &&
        palette_by_index(pictures, base != nullptr ? &base_pal : nullptr, by_index.pal, by_index.colours_changed,
                         by_index.error))
        read_pictures(pictures, colours_of_pal(by_index.pal), true, prefer, by_index,
                      by_colour.ok ? by_colour.pixels_changed : static_cast<std::size_t>(-1));

    if (base == nullptr && !(any_in_layout && by_index.ok)) {
        set_colours set{};
        if (gathered_colours(pictures, set, by_colour.pal, by_colour.colours_changed, by_colour.error))
            read_pictures(pictures, set, false, nullptr, by_colour);
    }

    reading *chosen = nullptr;
    if (by_colour.ok && by_index.ok)
        chosen = base == nullptr || by_index.pixels_changed < by_colour.pixels_changed ? &by_index : &by_colour;
    else if (by_colour.ok)
        chosen = &by_colour;
    else if (by_index.ok)
        chosen = &by_index;
    if (chosen == nullptr) {
        // The reason of the reading that was meant: by index where pictures
        // carry kolbrix's own palette (edited or not), by colour where their
        // palette is another order of colours.
        bool const meant_by_index =
            any_in_layout && (base == nullptr || looks_like_own_palette(pictures, colours_of_pal(base_pal)));
        error = meant_by_index ? by_index.error : by_colour.error;
        return false;
    }
    blocks = std::move(chosen->blocks);
    pal = std::move(chosen->pal);
    colours_changed = chosen->colours_changed;
    return true;
}

bool pictures_to_blocks(const std::vector<NAMEDPICTURE> &pictures, const SPRITESETFILES *base,
                        std::vector<BLOCKCOLOURS> &blocks, std::vector<unsigned char> &pal, int &colours_changed,
                        std::string &error)
{
    bool const sheet = pictures.size() == 1;
    if (!picture_count_fits(pictures.size(), error))
        return false;
    std::vector<SHOWNPICTURE> shown(pictures.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const PICTURE &p = pictures[i].picture;
        if (!picture_size_fits(pictures[i].name, p.width, p.height, sheet, error) ||
            !show_picture(pictures[i], shown[i], error))
            return false;
    }
    return pictures_to_blocks(shown, base, blocks, pal, colours_changed, error);
}

std::vector<NAMEDPICTURE> kolbrix_pictures(const std::vector<BLOCKCOLOURS> &blocks, const std::vector<unsigned char> &pal)
{
    PICTURE p;
    p.width = block_w;
    p.height = block_h;
    p.indexed = true;
    p.palette.assign(256, {0, 0, 0});
    for (std::size_t k = 0; k < 16; ++k)
        for (std::size_t c = 0; c < 3; ++c)
            p.palette[k][c] = static_cast<unsigned char>(pal[3 * k + c] * 4);
    std::vector<NAMEDPICTURE> pictures(blocks.size(), {"picture", p});
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        pictures[b].name = "picture " + std::to_string(b);
        pictures[b].picture.indices.resize(blocks[b].size());
        for (std::size_t i = 0; i < blocks[b].size(); ++i)
            pictures[b].picture.indices[i] = blocks[b][i] == 0 ? static_cast<unsigned char>(blank_index) : blocks[b][i];
    }
    return pictures;
}

