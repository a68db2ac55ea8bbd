// A recording as one zip: what the problem report attaches and station-replay reads.
#include "FindRecord.h"

#include <zip.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <vector>

namespace fs = std::filesystem;

namespace
{
std::string ZipError(zip_t* archive)
{
    // The text belongs to the archive. Returning a std::string copies it, so it outlives a later
    // zip_discard.
    return archive ? zip_strerror(archive) : "cannot open the archive";
}

// Takes only relative names that cannot climb out of the target folder. Whole path parts are
// compared: "a/../b" is refused, while "a..b.png" passes.
bool SafeMember(const std::string& name)
{
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos)
        return false;
    for (const auto& part : fs::path(name))
        if (part == "..")
            return false;
    return true;
}
} // namespace

namespace
{
struct PackedFind
{
    fs::path json;
    FindRecord record;
};

// A file whose size cannot be read counts as 0 towards the limit and does not end the selection.
std::uint64_t SizeOf(const fs::path& file)
{
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return ec ? 0 : std::uint64_t(size);
}
} // namespace

// Picks the finds newest first, then packs them oldest first. The limit is held against file sizes
// on disk, not against the size of the finished zip.
bool PackRecording(const fs::path& folder, const fs::path& zipPath, std::size_t count, std::string& error,
                   std::uint64_t maxBytes)
{
    // Newest first, as many as the count and the size allow; a template shared
    // by several finds counts once.
    const std::vector<fs::path> all = ListFindRecords(folder);
    std::vector<PackedFind> finds;
    std::set<std::string> counted;
    std::uint64_t bytes = 0;
    for (auto it = all.rbegin(); it != all.rend() && finds.size() < count; ++it)
    {
        std::ifstream in(*it);
        std::string line, why;
        std::getline(in, line);
        PackedFind find{*it, {}};
        if (!FromJsonLine(line, find.record, why))
            continue; // a record that does not read is no use to support either
        std::uint64_t size = SizeOf(*it) + SizeOf(folder / find.record.frameFile);
        if (!find.record.templateFile.empty() && !counted.count(find.record.templateFile))
            size += SizeOf(folder / find.record.templateFile);
        // Stops instead of trying older, smaller finds, so no readable find is skipped in between.
        // With a limit of 10 MB and finds of 4 MB sharing a 1 MB template, the totals run 5, 9,
        // 13: two are packed.
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        // Has to come before the move below, which empties the record's strings.
        if (!find.record.templateFile.empty())
            counted.insert(find.record.templateFile);
        finds.push_back(std::move(find));
    }
    if (finds.empty())
    {
        error = "no finds are recorded in " + folder.string();
        return false;
    }
    std::error_code ec;
    // ZIP_EXCL refuses an existing file, so an earlier zip has to go first. A failed removal is
    // not checked here, as zip_open then reports it.
    fs::remove(zipPath, ec);
    int code = 0;
    zip_t* archive = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
    if (!archive)
    {
        // There is no archive to ask for its error text, so the text is made from the code alone.
        zip_error_t e;
        zip_error_init_with_code(&e, code);
        error = "cannot create " + zipPath.string() + ": " + zip_error_strerror(&e);
        zip_error_fini(&e);
        return false;
    }
    std::set<std::string> members;
    auto add = [&](const std::string& name)
    {
        // A template shared by several finds is added once; asking for it again counts as success.
        if (!members.insert(name).second)
            return true;
        const fs::path file = folder / name;
        // Length -1 means up to the end of the file. libzip reads the data only in zip_close, so
        // the files must stay in place until then.
        zip_source_t* source = zip_source_file(archive, file.c_str(), 0, -1);
        const zip_int64_t index = source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0)
        {
            // The archive owns the source only after a successful add; until then it has to be
            // freed here.
            if (source)
                zip_source_free(source);
            error = "cannot add " + file.string() + ": " + ZipError(archive);
            return false;
        }
        // The frames are PNG already: storing them saves the time of a second compression.
        if (file.extension() == ".png" || file.extension() == ".bmp")
            zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
        return true;
    };
    bool ok = true;
    for (auto it = finds.rbegin(); ok && it != finds.rend(); ++it)
        ok = add(it->json.filename().string()) && add(it->record.frameFile) &&
             (it->record.templateFile.empty() || add(it->record.templateFile));
    if (!ok)
    {
        // Drops the pending archive without writing it, so no partial zip appears.
        zip_discard(archive);
        return false;
    }
    if (zip_close(archive) != 0)
    {
        // A failed zip_close leaves the archive open, so its error can still be read and it must
        // be discarded afterwards.
        error = "cannot write " + zipPath.string() + ": " + ZipError(archive);
        zip_discard(archive);
        return false;
    }
    return true;
}

// Stops at the first member that fails; files unpacked before it stay in the folder. A file
// already there under a member's name is such a failure, so the folder should be fresh.
bool UnpackRecording(const fs::path& zipPath, const fs::path& into, std::string& error, std::uint64_t maxBytes)
{
    int code = 0;
    zip_t* archive = zip_open(zipPath.c_str(), ZIP_RDONLY, &code);
    if (!archive)
    {
        zip_error_t e;
        zip_error_init_with_code(&e, code);
        error = zipPath.string() + " is not a readable zip: " + zip_error_strerror(&e);
        zip_error_fini(&e);
        return false;
    }
    // Counts the bytes really unpacked over all members, not the sizes the zip states for them.
    std::uint64_t total = 0;
    const zip_int64_t entries = zip_get_num_entries(archive, 0);
    std::vector<char> buffer(1 << 16);
    for (zip_int64_t k = 0; k < entries; ++k)
    {
        zip_stat_t st;
        if (zip_stat_index(archive, zip_uint64_t(k), 0, &st) != 0)
            continue;
        const std::string name = st.name;
        // Folder entries are skipped, as each file's parent folders are made when it is unpacked.
        if (!name.empty() && name.back() == '/')
            continue;
        if (!SafeMember(name))
        {
            error = "the member \"" + name + "\" would leave the recording";
            zip_close(archive);
            return false;
        }
        const fs::path target = into / name;
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        // Never through a link someone left in the folder.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        zip_file_t* member = fd >= 0 ? zip_fopen_index(archive, zip_uint64_t(k), 0) : nullptr;
        if (!member)
        {
            error = "cannot unpack " + name + (fd < 0 ? ": the file exists or cannot be made" : "");
            // The file may have been created while the member could not be opened, and then it is
            // still open.
            if (fd >= 0)
                ::close(fd);
            zip_close(archive);
            return false;
        }
        bool ok = true;
        for (;;)
        {
            const zip_int64_t n = zip_fread(member, buffer.data(), buffer.size());
            if (n < 0)
            {
                ok = false;
                error = "cannot read " + name + " from the zip";
                break;
            }
            if (n == 0)
                break;
            total += std::uint64_t(n);
            // Checked before the write, so the block that crosses the limit never reaches the
            // disk; a total equal to the limit passes.
            if (total > maxBytes)
            {
                ok = false;
                error = "the recording unpacks to more than " + std::to_string(maxBytes >> 20) + " MiB";
                break;
            }
            // A short write counts as a failure too, not only -1.
            if (::write(fd, buffer.data(), std::size_t(n)) != n)
            {
                ok = false;
                error = "cannot write " + target.string();
                break;
            }
        }
        zip_fclose(member);
        ::close(fd);
        if (!ok)
        {
            zip_close(archive);
            return false;
        }
    }
    zip_close(archive);
    return true;
}
