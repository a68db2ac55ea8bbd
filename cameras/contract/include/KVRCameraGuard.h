#pragma once
// The boundary every export and camera operation of a plug-in runs inside:
// no exception leaves a plug-in. An exception becomes the operation's failure
// result, its text goes into the caller's error text the way the plug-in puts
// its messages there, and it is logged through the plug-in's own reporter.
//
//     std::int32_t CKVRCamera::CaptureFrame(...)
//     {
//         return CameraBoundary(1, pstrError, "Unknown Exception Occurred.", ErrorTextPlacement::Prepend,
//                               [&] { return DoCaptureFrame(...); });
//     }
//
// The logging forms need the module's reporter (link kvr_reporter); a plug-in
// that writes no log uses the Quiet forms.
#include "ErrorReporter.h"

#include <exception>
#include <string>
#include <string_view>
#include <utility>

// How a plug-in puts a message into an error text that may already hold one.
enum class ErrorTextPlacement
{
    Replace,
    Prepend,
    Append,
};

inline constexpr const char* kUnknownException = "Unknown exception";

// Nothing when pstrError is null.
inline void PutErrorText(std::string* pstrError, std::string_view text, ErrorTextPlacement where)
{
    if (pstrError == nullptr)
        return;
    switch (where)
    {
    case ErrorTextPlacement::Replace:
        pstrError->assign(text);
        break;
    case ErrorTextPlacement::Prepend:
        pstrError->insert(0, text);
        break;
    case ErrorTextPlacement::Append:
        pstrError->append(text);
        break;
    }
}

namespace kvr_camera_detail
{
template <bool bLog, class R, class Body>
R Guard(R failure, std::string* pstrError, const char* szText, ErrorTextPlacement where, Body&& body) noexcept
{
    std::string strDetail;
    try
    {
        return std::forward<Body>(body)();
    }
    catch (const std::exception& e)
    {
        try
        {
            strDetail = e.what();
        }
        catch (...)
        {
        }
    }
    catch (...)
    {
    }
    try
    {
        PutErrorText(pstrError, szText, where);
        if constexpr (bLog)
            LogError(strDetail.empty() ? std::string(szText) : std::string(szText) + " (" + strDetail + ")");
    }
    catch (...)
    {
        // Out of memory while reporting: the result still says it failed.
    }
    return failure;
}
} // namespace kvr_camera_detail

// Runs body; an exception gives failure, szText into *pstrError and a log record.
template <class R, class Body>
R CameraBoundary(R failure, std::string* pstrError, const char* szText, ErrorTextPlacement where,
                 Body&& body) noexcept
{
    return kvr_camera_detail::Guard<true>(failure, pstrError, szText, where, std::forward<Body>(body));
}

// For operations and exports without an error text: failure and the log
// record "Unknown exception".
template <class R, class Body>
R CameraBoundary(R failure, Body&& body) noexcept
{
    return kvr_camera_detail::Guard<true>(failure, nullptr, kUnknownException, ErrorTextPlacement::Append,
                                          std::forward<Body>(body));
}

template <class R, class Body>
R CameraBoundaryQuiet(R failure, std::string* pstrError, const char* szText, ErrorTextPlacement where,
                      Body&& body) noexcept
{
    return kvr_camera_detail::Guard<false>(failure, pstrError, szText, where, std::forward<Body>(body));
}

template <class R, class Body>
R CameraBoundaryQuiet(R failure, Body&& body) noexcept
{
    return kvr_camera_detail::Guard<false>(failure, nullptr, kUnknownException, ErrorTextPlacement::Append,
                                           std::forward<Body>(body));
}
