/*
 * Runs three console commands through the IConsoleHost they hold: say speaks for the issuing
 * client, exit asks the host to quit, and the unknown-command handler logs an error line.
 */
#include "ServerCommands.h"

#include <cstring>

#include "Multiplayer/NetMachine.h"
#include "Engine/VantorLogText.h"

using namespace Vantor3D;

void CSayCommandHandler::Execute(const char*, const char* parameters, CBaseObject* client)
{
	// Lines from /commandline.txt, the remote console and scripts have no speaker.
	if (!client)
		return;
	const char* pText = parameters ? parameters : "";
	// Assumes any non-null client is a CNetMachine. A null parameter string is spoken as empty,
	// with length 0.
	m_pHost->Say(static_cast<CNetMachine*>(client), pText, strlen(pText));
}

void CExitCommandHandler::Execute(const char*, const char*, CBaseObject*)
{
	m_pHost->RequestQuit();
}

void CUnhandledCommandHandler2::Execute(const char* command, const char*, CBaseObject* client)
{
	// The error is logged only for lines with no client or from the console client. Other clients
	// get no reply.
	if (client && client != m_pHost->GetConsoleClient())
		return;
	m_pHandlers->GetLogger()->LogFormatted(LOGTYPE_ERROR,
		"'%s' is not recognized as an internal or external command, operable program or batch file.", LogSafe(command ? command : "").c_str());
}
