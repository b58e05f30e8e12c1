/*
 * Keeps script key binds grouped by key code and runs the matching ones when a key event arrives.
 * Trigger wraps the key data in one KeyEvent object and walks that key's list. Each bind decides
 * through Matches whether the down or up state and the repeat fit, and Trigger reports whether any
 * handler prevented the default. Removal only marks binds; the m_iIterating counter and the
 * m_bNeedsSweep flag defer compaction in FinishedIterating until no walk is in progress. The
 * natives at the end expose bindKey, unbindKey, unbindAllKeys and the KeyEvent properties, each
 * receiving the registry as user data.
 */
#include "Scripting/KeyBindHandlers.h"

#include <utility>

#include "Engine/VantorArguments.h"
#include "Engine/VantorLog.h"
#include "Engine/VantorNative.h"
#include "Engine/VantorScripting.h"

namespace Vantor3D
{

// ---- binds ----

bool CKeyBind::Matches(const CKeyEvent& event) const
{
	// Auto-repeat events reach only binds created with repeat. A down-only bind without repeat
	// matches the first press (repeat 0, down) but neither a held repeat (repeat 1) nor the
	// release.
	if (event.m_iRepeat > 0 && !m_bRepeat)
		return false;
	switch (m_eState)
	{
	case KEYSTATE_BOTH:
		return true;
	case KEYSTATE_DOWN:
		return event.m_bDown;
	case KEYSTATE_UP:
		return !event.m_bDown;
	}
	// Reached only for a state outside the three handled values.
	return false;
}

CScriptKeyBind::CScriptKeyBind(CKeyBinds* pKeyBinds, CResource* pResource, uint32_t keyCode, eKeyState state,
	bool repeat, CFunction* pFunction)
	: CKeyBind(pKeyBinds, pResource, keyCode, state, repeat), m_pFunction(pFunction)
{
}

void CScriptKeyBind::Execute(CBaseObject* pClient, CKeyEvent* pEvent)
{
	// The call may unbind this key; the function must outlive the call regardless.
	Strong<CFunction> pFunction = m_pFunction;
	if (!pFunction)
		return;
	CArguments arguments(2);
	arguments.AddObject(pEvent);
	// Client-side handlers receive just the event, while server-side handlers also get the client
	// that pressed the key.
	if (m_pKeyBinds->IsServerSide())
		arguments.AddObject(pClient);
	pFunction->Call(arguments, nullptr);
}

// ---- registry ----

CKeyBinds::CKeyBinds(CScripting* pScripting, bool serverSide) : m_pScripting(pScripting), m_bServerSide(serverSide)
{
}

CKeyBinds::~CKeyBinds()
{
	// Freeing binds while Trigger walks a list would leave the loop on freed objects, so
	// destruction requires that no walk is in progress. The swap empties the map before the binds
	// are destroyed.
	VASSERT(m_iIterating == 0);
	// The binds go after the map is empty, so that a function released here finds a
	// consistent registry should it look.
	std::unordered_map<uint32_t, std::vector<std::unique_ptr<CKeyBind>>> binds;
	binds.swap(m_KeyBinds);
}

void CKeyBinds::AddKeyBind(CKeyBind* pBind)
{
	// The first bind of a key creates that key's list. The registry takes ownership and ignores
	// null.
	if (pBind)
		m_KeyBinds[pBind->m_uKeyCode].emplace_back(pBind);
}

// pKeyCode limits the search to one key's list, and null searches every key. Matches are only
// marked; FinishedIterating compacts at once unless a Trigger is still walking.
template<class Predicate>
size_t CKeyBinds::RemoveWhere(Predicate predicate, const uint32_t* pKeyCode)
{
	size_t removed = 0;
	auto mark = [&](std::vector<std::unique_ptr<CKeyBind>>& binds)
	{
		for (const auto& pBind : binds)
		{
			if (!pBind->m_bRemoved && predicate(*pBind))
			{
				pBind->m_bRemoved = true;
				++removed;
			}
		}
	};
	if (pKeyCode)
	{
		auto it = m_KeyBinds.find(*pKeyCode);
		if (it != m_KeyBinds.end())
			mark(it->second);
	}
	else
	{
		for (auto& entry : m_KeyBinds)
			mark(entry.second);
	}
	if (removed)
	{
		m_bNeedsSweep = true;
		FinishedIterating();
	}
	return removed;
}

// Marks the binds of one key owned by pResource, or the binds of every resource when pResource is
// null.
size_t CKeyBinds::RemoveKeyBinds(CResource* pResource, uint32_t keyCode)
{
	return RemoveWhere([pResource](const CKeyBind& bind) { return !pResource || bind.m_pResource == pResource; },
		&keyCode);
}

// Applies the same predicate across all keys.
size_t CKeyBinds::RemoveHandlers(CResource* pResource)
{
	return RemoveWhere([pResource](const CKeyBind& bind) { return !pResource || bind.m_pResource == pResource; },
		nullptr);
}

bool CKeyBinds::Trigger(CBaseObject* pClient, const tKeyEvent& event, bool* pPrevented)
{
	// The flag is cleared first so it is false even when no bind exists for the key.
	if (pPrevented)
		*pPrevented = false;
	auto it = m_KeyBinds.find(event.m_uKeyCode);
	if (it == m_KeyBinds.end())
		return false;
	// Map values keep their address when the map grows, and no entry leaves the map
	// while the counter is up, so the list stays valid across the calls.
	std::vector<std::unique_ptr<CKeyBind>>& binds = it->second;
	// One KeyEvent is shared by every matching bind, so a preventDefault call from any of them is
	// seen after the walk.
	Strong<CKeyEvent> pEvent = Strong<CKeyEvent>::Adopt(new CKeyEvent(m_pKeyEventClass, event));

	// Binds appended during the walk lie beyond this count.
	size_t count = binds.size();
	bool bRan = false;
	++m_iIterating;
	for (size_t i = 0; i < count; ++i)
	{
		CKeyBind* pBind = binds[i].get();
		if (pBind->m_bRemoved || !pBind->Matches(*pEvent))
			continue;
		bRan = true;
		// The client is passed only on the server side, and Execute adds it as an argument only
		// there as well.
		pBind->Execute(m_bServerSide ? pClient : nullptr, pEvent);
	}
	--m_iIterating;
	// Called after the counter drops, so binds marked during the walk are swept once the outermost
	// Trigger finishes.
	FinishedIterating();
	if (pPrevented)
		*pPrevented = pEvent->IsDefaultPrevented();
	return bRan;
}

// Compacts each list in order and erases keys left empty, so a key whose only bind was marked
// disappears from the map. That is why this waits until no Trigger holds a reference to a list.
// Removed binds are destroyed when removed goes out of scope.
void CKeyBinds::FinishedIterating()
{
	if (m_iIterating > 0 || !m_bNeedsSweep)
		return;
	m_bNeedsSweep = false;
	// Unlink first, delete afterwards: releasing a function may run script code.
	std::vector<std::unique_ptr<CKeyBind>> removed;
	for (auto it = m_KeyBinds.begin(); it != m_KeyBinds.end();)
	{
		auto& binds = it->second;
		size_t kept = 0;
		for (size_t i = 0; i < binds.size(); ++i)
		{
			if (binds[i]->m_bRemoved)
				removed.push_back(std::move(binds[i]));
			else
				binds[kept++] = std::move(binds[i]);
		}
		binds.resize(kept);
		it = binds.empty() ? m_KeyBinds.erase(it) : std::next(it);
	}
}

// Binds marked but not yet swept are not counted.
size_t CKeyBinds::GetBindCount(uint32_t keyCode) const
{
	auto it = m_KeyBinds.find(keyCode);
	if (it == m_KeyBinds.end())
		return 0;
	size_t count = 0;
	for (const auto& pBind : it->second)
		count += pBind->m_bRemoved ? 0 : 1;
	return count;
}

// Totals the count by a second per-key lookup for each entry.
size_t CKeyBinds::GetBindCount() const
{
	size_t count = 0;
	for (const auto& entry : m_KeyBinds)
		count += GetBindCount(entry.first);
	return count;
}

// ---- script interface ----

namespace
{

CKeyBinds* RegistryOf(void* pUserData)
{
	return static_cast<CKeyBinds*>(pUserData);
}

// bindKey(keyCode, state, function[, repeat])
bool FunctionKeyBind(CNativeState* pState, int, void* pUserData)
{
	uint32_t uKeyCode;
	int32_t iState;
	// Both numbers are read before the function, and a failed check returns false without a
	// result.
	if (!pState->CheckNumber(0, uKeyCode) || !pState->CheckNumber(1, iState))
		return false;
	CFunction* pFunction = pState->CheckFunction(2);
	if (!pFunction)
		return false;
	bool bRepeat = false;
	// The optional repeat flag defaults to false, and a null fourth argument counts as absent.
	if (pState->GetArgumentCount() > 3 && !pState->IsNull(3) && !pState->CheckBoolean(3, bRepeat))
		return false;
	// The state must lie between KEYSTATE_UP and KEYSTATE_BOTH in enum order; anything else is a
	// script error.
	if (iState < KEYSTATE_UP || iState > KEYSTATE_BOTH)
		return pState->Error("Invalid key state %d", iState);
	CKeyBinds* pRegistry = RegistryOf(pUserData);
	// bindKey sets no return value. The bind is stored under its key code and owned by the
	// registry.
	pRegistry->AddKeyBind(new CScriptKeyBind(pRegistry, pState->GetResource(), uKeyCode, static_cast<eKeyState>(iState),
		bRepeat, pFunction));
	return true;
}

// unbindKey(keyCode): true when a bind was removed.
bool FunctionKeyUnbind(CNativeState* pState, int, void* pUserData)
{
	uint32_t uKeyCode;
	if (!pState->CheckNumber(0, uKeyCode))
		return false;
	// True when at least one bind of the key was newly marked.
	pState->ReturnBoolean(RegistryOf(pUserData)->RemoveKeyBinds(pState->GetResource(), uKeyCode) > 0);
	return true;
}

bool FunctionKeyUnbindAll(CNativeState* pState, int, void* pUserData)
{
	// Returns nothing to the script, and the count of removed binds is dropped.
	RegistryOf(pUserData)->RemoveHandlers(pState->GetResource());
	return true;
}

// GetThis checks against the KeyEvent class, and the dynamic_cast confirms the object really is a
// CKeyEvent. Either failure gives null, so every getter below returns false.
CKeyEvent* GetThisKeyEvent(CNativeState* pState, void* pUserData)
{
	ReflectedClass* pClass = RegistryOf(pUserData)->GetKeyEventClass();
	CBaseObject* pObject = nullptr;
	if (!pState->GetThis(pClass, &pObject))
		return nullptr;
	auto* pEvent = dynamic_cast<CKeyEvent*>(pObject);
	if (!pEvent)
		pState->Error("%s expected for 'this'", pClass->GetName());
	return pEvent;
}

bool FunctionKeyEventGetKeyCode(CNativeState* pState, int, void* pUserData)
{
	CKeyEvent* pThis = GetThisKeyEvent(pState, pUserData);
	if (!pThis)
		return false;
	// The key code is returned as an unsigned number.
	pState->ReturnNumber(static_cast<unsigned int>(pThis->m_uKeyCode));
	return true;
}

bool FunctionKeyEventGetScanCode(CNativeState* pState, int, void* pUserData)
{
	CKeyEvent* pThis = GetThisKeyEvent(pState, pUserData);
	if (!pThis)
		return false;
	pState->ReturnNumber(static_cast<unsigned int>(pThis->m_uScanCode));
	return true;
}

bool FunctionKeyEventGetMod(CNativeState* pState, int, void* pUserData)
{
	CKeyEvent* pThis = GetThisKeyEvent(pState, pUserData);
	if (!pThis)
		return false;
	pState->ReturnNumber(static_cast<int>(pThis->m_usMod));
	return true;
}

bool FunctionKeyEventGetRepeat(CNativeState* pState, int, void* pUserData)
{
	CKeyEvent* pThis = GetThisKeyEvent(pState, pUserData);
	if (!pThis)
		return false;
	pState->ReturnNumber(static_cast<int>(pThis->m_iRepeat));
	return true;
}

bool FunctionKeyEventGetDown(CNativeState* pState, int, void* pUserData)
{
	CKeyEvent* pThis = GetThisKeyEvent(pState, pUserData);
	if (!pThis)
		return false;
	pState->ReturnBoolean(pThis->m_bDown);
	return true;
}

bool FunctionKeyEventPreventDefault(CNativeState* pState, int, void* pUserData)
{
	CKeyEvent* pThis = GetThisKeyEvent(pState, pUserData);
	if (!pThis)
		return false;
	pThis->PreventDefault();
	return true;
}

bool FunctionKeyEventIsDefaultPrevented(CNativeState* pState, int, void* pUserData)
{
	CKeyEvent* pThis = GetThisKeyEvent(pState, pUserData);
	if (!pThis)
		return false;
	pState->ReturnBoolean(pThis->IsDefaultPrevented());
	return true;
}

} // namespace

void CKeyBinds::RegisterFunctions()
{
	ReflectedNamespace& global = m_pScripting->m_Global;
	// A null setter leaves each property below without a write callback.
	const NativeCallback readOnly = nullptr;

	// Following the mask legend, iic means two integers and a callback.
	global.RegisterFunction("bindKey", "iic", FunctionKeyBind, this,
		"(integer key, integer state, function(KeyEvent event, Client client) handler, boolean repeats?): Calls the handler when a player presses or releases the key (SDLK_ and KEYSTATE_ values)");
	global.RegisterFunction("unbindKey", "i", FunctionKeyUnbind, this,
		"(integer key) -> boolean: Removes this resource's binds of the key");
	global.RegisterFunction("unbindAllKeys", "", FunctionKeyUnbindAll, this,
		"(): Removes every bind of this resource");

	m_pKeyEventClass = global.NewClass("KeyEvent");
	m_pKeyEventClass->RegisterFunction("preventDefault", "t", FunctionKeyEventPreventDefault, this,
		"(): Stops what the client would do with the key");
	m_pKeyEventClass->RegisterFunction("isDefaultPrevented", "t", FunctionKeyEventIsDefaultPrevented, this,
		"() -> boolean: Whether a handler prevented the default");
	m_pKeyEventClass->AddProperty(this, "keyCode", ARGUMENT_INTEGER, FunctionKeyEventGetKeyCode, readOnly,
		"integer: The key (SDLK_ values)");
	m_pKeyEventClass->AddProperty(this, "scanCode", ARGUMENT_INTEGER, FunctionKeyEventGetScanCode, readOnly,
		"integer: The physical key (SDL_SCANCODE_ values)");
	m_pKeyEventClass->AddProperty(this, "mod", ARGUMENT_INTEGER, FunctionKeyEventGetMod, readOnly,
		"integer: The modifier keys held (KMOD_ values)");
	// repeat is the only property registered without a description.
	m_pKeyEventClass->AddProperty(this, "repeat", ARGUMENT_INTEGER, FunctionKeyEventGetRepeat, readOnly);
	m_pKeyEventClass->AddProperty(this, "down", ARGUMENT_BOOLEAN, FunctionKeyEventGetDown, readOnly,
		"boolean: Whether the key went down (false: up)");

	// The key defines are registered last, after the functions and the KeyEvent class.
	RegisterKeyDefines(m_pScripting);
}

} // namespace Vantor3D
