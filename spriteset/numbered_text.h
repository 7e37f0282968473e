// A text with a number in it, made without printf: the decoder's note and
// kolbrix's progress line and picture name, in the bytes that printf gives.
#ifndef NUMBERED_TEXT_H
#define NUMBERED_TEXT_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

// A text with a number in it: `before`, then value right-aligned in `width`
// places and padded with `pad` (what printf makes of "%*d" with ' ', of
// "%0*d" with '0'), then `after`. The progress line, the decoder's note and
// the picture name are made for every block, 768 times a run, and through
// printf's format machinery they cost nearly as much as the decoding.
class numbered_text {
public:
    // The texts are literals whose lengths the compiler knows, and the
    // number takes at most ten places, so the whole always fits.
    template <std::size_t BeforeSize, std::size_t AfterSize>
    numbered_text(const char (&before)[BeforeSize], std::uint32_t value, std::size_t width, char pad,
                  const char (&after)[AfterSize])
        : chars_{}, length_(0)
    {
        static_assert(BeforeSize - 1 + max_places + AfterSize - 1 < capacity, "text too long");
        std::array<char, max_places> digits{};
        std::size_t count = 0;
        do
            digits[count++] = static_cast<char>('0' + value % 10);
        while ((value /= 10) != 0);
        append(before, BeforeSize - 1);
        for (std::size_t i = count; i < std::min(width, max_places); ++i)
            chars_[length_++] = pad;
        while (count > 0)
            chars_[length_++] = digits[--count];
        append(after, AfterSize - 1);
    }
    const char *c_str() const { return chars_.data(); }
    void append_to(std::string &text) const { text.append(chars_.data(), length_); }

private:
    static constexpr std::size_t capacity = 64;
    static constexpr std::size_t max_places = 10;  // digits of a 32-bit number

    void append(const char *text, std::size_t count)
    {
        std::memcpy(chars_.data() + length_, text, count);
        length_ += count;
    }

    std::array<char, capacity> chars_;  // always ends in at least one '\0'
    std::size_t length_;
};

#endif
