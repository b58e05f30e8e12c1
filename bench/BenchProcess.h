// Helpers of the load scenarios that run a real process: a child process with its
// standard output watched and its CPU time readable, a throw-away directory, a free port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace BenchSupport
{

using Milliseconds = std::chrono::milliseconds;

constexpr Milliseconds START_TIMEOUT{15000};

inline std::string ExecutableDirectory()
{
	std::error_code error;
	std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
	return error ? std::string(".") : self.parent_path().string();
}

// A UDP port on 127.0.0.1 that nobody holds right now.
inline uint16_t PickFreePort()
{
	int iFd = socket(AF_INET, SOCK_DGRAM, 0);
	if (iFd < 0)
		return 0;
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t length = sizeof(address);
	uint16_t usPort = 0;
	if (bind(iFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
		&& getsockname(iFd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
		usPort = ntohs(address.sin_port);
	close(iFd);
	return usPort;
}

// A child process whose standard output is drained on a thread of its own, and whose
// CPU time (every thread, living or ended) the kernel reports on request.
class CChildProcess
{
public:
	~CChildProcess() { Stop(); }

	bool Start(const std::string& directory, const std::vector<std::string>& arguments, const std::string& readyText)
	{
		int outPipe[2];
		int inPipe[2];
		if (pipe(outPipe) != 0)
			return false;
		if (pipe(inPipe) != 0)
		{
			close(outPipe[0]);
			close(outPipe[1]);
			return false;
		}
		std::vector<char*> argv;
		for (const std::string& argument : arguments)
			argv.push_back(const_cast<char*>(argument.c_str()));
		argv.push_back(nullptr);

		m_Pid = fork();
		if (m_Pid == 0)
		{
			dup2(inPipe[0], STDIN_FILENO);
			dup2(outPipe[1], STDOUT_FILENO);
			close(inPipe[0]);
			close(inPipe[1]);
			close(outPipe[0]);
			close(outPipe[1]);
			if (chdir(directory.c_str()) != 0)
				_exit(127);
			execv(argv[0], argv.data());
			_exit(127);
		}
		close(inPipe[0]);
		close(outPipe[1]);
		m_iStdin = inPipe[1];
		if (m_Pid < 0)
		{
			close(outPipe[0]);
			return false;
		}
		m_ReadyText = readyText;
		m_Reader = std::thread([this, iFd = outPipe[0]] { ReaderMain(iFd); });

		std::unique_lock<std::mutex> lock(m_Mutex);
		return m_ReadyChanged.wait_for(lock, START_TIMEOUT, [this] { return m_bReady || m_bEnded; }) && m_bReady;
	}

	// CPU seconds that the process has used so far; negative when it cannot be read.
	double GetCpuSeconds() const
	{
		clockid_t clock;
		timespec time;
		if (m_Pid <= 0 || clock_getcpuclockid(m_Pid, &clock) != 0 || clock_gettime(clock, &time) != 0)
			return -1.0;
		return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
	}

	pid_t GetPid() const { return m_Pid; }

	// Resident memory in kilobytes; 0 when it cannot be read.
	size_t GetResidentKB() const
	{
		FILE* pFile = fopen(("/proc/" + std::to_string(m_Pid) + "/status").c_str(), "r");
		if (!pFile)
			return 0;
		char szLine[256];
		size_t uKB = 0;
		while (fgets(szLine, sizeof(szLine), pFile) && sscanf(szLine, "VmRSS: %zu kB", &uKB) != 1)
		{
		}
		fclose(pFile);
		return uKB;
	}

	// Types a line on its standard input.
	bool WriteLine(const std::string& line)
	{
		std::string text = line + "\n";
		return m_iStdin >= 0 && write(m_iStdin, text.data(), text.size()) == static_cast<ssize_t>(text.size());
	}

	// Forgets what it printed so far, for WaitForLine.
	void ClearOutput()
	{
		std::lock_guard<std::mutex> lock(m_Mutex);
		m_Output.clear();
	}

	// The first whole line printed since ClearOutput that contains the text, or empty on timeout.
	std::string WaitForLine(const std::string& text, Milliseconds timeout)
	{
		std::unique_lock<std::mutex> lock(m_Mutex);
		std::string line;
		auto find = [&] {
			size_t uAt = m_Output.find(text);
			size_t uEnd = uAt == std::string::npos ? uAt : m_Output.find('\n', uAt);
			if (uEnd == std::string::npos)
				return false;
			size_t uStart = m_Output.rfind('\n', uAt);
			uStart = uStart == std::string::npos ? 0 : uStart + 1;
			line = m_Output.substr(uStart, uEnd - uStart);
			return true;
		};
		m_OutputChanged.wait_for(lock, timeout, find);
		return line;
	}

	// Closes its input and interrupts it; a process that does not end in time is killed.
	void Stop()
	{
		if (m_iStdin >= 0)
			close(m_iStdin);
		m_iStdin = -1;
		if (m_Pid > 0)
		{
			kill(m_Pid, SIGINT);
			const auto deadline = std::chrono::steady_clock::now() + Milliseconds(5000);
			int iStatus = 0;
			while (waitpid(m_Pid, &iStatus, WNOHANG) == 0)
			{
				if (std::chrono::steady_clock::now() >= deadline)
				{
					kill(m_Pid, SIGKILL);
					waitpid(m_Pid, &iStatus, 0);
					break;
				}
				std::this_thread::sleep_for(Milliseconds(10));
			}
		}
		m_Pid = -1;
		if (m_Reader.joinable())
			m_Reader.join();
	}

private:
	void ReaderMain(int iFd)
	{
		std::string seen;
		char buffer[4096];
		ssize_t iRead;
		while ((iRead = read(iFd, buffer, sizeof(buffer))) > 0)
		{
			std::lock_guard<std::mutex> lock(m_Mutex);
			if (m_bReady)
			{
				// Bounded: a driver that never clears keeps the last megabyte.
				if (m_Output.size() > (1u << 20))
					m_Output.erase(0, m_Output.size() / 2);
				m_Output.append(buffer, static_cast<size_t>(iRead));
				m_OutputChanged.notify_all();
				continue;
			}
			seen.append(buffer, static_cast<size_t>(iRead));
			if (seen.find(m_ReadyText) != std::string::npos)
			{
				m_bReady = true;
				m_ReadyChanged.notify_all();
			}
		}
		close(iFd);
		std::lock_guard<std::mutex> lock(m_Mutex);
		m_bEnded = true;
		m_ReadyChanged.notify_all();
	}

	pid_t m_Pid = -1;
	int m_iStdin = -1;
	std::string m_ReadyText;
	std::thread m_Reader;
	std::mutex m_Mutex;
	std::condition_variable m_ReadyChanged;
	std::condition_variable m_OutputChanged;
	std::string m_Output;
	bool m_bReady = false;
	bool m_bEnded = false;
};

// A throw-away directory, removed with everything in it.
class CTempDirectory
{
public:
	explicit CTempDirectory(const std::string& prefix)
	{
		std::string pattern = "/tmp/" + prefix + "-XXXXXX";
		if (mkdtemp(pattern.data()))
			m_Path = pattern;
	}
	~CTempDirectory()
	{
		std::error_code error;
		if (!m_Path.empty())
			std::filesystem::remove_all(m_Path, error);
	}
	const std::string& GetPath() const { return m_Path; }

private:
	std::string m_Path;
};

} // namespace BenchSupport
