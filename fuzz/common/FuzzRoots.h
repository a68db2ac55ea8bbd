#pragma once
// Every target works below a private temporary folder: stores and scratch
// files of a fuzzing run never reach the user's own folders.
#include <cstddef>
#include <string>

namespace kvrfuzz
{
// The folder (created on first use); the data, configuration and runtime
// roots point below it from then on.
const std::string& Scratch();
// Writes bytes to a file in the scratch folder and gives its path.
std::string WriteScratchFile(const std::string& name, const unsigned char* data, std::size_t size);
// Removes everything in the folder except the roots themselves, so that
// files a run leaves behind (stores set aside, temporaries) do not pile up.
void CleanScratch();
// Whether a store file of the run has been set aside as damaged.
bool AnyStoreSetAside();
// Removes the files set aside so far.
void CleanStoreAsides();
} // namespace kvrfuzz
