/*
 * Converts strings between Java's modified UTF-8 and standard UTF-8. Both directions run the same
 * loop: decodeOne takes one sequence off the input and moves the index on, the caller settles what
 * to do with surrogates, and appendUtf8 or appendModified writes the result. decodeOne hands
 * surrogate halves back as they are, because the two directions treat them differently: toUtf8
 * joins a pair, fromUtf8 replaces each half. Garbage turns into U+FFFD instead of raising an
 * error.
 */
#include "modifiedutf8.h"

#include <cstdint>

namespace openwire {

namespace {

const char32_t replacement = 0xFFFD;

// The callers have already replaced lone surrogates and values above U+10FFFF, so c is written
// without a check. U+20AC, for example, takes the third branch and becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void appendModified(std::string& out, char16_t unit)
{
    // Zero is kept out of the one-byte branch so that it falls into the next one and becomes C0
    // 80, which leaves no zero byte in the output.
    if (unit != 0 && unit < 0x80) {
        out += static_cast<char>(unit);
    } else if (unit < 0x800) {
        out += static_cast<char>(0xC0 | (unit >> 6));
        out += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (unit >> 12));
        out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (unit & 0x3F));
    }
}

bool isHigh(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLow(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

bool continuation(const unsigned char* p, std::size_t i, std::size_t size)
{
    // The bound is tested before the byte is read, so a sequence cut off at the end of the input
    // counts as malformed and nothing past the end is touched.
    return i < size && (p[i] & 0xC0) == 0x80;
}

// Decodes one 1-, 2- or 3-byte sequence (also plain 4-byte UTF-8, which other
// clients may send) at p[i]; advances i. Returns replacement for garbage.
char32_t decodeOne(const unsigned char* p, std::size_t& i, std::size_t size)
{
    // The caller must make sure that i is below size, as this first byte is read unchecked.
    const unsigned char b = p[i];
    if (b < 0x80) {
        ++i;
        return b;
    }
    if ((b & 0xE0) == 0xC0 && continuation(p, i + 1, size)) {
        const char32_t c = (char32_t(b & 0x1F) << 6) | (p[i + 1] & 0x3F);
        i += 2;
        // C0 80 is the modified form of U+0000; other overlong forms are garbage.
        return (c >= 0x80 || c == 0) ? c : replacement;
    }
    if ((b & 0xF0) == 0xE0 && continuation(p, i + 1, size) && continuation(p, i + 2, size)) {
        const char32_t c = (char32_t(b & 0x0F) << 12) | (char32_t(p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
        i += 3;
        // Surrogates D800 to DFFF pass through here on purpose, since toUtf8 needs both halves to
        // build a pair.
        return c >= 0x800 ? c : replacement;
    }
    if ((b & 0xF8) == 0xF0 && continuation(p, i + 1, size) && continuation(p, i + 2, size)
        && continuation(p, i + 3, size)) {
        const char32_t c = (char32_t(b & 0x07) << 18) | (char32_t(p[i + 1] & 0x3F) << 12)
            | (char32_t(p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
        i += 4;
        return (c >= 0x10000 && c <= 0x10FFFF) ? c : replacement;
    }
    // A bad lead byte or a broken sequence costs one byte, so decoding resumes at the very next
    // one: E2 82 41 gives two U+FFFD and then the letter A.
    ++i;
    return replacement;
}

} // namespace

std::string ModifiedUtf8::toUtf8(const char* data, std::size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    std::string out;
    out.reserve(size);
    std::size_t i = 0;
    while (i < size) {
        // Fast path for ASCII runs, which is nearly all traffic.
        if (p[i] < 0x80) {
            std::size_t j = i;
            while (j < size && p[j] < 0x80)
                ++j;
            out.append(data + i, j - i);
            i = j;
            continue;
        }
        char32_t c = decodeOne(p, i, size);
        if (isHigh(c)) {
            // The following sequence is read through a copy of the index. If it is no low
            // surrogate, i stays where it was and that sequence is decoded again in the next
            // round, so a character after a lone high surrogate is not lost.
            std::size_t next = i;
            if (next < size) {
                const char32_t low = decodeOne(p, next, size);
                if (isLow(low)) {
                    i = next;
                    // Each half carries ten bits above its base: D83D and DE00 give 10000 + (3D <<
                    // 10) + 200, which is 1F600, all in hex.
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                } else {
                    c = replacement;
                }
            } else {
                c = replacement;
            }
        } else if (isLow(c)) {
            c = replacement;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::string ModifiedUtf8::fromUtf8(const std::string& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::string out;
    out.reserve(size);
    std::size_t i = 0;
    while (i < size) {
        char32_t c = decodeOne(p, i, size);
        // Surrogates have no place in UTF-8 input, so even a matching pair of three-byte halves
        // becomes two U+FFFD; a four-byte sequence is what yields a pair below.
        if (isHigh(c) || isLow(c))
            c = replacement;
        if (c >= 0x10000) {
            // The pair holds the 20 bits left after taking off 10000 hex: 1F600 leaves F600, whose
            // upper ten bits 3D give D83D and lower ten bits 200 give DE00.
            c -= 0x10000;
            appendModified(out, static_cast<char16_t>(0xD800 + (c >> 10)));
            appendModified(out, static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            appendModified(out, static_cast<char16_t>(c));
        }
    }
    return out;
}

std::string ModifiedUtf8::fromCodeUnit(char16_t unit)
{
    std::string out;
    appendUtf8(out, (isHigh(unit) || isLow(unit)) ? replacement : char32_t(unit));
    return out;
}

} // namespace openwire
