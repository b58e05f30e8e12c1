/*
 * Holds the event registry: event types keyed by a hash of their name, each owning a list of
 * handlers. A trigger creates an Event or CancellableEvent object, takes the source object from
 * the argument at m_iSourceArgument, and calls each handler not marked removed. Bound handlers run
 * only when their source matches, and script handlers call their function with the event placed
 * before the arguments. Removal marks handlers instead of deleting them, and the m_iTriggering
 * depth counter with m_bNeedsSweep delays compaction in Sweep until the outermost trigger ends, so
 * nested triggers and handlers that remove themselves keep the walk valid.
 */
#include "Scripting/EventHandlers.h"

#include "Engine/VantorContext.h"
#include "Engine/VantorHash.h"
#include "Engine/VantorLog.h"
#include "Engine/VantorScripting.h"

namespace Vantor3D
{
namespace EventHandlers
{

// ---- handlers ----

CEventHandler::CEventHandler(CEventHandlers* pEventHandlers, CResource* pResource, CBaseObject* pSource)
	: m_pEventHandlers(pEventHandlers), m_pSource(pSource), m_bBound(pSource != nullptr), m_pResource(pResource)
{
}

CScriptEventHandler::CScriptEventHandler(CEventHandlers* pEventHandlers, CResource* pResource, CFunction* pFunction,
	CBaseObject* pSource)
	: CEventHandler(pEventHandlers, pResource, pSource), m_pFunction(pFunction)
{
}

// With two trigger arguments, the call list holds three: the event object first, then the two
// values, each given an extra reference that the list owns. The result of the call is not kept.
void CScriptEventHandler::Execute(CEvent* pEvent, const char*, const CArgumentArray& arguments)
{
	// The call may remove this handler; the function must outlive the call regardless.
	Strong<CFunction> pFunction = m_pFunction;
	if (!pFunction)
		return;
	CArguments callArguments(arguments.GetArrayCount() + 1);
	callArguments.AddObject(pEvent);
	for (size_t i = 0; i < arguments.GetArrayCount(); ++i)
	{
		CArgument* pArgument = arguments.GetAt(i);
		pArgument->AddRef();
		callArguments.AddAndOwn(pArgument);
	}
	pFunction->Call(callArguments, nullptr);
}

// ---- event types ----

CEventType::CEventType(CEventHandlers* pEventHandlers, uint32_t key, const char* name, const char* description,
	int argumentCount, bool canPreventDefault)
	: m_pEventHandlers(pEventHandlers),
	  m_uKey(key),
	  m_Name(name ? name : ""),
	  m_Description(description ? description : ""),
	  m_iArgumentCount(argumentCount),
	  m_bCanPreventDefault(canPreventDefault)
{
}

CEventType::~CEventType()
{
	// Deleting handlers while a trigger walks them would leave the loop on freed objects, so
	// destruction requires that no trigger is in progress.
	VASSERT(m_iTriggering == 0);
	// Handlers go before the list does, so that a function released here sees a
	// consistent, empty list should it look.
	std::vector<std::unique_ptr<CEventHandler>> handlers;
	handlers.swap(m_Handlers);
}

// Takes ownership of the handler, and a null pointer is ignored.
void CEventType::AddHandler(CEventHandler* pHandler)
{
	if (pHandler)
		m_Handlers.emplace_back(pHandler);
}

// Handlers marked removed but not yet swept are not counted.
size_t CEventType::GetHandlerCount() const
{
	size_t count = 0;
	for (const auto& pHandler : m_Handlers)
	{
		if (!pHandler->m_bRemoved)
			++count;
	}
	return count;
}

bool CEventType::Trigger(const CArgumentArray& arguments)
{
	Strong<CEvent> pEvent = Strong<CEvent>::Adopt(new CEvent(m_pEventHandlers->GetEventClass(), this));
	return TriggerWithEvent(pEvent, arguments);
}

bool CEventType::Trigger(const CArgumentArray& arguments, bool& prevented)
{
	// This is only a warning: the trigger still runs, and prevented still reports what the
	// handlers did.
	if (!m_bCanPreventDefault)
		Context::LogWarn("Trigger: Event '%s' used with 'preventDefault' but not registered that way", GetName());
	Strong<CCancellableEvent> pEvent =
		Strong<CCancellableEvent>::Adopt(new CCancellableEvent(m_pEventHandlers->GetCancellableEventClass(), this));
	bool bResult = TriggerWithEvent(pEvent, arguments);
	prevented = pEvent->IsDefaultPrevented();
	return bResult;
}

// Runs only the handlers registered by pResource, with a plain, non-cancellable event.
bool CEventType::Trigger(CResource* pResource, const CArgumentArray& arguments)
{
	Strong<CEvent> pEvent = Strong<CEvent>::Adopt(new CEvent(m_pEventHandlers->GetEventClass(), this));
	return TriggerHandlers(pEvent, arguments, true, pResource);
}

bool CEventType::TriggerWithEvent(CEvent* pEvent, const CArgumentArray& arguments)
{
	return TriggerHandlers(pEvent, arguments, false, nullptr);
}

bool CEventType::TriggerHandlers(CEvent* pEvent, const CArgumentArray& arguments, bool filterResource, CResource* pResource)
{
	int iGiven = static_cast<int>(arguments.GetArrayCount());
	// Too few arguments only cause a warning. With m_iArgumentCount 3 and one argument given, the
	// handlers still run and must cope with the missing values.
	if (m_iArgumentCount != -1 && iGiven < m_iArgumentCount)
	{
		Context::LogWarn("TriggerWithEvent: Event '%s' triggered with %d arguments but requires %d arguments", GetName(),
			iGiven, m_iArgumentCount);
	}

	CBaseObject* pSource = nullptr;
	// A negative m_iSourceArgument, an index past the given arguments, or a null value leaves
	// pSource null, so bound handlers skip this trigger.
	if (m_iSourceArgument >= 0 && m_iSourceArgument < iGiven)
	{
		CArgument* pSourceArgument = arguments.GetAt(static_cast<size_t>(m_iSourceArgument));
		if (!pSourceArgument->IsNull())
		{
			VASSERT(pSourceArgument->IsObject());
			if (pSourceArgument->IsObject())
				pSource = pSourceArgument->ToObject();
		}
	}

	// Handlers appended during the walk lie beyond this count; removed ones stay in the
	// list, marked, until the outermost trigger ends.
	size_t count = m_Handlers.size();
	bool bRan = false;
	// The depth counter lets a handler trigger this or another event from inside a call. Sweep
	// does nothing until the counter drops back to zero.
	++m_iTriggering;
	for (size_t i = 0; i < count; ++i)
	{
		// AddHandler may reallocate the vector during a call, so the slot is read again at each
		// step. The handler object itself does not move.
		CEventHandler* pHandler = m_Handlers[i].get();
		if (pHandler->m_bRemoved)
			continue;
		if (filterResource && pHandler->m_pResource != pResource)
			continue;
		if (pHandler->m_bBound)
		{
			CBaseObject* pBoundTo = pHandler->m_pSource;
			if (!pBoundTo)
			{
				// Its object went away without the handler being unbound.
				pHandler->m_bRemoved = true;
				m_bNeedsSweep = true;
				continue;
			}
			if (pBoundTo != pSource)
				continue;
		}
		// bRan reports whether any handler ran, not whether it succeeded.
		bRan = true;
		pHandler->Execute(pEvent, nullptr, arguments);
	}
	--m_iTriggering;
	if (m_iTriggering == 0 && m_bNeedsSweep)
		Sweep();
	return bRan;
}

// Marks matching handlers and counts them, skipping ones already marked, so a second identical
// removal returns 0. Sweep compacts at once unless a trigger is running; in that case the flag
// waits for the trigger to finish.
template<class Predicate>
size_t CEventType::RemoveWhere(Predicate predicate)
{
	size_t removed = 0;
	for (const auto& pHandler : m_Handlers)
	{
		if (!pHandler->m_bRemoved && predicate(*pHandler))
		{
			pHandler->m_bRemoved = true;
			++removed;
		}
	}
	if (removed)
	{
		m_bNeedsSweep = true;
		Sweep();
	}
	return removed;
}

// Compacts in order. With [A, B, C] and B marked, B moves into removed, A and C stay in that
// order, and kept ends at 2. The removed handlers are destroyed when removed goes out of scope,
// after m_Handlers is already consistent.
void CEventType::Sweep()
{
	if (m_iTriggering > 0 || !m_bNeedsSweep)
		return;
	m_bNeedsSweep = false;
	// Unlink first, delete afterwards: releasing a function may run script code.
	std::vector<std::unique_ptr<CEventHandler>> removed;
	size_t kept = 0;
	for (size_t i = 0; i < m_Handlers.size(); ++i)
	{
		if (m_Handlers[i]->m_bRemoved)
			removed.push_back(std::move(m_Handlers[i]));
		else
			m_Handlers[kept++] = std::move(m_Handlers[i]);
	}
	m_Handlers.resize(kept);
}

size_t CEventType::RemoveHandlers(CResource* pResource)
{
	// A null resource matches every handler.
	return RemoveWhere([pResource](const CEventHandler& handler)
		{
			return !pResource || handler.GetResource() == pResource;
		});
}

size_t CEventType::RemoveHandlersWithSource(CBaseObject* pObject, CResource* pResource)
{
	if (!pObject)
		return 0;
	// Only bound handlers whose source is pObject match, and a null resource accepts any resource.
	return RemoveWhere([pObject, pResource](const CEventHandler& handler)
		{
			return handler.IsBound() && handler.GetSource() == pObject && (!pResource || handler.GetResource() == pResource);
		});
}

// ---- registry ----

CEventHandlers::CEventHandlers(CScripting* pScripting) : m_pScripting(pScripting)
{
}

CEventHandlers::~CEventHandlers()
{
	// The map is emptied before the event types are destroyed, so each type's destructor runs
	// against a registry that no longer lists it.
	std::unordered_map<uint32_t, std::unique_ptr<CEventType>> types;
	types.swap(m_EventTypes);
}

uint32_t CEventHandlers::GetKey(const char* name)
{
	// Events are identified by this hash alone, and creation and lookup both go through it. Two
	// names with the same hash therefore share one type.
	return HashName(name, true);
}

CEventType* CEventHandlers::CreateEventType(const char* name, const char* description, int argumentCount,
	bool canPreventDefault, const char* arguments)
{
	if (!name)
		return nullptr;
	uint32_t uKey = GetKey(name);
	// A name whose hash is already registered gives null rather than replacing the type.
	if (m_EventTypes.count(uKey))
		return nullptr;
	auto pType = std::make_unique<CEventType>(this, uKey, name, description, argumentCount, canPreventDefault);
	CEventType* pResult = pType.get();
	m_EventTypes.emplace(uKey, std::move(pType));
	// The arguments are parsed after insertion, so a type whose argument text fails to parse
	// remains registered.
	if (arguments)
		pResult->SetArguments(arguments);
	return pResult;
}

void CEventType::SetArguments(const char* arguments)
{
	std::string error;
	// The parse result decides whether the argument list counts as documented. On failure, the
	// error is logged with the parser's message and VASSERT is raised.
	m_bArgumentsDocumented = ParseDocParameters(arguments, m_Arguments, error);
	if (!m_bArgumentsDocumented)
	{
		Context::LogError("The arguments of the event '%s' do not parse (%s): %s", m_Name.c_str(), error.c_str(),
			arguments ? arguments : "");
		VASSERT(!"event arguments parse");
	}
}

CEventType* CEventHandlers::GetEventType(const char* name) const
{
	if (!name)
		return nullptr;
	auto it = m_EventTypes.find(GetKey(name));
	return it == m_EventTypes.end() ? nullptr : it->second.get();
}

size_t CEventHandlers::RemoveHandlers(CResource* pResource)
{
	size_t removed = 0;
	// The total counts the handlers newly marked across every event type.
	for (auto& entry : m_EventTypes)
		removed += entry.second->RemoveHandlers(pResource);
	return removed;
}

size_t CEventHandlers::RemoveHandlersForObject(CBaseObject* pObject)
{
	size_t removed = 0;
	for (auto& entry : m_EventTypes)
		removed += entry.second->RemoveHandlersWithSource(pObject, nullptr);
	return removed;
}

} // namespace EventHandlers
} // namespace Vantor3D
