// The game's element manager: the factory of its element classes.
#pragma once

#include <cstdint>

#include "ServerManager.h"


namespace Vantor3D
{
class CDefineHandlers;
class ReflectedNamespace;
}

class CTorvaneServerManager : public CServerManager
{
public:
	explicit CTorvaneServerManager(CBaseServer* pServer);
	// Without a server (tools, tests): the given transport and events.
	CTorvaneServerManager(Vantor3D::CNetServer* pNetServer, Vantor3D::EventHandlers::CEventHandlers* pEventHandlers);

	// A new element of an element type code (0 gives a plain entity), with one reference
	// for the caller, not registered and without an id; null for any other code.
	Vantor3D::CNetObject* Create(int32_t type) override;

	// The game's script interface: the element classes and defines, the `torvane`
	// namespace with `hud`, spawnPlayer and the `server` settings. Once, after the
	// element manager's own interface.
	void RegisterFunctions(Vantor3D::CScripting* pScripting);

private:
	// Entity, Ped, Player, Vehicle, Dummy and Object in the `torvane` namespace.
	void CreateElementClasses(Vantor3D::ReflectedNamespace* pNamespace);
	Vantor3D::ReflectedClass* CreateVehicleClass(Vantor3D::ReflectedNamespace* pNamespace, Vantor3D::ReflectedClass* pEntity);
	void RegisterElementDefines(Vantor3D::CDefineHandlers& defines);
	void RegisterGameFunctions(Vantor3D::ReflectedNamespace* pNamespace);
	void RegisterServerSettings(Vantor3D::ReflectedNamespace* pNamespace);

};
