#pragma once
// The shared table of the write-safety tests. Every folder whose code writes
// files lists its writers in a table of WriterCase and runs the two checks:
//   - a link planted at the file, and at each temporary name the writer
//     uses, leaves the link's target byte for byte as it was; the writer
//     either replaced the link by the file or refused and said so;
//   - under umask 077 and 022 the file (and each folder the writer made)
//     gets the mode the umask gives.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace writer_table
{
namespace fs = std::filesystem;

struct WriterCase
{
    std::string name;
    // The file the writer writes, relative to the folder it is given.
    fs::path file;
    // Further names (relative) it writes through on the way: temporaries.
    std::vector<fs::path> temporaries;
    // Runs the writer on folder (which exists and is empty, but for what the
    // case's own set-up puts there). Returns the message the writer gave
    // when it refused or failed, "" when it wrote.
    std::function<std::string(const fs::path& folder)> run;
    // Mode a new file gets under umask 0: 0666, or 0600 for a private file.
    unsigned newMode = 0666;
    // The folders (relative) the writer makes when they are missing.
    std::vector<fs::path> folders;
    // Whether a link at the file may be refused (append-only logs) instead of
    // replaced.
    bool mayRefuse = false;
    // What the link's target holds (some writers act only on large files).
    std::string victim = "the victim's own bytes\n";

    WriterCase& Temporaries(std::vector<fs::path> names)
    {
        temporaries = std::move(names);
        return *this;
    }
    WriterCase& Folders(std::vector<fs::path> names)
    {
        folders = std::move(names);
        return *this;
    }
    WriterCase& NewMode(unsigned mode)
    {
        newMode = mode;
        return *this;
    }
    WriterCase& MayRefuse()
    {
        mayRefuse = true;
        return *this;
    }
    WriterCase& Victim(std::string bytes)
    {
        victim = std::move(bytes);
        return *this;
    }
};

inline WriterCase Writer(std::string name, fs::path file, std::function<std::string(const fs::path& folder)> run)
{
    WriterCase c;
    c.name = std::move(name);
    c.file = std::move(file);
    c.run = std::move(run);
    return c;
}

// The first temporary the common replace helper tries for a file of this process.
inline fs::path HelperTemporary(const fs::path& file)
{
    return file.parent_path() / ("." + file.filename().string() + "." + std::to_string(::getpid()) + ".tmp");
}

inline std::string Slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline unsigned ModeOf(const fs::path& p)
{
    struct stat st
    {
    };
    return ::lstat(p.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

class ScopedUmask
{
public:
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_old;
};

// Sets an environment variable (a data or config root) while it lives.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const fs::path& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old, m_had = true;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_had)
            ::setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name, m_old;
    bool m_had = false;
};

// A fresh folder below the test's temporary folder, gone with the object.
class Scratch
{
public:
    explicit Scratch(const std::string& tag)
    {
        static int counter = 0;
        m_root = fs::temp_directory_path() /
                 ("kvr-writers-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + tag);
        fs::remove_all(m_root);
        fs::create_directories(m_root / "work");
        fs::create_directories(m_root / "elsewhere");
    }
    ~Scratch()
    {
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    fs::path Work() const { return m_root / "work"; }
    fs::path Elsewhere() const { return m_root / "elsewhere"; }

private:
    fs::path m_root;
};

// Plants a link at each name in turn and checks that its target stays as it was.
inline void CheckLinksAreNotFollowed(const WriterCase& c)
{
    std::vector<fs::path> names{c.file};
    names.insert(names.end(), c.temporaries.begin(), c.temporaries.end());
    for (const fs::path& name : names)
    {
        SCOPED_TRACE(c.name + ": link at " + name.string());
        Scratch scratch(c.name.substr(0, 20));
        const fs::path victim = scratch.Elsewhere() / "victim";
        const std::string& bytes = c.victim;
        {
            std::ofstream(victim, std::ios::binary) << bytes;
        }
        ::chmod(victim.c_str(), 0640);
        const fs::path at = scratch.Work() / name;
        fs::create_directories(at.parent_path());
        fs::create_symlink(victim, at);

        const std::string message = c.run(scratch.Work());

        EXPECT_TRUE(Slurp(victim) == bytes) << "the link's target was written";
        EXPECT_EQ(ModeOf(victim), 0640u) << "the link's target changed its mode";
        const fs::path file = scratch.Work() / c.file;
        if (name == c.file)
        {
            if (fs::is_symlink(fs::symlink_status(file)))
            {
                EXPECT_TRUE(c.mayRefuse) << "the link at the file was kept, but this writer must replace it";
                EXPECT_FALSE(message.empty()) << "the writer refused without a message";
                EXPECT_EQ(fs::read_symlink(file), victim);
            }
            else
            {
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << "no file where the link was";
                EXPECT_TRUE(message.empty()) << message;
            }
        }
        else
        {
            // The writer went past the planted temporary and wrote the file.
            EXPECT_TRUE(message.empty()) << message;
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << "the file was not written";
        }
    }
}

// Under umask 077 and 022 the new file and the folders made take the umask.
inline void CheckModesFollowTheUmask(const WriterCase& c)
{
    for (mode_t mask : {mode_t(077), mode_t(022)})
    {
        SCOPED_TRACE(c.name + ": umask " + std::to_string(mask));
        Scratch scratch(c.name.substr(0, 20));
        std::string message;
        {
            ScopedUmask umask(mask);
            message = c.run(scratch.Work());
        }
        ASSERT_TRUE(message.empty()) << message;
        const fs::path file = scratch.Work() / c.file;
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
        EXPECT_EQ(ModeOf(file), c.newMode & ~unsigned(mask) & 0777u);
        for (const fs::path& folder : c.folders)
            EXPECT_EQ(ModeOf(scratch.Work() / folder), 0777u & ~unsigned(mask)) << folder;
    }
}
} // namespace writer_table
