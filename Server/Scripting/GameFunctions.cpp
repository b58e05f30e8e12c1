// The `torvane` namespace (alias `game`): the map, explosions, screen fades and the
// functions that create elements for the calling resource; and spawnPlayer. The user
// data of every native is the game's element manager.
#include "Scripting/ElementScriptSupport.h"

#include <cstdio>

#include "TorvaneClient.h"
#include "TorvaneServer.h"
#include "TorvaneServerManager.h"
#include "Elements/ServerDummy.h"
#include "Elements/ServerObject.h"
#include "Elements/ServerPlayer.h"
#include "Elements/ServerVehicle.h"
#include "Engine/VantorScripting.h"
#include "Engine/VantorStream.h"
#include "Network/Protocol.h"
#include "Utils/VectorTools.h"

using namespace Vantor3D;
using namespace ElementScripting;

namespace
{


CTorvaneServerManager* GameManager(void* pUserData)
{
	// Valid only because every native here is registered with the Torvane manager as its user
	// data.
	return static_cast<CTorvaneServerManager*>(pUserData);
}

// ---- element creation ----

// Model, position and the optional heading in radians of the creation functions.
struct tPlacement
{
	const char* m_pModel = nullptr;
	CVector3D m_vecPosition;
	// Stays 0 when the heading argument is null.
	float m_fHeading = 0.0f;
};

bool CheckPlacement(CNativeState* pState, tPlacement& out)
{
	out.m_pModel = pState->CheckString(0);
	if (!out.m_pModel || !pState->CheckVector3D(1, out.m_vecPosition))
		return false;
	// Argument 0 is the model and 1 the position. A null argument 2 keeps the heading at 0, while
	// a non-null non-number fails.
	return pState->IsNull(2) || pState->CheckNumber(2, out.m_fHeading);
}

// A new element of the factory as T, or null when it makes none of that type.
template<class T>
Strong<T> NewElement(CTorvaneServerManager* pManager, int32_t type)
{
	// `Adopt` takes over the reference that `Create` hands back. The cast yields null when
	// `Create` gave nothing or an element of another class.
	Strong<CNetObject> pObject = Strong<CNetObject>::Adopt(pManager->Create(type));
	return Strong<T>(dynamic_cast<T*>(pObject.GetPointer()));
}

// The element belongs to the calling resource. A failed registration leaves it without
// an id, and the script still gets it.
void RegisterForResource(CNativeState* pState, CTorvaneServerManager* pManager, CNetObject* pElement)
{
	// The resource is set before registration, and the registration result is ignored.
	pElement->SetResource(pState->GetResource());
	pManager->RegisterNetObject(pElement);
}

bool CreateHuman(CNativeState* pState, void* pUserData, int32_t type, const char* failure)
{
	CTorvaneServerManager* pManager = GameManager(pUserData);
	tPlacement placement;
	if (!CheckPlacement(pState, placement))
		return false;
	Strong<CServerHuman> pPed = NewElement<CServerHuman>(pManager, type);
	// The failure text goes through `%s`, so it is never read as a format string.
	if (pPed.IsNull())
		return pState->Error("%s", failure);
	pPed->SetModel(placement.m_pModel);
	pPed->SetPosition(placement.m_vecPosition);
	pPed->SetHeading(placement.m_fHeading);
	RegisterForResource(pState, pManager, pPed);
	// `OnSpawned` runs only after the element has its model, position and heading and has been
	// registered.
	pPed->OnSpawned();
	pState->ReturnObject(pPed);
	return true;
}

bool FunctionCreatePed(CNativeState* pState, int, void* pUserData)
{
	// Peds and players share `CreateHuman` and differ only in type and error text.
	return CreateHuman(pState, pUserData, ELEMENT_PED, "Failed to create civilian");
}

bool FunctionCreatePlayer(CNativeState* pState, int, void* pUserData)
{
	return CreateHuman(pState, pUserData, ELEMENT_PLAYER, "Failed to create player");
}

bool FunctionCreateVehicle(CNativeState* pState, int, void* pUserData)
{
	CTorvaneServerManager* pManager = GameManager(pUserData);
	tPlacement placement;
	if (!CheckPlacement(pState, placement))
		return false;
	Strong<CServerVehicle> pVehicle = NewElement<CServerVehicle>(pManager, ELEMENT_VEHICLE);
	if (pVehicle.IsNull())
		return pState->Error("Failed to create vehicle");
	pVehicle->SetModel(placement.m_pModel);
	pVehicle->SetPosition(placement.m_vecPosition);
	// A vehicle gets its rotation as a direction derived from the heading, and the raw heading is
	// also passed to `SetInitialState`.
	pVehicle->SetRotation(VectorTools::DirectionFromHeading(placement.m_fHeading));
	pVehicle->SetInitialState(placement.m_fHeading);
	RegisterForResource(pState, pManager, pVehicle);
	pState->ReturnObject(pVehicle);
	return true;
}

// createObject(model, position, rotation)
bool FunctionCreateObject(CNativeState* pState, int, void* pUserData)
{
	CTorvaneServerManager* pManager = GameManager(pUserData);
	const char* pModel = pState->CheckString(0);
	CVector3D vecPosition;
	CVector3D vecRotation;
	if (!pModel || !pState->CheckVector3D(1, vecPosition) || !pState->CheckVector3D(2, vecRotation))
		return false;
	// Unlike `createVehicle`, the rotation vector is applied as given, and there is no optional
	// argument.
	Strong<CServerObject> pObject = NewElement<CServerObject>(pManager, ELEMENT_OBJECT);
	if (pObject.IsNull())
		return pState->Error("Failed to create object");
	pObject->SetModel(pModel);
	pObject->SetPosition(vecPosition);
	pObject->SetRotation(vecRotation);
	RegisterForResource(pState, pManager, pObject);
	pState->ReturnObject(pObject);
	return true;
}

// createDummyElement(position)
bool FunctionCreateDummyElement(CNativeState* pState, int, void* pUserData)
{
	CTorvaneServerManager* pManager = GameManager(pUserData);
	CVector3D vecPosition;
	if (!pState->CheckVector3D(0, vecPosition))
		return false;
	// A dummy has no model, so only the position is set before registration.
	Strong<CServerDummy> pDummy = NewElement<CServerDummy>(pManager, ELEMENT_DUMMY);
	if (pDummy.IsNull())
		return pState->Error("Failed to create dummy element");
	pDummy->SetPosition(vecPosition);
	RegisterForResource(pState, pManager, pDummy);
	pState->ReturnObject(pDummy);
	return true;
}

// spawnPlayer(client, position, heading, model): no return value; the player belongs
// to no resource.
bool FunctionSpawnPlayer(CNativeState* pState, int, void* pUserData)
{
	bool bOk = false;
	// The client may not be null, and a failed check leaves `bOk` false.
	CNetMachine* pMachine = CheckClient(pState, GameManager(pUserData), 0, false, bOk);
	CVector3D vecPosition;
	float fHeading = 0.0f;
	if (!bOk || !pState->CheckVector3D(1, vecPosition) || !pState->CheckNumber(2, fHeading))
		return false;
	// The model is read only after client, position and heading have all passed.
	const char* pModel = pState->CheckString(3);
	if (!pModel)
		return false;
	// A machine that is not a `CTorvaneClient` is skipped silently and the call still succeeds.
	// Nothing is returned to the script.
	if (auto* pClient = dynamic_cast<CTorvaneClient*>(pMachine))
		pClient->SpawnPlayer(vecPosition, fHeading, pModel);
	return true;
}

// ---- map, explosions, screen ----

bool FunctionGetMapName(CNativeState* pState, int, void* pUserData)
{
	CBaseServer* pServer = GameManager(pUserData)->GetServer();
	// Without a server the property reads as an empty string.
	pState->ReturnString(pServer ? pServer->GetMapName() : "");
	return true;
}

bool FunctionChangeMap(CNativeState* pState, int, void* pUserData)
{
	const char* pName = pState->CheckString(0);
	if (!pName)
		return false;
	if (CBaseServer* pServer = GameManager(pUserData)->GetServer())
	{
		// `snprintf` cuts a long name to the buffer size and always terminates it; the name is
		// then sent with `SendMapName(nullptr)`.
		snprintf(pServer->m_Settings.m_szMapName, sizeof(pServer->m_Settings.m_szMapName), "%s", pName);
		pServer->SendMapName(nullptr);
	}
	return true;
}

// createExplosion(position, f1, f2): to everyone.
bool FunctionCreateExplosion(CNativeState* pState, int, void* pUserData)
{
	CVector3D vecPosition;
	float fFirst = 0.0f;
	float fSecond = 0.0f;
	if (!pState->CheckVector3D(0, vecPosition) || !pState->CheckNumber(1, fFirst) || !pState->CheckNumber(2, fSecond))
		return false;
	// The packet carries five singles in order: x, y, z, then the first and second numbers. It
	// goes to every machine through the manager.
	Packet packet(PACKET_EXPLOSION);
	CBinaryWriter writer(&packet);
	writer.WriteSingle(vecPosition.x);
	writer.WriteSingle(vecPosition.y);
	writer.WriteSingle(vecPosition.z);
	writer.WriteSingle(fFirst);
	writer.WriteSingle(fSecond);
	GameManager(pUserData)->SendEveryonePacket(&packet);
	return true;
}

// changePlayerMap(client, map): the server's own map name stays.
bool FunctionChangePlayerMap(CNativeState* pState, int, void* pUserData)
{
	bool bOk = false;
	CNetMachine* pMachine = CheckClient(pState, GameManager(pUserData), 0, false, bOk);
	// The name is read only when the client check passed, so a bad client stops the call before
	// the second argument is looked at.
	const char* pName = bOk ? pState->CheckString(1) : nullptr;
	if (!pName)
		return false;
	Packet packet(PACKET_MAP_NAME);
	CBinaryWriter(&packet).WriteString(pName);
	// Goes to this one client only, leaving the server's stored map name unchanged.
	SendToClient(pMachine, packet);
	return true;
}

// fadeScreen(client, u8, i32[, u32]): the client gives the values their meaning.
bool FunctionFadeScreen(CNativeState* pState, int, void* pUserData)
{
	bool bOk = false;
	CNetMachine* pMachine = CheckClient(pState, GameManager(pUserData), 0, false, bOk);
	if (!bOk)
		return false;
	uint8_t ucFirst = 0;
	// A boolean first argument is written as 1 or 0. Anything else must pass as a number.
	CArgument* pFirst = pState->GetArgument(1);
	if (pFirst && pFirst->IsBoolean())
		ucFirst = pFirst->ToBoolean() ? 1 : 0;
	else if (!pState->CheckNumber(1, ucFirst))
		return false;
	int32_t iSecond = 0;
	uint32_t uThird = 0;
	// A null fourth argument leaves `uThird` at 0, which is still written, so the packet always
	// holds all three fields.
	if (!pState->CheckNumber(2, iSecond) || (!pState->IsNull(3) && !pState->CheckNumber(3, uThird)))
		return false;
	Packet packet(PACKET_FADE_SCREEN);
	CBinaryWriter writer(&packet);
	writer.WriteUInt8(ucFirst);
	writer.WriteInt32(iSecond);
	writer.WriteUInt32(uThird);
	SendToClient(pMachine, packet);
	return true;
}

} // namespace

void CTorvaneServerManager::RegisterFunctions(CScripting* pScripting)
{
	// The element classes derive from Element, which the manager's own interface made.
	if (!pScripting || !GetElementBaseClass() || GetElementClass(ELEMENT_ENTITY))
		return;
	ReflectedNamespace* pTorvane = pScripting->m_Global.AddNamespace("torvane");
	pTorvane->SetAlias("game");
	// The classes exist before the defines and functions are registered.
	CreateElementClasses(pTorvane);
	RegisterElementDefines(pScripting->m_Defines);
	// `spawnPlayer` is placed in the global namespace, not under `torvane`.
	pScripting->m_Global.RegisterFunction("spawnPlayer", "xvfs", FunctionSpawnPlayer, this,
		"(Client client, Vec3 position, number heading, string skin) -> Player|null: Spawns a client's player");
	RegisterGameFunctions(pTorvane);
	RegisterServerSettings(pScripting->m_Global.AddNamespace("server"));
}

void CTorvaneServerManager::RegisterGameFunctions(ReflectedNamespace* pNamespace)
{
	// The null setter makes `mapName` read-only; the cast gives the null the callback type.
	pNamespace->AddProperty(this, "mapName", ARGUMENT_STRING, FunctionGetMapName, static_cast<NativeCallback>(nullptr));
	pNamespace->RegisterFunction("changeMap", "s", FunctionChangeMap, this,
		"(string name): Changes the map of every player");
	pNamespace->RegisterFunction("createExplosion", "vff", FunctionCreateExplosion, this,
		"(Vec3 position, number radius, number force): Makes an explosion");
	pNamespace->RegisterFunction("createObject", "svv", FunctionCreateObject, this,
		"(string model, Vec3 position, Vec3 rotation) -> Object|null: Creates an object");
	pNamespace->RegisterFunction("createDummyElement", "v", FunctionCreateDummyElement, this,
		"(Vec3 position) -> Dummy|null: Creates a script-only element");
	pNamespace->RegisterFunction("changePlayerMap", "xs", FunctionChangePlayerMap, this,
		"(Client client, string name): Changes one player's map");
	pNamespace->RegisterFunction("createVehicle", "sv|f", FunctionCreateVehicle, this,
		"(string model, Vec3 position, number heading?) -> Vehicle|null: Creates a vehicle");
	pNamespace->RegisterFunction("createPed", "sv|f", FunctionCreatePed, this,
		"(string model, Vec3 position, number heading?) -> Ped|null: Creates a ped");
	pNamespace->RegisterFunction("createPlayer", "sv|f", FunctionCreatePlayer, this,
		"(string model, Vec3 position, number heading?) -> Player|null: Creates a player element");
	pNamespace->RegisterFunction("fadeScreen", "xbf|i", FunctionFadeScreen, this,
		"(Client|null client, boolean fadeIn, number seconds, integer colour?): Fades a client's screen");
	// `hud` becomes a namespace nested under `torvane`.
	RegisterHudFunctions(pNamespace->AddNamespace("hud"), this);
}

void CTorvaneServerManager::RegisterElementDefines(CDefineHandlers& defines)
{
	struct tDefine
	{
		const char* m_pName;
		int m_iValue;
	};
	// Pairs of script name and integer value, kept static so the table is built once.
	static constexpr tDefine DEFINES[] = {
		{"ELEMENT_ELEMENT", ELEMENT_ELEMENT},
		{"ELEMENT_ENTITY", ELEMENT_ENTITY},
		{"ELEMENT_PED", ELEMENT_PED},
		{"ELEMENT_PLAYER", ELEMENT_PLAYER},
		{"ELEMENT_VEHICLE", ELEMENT_VEHICLE},
		{"ELEMENT_DUMMY", ELEMENT_DUMMY},
		{"ELEMENT_OBJECT", ELEMENT_OBJECT},
		{"SERVER_VERSION_MAJOR", 1},
		{"SERVER_VERSION_MINOR", 6},
		{"SERVER_VERSION_PATCH", 0},
		{"GAME_UNKNOWN", 0},
		{"GAME_TORVANE_ONE", 10},
		{"GAME_TORVANE_TWO", 11},
		{"GAME_TORVANE_THREE", 12},
		{"GAME_TORVANE_ONE_RM", 13},
		{"GAME_RASTAN_ONE", 1},
		{"GAME_RASTAN_TWO", 2},
		{"GAME_RASTAN_THREE", 3},
		{"GAME_RASTAN_FOUR", 5},
		{"GAME_RASTAN_FOUR_EXT", 6},
		{"CHAT_TYPE_NONE", 0},
		{"CHAT_TYPE_CHAT", 1},
		{"CHAT_TYPE_INFO", 2},
		{"CHAT_TYPE_DEBUG", 3},
	};
	// Each pair is defined in table order.
	for (const tDefine& define : DEFINES)
		defines.Define(define.m_pName, define.m_iValue);
}
