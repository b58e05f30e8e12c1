/*
 * Runs the server executable as a child process inside a private temporary directory and captures
 * what it prints. The constructor creates the directory and copies the executable into it, and the
 * destructor kills the child and deletes the directory. Start forks and execs the child with its
 * standard streams redirected, then starts a reader thread that appends stdout and stderr to
 * buffers under m_Mutex and notifies m_OutputChanged. The Wait methods block on that condition
 * variable. IsRunning reaps the child without blocking and records its exit status, which Signal,
 * WaitForExit and Kill rely on.
 */
#include "ServerProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef QUORREL_SERVER_BINARY
#error "QUORREL_SERVER_BINARY must name the server executable"
#endif

namespace fs = std::filesystem;

namespace QuorrelTest
{

namespace
{

const char SERVER_FILE_NAME[] = "QuorrelServer";

// Binds a socket of `type` to 127.0.0.1:`port`; returns the bound port, 0 on failure.
// The socket stays open in `fd` so that the caller decides when to release it.
uint16_t BindLoopback(int type, uint16_t port, int& fd)
{
	fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return 0;
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_port = htons(port);
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t length = sizeof(address);
	if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
		|| getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
	{
		close(fd);
		fd = -1;
		return 0;
	}
	return ntohs(address.sin_port);
}

bool WriteAll(int fd, const char* data, size_t length)
{
	// Loops because write may accept only part of the buffer; a zero-byte write is treated as
	// failure so the loop cannot spin forever.
	while (length > 0)
	{
		ssize_t iWritten = write(fd, data, length);
		if (iWritten < 0 && errno == EINTR)
			continue;
		if (iWritten <= 0)
			return false;
		data += iWritten;
		length -= static_cast<size_t>(iWritten);
	}
	return true;
}

} // namespace

CPortHolder::CPortHolder(int iSocketType, uint16_t port)
{
	// The requested port must come back unchanged, and a TCP socket must also listen with a
	// backlog of 1. On any failure m_iFd ends at -1, so IsHeld reports false.
	if (BindLoopback(iSocketType, port, m_iFd) != port || (iSocketType == SOCK_STREAM && listen(m_iFd, 1) != 0))
	{
		if (m_iFd >= 0)
			close(m_iFd);
		m_iFd = -1;
	}
}

CPortHolder::~CPortHolder()
{
	if (m_iFd >= 0)
		close(m_iFd);
}

CServerProcess::CServerProcess()
{
	// A server that died must not take the test down with it when we type at it.
	signal(SIGPIPE, SIG_IGN);

	// mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable NUL-terminated buffer
	// rather than the string's own storage.
	std::string pattern = (fs::temp_directory_path() / "quorrel-integ-XXXXXX").string();
	std::vector<char> buffer(pattern.begin(), pattern.end());
	buffer.push_back('\0');
	if (!mkdtemp(buffer.data()))
	{
		ADD_FAILURE() << "mkdtemp failed: " << strerror(errno);
		// m_Directory stays empty here, which makes Start refuse to run and the destructor skip
		// removal.
		return;
	}
	m_Directory = buffer.data();

	std::error_code error;
	fs::copy_file(QUORREL_SERVER_BINARY, PathOf(SERVER_FILE_NAME), error);
	if (error)
		ADD_FAILURE() << "cannot copy " << QUORREL_SERVER_BINARY << ": " << error.message();
	// Errors from these two calls are not checked; only the copy of the executable is reported.
	fs::create_directory(PathOf("resources"), error);
	fs::create_directory(PathOf("htdocs"), error);
}

CServerProcess::~CServerProcess()
{
	// Kill reaps the child and joins the reader thread, so the reader no longer touches members
	// after this line.
	Kill();
	if (m_iStdin >= 0)
		close(m_iStdin);
	if (!m_Directory.empty())
	{
		std::error_code error;
		fs::remove_all(m_Directory, error);
	}
}

uint16_t CServerProcess::PickFreePort()
{
	// UDP takes a port from the kernel, then TCP must bind the same number; up to 64 candidates
	// are tried. Both sockets are closed before returning, so the port is known free only at that
	// moment.
	for (int iAttempt = 0; iAttempt < 64; ++iAttempt)
	{
		int iUdp = -1;
		int iTcp = -1;
		uint16_t usPort = BindLoopback(SOCK_DGRAM, 0, iUdp);
		bool bFree = usPort != 0 && BindLoopback(SOCK_STREAM, usPort, iTcp) == usPort;
		if (iUdp >= 0)
			close(iUdp);
		if (iTcp >= 0)
			close(iTcp);
		if (bFree)
			return usPort;
	}
	ADD_FAILURE() << "no port is free for both UDP and TCP";
	return 0;
}

bool CServerProcess::IsUdpPortTaken(uint16_t port)
{
	int fd = -1;
	bool bBound = BindLoopback(SOCK_DGRAM, port, fd) == port;
	// errno is saved before close can overwrite it. Only EADDRINUSE counts as taken, so other bind
	// errors report false.
	int iError = errno;
	if (fd >= 0)
		close(fd);
	return !bBound && iError == EADDRINUSE;
}

std::string CServerProcess::StripColours(const std::string& text)
{
	std::string result;
	result.reserve(text.size());
	for (size_t i = 0; i < text.size(); ++i)
	{
		// Removes each sequence from ESC [ up to the next 'm', e.g. "\033[32mOK\033[0m" becomes
		// "OK". An ESC [ with no later 'm' is kept as it is.
		if (text[i] == '\033' && i + 1 < text.size() && text[i + 1] == '[')
		{
			size_t uEnd = text.find('m', i + 2);
			if (uEnd != std::string::npos)
			{
				i = uEnd;
				continue;
			}
		}
		result += text[i];
	}
	return result;
}

bool CServerProcess::WriteFile(const std::string& relative, const std::string& content)
{
	fs::path path = PathOf(relative);
	std::error_code error;
	// Errors from creating the parent directories are ignored; a failure shows up as a failed
	// flush.
	fs::create_directories(path.parent_path(), error);
	std::ofstream file(path, std::ios::binary | std::ios::trunc);
	file << content;
	return static_cast<bool>(file.flush());
}

bool CServerProcess::MakeDirectory(const std::string& relative)
{
	std::error_code error;
	fs::create_directories(PathOf(relative), error);
	return !error;
}

bool CServerProcess::ReadFile(const std::string& relative, std::string& content) const
{
	std::ifstream file(PathOf(relative), std::ios::binary);
	if (!file)
		return false;
	std::ostringstream stream;
	stream << file.rdbuf();
	content = stream.str();
	return true;
}

bool CServerProcess::Start(const std::vector<std::string>& arguments)
{
	if (IsRunning() || m_Directory.empty())
		return false;
	// A reader from an earlier run is joined first, because assigning to a joinable std::thread
	// would call std::terminate.
	if (m_Reader.joinable())
		m_Reader.join();
	CloseStdin();
	m_bExited = false;
	m_iExitStatus = -1;
	{
		std::lock_guard<std::mutex> lock(m_Mutex);
		// m_Errors is left intact, so sanitizer reports from earlier runs remain visible.
		m_Output.clear();
	}

	// Everything the child needs is prepared before fork: after it only
	// async-signal-safe calls are allowed.
	std::string executable = PathOf(SERVER_FILE_NAME);
	std::vector<std::string> argumentCopies;
	argumentCopies.push_back(executable);
	argumentCopies.insert(argumentCopies.end(), arguments.begin(), arguments.end());
	std::vector<char*> argv;
	// argv points into argumentCopies, which must outlive the execv call.
	for (std::string& argument : argumentCopies)
		argv.push_back(argument.data());
	argv.push_back(nullptr);

	// Standard input is a pipe, or a pseudo-terminal for a test that plays a person at a terminal.
	int stdinPipe[2] = {-1, -1}, stdoutPipe[2], stderrPipe[2];
	if (m_bTerminalInput)
	{
		int iMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
		// The slave end becomes the child's stdin, and the master stays with the parent as the
		// write end.
		const char* pSlave = iMaster >= 0 && grantpt(iMaster) == 0 && unlockpt(iMaster) == 0 ? ptsname(iMaster) : nullptr;
		int iSlave = pSlave ? open(pSlave, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
		if (iSlave < 0)
		{
			if (iMaster >= 0)
				close(iMaster);
			return false;
		}
		stdinPipe[0] = iSlave;
		stdinPipe[1] = iMaster;
	}
	else if (pipe2(stdinPipe, O_CLOEXEC) != 0)
		return false;
	if (pipe2(stdoutPipe, O_CLOEXEC) != 0)
	{
		close(stdinPipe[0]);
		close(stdinPipe[1]);
		return false;
	}
	if (pipe2(stderrPipe, O_CLOEXEC) != 0)
	{
		for (int fd : {stdinPipe[0], stdinPipe[1], stdoutPipe[0], stdoutPipe[1]})
			close(fd);
		return false;
	}

	// Every descriptor carries O_CLOEXEC, so the originals close at execv; the dup2 copies on 0, 1
	// and 2 do not inherit the flag and survive.
	pid_t pid = fork();
	if (pid == 0)
	{
		// The server must see SIGINT and SIGPIPE as a shell would hand them over.
		signal(SIGPIPE, SIG_DFL);
		// Ignored signals and the blocked mask both survive execv, so without this reset the child
		// would inherit the SIG_IGN for SIGPIPE set in the constructor.
		signal(SIGINT, SIG_DFL);
		sigset_t none;
		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, nullptr);
		if (dup2(stdinPipe[0], STDIN_FILENO) < 0 || dup2(stdoutPipe[1], STDOUT_FILENO) < 0
			|| dup2(stderrPipe[1], STDERR_FILENO) < 0 || chdir(m_Directory.c_str()) != 0)
			_exit(127);
		execv(executable.c_str(), argv.data());
		_exit(127);
	}

	// The parent must close the child's ends; otherwise the reader would never see end-of-file on
	// stdout or stderr.
	close(stdinPipe[0]);
	close(stdoutPipe[1]);
	close(stderrPipe[1]);
	if (pid < 0)
	{
		close(stdinPipe[1]);
		close(stdoutPipe[0]);
		close(stderrPipe[0]);
		return false;
	}
	m_Pid = pid;
	m_iStdin = stdinPipe[1];
	m_Reader = std::thread(&CServerProcess::ReaderMain, this, stdoutPipe[0], stderrPipe[0]);
	return true;
}

void CServerProcess::ReaderMain(int iOutFd, int iErrFd)
{
	// Runs until both pipes reach end-of-file. A hang-up also sets revents, and the read then
	// returns 0 and closes that descriptor.
	pollfd fds[2] = {{iOutFd, POLLIN, 0}, {iErrFd, POLLIN, 0}};
	int iOpen = 2;
	char buffer[4096];
	while (iOpen > 0)
	{
		if (poll(fds, 2, -1) < 0)
		{
			if (errno == EINTR)
				continue;
			break;
		}
		for (int i = 0; i < 2; ++i)
		{
			if (fds[i].fd < 0 || fds[i].revents == 0)
				continue;
			ssize_t iRead = read(fds[i].fd, buffer, sizeof(buffer));
			if (iRead < 0 && errno == EINTR)
				continue;
			if (iRead <= 0)
			{
				close(fds[i].fd);
				fds[i].fd = -1;
				--iOpen;
				continue;
			}
			std::lock_guard<std::mutex> lock(m_Mutex);
			(i == 0 ? m_Output : m_Errors).append(buffer, static_cast<size_t>(iRead));
			m_OutputChanged.notify_all();
		}
	}
	for (const pollfd& fd : fds)
	{
		if (fd.fd >= 0)
			close(fd.fd);
	}
}

bool CServerProcess::IsRunning()
{
	if (m_Pid <= 0 || m_bExited)
		return false;
	int iStatus = 0;
	// WNOHANG returns 0 while the child runs. The status is recorded once; for example, death by
	// SIGKILL (9) gives 137. A waitpid error yields false without marking the child exited.
	pid_t result = waitpid(m_Pid, &iStatus, WNOHANG);
	if (result == m_Pid)
	{
		m_bExited = true;
		m_iExitStatus = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
		return false;
	}
	return result == 0;
}

bool CServerProcess::WaitForText(const std::string& text, Milliseconds timeout)
{
	std::unique_lock<std::mutex> lock(m_Mutex);
	// The predicate is checked before the first wait and after each notify; false means the text
	// had not appeared when the timeout expired.
	return m_OutputChanged.wait_for(lock, timeout, [&] { return m_Output.find(text) != std::string::npos; });
}

bool CServerProcess::OutputHasLineWith(const std::string& text) const
{
	// The caller must hold m_Mutex. A match counts only if a line feed follows it, that is, if the
	// line containing it is complete.
	for (size_t uPosition = m_Output.find(text); uPosition != std::string::npos;
		 uPosition = m_Output.find(text, uPosition + 1))
	{
		if (m_Output.find('\n', uPosition + text.size()) != std::string::npos)
			return true;
	}
	return false;
}

bool CServerProcess::WaitForLine(const std::string& text, Milliseconds timeout)
{
	std::unique_lock<std::mutex> lock(m_Mutex);
	return m_OutputChanged.wait_for(lock, timeout, [&] { return OutputHasLineWith(text); });
}

bool CServerProcess::SendRaw(const std::string& bytes)
{
	return m_iStdin >= 0 && WriteAll(m_iStdin, bytes.data(), bytes.size());
}

void CServerProcess::CloseStdin()
{
	if (m_iStdin >= 0)
		close(m_iStdin);
	m_iStdin = -1;
}

bool CServerProcess::Signal(int iSignal)
{
	// Checking IsRunning first means a child that has already been reaped is never sent a signal.
	return IsRunning() && kill(m_Pid, iSignal) == 0;
}

int CServerProcess::WaitForExit(Milliseconds timeout)
{
	if (m_Pid <= 0)
	{
		ADD_FAILURE() << "the server was never started";
		return -1;
	}
	auto deadline = std::chrono::steady_clock::now() + timeout;
	// Polls every 10 ms; with the default 15000 ms bound that is about 1500 checks.
	while (IsRunning())
	{
		if (std::chrono::steady_clock::now() >= deadline)
		{
			Kill();
			ADD_FAILURE() << "the server did not exit in time; its output:\n" << GetOutput(true) << GetErrors();
			return -1;
		}
		std::this_thread::sleep_for(Milliseconds(10));
	}
	// The pipes close with the process, so the reader ends and all output is in.
	if (m_Reader.joinable())
		m_Reader.join();
	return m_iExitStatus;
}

void CServerProcess::Kill()
{
	if (IsRunning())
	{
		kill(m_Pid, SIGKILL);
		int iStatus = 0;
		// Blocks until the killed child is reaped, retrying when interrupted.
		while (waitpid(m_Pid, &iStatus, 0) < 0 && errno == EINTR)
		{
		}
		m_bExited = true;
		m_iExitStatus = 128 + SIGKILL;
	}
	if (m_Reader.joinable())
		m_Reader.join();
}

std::string CServerProcess::GetOutput(bool bStripColours) const
{
	std::lock_guard<std::mutex> lock(m_Mutex);
	return bStripColours ? StripColours(m_Output) : m_Output;
}

std::string CServerProcess::GetErrors() const
{
	std::lock_guard<std::mutex> lock(m_Mutex);
	return m_Errors;
}

std::vector<std::string> CServerProcess::GetLines(bool bStripColours) const
{
	std::string output = GetOutput(bStripColours);
	std::vector<std::string> lines;
	size_t uStart = 0;
	// A trailing fragment with no line feed is dropped, and a carriage return before the line feed
	// stays in the line.
	for (size_t uEnd = output.find('\n'); uEnd != std::string::npos; uEnd = output.find('\n', uStart))
	{
		lines.push_back(output.substr(uStart, uEnd - uStart));
		uStart = uEnd + 1;
	}
	return lines;
}

bool CServerProcess::HasSanitizerReport() const
{
	std::string errors = GetErrors();
	// Plain substring matching on everything collected from standard error.
	return errors.find("Sanitizer") != std::string::npos || errors.find("runtime error:") != std::string::npos;
}

} // namespace QuorrelTest
