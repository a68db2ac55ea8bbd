/*
 * Formats numbers and times, converts between UTF-8 and UTF-16, and cuts or cleans up text.
 * FormatStringV does the printf work for the other formatters, while DecodeUTF8 and AppendUTF8
 * handle one code point at a time for the conversions. Malformed input turns into U+FFFD instead
 * of raising an error, so a conversion always yields text.
 */
#include "KVRText.h"

#include <cstdio>
#include <cstring>
#include <vector>

std::string FormatStringV(const char* format, va_list args)
{
    if (!format)
        return {};
    char small[512];
    va_list copy;
    // vsnprintf uses up the va_list it is given, so each of the two passes works on its own copy
    // of args.
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return {};
    // n does not count the terminator: 511 characters still fit in the buffer, while 512 take the
    // second pass.
    if (std::size_t(n) < sizeof small)
        return std::string(small, std::size_t(n));
    std::string out(std::size_t(n), '\0');
    va_copy(copy, args);
    // The extra 1 lets vsnprintf write its terminator onto the null that std::string already keeps
    // behind its last character.
    std::vsnprintf(out.data(), out.size() + 1, format, copy);
    va_end(copy);
    return out;
}

std::string FormatString(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string s = FormatStringV(format, args);
    va_end(args);
    return s;
}

std::string FormatInt(long long value)
{
    return std::to_string(value);
}

std::string FormatDouble(double value, int decimals, bool flag)
{
    if (decimals < 0)
        decimals = 0;
    if (decimals > 30)
        decimals = 30;
    std::string s = FormatString("%.*f", decimals, value);
    // Zeros are stripped only behind a decimal point, so "100" keeps its zeros. "2.500" becomes
    // "2.5", "3.000" becomes "3", and "-0.00" ends as "-0", which is turned into "0".
    if (flag && s.find('.') != std::string::npos && s.find_first_of("eEnN") == std::string::npos)
    {
        while (!s.empty() && s.back() == '0')
            s.pop_back();
        if (!s.empty() && s.back() == '.')
            s.pop_back();
        if (s == "-0")
            s = "0";
    }
    return s;
}

std::string TimeToString(std::time_t t)
{
    std::tm tmv{};
    if (!localtime_r(&t, &tmv))
        return {};
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tmv);
    return buf;
}

std::string TimeToString()
{
    return TimeToString(std::time(nullptr));
}

// Does not check c: a surrogate would be written as three bytes, so ToUTF8 replaces unpaired ones
// before it calls this.
void AppendUTF8(std::string& out, char32_t c)
{
    if (c < 0x80)
        out += char(c);
    else if (c < 0x800)
    {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    else
    {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Reads the code point at i and moves i behind it. A malformed sequence gives U+FFFD and moves i
// by one byte only, so decoding picks up again at the next byte and loops over i always come to an
// end.
char32_t DecodeUTF8(std::string_view s, std::size_t& i)
{
    if (i >= s.size())
    {
        i = s.size();
        return 0xFFFD;
    }
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80)
    {
        ++i;
        return b0;
    }
    int len = 0;
    char32_t c = 0, min = 0;
    if ((b0 & 0xE0) == 0xC0)
        len = 2, c = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0)
        len = 3, c = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0)
        len = 4, c = b0 & 0x07, min = 0x10000;
    else
    {
        ++i;
        return 0xFFFD;
    }
    if (i + std::size_t(len) > s.size())
    {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k < len; ++k)
    {
        const auto b = static_cast<unsigned char>(s[i + std::size_t(k)]);
        if ((b & 0xC0) != 0x80)
        {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (b & 0x3F);
    }
    // Rejects overlong forms, values above U+10FFFF and surrogates. The bytes C0 80 decode to 0,
    // which is below the two-byte minimum 0x80.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
    {
        ++i;
        return 0xFFFD;
    }
    i += std::size_t(len);
    return c;
}

std::string ToUTF8(const std::u16string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF)
        {
            // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            ++i;
        }
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD; // an unpaired surrogate
        AppendUTF8(out, c);
    }
    return out;
}

std::u16string ToUCS2(const std::string& utf8)
{
    std::u16string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();)
    {
        char32_t c = DecodeUTF8(utf8, i);
        if (c >= 0x10000)
        {
            // Reverses the sum in ToUTF8: 0x1F600 leaves 0xF600, which splits into 0x3D and 0x200
            // and so into D83D DE00.
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        }
        else
            out += char16_t(c);
    }
    return out;
}

std::size_t CodePointCount(const std::string& utf8)
{
    std::size_t n = 0;
    // A byte that does not decode counts as one code point, as it becomes one U+FFFD.
    for (std::size_t i = 0; i < utf8.size(); ++n)
        DecodeUTF8(utf8, i);
    return n;
}

// Tokens count from 0. An index behind the last token gives the same empty text as an empty token,
// so callers cannot tell the two apart.
std::string GetStrToken(const std::string& text, int index, char separator)
{
    if (index < 0)
        return {};
    std::size_t start = 0;
    for (int k = 0; k < index; ++k)
    {
        std::size_t p = text.find(separator, start);
        if (p == std::string::npos)
            return {};
        start = p + 1;
    }
    std::size_t end = text.find(separator, start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The names of the attribute kinds by which drawings map their entities to
// processes; the raster translator maps by colour (5).
std::string GetAttribName(int kind)
{
    static const struct
    {
        int kind;
        const char* name;
    } names[] = {
        {1, "Layer"}, {2, "Line Type"}, {3, "Pen"},   {4, "Line Width"},
        {5, "Color"}, {6, "Tool"},      {7, "Block"}, {116, "Linked Process"},
    };
    for (const auto& n : names)
        if (n.kind == kind)
            return n.name;
    // A kind outside the table still gets a distinct label, such as "Attribute 9".
    return FormatString("Attribute %d", kind);
}

// "material:process", so that GetStrToken with ':' gives the material as
// token 0 and the process as token 1.
std::string ToMatProcessName(const std::string& process, const std::string& material)
{
    return material + ":" + process;
}

std::string TrimText(std::string_view text, std::string_view blanks)
{
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

std::string VisibleControls(std::string_view text)
{
    std::string out;
    // The unsigned type matters: as negative chars, the bytes of UTF-8 sequences would pass the
    // test below 0x20 and be escaped. A tab comes out as \x09.
    for (unsigned char c : text)
    {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c < 0x20)
            out += FormatString("\\x%02X", c);
        else
            out += char(c);
    }
    return out;
}
