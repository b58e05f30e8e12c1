/*
 * Turns start-up problems into log lines an owner can act on. ExplainParseFailure loads the file
 * again with tinyxml2 to get a line number and a reason. WarnAboutReadings compares the written
 * text of settings with the values the server used. ExplainBindFailure repeats a failed bind on a
 * short-lived probe socket to get the system's error. LogListeners prints where each enabled
 * listener is. None of them changes the settings or keeps any state.
 */
#include "StartupDiagnostics.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <tinyxml2.h>

#include "NetGamesList.h"
#include "ServerConfiguration.h"
#include "ServerSettings.h"
#include "Engine/VantorContext.h"

using namespace Vantor3D;

namespace StartupDiagnostics
{
namespace
{

// The wording, protocol and setting names of one listener, for the messages of ExplainBindFailure.
struct tListener
{
	const char* m_pWhat;
	const char* m_pProtocol;
	const char* m_pPortSetting;
	const char* m_pPortOption;
	int m_iSocketType;
};

// The rows follow the order of eListener (game, HTTP, remote console), because ExplainBindFailure
// indexes this array by that value.
const tListener LISTENERS[] = {
	{"the game", "UDP", "port", "-port", SOCK_DGRAM},
	{"the HTTP server", "TCP", "httpport", "-httpport", SOCK_STREAM},
	{"the remote console", "TCP", "rconport", "-rconport", SOCK_STREAM},
};

std::string DescribeAddress(const char* address, uint16_t port)
{
	if (!address || !*address)
		return "0.0.0.0:" + std::to_string(port) + " (every interface)";
	return std::string(address) + ":" + std::to_string(port);
}

// Binds a socket like the listener would; the system's error text, or empty when it binds.
std::string ProbeBind(int iSocketType, const char* address, uint16_t port)
{
	addrinfo hints = {};
	// IPv4 only. With AI_PASSIVE and a null host, getaddrinfo gives the wildcard address, the same
	// case that DescribeAddress names.
	hints.ai_family = AF_INET;
	hints.ai_socktype = iSocketType;
	hints.ai_flags = AI_PASSIVE;
	addrinfo* pResult = nullptr;
	const std::string service = std::to_string(port);
	int iError = getaddrinfo(address && *address ? address : nullptr, service.c_str(), &hints, &pResult);
	if (iError != 0)
		return std::string("the address cannot be resolved: ") + gai_strerror(iError);
	// Only the first result is tried. SOCK_CLOEXEC keeps the probe descriptor out of any child
	// process.
	int iFd = socket(pResult->ai_family, pResult->ai_socktype | SOCK_CLOEXEC, 0);
	std::string error;
	if (iFd < 0)
		error = strerror(errno);
	else
	{
		if (iSocketType == SOCK_STREAM)
		{
			int iOn = 1;
			// SO_REUSEADDR on TCP keeps a port that is only in TIME_WAIT from being reported as
			// busy. A setsockopt failure is ignored.
			setsockopt(iFd, SOL_SOCKET, SO_REUSEADDR, &iOn, sizeof(iOn));
		}
		// A TCP probe also calls listen, as a TCP listener does, so an error at that step is
		// caught too.
		if (bind(iFd, pResult->ai_addr, pResult->ai_addrlen) != 0
			|| (iSocketType == SOCK_STREAM && listen(iFd, 1) != 0))
			error = strerror(errno);
		// Closed at once, so the probe never holds the port it reports on.
		close(iFd);
	}
	freeaddrinfo(pResult);
	return error;
}

// True only when the whole text is one base-10 number equal to value. " 25" passes because strtol
// skips leading spaces, while "25 ", "abc" and an out-of-range number fail.
bool ReadsAsWritten(const char* text, long value)
{
	char* pEnd = nullptr;
	// Cleared first, so that ERANGE from this call is not confused with an earlier error.
	errno = 0;
	long lRead = strtol(text, &pEnd, 10);
	return pEnd != text && *pEnd == '\0' && errno == 0 && lRead == value;
}

void WarnNumber(const CServerConfiguration& config, const char* name, long used)
{
	// An absent element gives null text and no warning, so defaults are never reported.
	const char* pText = config.GetText(name);
	if (pText && !ReadsAsWritten(pText, used))
		Context::LogWarn("server.xml: <%s> is \"%s\", which the server reads as %ld.", name, pText, used);
}

// Checks only that the whole text reads as a float, not that it equals used; used appears only in
// the message. "1e2" passes, "100m" warns.
void WarnFloat(const CServerConfiguration& config, const char* name, float used)
{
	const char* pText = config.GetText(name);
	if (!pText)
		return;
	char* pEnd = nullptr;
	strtof(pText, &pEnd);
	if (pEnd == pText || *pEnd != '\0')
		Context::LogWarn("server.xml: <%s> is \"%s\", which the server reads as %g.", name, pText, used);
}

// Only these four exact spellings pass. "True" or "yes" warn, whatever the server made of them.
void WarnBool(const CServerConfiguration& config, const char* name, bool used)
{
	const char* pText = config.GetText(name);
	if (pText && strcmp(pText, "true") != 0 && strcmp(pText, "false") != 0 && strcmp(pText, "1") != 0
		&& strcmp(pText, "0") != 0)
		Context::LogWarn("server.xml: <%s> is \"%s\", which is not true, false, 1 or 0; the server uses %s.", name,
			pText, used ? "true" : "false");
}

const char* DescribeXMLError(tinyxml2::XMLError eError)
{
	// Codes without a case of their own get the generic text.
	switch (eError)
	{
	case tinyxml2::XML_ERROR_MISMATCHED_ELEMENT:
		return "an element that starts on this line is closed with another name, or not at all";
	case tinyxml2::XML_ERROR_PARSING_ELEMENT:
		return "an element is malformed or cut short";
	case tinyxml2::XML_ERROR_PARSING_ATTRIBUTE:
		return "an attribute is malformed (its value needs quotes)";
	case tinyxml2::XML_ERROR_PARSING_TEXT:
		return "text is malformed (write & as &amp; and < as &lt;)";
	case tinyxml2::XML_ERROR_PARSING_COMMENT:
		return "a comment is not closed with -->";
	case tinyxml2::XML_ERROR_FILE_NOT_FOUND:
	case tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED:
	case tinyxml2::XML_ERROR_FILE_READ_ERROR:
		return "the file cannot be read";
	default:
		return "the file is not well-formed XML";
	}
}

} // namespace

void ExplainParseFailure(const char* path)
{
	tinyxml2::XMLDocument document;
	tinyxml2::XMLError eError = document.LoadFile(path);
	// A file that parses but has no root element is reported as empty.
	if (eError == tinyxml2::XML_SUCCESS && !document.RootElement())
		eError = tinyxml2::XML_ERROR_EMPTY_DOCUMENT;
	// When the reload succeeds, the XML itself is fine and the failure lay in reading the
	// settings.
	if (eError == tinyxml2::XML_SUCCESS)
	{
		Context::LogError("%s: the XML is well-formed but holds no settings the server can read.", path);
		return;
	}
	if (eError == tinyxml2::XML_ERROR_EMPTY_DOCUMENT)
	{
		Context::LogError("%s: the file is empty; it needs one root element with the settings inside.", path);
		return;
	}
	// The file name and tinyxml2's line number, then the hint and the parser's own message.
	Context::LogError("%s line %d: %s (the parser says: %s)", path, document.ErrorLineNum(), DescribeXMLError(eError),
		document.ErrorStr());
}

void WarnAboutReadings(const CServerConfiguration& config, const tServerSettings& settings, const CNetGamesList& games)
{
	WarnNumber(config, "port", settings.m_usPort);
	WarnNumber(config, "httpport", settings.m_usHTTPPort);
	WarnNumber(config, "rconport", settings.m_usRConPort);
	WarnNumber(config, "maxplayers", settings.m_iMaxPlayers);
	WarnNumber(config, "syncinterval", settings.m_usSyncInterval);
	WarnNumber(config, "streaminterval", settings.m_usStreamInterval);
	WarnNumber(config, "chatlimit", settings.m_uChatLimit);
	WarnFloat(config, "streamindistance", settings.m_fStreamInDistance);
	WarnFloat(config, "streamoutdistance", settings.m_fStreamOutDistance);
	WarnBool(config, "serverbrowser", settings.m_bServerBrowser);
	WarnBool(config, "httpserver", settings.m_bHTTPServer);
	WarnBool(config, "rcon", settings.m_bRCon);
	// The sync flags are checked bit by bit: bit 1 for reliable, bit 2 for unsequenced.
	WarnBool(config, "syncpacketreliable", (settings.m_uSyncPacketFlags & 1) != 0);
	WarnBool(config, "syncpacketunsequenced", (settings.m_uSyncPacketFlags & 2) != 0);
	WarnBool(config, "duplicatenames", settings.m_bDuplicateNames);
	WarnBool(config, "multithreaded", settings.m_bMultithreaded);

	// A negative game id gets the warning, with every registered game name joined by ", " as the
	// list of choices.
	if (settings.m_iGameId < 0)
	{
		std::string known;
		for (int i = 0; i < games.GetCount(); ++i)
			known += std::string(i ? ", " : "") + games.GetAt(i).m_szName;
		Context::LogWarn("server.xml: <game> is \"%s\", which is no game the server knows (%s); every client will be "
						 "refused for the wrong game.",
			settings.m_GameName.c_str(), known.c_str());
	}
	// The warning depends only on whether the element is present; an empty <rconpassword> counts
	// as present.
	if (settings.m_bRCon && !config.GetText("rconpassword"))
		Context::LogWarn("server.xml: <rcon> is on but <rconpassword> is missing, so the remote console refuses "
						 "every login.");
}

void ExplainBindFailure(eListener eWhich, const tServerSettings& settings)
{
	const tListener& listener = LISTENERS[eWhich];
	// The remote console is always probed and described on the wildcard address; only the game and
	// HTTP listeners use m_szBindIP.
	const char* pAddress = eWhich == LISTENER_RCON ? "" : settings.m_szBindIP;
	uint16_t usPort = eWhich == LISTENER_GAME ? settings.m_usPort
		: eWhich == LISTENER_HTTP               ? settings.m_usHTTPPort
												: settings.m_usRConPort;

	// The remote console is bound first; the HTTP server on the same TCP port cannot follow it.
	if (eWhich == LISTENER_HTTP && settings.m_bRCon && settings.m_usRConPort == settings.m_usHTTPPort)
	{
		Context::LogError("httpport and rconport are both TCP port %hu: the remote console holds it, so the HTTP "
						  "server cannot listen there. Give them different values.",
			usPort);
		return;
	}
	// The probe uses the listener's own socket type: UDP for the game, TCP for the other two.
	std::string error = ProbeBind(listener.m_iSocketType, pAddress, usPort);
	// A probe that binds leaves no system error to show, so the message says the port was free
	// when checked.
	if (error.empty())
		error = "the port was free again when checked, so it may have been taken for a moment";
	Context::LogError("Cannot listen for %s on %s %s: %s. Free that port or choose another with <%s> in server.xml "
					  "or %s on the command line.",
		listener.m_pWhat, listener.m_pProtocol, DescribeAddress(pAddress, usPort).c_str(), error.c_str(),
		listener.m_pPortSetting, listener.m_pPortOption);
}

void LogListeners(const tServerSettings& settings)
{
	Context::Log("Listening: game and server queries on UDP %s",
		DescribeAddress(settings.m_szBindIP, settings.m_usPort).c_str());
	if (settings.m_bHTTPServer)
		Context::Log("Listening: HTTP (client files) on TCP %s",
			DescribeAddress(settings.m_szBindIP, settings.m_usHTTPPort).c_str());
	if (settings.m_bRCon)
		Context::Log("Listening: remote console (WebSocket) on TCP %s", DescribeAddress("", settings.m_usRConPort).c_str());
	if (settings.m_bServerBrowser)
	{
		// The user:password of basic authentication stays out of the log.
		const char* pHost = strrchr(settings.m_szServerListingURL, '@');
		// Only the text after the last '@' is logged, so the scheme and any user:password before
		// it stay out. A URL without '@' is logged whole.
		Context::Log("Listening: server listing, announced to %s", pHost ? pHost + 1 : settings.m_szServerListingURL);
	}
}

} // namespace StartupDiagnostics
