#pragma once
// Text helpers. Text is UTF-8 in std::string throughout.
#include "KVRCommonExport.h"

#include <cstdarg>
#include <ctime>
#include <string>
#include <string_view>


KVRCOMMON_API std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
KVRCOMMON_API std::string FormatStringV(const char* format, va_list args);
KVRCOMMON_API std::string FormatInt(long long value);
// flag true: trailing zeros (and a trailing point) are removed.
KVRCOMMON_API std::string FormatDouble(double value, int decimals, bool flag = false);
// Local time as "YYYY-MM-DD HH:MM:SS".
KVRCOMMON_API std::string TimeToString(std::time_t t);
KVRCOMMON_API std::string TimeToString();
KVRCOMMON_API std::string ToUTF8(const std::u16string& text);
KVRCOMMON_API std::u16string ToUCS2(const std::string& utf8);
// Appends the code point as UTF-8 (one to four bytes), taken as it stands.
KVRCOMMON_API void AppendUTF8(std::string& out, char32_t c);
// The code point that starts at byte i of the text; i moves past it. A byte
// that starts no valid sequence (cut short, overlong, a surrogate, past
// U+10FFFF) gives U+FFFD and moves i by one, so every input ends; so does
// an i at or past the end (i is set to the end).
KVRCOMMON_API char32_t DecodeUTF8(std::string_view text, std::size_t& i);
// Number of code points (lengths and keys count characters).
KVRCOMMON_API std::size_t CodePointCount(const std::string& utf8);
// The text without the blanks at either end (blanks: the characters that count).
KVRCOMMON_API std::string TrimText(std::string_view text, std::string_view blanks = " \t\r\n");
// The text with its control characters made visible for a line of output:
// "\r", "\n", else "\xHH" (upper-case hex).
KVRCOMMON_API std::string VisibleControls(std::string_view text);
// The index-th (0-based) token; "" when there is none.
KVRCOMMON_API std::string GetStrToken(const std::string& text, int index, char separator);
KVRCOMMON_API std::string GetAttribName(int kind);
KVRCOMMON_API std::string ToMatProcessName(const std::string& process, const std::string& material);
