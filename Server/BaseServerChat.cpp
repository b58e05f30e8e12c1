// Chat and the server-wide facts that clients are told: game mode, CVars, server name.
#include "BaseServer.h"

#include <cstring>

#include "ServerListing.h"
#include "Engine/VantorContext.h"
#include "Network/Packet.h"
#include "Network/Protocol.h"
#include "Scripting/EventHandlers.h"
#include "Engine/VantorLogText.h"

using namespace Vantor3D;

namespace
{

// Player chat goes out with this value in the colour field.
constexpr uint32_t CHAT_TYPE_CHAT = 1;

// The body is the text's length, then the colour, then the text bytes with no terminator. A null
// text sends a length of 0 and no bytes, whatever `length` says. The length is cut to 32 bits.
void WriteChat(Packet& packet, const char* text, size_t length, uint32_t colour)
{
	uint32_t uLength = text ? static_cast<uint32_t>(length) : 0;
	packet.Write<uint32_t>(uLength);
	packet.Write<uint32_t>(colour);
	if (uLength)
		packet.CUnlimitedStream::Write(text, uLength);
}

} // namespace

// A null machine broadcasts through the manager. Otherwise the packet goes to that one machine as
// reliable and low priority.
void CBaseServer::SendToClientOrEveryone(CNetMachine* pMachine, Packet& packet)
{
	if (pMachine)
		pMachine->SendPacket(&packet, PACKETPRIORITY_LOW, PACKETFLAGS_RELIABLE, 0);
	else
		m_pManager->SendEveryonePacket(&packet);
}

void CBaseServer::SendChat(CNetMachine* pMachine, const char* text, size_t length, uint32_t colour)
{
	Packet packet(PACKET_CHAT);
	WriteChat(packet, text, length, colour);
	SendToClientOrEveryone(pMachine, packet);
}

// Every client except pMachine gets the line.
void CBaseServer::SendChatExcept(CNetMachine* pMachine, const char* text, size_t length, uint32_t colour)
{
	Packet packet(PACKET_CHAT);
	WriteChat(packet, text, length, colour);
	m_pManager->SendPacketExcluding(&packet, pMachine);
}

// The player-chat event runs first, and a script that prevents it stops both the log line and the
// broadcast. Otherwise every client gets "name: text"; for example, name "Ann" and text "hi"
// become "Ann: hi". A null text counts as empty.
void CBaseServer::UserChat(CNetMachine* pMachine, const char* text, size_t length)
{
	if (!pMachine)
		return;
	CArguments arguments(2);
	arguments.AddObject(pMachine);
	arguments.AddString(text ? text : "", text ? length : 0);
	bool bPrevented = false;
	m_Events.m_pOnPlayerChat->Trigger(arguments, bPrevented);
	if (bPrevented)
		return;

	std::string line = pMachine->GetName();
	line += ": ";
	line.append(text ? text : "", text ? length : 0);
	// The player's text goes through "%s", so it is never read as a format string.
	Context::Log("%s", LogSafe(line).c_str());
	SendChat(nullptr, line.c_str(), line.size(), CHAT_TYPE_CHAT);
}

void CBaseServer::SendGameMode(CNetMachine* pMachine)
{
	Packet packet(PACKET_GAME_MODE);
	CBinaryWriter(&packet).WriteString(m_Settings.m_szGameMode);
	SendToClientOrEveryone(pMachine, packet);
}

void CBaseServer::SendCVars(CNetMachine* pMachine)
{
	Packet packet(PACKET_CVARS);
	// The count is cut to 16 bits. Entries go out in the hash map's order, not the order they were
	// set.
	packet.Write<uint16_t>(static_cast<uint16_t>(m_CVars.GetCount()));
	for (const auto& entry : m_CVars.GetCVars())
	{
		// Each entry goes with its length first, so a client can skip entries it cannot read.
		CUnlimitedStream body;
		CBinaryWriter bodyWriter(&body);
		bodyWriter.WriteString(entry.second.m_Name.c_str(), entry.second.m_Name.size());
		bodyWriter.WriteString(entry.second.m_Value.c_str(), entry.second.m_Value.size());
		CBinaryWriter writer(&packet);
		// The body length is written as a 7-bit encoded int ahead of the body bytes.
		writer.Write7BitEncodedInt(static_cast<int>(body.GetLength()));
		writer.Write(body.GetData(), static_cast<size_t>(body.GetLength()));
	}
	SendToClientOrEveryone(pMachine, packet);
}

// It sends nothing.
void CBaseServer::SendMapName(CNetMachine*)
{
}

void CBaseServer::SetServerName(const char* name)
{
	// snprintf cuts the name to fit the buffer and always ends it with a terminator; a null name
	// becomes empty.
	snprintf(m_Settings.m_szServerName, sizeof(m_Settings.m_szServerName), "%s", name ? name : "");
	m_pMasterlist->SetName(m_Settings.m_szServerName, strlen(m_Settings.m_szServerName));
	SendGameMode(nullptr);
}

void CBaseServer::SetGameMode(const char* gameMode)
{
	snprintf(m_Settings.m_szGameMode, sizeof(m_Settings.m_szGameMode), "%s", gameMode ? gameMode : "");
	// The listing and then every client receive the stored, possibly shortened, game mode.
	m_pMasterlist->SetGameMode(m_Settings.m_szGameMode, strlen(m_Settings.m_szGameMode));
	SendGameMode(nullptr);
}
