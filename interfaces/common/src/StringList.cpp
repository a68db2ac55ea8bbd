/*
 * Splits text into list entries, joins entries back into text and looks them up without regard to
 * case. Joining with the same separator restores what AddTailTokens split into an empty list with
 * flag off.
 */
#include "CKVRStringList.h"

#include "Internal.h"
#include "KVRText.h"

int CKVRStringList::AddTailTokens(const std::string& text, char separator, bool flag)
{
    // Without this exit, empty text would add one empty entry when flag is off.
    if (text.empty())
        return 0;
    int n = 0;
    std::size_t start = 0;
    for (;;)
    {
        std::size_t p = text.find(separator, start);
        std::string token = text.substr(start, p == std::string::npos ? std::string::npos : p - start);
        if (flag)
            token = TrimText(token);
        // With flag on, entries left empty by trimming are dropped: "a,,b" adds 2 entries, with
        // flag off 3.
        if (!flag || !token.empty())
        {
            AddTail(std::move(token));
            ++n;
        }
        if (p == std::string::npos)
            break;
        start = p + 1;
    }
    return n;
}

std::string CKVRStringList::ToString(char separator) const
{
    std::string out;
    bool first = true;
    for (const std::string& s : *this)
    {
        if (!first)
            out += separator;
        out += s;
        first = false;
    }
    return out;
}

POSITION CKVRStringList::InsertUniqueNoCase(const std::string& text)
{
    POSITION pos = FindNoCase(text);
    return pos ? pos : AddTail(text);
}

POSITION CKVRStringList::FindNoCase(const std::string& text) const
{
    for (POSITION pos = GetHeadPosition(); pos;)
    {
        // GetNext moves pos on, so the position of the compared entry is kept first.
        POSITION here = pos;
        if (kvr::EqualsNoCase(GetNext(pos), text))
            return here;
    }
    return nullptr;
}

POSITION CKVRStringList::AddTail_F(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string s = FormatStringV(format, args);
    va_end(args);
    return AddTail(std::move(s));
}
