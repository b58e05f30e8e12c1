/*
 * Turns the remote-console program's arguments into tRConOptions, checking each option's value and
 * reporting the first problem as a message. It also turns typed commands into the slash form the
 * server runs. Arguments are read left to right, so a repeated option overrides the earlier one.
 * Any argument not starting with "--", other than -h, is a command. Numeric values all go through
 * one bounded parser, and a password file contributes only its first line.
 */
#include "RConOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace
{

// Upper bound for --wait and --timeout: ten minutes in milliseconds.
constexpr unsigned long MAX_WAIT_MS = 10 * 60 * 1000;

// Lets each error path store its message and return false in one statement.
bool Fail(std::string& error, std::string text)
{
	error = std::move(text);
	return false;
}

// A leading '-' is rejected explicitly because strtoul would accept "-1" and wrap it to a huge
// value. errno is cleared first so an overflow (ERANGE) is detected. The whole text must be
// consumed and the value must lie in [min, max]: for the port, "8080x" and "65536" both fail.
bool ParseUnsigned(const char* text, unsigned long min, unsigned long max, unsigned long& out)
{
	if (!text || !*text || *text == '-')
		return false;
	char* pEnd = nullptr;
	errno = 0;
	unsigned long uValue = strtoul(text, &pEnd, 10);
	if (errno != 0 || *pEnd != '\0' || uValue < min || uValue > max)
		return false;
	out = uValue;
	return true;
}

// Only the first line is used, with trailing CR or LF trimmed, so CRLF files give the same
// password. An empty file fails because getline extracts nothing.
bool ReadPasswordFile(const char* path, std::string& out)
{
	std::ifstream file(path);
	if (!file || !std::getline(file, out))
		return false;
	while (!out.empty() && (out.back() == '\r' || out.back() == '\n'))
		out.pop_back();
	return true;
}

} // namespace

const char* GetRConUsage()
{
	return "Usage: quorrel-rcon [options] [COMMAND ...]\n"
		   "Logs in to a server's remote console, runs each COMMAND (for example \"start race\"),\n"
		   "prints the lines the server sends back and exits. Without COMMANDs it reads one\n"
		   "command per line from standard input. A leading \"/\" is added when missing.\n"
		   "\n"
		   "  --host NAME           server address (default 127.0.0.1)\n"
		   "  --port N              remote-console port, the server's rconport (default 23000)\n"
		   "  --password-file PATH  read the password from the first line of this file\n"
		   "  --password TEXT       the password (other users of the machine can see it; prefer\n"
		   "                        the file or the environment variable QUORREL_RCON_PASSWORD;\n"
		   "                        without any of them the password is asked for on the terminal)\n"
		   "  --wait MS             after each command, wait this long for more lines (default 1000)\n"
		   "  --timeout MS          limit for connecting and logging in (default 10000)\n"
		   "  --help                this text\n"
		   "\n"
		   "Exit status: 0 when every command ran without an error, 1 when the connection failed or\n"
		   "was lost, 2 for a bad command line, 3 when the password was refused, 4 when a command\n"
		   "reported an error (a line at ERROR level came back).\n";
}

bool ParseRConOptions(int argc, char** argv, tRConOptions& out, std::string& error)
{
	for (int i = 1; i < argc; ++i)
	{
		const char* pOption = argv[i];
		if (strcmp(pOption, "--help") == 0 || strcmp(pOption, "-h") == 0)
		{
			out.m_bHelp = true;
			continue;
		}
		// Single-dash words other than -h are treated as commands and sent to the server, not
		// rejected.
		if (strncmp(pOption, "--", 2) != 0)
		{
			out.m_Commands.push_back(pOption);
			continue;
		}
		// Every remaining "--" option takes a value, so this is checked before the name is
		// matched. An unknown option given last reports "needs a value" rather than "unknown
		// option".
		if (i + 1 >= argc)
			return Fail(error, std::string(pOption) + " needs a value");
		// The next argument is consumed as the value even if it starts with "--".
		const char* pValue = argv[++i];
		unsigned long uValue = 0;
		if (strcmp(pOption, "--host") == 0)
		{
			if (!*pValue)
				return Fail(error, "--host needs a value");
			out.m_strHost = pValue;
		}
		else if (strcmp(pOption, "--port") == 0)
		{
			if (!ParseUnsigned(pValue, 1, 65535, uValue))
				return Fail(error, std::string("bad port: ") + pValue);
			out.m_usPort = static_cast<uint16_t>(uValue);
		}
		else if (strcmp(pOption, "--password") == 0)
		{
			out.m_strPassword = pValue;
			out.m_bHasPassword = true;
		}
		else if (strcmp(pOption, "--password-file") == 0)
		{
			if (!ReadPasswordFile(pValue, out.m_strPassword))
				return Fail(error, std::string("cannot read the password file ") + pValue);
			out.m_bHasPassword = true;
		}
		else if (strcmp(pOption, "--wait") == 0)
		{
			// A wait of 0 is allowed, but the timeout must be at least 1 ms.
			if (!ParseUnsigned(pValue, 0, MAX_WAIT_MS, uValue))
				return Fail(error, std::string("bad --wait: ") + pValue);
			out.m_uWaitMs = static_cast<unsigned>(uValue);
		}
		else if (strcmp(pOption, "--timeout") == 0)
		{
			if (!ParseUnsigned(pValue, 1, MAX_WAIT_MS, uValue))
				return Fail(error, std::string("bad --timeout: ") + pValue);
			out.m_uTimeoutMs = static_cast<unsigned>(uValue);
		}
		else
		{
			return Fail(error, std::string("unknown option ") + pOption);
		}
	}
	return true;
}

std::string AsConsoleCommand(const std::string& line)
{
	// An empty line becomes "/".
	return !line.empty() && line[0] == '/' ? line : "/" + line;
}
