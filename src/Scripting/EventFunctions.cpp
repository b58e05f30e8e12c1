// Script interface of the event registry: the global functions and the Event classes.
// The user data of every native is the registry.
#include "Scripting/EventHandlers.h"

#include "Engine/VantorContext.h"
#include "Engine/VantorNative.h"
#include "Engine/VantorScripting.h"

namespace Vantor3D
{
namespace EventHandlers
{

namespace
{

// addEvent(name[, argumentCount])
bool FunctionEventAdd(CNativeState* pState, int, void* pUserData)
{
	// The user data is the CEventHandlers registry, passed as this when RegisterFunctions
	// registers each native.
	auto* pRegistry = static_cast<CEventHandlers*>(pUserData);
	const char* name = pState->CheckString(0);
	// A missing or non-string name makes the native return false without setting a result.
	if (!name)
		return false;
	// -1 means no fixed argument count. A missing or null second argument keeps it, so
	// addEvent("x") gives -1 and addEvent("x", 2) gives 2.
	int32_t iArgumentCount = -1;
	if (pState->GetArgumentCount() > 1 && !pState->IsNull(1) && !pState->CheckNumber(1, iArgumentCount))
		return false;
	// An existing event is kept as it is, with its argument count untouched, and the call still
	// returns true. A new event gets an empty description and allows preventDefault, which suits
	// the cancellable trigger that triggerEvent uses.
	CEventType* pType = pRegistry->GetEventType(name);
	if (!pType)
		pType = pRegistry->CreateEventType(name, "", iArgumentCount, true);
	pState->ReturnBoolean(pType != nullptr);
	return true;
}

// addEventHandler(name, function)
bool FunctionEventHandlerAdd(CNativeState* pState, int, void* pUserData)
{
	auto* pRegistry = static_cast<CEventHandlers*>(pUserData);
	const char* name = pState->CheckString(0);
	if (!name)
		return false;
	CFunction* pFunction = pState->CheckFunction(1);
	if (!pFunction)
		return false;
	// An unknown event only logs a warning and returns false to the script, unlike
	// bindEventHandler, which raises a script error.
	CEventType* pType = pRegistry->GetEventType(name);
	if (!pType)
	{
		Context::LogWarn("AddEventHandler: Event '%s' doesn't exist", name);
		pState->ReturnBoolean(false);
		return true;
	}
	// The event type takes ownership of the handler. The caller's resource, possibly null, is
	// recorded so that resource-based removal can find the handler later.
	pType->AddHandler(new CScriptEventHandler(pRegistry, pState->GetResource(), pFunction));
	pState->ReturnBoolean(true);
	return true;
}

// removeEventHandler(name)
bool FunctionEventHandlerRemove(CNativeState* pState, int, void* pUserData)
{
	auto* pRegistry = static_cast<CEventHandlers*>(pUserData);
	const char* name = pState->CheckString(0);
	if (!name)
		return false;
	CEventType* pType = pRegistry->GetEventType(name);
	// A caller without a resource owns no handlers here and must not remove everyone's.
	bool bRemoved = false;
	if (pType)
	{
		CResource* pResource = pState->GetResource();
		if (pResource)
			bRemoved = pType->RemoveHandlers(pResource) > 0;
	}
	// True only when at least one handler of this resource was newly marked removed.
	pState->ReturnBoolean(bRemoved);
	return true;
}

// bindEventHandler(name, object, function)
bool FunctionEventHandlerBind(CNativeState* pState, int, void* pUserData)
{
	auto* pRegistry = static_cast<CEventHandlers*>(pUserData);
	const char* name = pState->CheckString(0);
	if (!name)
		return false;
	CBaseObject* pObject = pState->CheckReferenceable(1);
	if (!pObject)
		return false;
	CFunction* pFunction = pState->CheckFunction(2);
	if (!pFunction)
		return false;
	CEventType* pType = pRegistry->GetEventType(name);
	// Binding to a missing or non-bindable event is a script error rather than a false result.
	if (!pType)
		return pState->Error("Event '%s' doesn't exist", name);
	if (!pType->IsBindable())
		return pState->Error("Event '%s' is not bindable", name);
	// Passing the object makes the handler bound, so it runs only when the event's source argument
	// is that object.
	pType->AddHandler(new CScriptEventHandler(pRegistry, pState->GetResource(), pFunction, pObject));
	pState->ReturnBoolean(true);
	return true;
}

// unbindEventHandler(name, object)
bool FunctionEventHandlerUnbind(CNativeState* pState, int, void* pUserData)
{
	auto* pRegistry = static_cast<CEventHandlers*>(pUserData);
	const char* name = pState->CheckString(0);
	if (!name)
		return false;
	CBaseObject* pObject = pState->CheckReferenceable(1);
	if (!pObject)
		return false;
	CEventType* pType = pRegistry->GetEventType(name);
	bool bRemoved = false;
	// RemoveHandlersWithSource with a null resource would match binds of every resource, so
	// callers without a resource remove nothing.
	if (pType)
	{
		CResource* pResource = pState->GetResource();
		if (pResource)
			bRemoved = pType->RemoveHandlersWithSource(pObject, pResource) > 0;
	}
	pState->ReturnBoolean(bRemoved);
	return true;
}

// triggerEvent(name[, source, ...]): true when a handler prevented the default.
bool FunctionEventTrigger(CNativeState* pState, int, void* pUserData)
{
	auto* pRegistry = static_cast<CEventHandlers*>(pUserData);
	const char* name = pState->CheckString(0);
	if (!name)
		return false;
	// The source is checked but not passed on.
	if (pState->GetArgumentCount() > 1 && !pState->IsNull(1) && !pState->CheckReferenceable(1))
		return false;
	CEventType* pType = pRegistry->GetEventType(name);
	if (!pType)
		return pState->Error("Event '%s' doesn't exist", name);
	// Only the values after the name and source reach the handlers. triggerEvent("e", obj, 1, 2)
	// has four arguments and builds a list of two holding 1 and 2; with just a name the list is
	// empty.
	size_t argumentCount = pState->GetArgumentCount();
	CArguments arguments(argumentCount > 2 ? argumentCount - 2 : 0);
	for (size_t i = 2; i < argumentCount; ++i)
	{
		CArgument* pArgument = pState->GetArgument(i);
		// The extra reference is the one the list takes over with AddAndOwn, leaving the state's
		// own reference intact.
		pArgument->AddRef();
		arguments.AddAndOwn(pArgument);
	}
	bool bPrevented = false;
	// The cancellable overload lets handlers call preventDefault. For an event created without
	// preventDefault allowed, it also logs a warning.
	pType->Trigger(arguments, bPrevented);
	pState->ReturnBoolean(bPrevented);
	return true;
}

bool FunctionEventGetName(CNativeState* pState, int, void* pUserData)
{
	auto* pRegistry = static_cast<CEventHandlers*>(pUserData);
	CEvent* pEvent;
	// When this cannot be read as an instance of the Event class, GetThis fails and the native
	// returns false.
	if (!pState->GetThis(pRegistry->GetEventClass(), &pEvent))
		return false;
	pState->ReturnString(pEvent->GetEventType()->GetName());
	return true;
}

bool FunctionEventGetDescription(CNativeState* pState, int, void* pUserData)
{
	auto* pRegistry = static_cast<CEventHandlers*>(pUserData);
	CEvent* pEvent;
	if (!pState->GetThis(pRegistry->GetEventClass(), &pEvent))
		return false;
	pState->ReturnString(pEvent->GetEventType()->GetDescription());
	return true;
}

bool FunctionEventPreventDefault(CNativeState* pState, int, void* pUserData)
{
	auto* pRegistry = static_cast<CEventHandlers*>(pUserData);
	CCancellableEvent* pEvent;
	// Only cancellable events accept this call. It sets the flag that Trigger reads back after the
	// walk, and it returns no value to the script.
	if (!pState->GetThis(pRegistry->GetCancellableEventClass(), &pEvent))
		return false;
	pEvent->PreventDefault();
	return true;
}

bool FunctionEventIsDefaultPrevented(CNativeState* pState, int, void* pUserData)
{
	auto* pRegistry = static_cast<CEventHandlers*>(pUserData);
	CCancellableEvent* pEvent;
	if (!pState->GetThis(pRegistry->GetCancellableEventClass(), &pEvent))
		return false;
	pState->ReturnBoolean(pEvent->IsDefaultPrevented());
	return true;
}

} // namespace

void CEventHandlers::RegisterFunctions()
{
	ReflectedNamespace& global = m_pScripting->m_Global;

	m_pEventClass = global.NewClass("Event");
	// Both properties are given no setter, and the trailing text is their documentation.
	m_pEventClass->AddProperty(this, "name", ARGUMENT_STRING, FunctionEventGetName, NativeCallback(nullptr),
		"string: The name of the event");
	m_pEventClass->AddProperty(this, "description", ARGUMENT_STRING, FunctionEventGetDescription, NativeCallback(nullptr),
		"string: The description of the event");

	// The class is registered with the Event class as its parent. Its functions use the t mask,
	// which the legend lists as thiscall.
	m_pCancellableEventClass = global.NewClass("CancellableEvent", m_pEventClass);
	m_pCancellableEventClass->RegisterFunction("preventDefault", "t", FunctionEventPreventDefault, this,
		"(): Stops what the server would do after the event");
	m_pCancellableEventClass->RegisterFunction("isDefaultPrevented", "t", FunctionEventIsDefaultPrevented, this,
		"() -> boolean: Whether a handler prevented the default");

	// Masks follow the legend in DocumentationDump. s|i is a string then an optional integer; sxf
	// is a string, an instance and a callback; s|x* is a string, an optional instance and any
	// number of further values.
	global.RegisterFunction("addEvent", "s|i", FunctionEventAdd, this,
		"(string name, integer argumentCount?) -> boolean: Declares an event that scripts can trigger and handle");
	global.RegisterFunction("addEventHandler", "sf", FunctionEventHandlerAdd, this,
		"(EventName name, EventHandler handler) -> boolean: Calls the handler whenever the event is triggered");
	global.RegisterFunction("removeEventHandler", "s", FunctionEventHandlerRemove, this,
		"(string name) -> boolean: Removes this resource's handlers of the event");
	global.RegisterFunction("bindEventHandler", "sxf", FunctionEventHandlerBind, this,
		"(EventName name, object source, EventHandler handler) -> boolean: Calls the handler when the event is triggered for that object");
	global.RegisterFunction("unbindEventHandler", "sx", FunctionEventHandlerUnbind, this,
		"(string name, object source) -> boolean: Removes this resource's handlers bound to that object");
	global.RegisterFunction("triggerEvent", "s|x*", FunctionEventTrigger, this,
		"(string name, object|null source?, ...any values) -> boolean: Triggers an event; true when a handler prevented its default");
}

} // namespace EventHandlers
} // namespace Vantor3D
