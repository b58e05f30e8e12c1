/*
 * Builds the server's element manager. Both constructors register the event types through
 * CreateEvents and the ped events from PED_EVENTS. The server-backed constructor also registers
 * the script interface when the server has scripting. Stream distances come from the server's
 * settings when a server is attached, and otherwise from the fields set by SetStreamDistances. Ped
 * events are looked up by index, and a trigger reports back whether a handler prevented the
 * default.
 */
#include "ServerManager.h"

#include "BaseServer.h"
#include "Engine/VantorArguments.h"
#include "Scripting/EventHandlers.h"

using namespace Vantor3D;
using namespace Vantor3D::EventHandlers;

namespace
{

// One row per ped event, giving its script name, help text, argument count and argument list as
// scripts see them.
struct tPedEventInfo
{
	const char* m_pName;
	const char* m_pDescription;
	// Matches the comma-separated entries of m_pArguments, for example 7 for OnPedHit.
	int m_iArgumentCount;
	const char* m_pArguments;
};

// In the order of ePedEvent.
constexpr tPedEventInfo PED_EVENTS[PEDEVENT_COUNT] = {
	{"OnPedEnteredVehicle", "Called when a ped is finished entering a vehicle.", 3, "Ped ped, Vehicle vehicle, integer seat"},
	{"OnPedExitedVehicle", "Called when a ped has finished exiting a vehicle.", 3, "Ped ped, Vehicle vehicle, integer seat"},
	{"OnPedEnteringVehicle", "Called when a ped is started entering a vehicle.", 3, "Ped ped, Vehicle vehicle, integer seat"},
	{"OnPedExitingVehicle", "Called when a ped has started exiting a vehicle.", 3, "Ped ped, Vehicle vehicle, integer seat"},
	{"OnPedDeath", "Called when a ped dies.", 2, "Ped ped, Ped|null killer"},
	{"OnPedSpawn", "Called when a ped is spawned.", 1, "Ped ped"},
	{"OnPedFall", "Called when a ped falls.", 1, "Ped ped"},
	{"OnPedHit", "Called when a ped is hit.", 7, "Ped ped, Vec3 position, Vec3 direction, Vec3 offset, integer weapon, number damage, integer bodyPart"},
	{"OnPedShoot", "Called when a ped shoots.", 3, "Ped ped, boolean flag, Vec3 target"},
	{"OnPedThrowGrenade", "Called when a ped throws a grenade.", 2, "Ped ped, Vec3 target"},
};

} // namespace

CServerManager::CServerManager(CBaseServer* pServer)
	: CNetObjectMgr(pServer->GetNetServer(), true)
	, m_pServer(pServer)
	, m_pEventHandlers(pServer->GetEventHandlers())
{
	CreateEvents(m_pEventHandlers);
	// A server without scripting gets no script interface here; the event types are created either
	// way.
	if (pServer->GetScripting())
		RegisterScriptInterface(pServer->GetScripting(), pServer->GetClientClass());
	CreatePedEvents();
}

CServerManager::CServerManager(CNetServer* pNetServer, CEventHandlers* pEventHandlers)
	: CNetObjectMgr(pNetServer, true)
	, m_pEventHandlers(pEventHandlers)
{
	CreateEvents(m_pEventHandlers);
	CreatePedEvents();
}

CServerManager::~CServerManager()
{
	Shutdown();
}

void CServerManager::CreatePedEvents()
{
	// Without a registry every ped event stays null, so GetPedEvent returns null and
	// TriggerPedEvent returns false.
	if (!m_pEventHandlers)
		return;
	for (size_t i = 0; i < PEDEVENT_COUNT; ++i)
	{
		const tPedEventInfo& info = PED_EVENTS[i];
		// When creation returns null, the type is looked up by name, so each slot ends up with the
		// registered type either way.
		CEventType* pType = m_pEventHandlers->CreateEventType(info.m_pName, info.m_pDescription, info.m_iArgumentCount, true,
			info.m_pArguments);
		// A manager that replaces another finds the events already there.
		m_rgPedEvents[i] = pType ? pType : m_pEventHandlers->GetEventType(info.m_pName);
	}
}

float CServerManager::GetStreamInDistance() const
{
	// Only the server-backed constructor sets m_pServer. While a server is attached,
	// SetStreamDistances has no effect on these results.
	return m_pServer ? m_pServer->m_Settings.m_fStreamInDistance : m_fStreamInDistance;
}

float CServerManager::GetStreamOutDistance() const
{
	return m_pServer ? m_pServer->m_Settings.m_fStreamOutDistance : m_fStreamOutDistance;
}

void CServerManager::SetStreamDistances(float in, float out)
{
	m_fStreamInDistance = in;
	m_fStreamOutDistance = out;
}

CEventType* CServerManager::GetPedEvent(ePedEvent event) const
{
	// Any value at or past PEDEVENT_COUNT gives null.
	return event < PEDEVENT_COUNT ? m_rgPedEvents[event] : nullptr;
}

bool CServerManager::TriggerPedEvent(ePedEvent event, const CArgumentArray& arguments, bool* prevented)
{
	bool bPrevented = false;
	CEventType* pType = GetPedEvent(event);
	// With no event type nothing runs, and *prevented is set to false.
	bool bRan = pType && pType->Trigger(arguments, bPrevented);
	if (prevented)
		*prevented = bPrevented;
	return bRan;
}

void CServerManager::SetElementClass(int32_t type, ReflectedClass* pClass)
{
	// A second call for the same type replaces the earlier class.
	m_ElementClasses[type] = pClass;
}

ReflectedClass* CServerManager::GetElementClass(int32_t type) const
{
	auto it = m_ElementClasses.find(type);
	// A type that was never set gives null.
	return it != m_ElementClasses.end() ? it->second : nullptr;
}
