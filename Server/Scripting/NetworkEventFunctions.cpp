// Network events from server scripts to clients (packet 10): the name, then the argument
// array of every argument after the client. Elements travel as their network ids.
#include "Scripting/ElementScriptSupport.h"

#include "Engine/VantorScripting.h"
#include "Engine/VantorStream.h"
#include "Network/Protocol.h"

using namespace Vantor3D;
using namespace ElementScripting;

namespace
{


// triggerNetworkEvent(name, client or null, arguments...)
bool TriggerNetworkEvent(CNativeState* pState, void* pUserData, bool reliable)
{
	CServerManager* pManager = Manager(pUserData);
	size_t uLength = 0;
	const char* pName = pState->CheckString(0, &uLength);
	if (!pName)
		return false;
	bool bOk = false;
	// Here the fourth argument is true, so argument 1 may be null. When bOk is false the call
	// fails. A null pMachine with bOk true sends to every client below.
	CNetMachine* pMachine = CheckClient(pState, pManager, 1, true, bOk);
	if (!bOk)
		return false;

	CArgumentArray arguments;
	// Every argument from index 2 on is packed. With only a name and a client the array is empty,
	// and the packet carries just the name and an empty array.
	for (size_t i = 2; i < pState->GetArgumentCount(); ++i)
	{
		CArgument* pArgument = pState->GetArgument(i);
		// AddAndOwn takes over a reference, so one is added first and the state keeps its own.
		pArgument->AddRef();
		arguments.AddAndOwn(pArgument);
	}
	Packet packet(PACKET_NETWORK_EVENT);
	CBinaryWriter(&packet).WriteString(pName, uLength);
	// When any argument cannot be written, the call errors and nothing is sent.
	if (!arguments.Write(&packet))
		return pState->Error("Unable to send the arguments of network event %s", pName);

	const ePacketFlags flags = reliable ? PACKETFLAGS_RELIABLE : PACKETFLAGS_NONE;
	if (pMachine)
	{
		pMachine->SendPacket(&packet, PACKETPRIORITY_LOW, flags, 0);
		return true;
	}
	// Without a net server nothing is sent, yet the call still succeeds.
	if (CNetServer* pNetServer = pManager->GetNetServer())
		pNetServer->SendEveryonePacket(&packet, PACKETPRIORITY_LOW, flags | PACKETFLAGS_EVERYONE, 0);
	return true;
}

bool FunctionTriggerNetworkEvent(CNativeState* pState, int, void* pUserData)
{
	// Both entry points share one body and differ only in whether the packet is flagged reliable.
	return TriggerNetworkEvent(pState, pUserData, true);
}

bool FunctionTriggerNetworkEventUnreliable(CNativeState* pState, int, void* pUserData)
{
	return TriggerNetworkEvent(pState, pUserData, false);
}

} // namespace

void ElementScripting::RegisterNetworkEventSenders(ReflectedNamespace& global, CServerManager* pManager)
{
	global.RegisterFunction("triggerNetworkEvent", "sx*", FunctionTriggerNetworkEvent, pManager,
		"(string name, Client|null client, ...any values): Sends a network event to one client script, or to all with null");
	global.RegisterFunction("triggerNetworkEventUnreliable", "sx*", FunctionTriggerNetworkEventUnreliable, pManager,
		"(string name, Client|null client, ...any values): Sends a network event without delivery guarantee");
}
