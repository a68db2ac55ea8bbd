/*
 * Looks at each argument after the program name, strips one leading '/' or '-', and keeps what
 * follows "L=" as the path; a later L flag replaces an earlier one.
 */
#include "CKVRLogMonCommandLine.h"

#include <cctype>
#include <cstring>

void CKVRLogMonCommandLine::ParseParam(const char* param, bool flag, bool last)
{
    (void)last;
    // Parameters that are not flags, and other flags, mean nothing here.
    if (!flag || !param || std::strlen(param) < 2)
        return;
    if (std::toupper(static_cast<unsigned char>(param[0])) == 'L' && param[1] == '=')
        m_strMasterLogPath = param + 2;
}

void CKVRLogMonCommandLine::ParseCommandLine(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        const char* arg = argv[i];
        bool flag = arg[0] == '/' || arg[0] == '-';
        ParseParam(flag ? arg + 1 : arg, flag, i == argc - 1);
    }
}
