// The script class `NetObjectFlags`: one boolean property per flag bit of an element.
// Each reads or writes its bit directly, with no further effect. The user data of each
// property is its row of the flag table.
#include "Scripting/ElementScriptSupport.h"

#include "Engine/VantorScripting.h"

using namespace Vantor3D;
using namespace ElementScripting;

namespace
{

// The flags of one element, as scripts hold them.
class CNetObjectFlagsObject : public CBaseObject
{
public:
	// Holds the element in a Strong member, so every property call can reach it through
	// GetElement.
	CNetObjectFlagsObject(ReflectedClass* pClass, CNetObject* pElement) : CBaseObject(pClass), m_pElement(pElement) {}

	CNetObject* GetElement() const { return m_pElement; }

private:
	Strong<CNetObject> m_pElement;
};

// One row per script property: its name, the flag bit it maps to, and whether scripts may assign
// it.
struct tFlagProperty
{
	const char* m_pName;
	eNetObjectFlag m_eFlag;
	bool m_bWritable;
};

// Only registered and deleting are read-only. Each row's address becomes its property's user data,
// so the table needs static storage, which constexpr at namespace scope gives it.
constexpr tFlagProperty FLAG_PROPERTIES[] = {
	{"registered", NETOBJECTFLAG_REGISTERED, false},
	{"deleting", NETOBJECTFLAG_DELETING, false},
	{"onAllDimensions", NETOBJECTFLAG_ONALLDIMENSIONS, true},
	{"forcedSyncer", NETOBJECTFLAG_FORCEDSYNCER, true},
	{"findSyncer", NETOBJECTFLAG_FINDSYNCER, true},
	{"sendSync", NETOBJECTFLAG_SENDSYNC, true},
	{"distanceStreaming", NETOBJECTFLAG_DISTANCESTREAMING, true},
	{"alwaysExistForSyncer", NETOBJECTFLAG_ALWAYSEXISTFORSYNCER, true},
	{"defaultExistance", NETOBJECTFLAG_DEFAULTEXISTANCE, true},
	{"transient", NETOBJECTFLAG_TRANSIENT, true},
	{"onlySyncIfDetached", NETOBJECTFLAG_ONLYSYNCIFDETACHED, true},
	{"networked", NETOBJECTFLAG_NETWORKED, true},
};

// Returns nullptr when `this` is not a NetObjectFlags object, and the getter and setter then fail
// with false.
CNetObject* ElementOf(CNativeState* pState)
{
	auto* pFlags = ThisAs<CNetObjectFlagsObject>(pState, "NetObjectFlags");
	return pFlags ? pFlags->GetElement() : nullptr;
}

bool FunctionNetObjectFlagGet(CNativeState* pState, int, void* pUserData)
{
	CNetObject* pElement = ElementOf(pState);
	if (!pElement)
		return false;
	pState->ReturnBoolean(pElement->HasFlag(static_cast<const tFlagProperty*>(pUserData)->m_eFlag));
	return true;
}

bool FunctionNetObjectFlagSet(CNativeState* pState, int, void* pUserData)
{
	CNetObject* pElement = ElementOf(pState);
	bool bValue = false;
	// Argument 0 is the value assigned to the property.
	if (!pElement || !pState->CheckBoolean(0, bValue))
		return false;
	pElement->SetFlag(static_cast<const tFlagProperty*>(pUserData)->m_eFlag, bValue);
	return true;
}

} // namespace

CBaseObject* ElementScripting::NewNetObjectFlags(CServerManager* pManager, CNetObject* pElement)
{
	return new CNetObjectFlagsObject(pManager->GetNetObjectFlagsClass(), pElement);
}

void CServerManager::RegisterNetObjectFlagsClass()
{
	ReflectedClass* pClass = m_pScripting->m_Global.NewClass("NetObjectFlags");
	// The class is kept so that NewNetObjectFlags can build objects of it, so this must run before
	// any call to NewNetObjectFlags.
	m_pNetObjectFlagsClass = pClass;
	for (const tFlagProperty& property : FLAG_PROPERTIES)
	{
		// Read-only rows get a null setter. The const_cast only meets AddProperty's void*
		// parameter, because the callbacks read the row back through a const pointer.
		pClass->AddProperty(const_cast<tFlagProperty*>(&property), property.m_pName, ARGUMENT_BOOLEAN,
			FunctionNetObjectFlagGet, property.m_bWritable ? FunctionNetObjectFlagSet : nullptr);
	}
}
