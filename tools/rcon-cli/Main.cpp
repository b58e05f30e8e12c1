// quorrel-rcon: runs console commands on a server through its remote console and
// prints the lines that come back.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "RConClient.h"
#include "RConOptions.h"

using namespace QuorrelClient;

namespace
{

// Process exit statuses; the values match the ones listed in the usage text.
enum eExitStatus
{
	EXIT_DONE = 0,
	EXIT_CONNECTION = 1,
	EXIT_BAD_COMMAND_LINE = 2,
	EXIT_REFUSED = 3,
	// A command reported an error (a line at ERROR level or worse came back).
	EXIT_COMMAND_FAILED = 4,
};

// Lines whose type is at least this value count as a failed command; 5 is ERROR and 6 CRITICAL in
// the client's log-type numbering.
constexpr uint8_t LOG_ERROR = 5;

// A command that keeps talking is cut off after this long.
constexpr Milliseconds MAX_COMMAND_OUTPUT{60000};

// Returns false without prompting when standard input is not a terminal, so piped input is never
// read as a password. Echo is turned off only if the terminal settings could be read, and they are
// restored whether or not a line was read; the newline printed afterwards replaces the Enter that
// echo would have shown.
bool AskPassword(std::string& out)
{
	if (!isatty(STDIN_FILENO))
		return false;
	fprintf(stderr, "Password: ");
	fflush(stderr);
	termios saved;
	bool bTerminal = tcgetattr(STDIN_FILENO, &saved) == 0;
	if (bTerminal)
	{
		termios quiet = saved;
		quiet.c_lflag &= ~ECHO;
		tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
	}
	bool bRead = static_cast<bool>(std::getline(std::cin, out));
	if (bTerminal)
		tcsetattr(STDIN_FILENO, TCSANOW, &saved);
	fprintf(stderr, "\n");
	return bRead;
}

// Prints the client's line list incrementally by remembering how many lines it has already
// printed, which relies on the list only growing while it is in use.
class CPrinter
{
public:
	explicit CPrinter(const CRConClient& client) : m_Client(client) {}

	// Prints the lines not printed yet; true when there were any.
	bool PrintNew()
	{
		const auto& lines = m_Client.GetLines();
		bool bAny = m_uPrinted < lines.size();
		for (; m_uPrinted < lines.size(); ++m_uPrinted)
		{
			printf("%s%s\n", RConLogPrefix(lines[m_uPrinted].m_ucType), lines[m_uPrinted].m_strText.c_str());
			// Failure is sticky: once any printed line is ERROR or worse, HasFailed stays true for
			// the rest of the run.
			m_bFailed = m_bFailed || lines[m_uPrinted].m_ucType >= LOG_ERROR;
		}
		fflush(stdout);
		return bAny;
	}

	bool HasFailed() const { return m_bFailed; }

private:
	const CRConClient& m_Client;
	size_t m_uPrinted = 0;
	bool m_bFailed = false;
};

// Services the connection until no line has come for `quiet`.
void WaitForQuiet(CRConClient& client, CPrinter& printer, Milliseconds quiet)
{
	auto start = std::chrono::steady_clock::now();
	auto deadline = start + quiet;
	// Each batch of new lines pushes the deadline back by `quiet`. With quiet at 1000 ms and a
	// line at 700 ms, the wait runs to at least 1700 ms. The MAX_COMMAND_OUTPUT bound counts from
	// start and is never extended.
	while (client.IsConnected() && std::chrono::steady_clock::now() < deadline
		&& std::chrono::steady_clock::now() - start < MAX_COMMAND_OUTPUT)
	{
		client.Service(Milliseconds(10));
		if (printer.PrintNew())
			deadline = std::chrono::steady_clock::now() + quiet;
	}
	// Catches lines that arrived during the last Service call before the loop ended.
	printer.PrintNew();
}

int RunInteractive(CRConClient& client, CPrinter& printer, Milliseconds quiet)
{
	std::string pending;
	char buffer[4096];
	for (;;)
	{
		if (!client.IsConnected())
		{
			printer.PrintNew();
			fprintf(stderr, "The server closed the connection.\n");
			return EXIT_CONNECTION;
		}
		// Polls stdin for at most 10 ms so the connection keeps being serviced and printed while
		// nothing is typed.
		pollfd input = {STDIN_FILENO, POLLIN, 0};
		int iReady = poll(&input, 1, 10);
		if (iReady > 0)
		{
			ssize_t iRead = read(STDIN_FILENO, buffer, sizeof(buffer));
			if (iRead < 0 && errno == EINTR)
				continue;
			// End of input or a read error: a last line without a trailing newline is still sent,
			// then output is drained before the status is chosen.
			if (iRead <= 0)
			{
				if (!pending.empty())
					client.SendCommand(AsConsoleCommand(pending));
				WaitForQuiet(client, printer, quiet);
				return printer.HasFailed() ? EXIT_COMMAND_FAILED : EXIT_DONE;
			}
			pending.append(buffer, static_cast<size_t>(iRead));
			// Reads can end mid-line, so only complete lines are taken out and the rest stays in
			// pending. A CR from CRLF input is stripped and blank lines are skipped.
			for (size_t uEnd; (uEnd = pending.find('\n')) != std::string::npos;)
			{
				std::string line = pending.substr(0, uEnd);
				pending.erase(0, uEnd + 1);
				if (!line.empty() && line.back() == '\r')
					line.pop_back();
				if (!line.empty())
					client.SendCommand(AsConsoleCommand(line));
			}
		}
		client.Service(Milliseconds(1));
		printer.PrintNew();
	}
}

} // namespace

int main(int argc, char** argv)
{
	tRConOptions options;
	std::string error;
	if (!ParseRConOptions(argc, argv, options, error))
	{
		fprintf(stderr, "quorrel-rcon: %s\n%s", error.c_str(), GetRConUsage());
		return EXIT_BAD_COMMAND_LINE;
	}
	if (options.m_bHelp)
	{
		printf("%s", GetRConUsage());
		return EXIT_DONE;
	}
	// Password sources in order: --password or --password-file, then QUORREL_RCON_PASSWORD, then
	// the terminal prompt.
	if (!options.m_bHasPassword)
	{
		if (const char* pPassword = getenv("QUORREL_RCON_PASSWORD"))
			options.m_strPassword = pPassword;
		else if (!AskPassword(options.m_strPassword))
		{
			fprintf(stderr, "quorrel-rcon: no password: give --password-file, QUORREL_RCON_PASSWORD or a terminal\n");
			return EXIT_BAD_COMMAND_LINE;
		}
	}

	const Milliseconds timeout(options.m_uTimeoutMs);
	CRConClient client;
	if (!client.Connect(options.m_strHost, options.m_usPort, timeout))
	{
		fprintf(stderr, "quorrel-rcon: cannot reach the remote console at %s:%u\n", options.m_strHost.c_str(),
			options.m_usPort);
		return EXIT_CONNECTION;
	}
	// No value means no answer in time or the connection closed; false means the server refused.
	std::optional<bool> accepted = client.Login(options.m_strPassword, timeout);
	if (!accepted)
	{
		fprintf(stderr, "quorrel-rcon: no answer to the login\n");
		return EXIT_CONNECTION;
	}
	if (!*accepted)
	{
		fprintf(stderr, "quorrel-rcon: the password was refused\n");
		return EXIT_REFUSED;
	}

	CPrinter printer(client);
	const Milliseconds quiet(options.m_uWaitMs);
	if (options.m_Commands.empty())
		return RunInteractive(client, printer, quiet);
	for (const std::string& command : options.m_Commands)
	{
		// SendCommand returns false only when the client is not connected; the check below reports
		// that.
		if (!client.SendCommand(AsConsoleCommand(command)))
			break;
		WaitForQuiet(client, printer, quiet);
	}
	if (!client.IsConnected())
	{
		fprintf(stderr, "quorrel-rcon: the server closed the connection\n");
		return EXIT_CONNECTION;
	}
	// Reached only while still connected, so a lost connection yields EXIT_CONNECTION even when
	// some commands printed errors.
	client.Disconnect();
	return printer.HasFailed() ? EXIT_COMMAND_FAILED : EXIT_DONE;
}
