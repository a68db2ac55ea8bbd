/*
 * Reads a version stamp of four numbers from the .kvr_version section of an ELF file, treating the
 * file purely as data. Load checks the identification bytes and picks the 32-bit or 64-bit
 * FindStamp, which goes from the ELF header to the section table, then to the section names and
 * the stamp itself. Reads after the opening go through ReadAt, which checks them against the file
 * size. The version fields are filled only once the whole stamp has been read.
 */
#include "CVersionInfo.h"

#include "KVRText.h"

#include <cstdint>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <vector>

namespace
{
// Reads exactly size bytes at offset, refusing anything past the file's end.
bool ReadAt(std::ifstream& f, std::uint64_t fileSize, std::uint64_t offset, void* out, std::uint64_t size)
{
    // Subtracting instead of adding offset and size keeps huge values from a damaged header from
    // wrapping round and passing the test.
    if (offset > fileSize || size > fileSize - offset)
        return false;
    f.seekg(std::streamoff(offset));
    f.read(static_cast<char*>(out), std::streamsize(size));
    return bool(f);
}

template <class Ehdr, class Shdr>
bool FindStamp(std::ifstream& f, std::uint64_t fileSize, std::uint32_t stamp[4])
{
    Ehdr eh{};
    if (!ReadAt(f, fileSize, 0, &eh, sizeof eh))
        return false;
    // A zero offset means there is no section table. The entry size must match because the table
    // is read straight into an array of Shdr.
    if (eh.e_shoff == 0 || eh.e_shentsize != sizeof(Shdr))
        return false;
    std::uint64_t count = eh.e_shnum;
    std::uint64_t strIndex = eh.e_shstrndx;
    Shdr first{};
    if (!ReadAt(f, fileSize, eh.e_shoff, &first, sizeof first))
        return false;
    // Many sections: the true counts sit in the first section header.
    if (count == 0)
        count = first.sh_size;
    if (strIndex == SHN_XINDEX)
        strIndex = first.sh_link;
    // Bounds the allocation below by what the file could hold, and keeps strIndex inside the
    // table.
    if (count > fileSize / sizeof(Shdr) || strIndex >= count)
        return false;
    std::vector<Shdr> sections(count);
    if (!ReadAt(f, fileSize, eh.e_shoff, sections.data(), count * sizeof(Shdr)))
        return false;
    const Shdr& strs = sections[strIndex];
    if (strs.sh_type != SHT_STRTAB || strs.sh_offset > fileSize || strs.sh_size > fileSize - strs.sh_offset)
        return false;
    // The added zero byte stops strcmp even when the last name in the table is unterminated.
    std::vector<char> names(strs.sh_size + 1, '\0');
    if (!ReadAt(f, fileSize, strs.sh_offset, names.data(), strs.sh_size))
        return false;
    static const char wanted[] = ".kvr_version";
    for (const Shdr& s : sections)
    {
        if (s.sh_name >= strs.sh_size || std::strcmp(names.data() + s.sh_name, wanted) != 0)
            continue;
        if (s.sh_type != SHT_PROGBITS || s.sh_size < 16)
            return false;
        unsigned char b[16];
        if (!ReadAt(f, fileSize, s.sh_offset, b, sizeof b))
            return false;
        // The lowest byte comes first: 02 01 00 00 gives 2 + 256 = 258.
        for (int i = 0; i < 4; ++i)
            stamp[i] = std::uint32_t(b[4 * i]) | std::uint32_t(b[4 * i + 1]) << 8 |
                       std::uint32_t(b[4 * i + 2]) << 16 | std::uint32_t(b[4 * i + 3]) << 24;
        return true;
    }
    return false;
}
} // namespace

bool CVersionInfo::Load(const std::string& path)
{
    // Cleared before anything can fail, so a failed Load does not leave the numbers of an earlier
    // file behind.
    m_nMajor = m_nMinor = m_nRelease = m_nBuild = 0;
    m_bValid = false;
    try
    {
        std::ifstream f(path, std::ios::binary);
        if (!f)
            return false;
        f.seekg(0, std::ios::end);
        const auto end = f.tellg();
        // tellg gives -1 on failure and 0 for an empty file; neither can hold a header.
        if (end <= 0)
            return false;
        const std::uint64_t fileSize = std::uint64_t(end);
        unsigned char ident[EI_NIDENT];
        if (!ReadAt(f, fileSize, 0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
            return false;
        // The stamp and the headers are read as this machine lays them out: little-endian only.
        if (ident[EI_DATA] != ELFDATA2LSB)
            return false;
        std::uint32_t stamp[4] = {};
        bool ok = false;
        if (ident[EI_CLASS] == ELFCLASS64)
            ok = FindStamp<Elf64_Ehdr, Elf64_Shdr>(f, fileSize, stamp);
        else if (ident[EI_CLASS] == ELFCLASS32)
            ok = FindStamp<Elf32_Ehdr, Elf32_Shdr>(f, fileSize, stamp);
        if (!ok)
            return false;
        m_nMajor = int(stamp[0]);
        m_nMinor = int(stamp[1]);
        m_nRelease = int(stamp[2]);
        m_nBuild = int(stamp[3]);
        m_bValid = true;
        return true;
    }
    catch (...)
    {
        // A failed allocation for the tables, for instance, ends as an ordinary false.
        return false;
    }
}

std::string CVersionInfo::ToString() const
{
    return FormatString("%d.%d.%d.%d", m_nMajor, m_nMinor, m_nRelease, m_nBuild);
}
