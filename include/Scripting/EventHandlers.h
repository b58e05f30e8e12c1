// Events: named types with ordered handler lists. The engine and scripts create
// types; triggering calls the handlers in registration order with an event object
// followed by the trigger arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Engine/VantorArguments.h"
#include "Engine/VantorBase.h"
#include "Engine/VantorNative.h"
#include "Engine/VantorReference.h"

namespace Vantor3D
{

class CFunction;
class CResource;
class CScripting;
class ReflectedClass;

namespace EventHandlers
{

class CEventHandlers;
class CEventType;

// The script-visible object of one trigger (script class `Event`).
class CEvent : public CBaseObject
{
public:
	CEvent(ReflectedClass* pClass, CEventType* pType) : CBaseObject(pClass), m_pEventType(pType) {}

	CEventType* GetEventType() const { return m_pEventType; }

private:
	CEventType* m_pEventType;
};

// An event whose handlers may prevent its default (script class `CancellableEvent`).
class CCancellableEvent : public CEvent
{
public:
	using CEvent::CEvent;

	void PreventDefault() { m_bDefaultPrevented = true; }
	bool IsDefaultPrevented() const { return m_bDefaultPrevented; }

private:
	bool m_bDefaultPrevented = false;
};

class CEventHandler
{
public:
	// A null source makes an unbound handler.
	CEventHandler(CEventHandlers* pEventHandlers, CResource* pResource, CBaseObject* pSource = nullptr);
	virtual ~CEventHandler() = default;
	CEventHandler(const CEventHandler&) = delete;
	CEventHandler& operator=(const CEventHandler&) = delete;

	// Triggers pass a null name.
	virtual void Execute(CEvent* pEvent, const char* name, const CArgumentArray& arguments) = 0;

	bool IsBound() const { return m_bBound; }
	CBaseObject* GetSource() const { return m_pSource; }
	CResource* GetResource() const { return m_pResource; }
	bool IsRemoved() const { return m_bRemoved; }

	CEventHandlers* m_pEventHandlers;

private:
	friend class CEventType;

	Weak<CBaseObject> m_pSource;
	// Kept apart from the weak reference, which reads null once the object has gone.
	bool m_bBound;
	CResource* m_pResource;
	// Set when the handler is removed while its type is being triggered; it is deleted
	// once the outermost trigger of the type ends.
	bool m_bRemoved = false;
};

class CScriptEventHandler : public CEventHandler
{
public:
	CScriptEventHandler(CEventHandlers* pEventHandlers, CResource* pResource, CFunction* pFunction, CBaseObject* pSource = nullptr);

	// Calls the function with the event object, then the arguments; its result is ignored.
	void Execute(CEvent* pEvent, const char* name, const CArgumentArray& arguments) override;

	CFunction* GetFunction() const { return m_pFunction; }

private:
	Strong<CFunction> m_pFunction;
};

class CEventType
{
public:
	CEventType(CEventHandlers* pEventHandlers, uint32_t key, const char* name, const char* description, int argumentCount,
		bool canPreventDefault);
	~CEventType();
	CEventType(const CEventType&) = delete;
	CEventType& operator=(const CEventType&) = delete;

	// Takes ownership and appends; a handler added while the type is being triggered
	// does not run in that trigger.
	void AddHandler(CEventHandler* pHandler);

	// Each is true when at least one handler ran.
	bool Trigger(const CArgumentArray& arguments);
	// Handlers receive a cancellable event; `prevented` tells whether one prevented the default.
	bool Trigger(const CArgumentArray& arguments, bool& prevented);
	// Only the handlers registered by that resource.
	bool Trigger(CResource* pResource, const CArgumentArray& arguments);
	bool TriggerWithEvent(CEvent* pEvent, const CArgumentArray& arguments);

	// The resource's handlers; a null resource removes all. Returns the count removed.
	size_t RemoveHandlers(CResource* pResource);
	// The handlers bound to the object that belong to the resource (any when null);
	// a null object removes nothing.
	size_t RemoveHandlersWithSource(CBaseObject* pObject, CResource* pResource);

	CEventHandlers* GetEventHandlers() const { return m_pEventHandlers; }
	uint32_t GetKey() const { return m_uKey; }
	const char* GetName() const { return m_Name.c_str(); }
	const char* GetDescription() const { return m_Description.c_str(); }
	int GetArgumentCount() const { return m_iArgumentCount; }
	bool CanPreventDefault() const { return m_bCanPreventDefault; }
	void SetCanPreventDefault(bool canPreventDefault) { m_bCanPreventDefault = canPreventDefault; }
	// -1 when the event is not bindable.
	int GetSourceArgument() const { return m_iSourceArgument; }
	void SetSourceArgument(int index) { m_iSourceArgument = index; }
	bool IsBindable() const { return m_iSourceArgument != -1; }
	// The arguments handlers receive after the event object, as "Type name, Type name";
	// a text that does not parse is logged and asserted.
	void SetArguments(const char* arguments);
	const std::vector<tDocParameter>& GetArguments() const { return m_Arguments; }
	bool HasDocumentedArguments() const { return m_bArgumentsDocumented; }
	// Handlers not yet removed.
	size_t GetHandlerCount() const;

private:
	bool TriggerHandlers(CEvent* pEvent, const CArgumentArray& arguments, bool filterResource, CResource* pResource);
	template<class Predicate>
	size_t RemoveWhere(Predicate predicate);
	// Deletes removed handlers unless a trigger is walking the list.
	void Sweep();

	CEventHandlers* m_pEventHandlers;
	std::vector<std::unique_ptr<CEventHandler>> m_Handlers;
	uint32_t m_uKey;
	std::string m_Name;
	std::string m_Description;
	int m_iArgumentCount;
	bool m_bCanPreventDefault;
	int m_iSourceArgument = -1;
	std::vector<tDocParameter> m_Arguments;
	bool m_bArgumentsDocumented = false;
	// Depth of the triggers of this type currently walking the list.
	int m_iTriggering = 0;
	bool m_bNeedsSweep = false;
};

// The registry of event types, owned by whoever runs the scripts' shared services.
class CEventHandlers
{
public:
	explicit CEventHandlers(CScripting* pScripting);
	~CEventHandlers();
	CEventHandlers(const CEventHandlers&) = delete;
	CEventHandlers& operator=(const CEventHandlers&) = delete;

	// The key of a name: CRC-32 of the lower-cased name.
	static uint32_t GetKey(const char* name);

	// Registers the script functions and the `Event` and `CancellableEvent` classes in
	// the hub's global namespace.
	void RegisterFunctions();

	// Null when a type of that name (ignoring case) exists already. `arguments` documents
	// what handlers receive after the event object (see CEventType::SetArguments).
	CEventType* CreateEventType(const char* name, const char* description, int argumentCount, bool canPreventDefault,
		const char* arguments = nullptr);
	CEventType* GetEventType(const char* name) const;
	size_t GetEventTypeCount() const { return m_EventTypes.size(); }
	const std::unordered_map<uint32_t, std::unique_ptr<CEventType>>& GetEventTypes() const { return m_EventTypes; }

	// Across all types: the resource's handlers (all with null) and the handlers bound
	// to an object, whichever resource registered them.
	size_t RemoveHandlers(CResource* pResource);
	size_t RemoveHandlersForObject(CBaseObject* pObject);

	CScripting* GetScripting() const { return m_pScripting; }
	ReflectedClass* GetEventClass() const { return m_pEventClass; }
	ReflectedClass* GetCancellableEventClass() const { return m_pCancellableEventClass; }

private:
	CScripting* m_pScripting;
	std::unordered_map<uint32_t, std::unique_ptr<CEventType>> m_EventTypes;
	ReflectedClass* m_pEventClass = nullptr;
	ReflectedClass* m_pCancellableEventClass = nullptr;
};

} // namespace EventHandlers
} // namespace Vantor3D
