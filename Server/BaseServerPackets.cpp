// The core packets from clients that the generic server handles itself. Each handler
// reads its whole body, then checks once: a malformed body (a length out of range, a
// field cut short by the end of the packet) ends its handling silently.
#include "BaseServer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Engine/VantorContext.h"
#include "Engine/VantorOS.h"
#include "Engine/VantorStream.h"
#include "Multiplayer/NetworkHandlers.h"
#include "Network/Packet.h"
#include "Network/PacketReader.h"
#include "Scripting/EventHandlers.h"
#include "Engine/VantorLogText.h"

using namespace Vantor3D;

namespace
{

// This caps the length of a chat line, a command name and command parameters.
constexpr uint32_t MAX_TEXT_LENGTH = 4096;
// Opaque orange-red, for the server's own notices to one client.
constexpr uint32_t CHAT_COLOUR_WARNING = 0xFFFF4500;

} // namespace

// Each packet id is bound to its handler. Connect requests go to the admission object, not to the
// server.
void CBaseServer::RegisterCorePackets()
{
	m_Packets.Set<&CAdmission::HandleConnectRequest>(PACKET_CONNECT, &m_Admission);
	m_Packets.Set<&CBaseServer::HandleJoined>(PACKET_JOINED, this);
	m_Packets.Set<&CBaseServer::HandleSync>(PACKET_SYNC, this);
	m_Packets.Set<&CBaseServer::HandleChat>(PACKET_CHAT, this);
	m_Packets.Set<&CBaseServer::HandleCommand>(PACKET_COMMAND, this);
	m_Packets.Set<&CBaseServer::HandleNetworkEvent>(PACKET_NETWORK_EVENT, this);
	m_Packets.Set<&CBaseServer::HandleHandBack>(PACKET_HAND_BACK, this);
	m_Packets.Set<&CBaseServer::HandleQuit>(PACKET_QUIT, this);
	m_Packets.Set<&CBaseServer::HandleKeyEvent>(PACKET_KEY_EVENT, this);
	m_Packets.Set<&CBaseServer::HandleSyncerRequest>(PACKET_SYNCER_REQUEST, this);
	m_Packets.Set<&CBaseServer::HandleReady>(PACKET_READY, this);
}

void CBaseServer::ProcessPacket(NetPeer peer, uint32_t id, Stream* pStream)
{
	// The machines table is passed so the dispatcher can find the sending peer's machine.
	m_Packets.Dispatch(GetMachines(), peer, id, pStream);
}

void CBaseServer::HandleSync(const tIncomingPacket& packet)
{
	m_pManager->ProcessSyncPacket(packet.m_pMachine, packet.m_pStream);
}

void CBaseServer::HandleHandBack(const tIncomingPacket& packet)
{
	m_pManager->ProcessDeletePacket(packet.m_pMachine, packet.m_pStream);
}

void CBaseServer::HandleSyncerRequest(const tIncomingPacket& packet)
{
	m_pManager->ProcessSyncerRequest(packet.m_pMachine, packet.m_pStream);
}

void CBaseServer::HandleKeyEvent(const tIncomingPacket& packet)
{
	// The body is a flags byte (bit 0 means down), scan code, key code, modifiers and repeat. A
	// short body, or no key binds, ignores the event.
	CPacketReader reader(packet.m_pStream);
	uint8_t ucFlags = 0;
	tKeyEvent event;
	reader.Read(ucFlags).Read(event.m_uScanCode).Read(event.m_uKeyCode).Read(event.m_usModifiers).Read(event.m_iRepeat);
	if (!reader.Ok())
		return;
	event.m_bDown = (ucFlags & 1) != 0;
	if (CKeyBinds* pKeyBinds = m_pResourceMgr->GetKeyBinds())
		pKeyBinds->Trigger(packet.m_pMachine, event);
}

// The limit is kept per slot index. Only the first refusal after an allowed line warns that client
// and logs it; later refusals are silently dropped.
bool CBaseServer::TakeChatAllowance(CNetMachine* pMachine)
{
	CChatRateLimit::eVerdict eVerdict = m_ChatLimit.Take(pMachine->m_iIndex, OS::GetMillisecondsSinceStart());
	if (eVerdict == CChatRateLimit::VERDICT_ALLOW)
		return true;
	if (eVerdict == CChatRateLimit::VERDICT_REFUSE_FIRST)
	{
		char szText[160];
		int iLength = snprintf(szText, sizeof(szText),
			"You are sending messages too fast (more than %u in 10 seconds); they are dropped until you slow down.",
			m_ChatLimit.GetLimit());
		// A negative snprintf result counts as a length of 0.
		SendChat(pMachine, szText, static_cast<size_t>(std::max(iLength, 0)), CHAT_COLOUR_WARNING);
		Context::LogWarn("CHAT: %s is over the chat limit; their lines are dropped", LogSafe(pMachine->GetName()).c_str());
	}
	return false;
}

void CBaseServer::HandleChat(const tIncomingPacket& packet)
{
	std::string text;
	// The length must be 1 to 4096. A line whose first byte is NUL is dropped too.
	if (!CPacketReader(packet.m_pStream).ReadSizedText(text, 1, MAX_TEXT_LENGTH).Ok() || text[0] == '\0')
		return;
	if (!TakeChatAllowance(packet.m_pMachine))
		return;
	UserChat(packet.m_pMachine, text.c_str(), text.size());
}

// A command costs chat allowance just as a line does. Its name must be 1 to 4096 bytes and its
// parameters 0 to 4096.
void CBaseServer::HandleCommand(const tIncomingPacket& packet)
{
	CNetMachine* pMachine = packet.m_pMachine;
	std::string command;
	std::string parameters;
	CPacketReader reader(packet.m_pStream);
	reader.ReadSizedText(command, 1, MAX_TEXT_LENGTH).ReadSizedText(parameters, 0, MAX_TEXT_LENGTH);
	if (!reader.Ok() || !TakeChatAllowance(pMachine))
		return;

	CArguments arguments(3);
	arguments.AddObject(pMachine);
	arguments.AddString(command.c_str(), command.size());
	arguments.AddString(parameters.c_str(), parameters.size());
	bool bPrevented = false;
	m_Events.m_pOnPlayerCommand->Trigger(arguments, bPrevented);
	// A script veto, or parameters longer than 255 up to the first NUL, stops the command here.
	// The sender's administrator flag is passed to the handlers.
	if (bPrevented || strlen(parameters.c_str()) > 255)
		return;
	GetCommandHandlers().Trigger(command.c_str(), parameters.c_str(), pMachine, pMachine->m_bAdministrator);
}

// The body is the event name, then the argument array. An unbound name only logs a warning.
void CBaseServer::HandleNetworkEvent(const tIncomingPacket& packet)
{
	std::string name;
	if (!CPacketReader(packet.m_pStream).ReadText(name).Ok())
		return;
	Strong<CArgumentArray> pArguments = Strong<CArgumentArray>::Adopt(new CArgumentArray);
	if (!pArguments->Read(packet.m_pStream))
	{
		Context::LogWarn("Failed to read network arguments for network event %s.", LogSafe(name).c_str());
		return;
	}
	if (!m_pResourceMgr->GetNetworkHandlers()->Trigger(packet.m_pMachine, name.c_str(), *pArguments))
		Context::LogWarn("Network event %s not bound serverside", LogSafe(name).c_str());
}

void CBaseServer::HandleReady(const tIncomingPacket& packet)
{
	uint8_t ucReady = 0;
	// A short body, or a zero byte, marks the client not ready.
	packet.m_pMachine->m_bReady = CPacketReader(packet.m_pStream).Read(ucReady).Ok() && ucReady != 0;
}
