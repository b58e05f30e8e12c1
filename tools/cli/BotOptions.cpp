/*
 * Turns the bot program's argv into a tBotOptions, checking each value's form and range as it is
 * read. It stops at the first bad value with a message in the caller's error string. Options are
 * read in order, so a later copy overrides an earlier one, and fields set before a failure keep
 * their new values. After the loop, the name and the number of source addresses the players need
 * are checked. ParsePathPoints parses the --move route.
 */
#include "BotOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{

constexpr unsigned MAX_PLAYERS = 256;
constexpr double MAX_DURATION = 24 * 60 * 60;
constexpr double MAX_SPEED = 1000;
// ENet's own ceiling of peers from one address.
constexpr unsigned long MAX_PER_ADDRESS = 4095;

// Sets the message and returns false, so every check can end with return Fail(...).
bool Fail(std::string& error, std::string text)
{
	error = std::move(text);
	return false;
}

bool ParseUnsigned(const char* text, unsigned long max, unsigned long& out)
{
	// A leading '-' is refused by hand because strtoul accepts a sign and negates the result,
	// turning "-1" into a huge value.
	if (!text || !*text || *text == '-')
		return false;
	char* pEnd = nullptr;
	errno = 0;
	unsigned long uValue = strtoul(text, &pEnd, 10);
	// errno is cleared first so an out-of-range value shows as ERANGE. The end check refuses
	// trailing text such as "80x", and the max check refuses 65536 for --port.
	if (errno != 0 || *pEnd != '\0' || uValue > max)
		return false;
	out = uValue;
	return true;
}

// Options whose value is kept as it is.
std::string tBotOptions::*FindTextOption(const char* option)
{
	static const struct
	{
		const char* m_szOption;
		std::string tBotOptions::*m_pMember;
	} s_TextOptions[] = {
		{"--name", &tBotOptions::m_strName},
		{"--password", &tBotOptions::m_strPassword},
		{"--chat", &tBotOptions::m_strChat},
		{"--command", &tBotOptions::m_strCommand},
	};
	// Linear match over the four text options; nullptr lets the caller fall through to the
	// unknown-option error.
	for (const auto& entry : s_TextOptions)
	{
		if (strcmp(option, entry.m_szOption) == 0)
			return entry.m_pMember;
	}
	return nullptr;
}

} // namespace

const char* GetBotUsage()
{
	return "Usage: quorrel-bot [options]\n"
		   "Connects simulated players to a server for a bounded time and prints what happened.\n"
		   "\n"
		   "  --host NAME         server address (default 127.0.0.1)\n"
		   "  --port N            game port (default 22000)\n"
		   "  --players N         number of players, 1 to 256 (default 1)\n"
		   "  --name TEXT         player name; with several players a prefix followed by 1..N (default bot)\n"
		   "  --password TEXT     join password\n"
		   "  --game N            game id sent with the request (default 10)\n"
		   "  --duration SECONDS  how long to stay connected (default 5)\n"
		   "  --chat TEXT         say this once joined\n"
		   "  --command \"/CMD ARGS\"  send this command once joined\n"
		   "  --no-join           stay admitted without reporting joined\n"
		   "  --move \"X,Y,Z;X,Y,Z...\"  walk the players along these points, in a loop, once spawned\n"
		   "  --speed N           walking speed in units per second, above 0 up to 1000 (default 5)\n"
		   "  --query             send a server-browser query first and print the answer\n"
		   "  --sources FIRST-LAST  loopback source addresses (127.0.0.1 to 127.255.255.254) to spread\n"
		   "                      the players over; by default, against a server on this machine, players\n"
		   "                      beyond --per-address come from 127.0.0.2, 127.0.0.3 and so on.\n"
		   "                      For local testing only: it works because 127.0.0.0/8 is local on Linux\n"
		   "  --per-address N     players per source address, 1 to 4095 (default 16, the server's limit)\n"
		   "  --help              this text\n"
		   "\n"
		   "Exit status: 0 when every player was admitted (and a query was answered),\n"
		   "1 when an admission failed, 2 for a bad command line, 3 when a query got no valid answer.\n";
}

bool ParseBotOptions(int argc, char** argv, tBotOptions& out, std::string& error)
{
	for (int i = 1; i < argc; ++i)
	{
		const char* pOption = argv[i];
		// Consumes the next argument as this option's value by advancing i, so it is never read as
		// an option itself; nullptr when the option is last.
		auto value = [&]() -> const char* {
			if (i + 1 >= argc)
				return nullptr;
			return argv[++i];
		};
		unsigned long uNumber = 0;
		if (strcmp(pOption, "--help") == 0 || strcmp(pOption, "-h") == 0)
			out.m_bHelp = true;
		else if (strcmp(pOption, "--query") == 0)
			out.m_bQuery = true;
		else if (strcmp(pOption, "--no-join") == 0)
			out.m_bJoin = false;
		else if (strcmp(pOption, "--host") == 0)
		{
			const char* pValue = value();
			if (!pValue || !*pValue)
				return Fail(error, "--host needs an address");
			out.m_strHost = pValue;
		}
		else if (strcmp(pOption, "--port") == 0)
		{
			// ParseUnsigned accepts 0, so zero is refused here separately.
			if (!ParseUnsigned(value(), 65535, uNumber) || uNumber == 0)
				return Fail(error, "--port needs a number from 1 to 65535");
			out.m_usPort = static_cast<uint16_t>(uNumber);
		}
		else if (strcmp(pOption, "--players") == 0)
		{
			if (!ParseUnsigned(value(), MAX_PLAYERS, uNumber) || uNumber == 0)
				return Fail(error, "--players needs a number from 1 to 256");
			out.m_uPlayers = static_cast<unsigned>(uNumber);
		}
		else if (strcmp(pOption, "--sources") == 0)
		{
			// ParseSourceRange writes its own message into error, so it is returned as is.
			if (!QuorrelClient::ParseSourceRange(value(), out.m_Sources, error))
				return false;
			out.m_bSourcesGiven = true;
		}
		else if (strcmp(pOption, "--per-address") == 0)
		{
			if (!ParseUnsigned(value(), MAX_PER_ADDRESS, uNumber) || uNumber == 0)
				return Fail(error, "--per-address needs a number from 1 to 4095");
			out.m_uPerAddress = static_cast<unsigned>(uNumber);
		}
		else if (strcmp(pOption, "--game") == 0)
		{
			if (!ParseUnsigned(value(), 255, uNumber))
				return Fail(error, "--game needs a number from 0 to 255");
			out.m_ucGameId = static_cast<uint8_t>(uNumber);
		}
		else if (strcmp(pOption, "--duration") == 0)
		{
			const char* pValue = value();
			char* pEnd = nullptr;
			// When the value is missing, the -1 and the short-circuit on !pValue keep pEnd from
			// being read. The range test is written as !(a && b) so that NaN, which fails every
			// comparison, is refused too.
			double dValue = pValue ? strtod(pValue, &pEnd) : -1;
			if (!pValue || *pEnd != '\0' || !(dValue >= 0 && dValue <= MAX_DURATION))
				return Fail(error, "--duration needs a number of seconds from 0 to 86400");
			out.m_dDuration = dValue;
		}
		else if (strcmp(pOption, "--move") == 0)
		{
			// ParsePathPoints assigns only on success, so a bad --move leaves the earlier route in
			// place.
			if (!ParsePathPoints(value(), out.m_Path))
				return Fail(error, "--move needs points \"x,y,z\" separated by ';'");
		}
		else if (strcmp(pOption, "--speed") == 0)
		{
			const char* pValue = value();
			char* pEnd = nullptr;
			double dValue = pValue ? strtod(pValue, &pEnd) : -1;
			if (!pValue || *pEnd != '\0' || !(dValue > 0 && dValue <= MAX_SPEED))
				return Fail(error, "--speed needs a number of units per second above 0 up to 1000");
			out.m_fSpeed = static_cast<float>(dValue);
		}
		else if (std::string tBotOptions::*pText = FindTextOption(pOption))
		{
			// An empty value is accepted for text options; only --name is checked for emptiness,
			// after the loop.
			const char* pValue = value();
			if (!pValue)
				return Fail(error, std::string(pOption) + " needs a value");
			out.*pText = pValue;
		}
		else
			return Fail(error, std::string("unknown option ") + pOption);
	}
	if (out.m_strName.empty())
		return Fail(error, "--name must not be empty");
	// Ceiling division: 40 players at 16 per address need (40 + 15) / 16 = 3 addresses. The check
	// runs against m_Sources even when --sources was not given.
	unsigned uAddressesNeeded = (out.m_uPlayers + out.m_uPerAddress - 1) / out.m_uPerAddress;
	if (uAddressesNeeded > out.m_Sources.GetCount())
		return Fail(error, std::to_string(out.m_uPlayers) + " players at " + std::to_string(out.m_uPerAddress) +
			" per address need " + std::to_string(uAddressesNeeded) + " source addresses, --sources has " +
			std::to_string(out.m_Sources.GetCount()));
	return true;
}

bool ParsePathPoints(const char* text, std::vector<Vantor3D::CVector3D>& out)
{
	if (!text)
		return false;
	// Points collect in a local vector and replace out only when the whole text parses.
	std::vector<Vantor3D::CVector3D> points;
	const char* pAt = text;
	while (*pAt)
	{
		// Runs of ';' and spaces between points are skipped, so "1,2,3; 4,5,6" yields two points.
		if (*pAt == ';' || *pAt == ' ')
		{
			++pAt;
			continue;
		}
		float xyz[3];
		for (int i = 0; i < 3; ++i)
		{
			char* pEnd = nullptr;
			errno = 0;
			double dValue = strtod(pAt, &pEnd);
			// Fails on no digits, on a range error such as 1e999, on inf or nan, or when a first
			// or second number is not followed by a comma. strtod skips leading spaces, so "1, 2,
			// 3" still parses.
			if (pEnd == pAt || errno != 0 || !std::isfinite(dValue) || (i < 2 && *pEnd != ','))
				return false;
			xyz[i] = static_cast<float>(dValue);
			pAt = i < 2 ? pEnd + 1 : pEnd;
		}
		// After the third number only a separator or the end may follow, so "1,2,3x" fails.
		if (*pAt && *pAt != ';' && *pAt != ' ')
			return false;
		points.emplace_back(xyz[0], xyz[1], xyz[2]);
	}
	// Text made only of separators gives no points and is refused.
	if (points.empty())
		return false;
	out = std::move(points);
	return true;
}
