#pragma once
// Failures of the settings document go to the reporter of the module. Builds
// that leave the reporter out (KVR_ONLY without diagnostics/reporter) still
// tell the user on standard error.
#include <string>

#if KVR_HAVE_REPORTER
#include "ErrorReporter.h"
inline void XMILogError(const std::string& message) { LogError(message); }
inline void XMILogDetail(const std::string& message) { LogDetail(message); }
#else
#include <cstdio>
inline void XMILogError(const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); }
inline void XMILogDetail(const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); }
#endif
