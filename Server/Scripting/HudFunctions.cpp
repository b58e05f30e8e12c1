// The `torvane.hud` namespace: each function sends one packet to the given client,
// whose values the client gives their meaning.
#include "Scripting/ElementScriptSupport.h"

#include "Engine/VantorScripting.h"
#include "Engine/VantorStream.h"
#include "Network/Protocol.h"

using namespace Vantor3D;
using namespace ElementScripting;

namespace
{


// Resolves argument 0 to a client through CheckClient, with false as its fourth argument. When
// CheckClient reports failure through bOk, the result is nullptr, so callers need only the one
// null test.
CNetMachine* CheckTarget(CNativeState* pState, void* pUserData)
{
	bool bOk = false;
	CNetMachine* pMachine = CheckClient(pState, Manager(pUserData), 0, false, bOk);
	return bOk ? pMachine : nullptr;
}

// message(client, text, u32)
bool FunctionHudMessage(CNativeState* pState, int, void* pUserData)
{
	CNetMachine* pMachine = CheckTarget(pState, pUserData);
	size_t uLength = 0;
	// The text is read only once a client has resolved. A null machine leaves pText null, so the
	// test below returns false without looking at arguments 1 or 2.
	const char* pText = pMachine ? pState->CheckString(1, &uLength) : nullptr;
	uint32_t uValue = 0;
	if (!pText || !pState->CheckNumber(2, uValue))
		return false;
	Packet packet(PACKET_HUD_MESSAGE);
	CBinaryWriter writer(&packet);
	// The fields are written in this order, the text with the length CheckString reported and then
	// the 32-bit value, and the client reads them back in the same order.
	writer.WriteString(pText, uLength);
	writer.WriteUInt32(uValue);
	SendToClient(pMachine, packet);
	return true;
}

// announce(client, text, f32)
bool FunctionHudAnnounce(CNativeState* pState, int, void* pUserData)
{
	CNetMachine* pMachine = CheckTarget(pState, pUserData);
	size_t uLength = 0;
	const char* pText = pMachine ? pState->CheckString(1, &uLength) : nullptr;
	float fValue = 0.0f;
	if (!pText || !pState->CheckNumber(2, fValue))
		return false;
	Packet packet(PACKET_HUD_ANNOUNCE);
	CBinaryWriter writer(&packet);
	writer.WriteString(pText, uLength);
	// The second field is written as a single-precision float, not as the 32-bit integer that
	// message writes.
	writer.WriteSingle(fValue);
	SendToClient(pMachine, packet);
	return true;
}

// enableMap(client, boolean): the packet carries one byte, 1 to show the map and 0 to hide it.
bool FunctionHudEnableMap(CNativeState* pState, int, void* pUserData)
{
	CNetMachine* pMachine = CheckTarget(pState, pUserData);
	bool bEnable = false;
	if (!pMachine || !pState->CheckBoolean(1, bEnable))
		return false;
	Packet packet(PACKET_HUD_ENABLE_MAP);
	CBinaryWriter(&packet).WriteUInt8(bEnable ? 1 : 0);
	SendToClient(pMachine, packet);
	return true;
}

bool FunctionHudShowCountdown(CNativeState* pState, int, void* pUserData)
{
	CNetMachine* pMachine = CheckTarget(pState, pUserData);
	uint8_t ucValue = 0;
	// The count is read straight into a uint8_t, so the packet holds one byte whatever range
	// CheckNumber allows.
	if (!pMachine || !pState->CheckNumber(1, ucValue))
		return false;
	Packet packet(PACKET_HUD_COUNTDOWN);
	CBinaryWriter(&packet).WriteUInt8(ucValue);
	SendToClient(pMachine, packet);
	return true;
}

} // namespace

// Each type string lists the arguments in the order its native reads them. pManager is the user
// data that CheckTarget unwraps with Manager().
void ElementScripting::RegisterHudFunctions(ReflectedNamespace* pNamespace, CServerManager* pManager)
{
	pNamespace->RegisterFunction("message", "xsi", FunctionHudMessage, pManager,
		"(Client|null client, string text, integer colour): Shows a message on a client's screen (every client with null)");
	pNamespace->RegisterFunction("announce", "xsf", FunctionHudAnnounce, pManager,
		"(Client|null client, string text, number seconds): Shows a large announcement on a client's screen");
	pNamespace->RegisterFunction("enableMap", "xb", FunctionHudEnableMap, pManager,
		"(Client|null client, boolean enable): Shows or hides a client's map");
	pNamespace->RegisterFunction("showCountdown", "xi", FunctionHudShowCountdown, pManager,
		"(Client|null client, integer seconds): Shows a countdown on a client's screen");
}
