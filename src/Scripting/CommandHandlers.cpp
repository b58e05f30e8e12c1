/*
 * Keeps command handlers in a map keyed by a hash of the name and owns each handler.
 * ConsoleCommand takes a typed line: a leading '/' splits it into a command and its parameters,
 * and any other text goes to the "say" handler. Trigger finds the handler, enforces console-only
 * handlers, tidies the parameters and calls Execute. When nothing handles the line, an optional
 * unhandled-command handler may receive it.
 */
#include "Scripting/CommandHandlers.h"

#include <cstring>

#include "Engine/VantorHash.h"

namespace Vantor3D
{

CCommandHandlers::CCommandHandlers(bool serverSide)
	: m_bServerSide(serverSide), m_pLogger(&m_DefaultLogger)
{
}

CCommandHandlers::~CCommandHandlers() = default;

uint32_t CCommandHandlers::GetKey(const char* name)
{
	return HashName(name, true);
}

bool CCommandHandlers::AddCommandHandler(CCommandHandler* pHandler, const char* name)
{
	// Ownership is taken at once, so a refused handler is deleted and the caller must not use it
	// after a false return.
	std::unique_ptr<CCommandHandler> handler(pHandler);
	if (!pHandler || !name)
		return false;
	uint32_t uKey = GetKey(name);
	// An existing name is never replaced here, unlike AddScriptHandler with its replace flag.
	if (m_Handlers.count(uKey))
		return false;
	pHandler->m_pHandlers = this;
	pHandler->m_uKey = uKey;
	pHandler->m_Name = name;
	m_Handlers.emplace(uKey, std::move(handler));
	return true;
}

void CCommandHandlers::SetUnhandledCommandHandler(CCommandHandler* pHandler)
{
	if (pHandler)
		pHandler->m_pHandlers = this;
	// Deletes the previous fallback handler; null removes the fallback.
	m_pUnhandled.reset(pHandler);
}

CCommandHandler* CCommandHandlers::GetHandler(const char* name) const
{
	if (!name)
		return nullptr;
	auto it = m_Handlers.find(GetKey(name));
	return it == m_Handlers.end() ? nullptr : it->second.get();
}

void CCommandHandlers::RemoveHandlers(CResource* pResource)
{
	for (auto it = m_Handlers.begin(); it != m_Handlers.end();)
	{
		// A null resource never matches, so built-in handlers survive.
		if (it->second->m_pResource == pResource && pResource)
			it = m_Handlers.erase(it);
		else
			++it;
	}
}

bool CCommandHandlers::RemoveHandler(const char* name, CResource* pResource)
{
	if (!name)
		return false;
	auto it = m_Handlers.find(GetKey(name));
	if (it == m_Handlers.end())
		return false;
	if (pResource && it->second->m_pResource != pResource)
		return false;
	m_Handlers.erase(it);
	return true;
}

Logger* CCommandHandlers::SetLogger(Logger* pLogger)
{
	Logger* pOld = m_pLogger;
	// Null restores the default logger, and the previous logger is returned so the caller can put
	// it back.
	m_pLogger = pLogger ? pLogger : &m_DefaultLogger;
	return pOld;
}

bool CCommandHandlers::IsUnhandledAllowed(bool console) const
{
	return m_pUnhandled && (!m_pUnhandled->m_bConsoleOnly || console);
}

bool CCommandHandlers::Trigger(const char* command, const char* parameters, CBaseObject* client, bool console)
{
	CCommandHandler* pHandler = GetHandler(command);
	if (!pHandler)
		return false;
	if (pHandler->m_bConsoleOnly && !console)
		return false;

	char szParameters[MAX_LINE];
	const char* pParameters = nullptr;
	if (parameters)
	{
		// The parameters are cut to MAX_LINE-1 characters, and trailing CR and LF are trimmed, so
		// "bob\r\n" becomes "bob".
		size_t uLength = strnlen(parameters, sizeof(szParameters) - 1);
		memcpy(szParameters, parameters, uLength);
		while (uLength > 0 && (szParameters[uLength - 1] == '\r' || szParameters[uLength - 1] == '\n'))
			--uLength;
		szParameters[uLength] = '\0';
		pParameters = szParameters;
	}
	pHandler->Execute(command, pParameters, client);
	return true;
}

bool CCommandHandlers::ConsoleCommandOnly(const char* line, CBaseObject* client, bool console)
{
	if (!line)
		return false;
	char szLine[MAX_LINE + 1];
	size_t uLength = strnlen(line, MAX_LINE);
	memcpy(szLine, line, uLength);
	szLine[uLength] = '\0';

	// The line splits at its first space, CR or LF: "kick bob now" gives the command "kick" and
	// the parameters "bob now".
	char* pSeparator = strpbrk(szLine, " \r\n");
	const char* pParameters = nullptr;
	if (pSeparator)
	{
		*pSeparator = '\0';
		pParameters = pSeparator + 1;
	}
	// A command without parameters gets "" from Trigger, but the fallback below gets null.
	if ((!pParameters || strlen(pParameters) < MAX_LINE) && Trigger(szLine, pParameters ? pParameters : "", client, console))
		return true;
	// The fallback also runs when a console-only handler refused a player, because Trigger then
	// returned false.
	if (IsUnhandledAllowed(console))
		m_pUnhandled->Execute(szLine, pParameters, client);
	return false;
}

bool CCommandHandlers::ConsoleCommand(const char* line, CBaseObject* client, bool console)
{
	if (!line)
		return false;
	size_t uLength = strnlen(line, MAX_LINE);
	// strnlen stops at MAX_LINE, so lines of MAX_LINE characters or more are refused, as are empty
	// lines.
	if (uLength == 0 || uLength > MAX_LINE - 1)
		return false;
	if (line[0] == '/')
	{
		// A lone "/" is refused.
		if (uLength < 2)
			return false;
		return ConsoleCommandOnly(line + 1, client, console);
	}
	// Text without a slash is sent to "say", and the client is not passed on.
	if (Trigger("say", line, nullptr, console))
		return true;
	if (IsUnhandledAllowed(console))
		m_pUnhandled->Execute("say", line, nullptr);
	return false;
}

} // namespace Vantor3D
