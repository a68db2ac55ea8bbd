#pragma once
// The programs' command lines, split the framework's way: every argument
// after the program's name goes to ParseParam in order, one that begins with
// '/' or '-' as a switch with that character taken off. A program derives,
// reads its own switches in ParseParam and hands the rest to the base.
#include "KVRCommonExport.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class KVRCOMMON_API CCommandLineInfo
{
public:
    virtual ~CCommandLineInfo();

    void ParseCommandLine(int argc, const char* const* argv); // argv[0] is the program
    void ParseCommandLine(const std::vector<std::string>& args); // the arguments alone

    // One parameter. The base keeps what the framework keeps: the first plain
    // parameter names the document, and every parameter is remembered.
    virtual void ParseParam(const std::string& param, bool flag, bool last);

    std::string m_strFileName;                  // first plain parameter
    std::vector<std::string> m_frameworkParams; // every parameter the base saw, switches with "/"

protected:
    // The argument ParseParam is looking at, as it was given ("" outside
    // ParseCommandLine).
    const std::string& CurrentArgument() const;
    // Takes the next argument whole as the current switch's value (a path may
    // begin with '/'); it is not parsed itself. False when there is none.
    bool TakeNextArgument(std::string& value);

private:
    const std::vector<std::string>* m_pArgs = nullptr;
    std::size_t m_nIndex = 0;
};

// Whether the switch begins with key, compared over the key's length,
// ignoring ASCII case unless bMatchCase.
KVRCOMMON_API bool SwitchHasKey(std::string_view param, std::string_view key, bool bMatchCase = false);
