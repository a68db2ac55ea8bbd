#pragma once
// Failures of the settings document go to the reporter of the module. Builds
// that leave the reporter out (KVR_ONLY without diagnostics/reporter) still
// tell the user on standard error.
#include <string>

#if KVR_HAVE_REPORTER
#include "ErrorReporter.h"
inline void XMILogError(const std::string& message) { LogError(message); }
inline void XMILogDetail(const std::string& message) { LogDetail(message); }
#elif KVR_XMI_QUIET
// The fuzz target: millions of rejected inputs, none worth a line.
inline void XMILogError(const std::string&) {}
inline void XMILogDetail(const std::string&) {}
#else
#include <cstdio>
inline void XMILogError(const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); }
inline void XMILogDetail(const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); }
#endif
