#pragma once
#include <filesystem>
#include <string>

// The temporary folder that holds this run's data, config and runtime roots.
std::filesystem::path& TestRoot();
std::string ReadAll(const std::filesystem::path& p);
// Waits until the file exists and is not empty.
bool WaitForFile(const std::filesystem::path& p, int timeoutMs);
