/*
 * Formats the picture library's failures as single error records. A build without
 * KVR_PICT_HAVE_REPORTER keeps both functions with no effect, so callers need no conditional code
 * of their own.
 */
#include "PictLog.h"

#ifdef KVR_PICT_HAVE_REPORTER
#include "ErrorReporter.h"
#endif

void PictLogNoMemory(const char* operation, std::int32_t width, std::int32_t height)
{
#ifdef KVR_PICT_HAVE_REPORTER
    LogErrorF("%s: no memory for the work space of a %d x %d picture.", operation, int(width), int(height));
#else
    (void)operation;
    (void)width;
    (void)height;
#endif
}

void PictLogSaveFailed(const std::string& path, const std::string& reason)
{
#ifdef KVR_PICT_HAVE_REPORTER
    LogErrorF("Could not save the picture as %s: %s", path.c_str(), reason.c_str());
#else
    (void)path;
    (void)reason;
#endif
}
