// Helpers of the natives of the element and game interface. Most natives get the
// element manager as user data; member natives find their object through `this`.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "ServerManager.h"
#include "Engine/VantorNative.h"
#include "Multiplayer/NetMachine.h"
#include "Multiplayer/NetObject.h"
#include "Network/Packet.h"

namespace ElementScripting
{

inline CServerManager* Manager(void* pUserData)
{
	return static_cast<CServerManager*>(pUserData);
}

// `this` as a T, or null after the error "<class> expected for 'this'".
template<class T>
T* ThisAs(Vantor3D::CNativeState* pState, const char* className)
{
	Vantor3D::CBaseObject* pObject = nullptr;
	if (!pState->GetThis(nullptr, &pObject))
		return nullptr;
	T* pTyped = dynamic_cast<T*>(pObject);
	if (!pTyped)
		pState->Error("%s expected for 'this'", className);
	return pTyped;
}

// Argument i as a client (the `Client` class), or null after the argument error.
inline Vantor3D::CNetMachine* CheckClient(Vantor3D::CNativeState* pState, CServerManager* pManager, size_t i,
	bool nullable, bool& ok)
{
	Vantor3D::CNetMachine* pMachine = nullptr;
	ok = pState->CheckClass(pManager->GetClientClass(), i, nullable, &pMachine);
	return pMachine;
}

// Argument i as an element (the `Element` class or a subclass).
inline bool CheckElement(Vantor3D::CNativeState* pState, CServerManager* pManager, size_t i, bool nullable,
	Vantor3D::CNetObject** ppOut)
{
	return pState->CheckClass(pManager->GetElementBaseClass(), i, nullable, ppOut);
}

// A new `NetObjectFlags` object holding the element, with one reference for the caller.
Vantor3D::CBaseObject* NewNetObjectFlags(CServerManager* pManager, Vantor3D::CNetObject* pElement);

// Elements whose type contains all bits of `type`, in registration-slot order.
void ReturnElementsOfType(Vantor3D::CNativeState* pState, CServerManager* pManager, int32_t type);
int64_t CountElementsOfType(CServerManager* pManager, int32_t type);

// triggerNetworkEvent and triggerNetworkEventUnreliable.
void RegisterNetworkEventSenders(Vantor3D::ReflectedNamespace& global, CServerManager* pManager);

// The `hud` namespace of the game.
void RegisterHudFunctions(Vantor3D::ReflectedNamespace* pNamespace, CServerManager* pManager);

// Low priority, reliable, channel 0; nothing reaches the console.
inline void SendToClient(Vantor3D::CNetMachine* pMachine, Vantor3D::Packet& packet)
{
	pMachine->SendPacket(&packet, Vantor3D::PACKETPRIORITY_LOW, Vantor3D::PACKETFLAGS_RELIABLE, 0);
}

} // namespace ElementScripting
