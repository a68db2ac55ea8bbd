#pragma once
// A list of texts (UTF-8).
#include "CKVRLinkList.h"
#include "KVRCommonExport.h"

#include <string>

class KVRCOMMON_API CKVRStringList : public CKVRLinkList<std::string>
{
public:
    CKVRStringList() = default;
    using CKVRLinkList<std::string>::CKVRLinkList;

    // Appends the tokens of text split at separator. flag true: each token is
    // trimmed of blanks and empty tokens are skipped; false: every token as is
    // (an empty text adds nothing). Gives the number added.
    int AddTailTokens(const std::string& text, char separator, bool flag = true);
    // The texts joined with separator.
    std::string ToString(char separator) const;
    // Appends text unless an equal one (ignoring case) is already there; gives
    // the position of the new or the existing text.
    POSITION InsertUniqueNoCase(const std::string& text);
    // First text equal to text ignoring case, null when absent.
    POSITION FindNoCase(const std::string& text) const;
    POSITION AddTail_F(const char* format, ...) __attribute__((format(printf, 2, 3)));
};
