// The element manager: the engine's map manager joined with the object manager, with
// what the game's elements need from it: the server's stream distances, the ped events
// and the script classes that elements are shown as.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "Engine/VantorManager.h"
#include "Multiplayer/NetObjectMgr.h"

class CBaseServer;

namespace Vantor3D
{
class CArgumentArray;
class CScripting;
class ReflectedClass;
}

enum ePedEvent : size_t
{
	PEDEVENT_ENTERED_VEHICLE,
	PEDEVENT_EXITED_VEHICLE,
	PEDEVENT_ENTERING_VEHICLE,
	PEDEVENT_EXITING_VEHICLE,
	PEDEVENT_DEATH,
	PEDEVENT_SPAWN,
	PEDEVENT_FALL,
	PEDEVENT_HIT,
	PEDEVENT_SHOOT,
	PEDEVENT_THROW_GRENADE,
	PEDEVENT_COUNT,
};

class CServerManager : public Vantor3D::CManager, public Vantor3D::CNetObjectMgr
{
public:
	static constexpr float DEFAULT_STREAM_IN_DISTANCE = 100.0f;
	static constexpr float DEFAULT_STREAM_OUT_DISTANCE = 200.0f;

	// The server's transport and events; stream distances follow its configuration.
	explicit CServerManager(CBaseServer* pServer);
	// Without a server (tools, tests): the given transport and events, fixed distances.
	CServerManager(Vantor3D::CNetServer* pNetServer, Vantor3D::EventHandlers::CEventHandlers* pEventHandlers);
	// Elements go while the ped events and this manager's fields still exist.
	~CServerManager() override;

	CBaseServer* GetServer() const { return m_pServer; }
	Vantor3D::EventHandlers::CEventHandlers* GetEventHandlers() const { return m_pEventHandlers; }

	// Read when an element is created, so that they follow the configuration parsed later.
	float GetStreamInDistance() const;
	float GetStreamOutDistance() const;
	// Only for a manager without a server.
	void SetStreamDistances(float in, float out);

	// Null without events.
	Vantor3D::EventHandlers::CEventType* GetPedEvent(ePedEvent event) const;
	// False when no handler ran; `prevented` tells whether one prevented the default.
	bool TriggerPedEvent(ePedEvent event, const Vantor3D::CArgumentArray& arguments, bool* prevented = nullptr);

	// The script class each element type is shown as; the factory applies it.
	void SetElementClass(int32_t type, Vantor3D::ReflectedClass* pClass);
	Vantor3D::ReflectedClass* GetElementClass(int32_t type) const;

	// The script interface of clients and elements: the network id defines, the members
	// that `Client` gains here, `Element`, `NetObjectFlags`, the global element functions
	// and the network-event senders. Once, into the hub that holds `pClientClass`.
	void RegisterScriptInterface(Vantor3D::CScripting* pScripting, Vantor3D::ReflectedClass* pClientClass);
	// Null until RegisterScriptInterface.
	Vantor3D::CScripting* GetScripting() const { return m_pScripting; }
	Vantor3D::ReflectedClass* GetClientClass() const { return m_pClientClass; }
	Vantor3D::ReflectedClass* GetElementBaseClass() const { return m_pElementClass; }
	Vantor3D::ReflectedClass* GetNetObjectFlagsClass() const { return m_pNetObjectFlagsClass; }

private:
	void CreatePedEvents();
	void RegisterClientMembers();
	void RegisterElementClass();
	void RegisterNetObjectFlagsClass();
	void RegisterGlobalFunctions();

	CBaseServer* m_pServer = nullptr;
	Vantor3D::EventHandlers::CEventHandlers* m_pEventHandlers = nullptr;
	float m_fStreamInDistance = DEFAULT_STREAM_IN_DISTANCE;
	float m_fStreamOutDistance = DEFAULT_STREAM_OUT_DISTANCE;
	std::array<Vantor3D::EventHandlers::CEventType*, PEDEVENT_COUNT> m_rgPedEvents{};
	std::unordered_map<int32_t, Vantor3D::ReflectedClass*> m_ElementClasses;
	Vantor3D::CScripting* m_pScripting = nullptr;
	Vantor3D::ReflectedClass* m_pClientClass = nullptr;
	Vantor3D::ReflectedClass* m_pElementClass = nullptr;
	Vantor3D::ReflectedClass* m_pNetObjectFlagsClass = nullptr;
};
