// Runs the real QuorrelServer in a throw-away directory of its own and lets a
// test type on its console, signal it and read what it printed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace QuorrelTest
{

using Milliseconds = std::chrono::milliseconds;

// Generous bounds: sanitizer builds on a shared machine start slowly, and a
// wait that hits its bound is a failure, never a success.
constexpr Milliseconds WAIT_TIMEOUT{15000};

// Holds a UDP or TCP (listening) port on 127.0.0.1 for the life of the object,
// to make the server's bind fail.
class CPortHolder
{
public:
	CPortHolder(int iSocketType, uint16_t port);
	~CPortHolder();
	CPortHolder(const CPortHolder&) = delete;
	CPortHolder& operator=(const CPortHolder&) = delete;
	bool IsHeld() const { return m_iFd >= 0; }

private:
	int m_iFd = -1;
};

class CServerProcess
{
public:
	// Creates the directory with a copy of the executable, resources/ and htdocs/.
	CServerProcess();
	// Kills a process that is still running and removes the directory.
	~CServerProcess();
	CServerProcess(const CServerProcess&) = delete;
	CServerProcess& operator=(const CServerProcess&) = delete;

	// A port that is free for both UDP and TCP on 127.0.0.1 right now.
	static uint16_t PickFreePort();
	// True when a UDP socket cannot be bound to 127.0.0.1:port because someone holds it.
	static bool IsUdpPortTaken(uint16_t port);
	static std::string StripColours(const std::string& text);

	const std::string& GetDirectory() const { return m_Directory; }
	std::string PathOf(const std::string& relative) const { return m_Directory + "/" + relative; }
	// Writes a file below the directory, creating missing parent directories.
	bool WriteFile(const std::string& relative, const std::string& content);
	bool WriteConfig(const std::string& xml) { return WriteFile("server.xml", xml); }
	bool MakeDirectory(const std::string& relative);
	bool ReadFile(const std::string& relative, std::string& content) const;

	// Starts the executable in the directory; false when it could not be started.
	// A server that has exited can be started again; its earlier standard
	// output is dropped, standard error is kept for the sanitizer check.
	bool Start(const std::vector<std::string>& arguments = {});
	// Later starts get a pseudo-terminal as standard input instead of a pipe.
	void UseTerminalInput(bool bTerminal) { m_bTerminalInput = bTerminal; }
	bool IsRunning();
	pid_t GetPid() const { return m_Pid; }

	// Waits until standard output holds `text` (also within an unfinished line).
	bool WaitForText(const std::string& text, Milliseconds timeout = WAIT_TIMEOUT);
	// Waits until a complete line of standard output contains `text`.
	bool WaitForLine(const std::string& text, Milliseconds timeout = WAIT_TIMEOUT);

	bool SendRaw(const std::string& bytes);
	bool SendLine(const std::string& text) { return SendRaw(text + "\n"); }
	void CloseStdin();
	bool Signal(int iSignal);

	// The exit status (or 128 + signal). On timeout the process is killed, the
	// test fails and -1 is returned.
	int WaitForExit(Milliseconds timeout = WAIT_TIMEOUT);

	std::string GetOutput(bool bStripColours = false) const;
	std::string GetErrors() const;
	// Complete lines of standard output, without their line feeds.
	std::vector<std::string> GetLines(bool bStripColours = true) const;
	// True when AddressSanitizer, LeakSanitizer or UBSan reported on standard error.
	bool HasSanitizerReport() const;

private:
	void ReaderMain(int iOutFd, int iErrFd);
	void Kill();
	bool OutputHasLineWith(const std::string& text) const;

	std::string m_Directory;
	pid_t m_Pid = -1;
	int m_iStdin = -1;
	int m_iExitStatus = -1;
	bool m_bExited = false;
	bool m_bTerminalInput = false;

	mutable std::mutex m_Mutex;
	std::condition_variable m_OutputChanged;
	std::string m_Output;
	std::string m_Errors;
	std::thread m_Reader;
};

} // namespace QuorrelTest
