/*
 * The game's element manager: it registers the game's script interface and creates element objects
 * from their type codes.
 */
#include "TorvaneServerManager.h"

#include "Elements/ServerDummy.h"
#include "Elements/ServerObject.h"
#include "Elements/ServerPlayer.h"
#include "Elements/ServerVehicle.h"

using namespace Vantor3D;

CTorvaneServerManager::CTorvaneServerManager(CBaseServer* pServer)
	: CServerManager(pServer)
{
	// Script functions are registered only when the base manager has a scripting instance; the
	// serverless constructor registers none.
	if (GetScripting())
		RegisterFunctions(GetScripting());
}

CTorvaneServerManager::CTorvaneServerManager(CNetServer* pNetServer, EventHandlers::CEventHandlers* pEventHandlers)
	: CServerManager(pNetServer, pEventHandlers)
{
}

CNetObject* CTorvaneServerManager::Create(int32_t type)
{
	CServerEntity* pElement = nullptr;
	// Each known code gets a new object of its own class. Any other code returns null before
	// anything is allocated.
	switch (type)
	{
	case ELEMENT_ELEMENT:
		pElement = new CServerEntity(this);
		break;
	case ELEMENT_PED:
		pElement = new CServerHuman(this);
		break;
	case ELEMENT_PLAYER:
		pElement = new CServerPlayer(this);
		break;
	case ELEMENT_VEHICLE:
		pElement = new CServerVehicle(this);
		break;
	case ELEMENT_DUMMY:
		pElement = new CServerDummy(this);
		break;
	case ELEMENT_OBJECT:
		pElement = new CServerObject(this);
		break;
	default:
		return nullptr;
	}
	// The script class is chosen from the new element's own type, so scripts see each element as
	// its own class.
	pElement->SetReflectedClass(GetElementClass(pElement->GetType()));
	return pElement;
}
