// The core packets from clients that the generic server handles itself. A malformed
// body stops its handling at the first bad length or missing byte, silently.
#include "BaseServer.h"

#include <cstring>
#include <vector>

#include "Engine/VantorContext.h"
#include "Engine/VantorStream.h"
#include "Multiplayer/NetworkHandlers.h"
#include "Network/Packet.h"
#include "Scripting/EventHandlers.h"

using namespace Vantor3D;

namespace
{

constexpr uint32_t MAX_TEXT_LENGTH = 4096;

// A u32 length in [minimum, MAX_TEXT_LENGTH] and that many bytes; false otherwise.
bool ReadSizedText(Stream* pStream, uint32_t minimum, std::string& out)
{
	uint32_t uLength = 0;
	if (pStream->Read(&uLength, sizeof(uLength)) != sizeof(uLength) || uLength < minimum || uLength > MAX_TEXT_LENGTH)
		return false;
	out.resize(uLength);
	return uLength == 0 || pStream->Read(out.data(), uLength) == uLength;
}

} // namespace

void CBaseServer::ProcessPacket(NetPeer peer, uint32_t id, Stream* pStream)
{
	Strong<Stream> pHold = pStream;
	CNetMachine* pMachine = GetMachines().GetMachineFromPeer(peer);
	if (id == 1)
	{
		if (!pMachine)
			HandleConnectRequest(peer, pStream);
		return;
	}
	if (!pMachine)
		return;

	switch (id)
	{
	case 3:
		HandleJoined(pMachine);
		break;
	case 4:
		m_pManager->ProcessSyncPacket(pMachine, pStream);
		break;
	case 6:
		HandleChat(pMachine, pStream);
		break;
	case 7:
		HandleCommand(pMachine, pStream);
		break;
	case 10:
		HandleNetworkEvent(pMachine, pStream);
		break;
	case 12:
		m_pManager->ProcessDeletePacket(pMachine, pStream);
		break;
	case 16:
		HandleQuit(peer, pStream);
		break;
	case 27:
		HandleKeyEvent(pMachine, pStream);
		break;
	case 31:
		m_pManager->ProcessSyncerRequest(pMachine, pStream);
		break;
	case 33:
		HandleReady(pMachine, pStream);
		break;
	default:
		break;
	}
}

void CBaseServer::HandleKeyEvent(CNetMachine* pMachine, Stream* pStream)
{
	CBinaryReader reader(pStream);
	uint8_t ucFlags = 0;
	tKeyEvent event;
	if (!reader.ReadUInt8(&ucFlags) || !reader.ReadUInt32(&event.m_uScanCode) || !reader.ReadUInt32(&event.m_uKeyCode) ||
		!reader.ReadUInt16(&event.m_usModifiers) || !reader.ReadInt32(&event.m_iRepeat))
		return;
	event.m_bDown = (ucFlags & 1) != 0;
	if (CKeyBinds* pKeyBinds = m_pResourceMgr->GetKeyBinds())
		pKeyBinds->Trigger(pMachine, event);
}

void CBaseServer::HandleChat(CNetMachine* pMachine, Stream* pStream)
{
	std::string text;
	if (!ReadSizedText(pStream, 1, text) || text[0] == '\0')
		return;
	UserChat(pMachine, text.c_str(), text.size());
}

void CBaseServer::HandleCommand(CNetMachine* pMachine, Stream* pStream)
{
	std::string command;
	std::string parameters;
	if (!ReadSizedText(pStream, 1, command) || !ReadSizedText(pStream, 0, parameters))
		return;

	CArguments arguments(3);
	arguments.AddObject(pMachine);
	arguments.AddString(command.c_str(), command.size());
	arguments.AddString(parameters.c_str(), parameters.size());
	bool bPrevented = false;
	m_pOnPlayerCommand->Trigger(arguments, bPrevented);
	if (bPrevented || strlen(parameters.c_str()) > 255)
		return;
	GetCommandHandlers().Trigger(command.c_str(), parameters.c_str(), pMachine, pMachine->m_bAdministrator);
}

void CBaseServer::HandleNetworkEvent(CNetMachine* pMachine, Stream* pStream)
{
	CBinaryReader reader(pStream);
	size_t uLength = 0;
	std::unique_ptr<char[]> pName(reader.ReadString(&uLength));
	if (!pName)
		return;
	Strong<CArgumentArray> pArguments = Strong<CArgumentArray>::Adopt(new CArgumentArray);
	if (!pArguments->Read(pStream))
	{
		Context::LogWarn("Failed to read network arguments for network event %s.", pName.get());
		return;
	}
	if (!m_pResourceMgr->GetNetworkHandlers()->Trigger(pMachine, pName.get(), *pArguments))
		Context::LogWarn("Network event %s not bound serverside", pName.get());
}

void CBaseServer::HandleReady(CNetMachine* pMachine, Stream* pStream)
{
	uint8_t ucReady = 0;
	pMachine->m_bReady = pStream->Read(&ucReady, 1) == 1 && ucReady != 0;
}
