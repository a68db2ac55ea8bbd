#pragma once
// The texts the GigE plug-in and its dialogs share: the association key that
// ties a camera to a machine connection, and the text of a camera-library
// result code.
#include <cstdint>
#include <string>

// The rightmost letters and digits of the profile name (every character
// above 127 counts as a letter) that fit into 14 UTF-8 bytes, in the order
// they stand in the name. Bytes that are not UTF-8 are skipped.
std::string AssociationKey(const std::string& strProfileName);

inline constexpr std::size_t kAssociationKeyBytes = 14;

// "" for 0; otherwise the code's text, ".Error Code : ", the code, "\r\n".
std::string PvErrorText(std::int32_t nCode);
