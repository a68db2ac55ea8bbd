#pragma once
// Child programs for the loopback tests and benchmarks: started with an
// argument vector, their standard output read line by line with a time-out,
// their standard input written a line at a time, ended and reaped by pid.
#include <signal.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace processharness {

// Reads lines from a descriptor, each wait bounded.
class CLineReader
{
public:
    void Attach(int fd) { m_fd = fd; }
    // The next line; false at the end or after ms.
    bool ReadLine(std::string& line, int ms);

private:
    int m_fd = -1;
    std::string m_buffer;
};

// A child process with its standard output (and optionally input) on pipes.
// On destruction it gets stopSignal and, should it not end within 5 s,
// SIGKILL; it is always reaped.
class CChild
{
public:
    explicit CChild(int stopSignal = SIGKILL) : m_stopSignal(stopSignal) {}
    CChild(const CChild&) = delete;
    CChild& operator=(const CChild&) = delete;
    ~CChild();
    // Standard error goes to errFile (appended), or stays this process's
    // when errFile is empty.
    bool Start(const std::vector<std::string>& args, const std::filesystem::path& errFile = {},
               bool withInput = false);
    bool ReadLine(std::string& line, int ms) { return m_reader.ReadLine(line, ms); }
    bool WriteLine(const std::string& text);
    // The exit status, or -1 after ms.
    int Wait(int ms);
    void Signal(int sig);

private:
    int m_stopSignal;
    pid_t m_pid = 0;
    int m_out = -1, m_in = -1;
    CLineReader m_reader;
};

// The controller's side and a hidden station on loopback: controller-console
// (its input from this process) writes the connection profile into root's
// data folder, names the settings document xmi and listens; Telvane4 -HD on
// that profile connects to it. Their standard errors go to root/console.err
// and root/Telvane4.err. "" when both started, else what failed.
std::string StartConsoleAndStation(const std::string& binDir, const std::filesystem::path& root,
                                   const std::string& profile, const std::filesystem::path& xmi, CChild& console,
                                   CChild& station);

// Writes the station's settings document: one "Vision" record with these
// attributes (as they stand in the file, each with its leading space). False
// when it could not be written.
bool WriteVisionDocument(const std::filesystem::path& xmi, const std::string& strAttributes);

// "key=value key=value ..." as a map.
std::map<std::string, std::string> Fields(const std::string& line);

} // namespace processharness
