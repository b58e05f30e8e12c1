// Key binds: script functions bound to a key code and a key state, called when a
// client reports a key event. Key codes, scan codes and modifiers use SDL 2's numbering.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Engine/VantorBase.h"
#include "Engine/VantorReference.h"

namespace Vantor3D
{

class CFunction;
class CKeyBinds;
class CResource;
class CScripting;
class ReflectedClass;

enum eKeyState : uint8_t
{
	KEYSTATE_UP = 0,
	KEYSTATE_DOWN = 1,
	KEYSTATE_BOTH = 2,
};

// What a client reports about one key.
struct tKeyEvent
{
	bool m_bDown = false;
	uint32_t m_uScanCode = 0;
	uint32_t m_uKeyCode = 0;
	uint16_t m_usModifiers = 0;
	// Above 0 for the events a held key repeats.
	int32_t m_iRepeat = 0;
};

// The script-visible object of one key event (script class `KeyEvent`).
class CKeyEvent : public CBaseObject
{
public:
	CKeyEvent(ReflectedClass* pClass, const tKeyEvent& event)
		: CBaseObject(pClass),
		  m_uKeyCode(event.m_uKeyCode),
		  m_uScanCode(event.m_uScanCode),
		  m_usMod(event.m_usModifiers),
		  m_iRepeat(event.m_iRepeat),
		  m_bDown(event.m_bDown)
	{
	}

	void PreventDefault() { m_bDefaultPrevented = true; }
	bool IsDefaultPrevented() const { return m_bDefaultPrevented; }

	uint32_t m_uKeyCode;
	uint32_t m_uScanCode;
	uint16_t m_usMod;
	int32_t m_iRepeat;
	bool m_bDown;
	bool m_bDefaultPrevented = false;
};

class CKeyBind
{
public:
	CKeyBind(CKeyBinds* pKeyBinds, CResource* pResource, uint32_t keyCode, eKeyState state, bool repeat)
		: m_pKeyBinds(pKeyBinds), m_pResource(pResource), m_uKeyCode(keyCode), m_eState(state), m_bRepeat(repeat)
	{
	}
	virtual ~CKeyBind() = default;
	CKeyBind(const CKeyBind&) = delete;
	CKeyBind& operator=(const CKeyBind&) = delete;

	// `pClient` is null when the registry is not server side.
	virtual void Execute(CBaseObject* pClient, CKeyEvent* pEvent) = 0;

	// Whether this bind fires for the event (removal aside).
	bool Matches(const CKeyEvent& event) const;

	// Set instead of deleting while the registry is dispatching.
	bool m_bRemoved = false;
	CKeyBinds* m_pKeyBinds;
	CResource* m_pResource;
	uint32_t m_uKeyCode;
	eKeyState m_eState;
	bool m_bRepeat;
};

class CScriptKeyBind : public CKeyBind
{
public:
	CScriptKeyBind(CKeyBinds* pKeyBinds, CResource* pResource, uint32_t keyCode, eKeyState state, bool repeat,
		CFunction* pFunction);

	// Calls the function with the event and, server side, the client; the result is ignored.
	void Execute(CBaseObject* pClient, CKeyEvent* pEvent) override;

	CFunction* GetFunction() const { return m_pFunction; }

private:
	Strong<CFunction> m_pFunction;
};

// The registry of key binds, owned by the resource manager.
class CKeyBinds
{
public:
	explicit CKeyBinds(CScripting* pScripting, bool serverSide = true);
	~CKeyBinds();
	CKeyBinds(const CKeyBinds&) = delete;
	CKeyBinds& operator=(const CKeyBinds&) = delete;

	// Registers bindKey, unbindKey, unbindAllKeys, the `KeyEvent` class and the key
	// defines (KEYSTATE_, SDL_SCANCODE_, SDLK_) in the hub.
	void RegisterFunctions();

	// Takes ownership; a bind added during a dispatch is not called by it.
	void AddKeyBind(CKeyBind* pBind);
	// The resource's binds of that key code; a null resource removes every bind of it.
	size_t RemoveKeyBinds(CResource* pResource, uint32_t keyCode);
	// The resource's binds (when it stops); a null resource removes all.
	size_t RemoveHandlers(CResource* pResource);
	size_t RemoveKeyBinds(CResource* pResource) { return RemoveHandlers(pResource); }

	// Dispatches a client's key event to the matching binds; true when at least one
	// was called. `pPrevented` (optional) tells whether one prevented the default.
	bool Trigger(CBaseObject* pClient, const tKeyEvent& event, bool* pPrevented = nullptr);
	// Deletes the binds marked as removed once no dispatch is walking them.
	void FinishedIterating();

	// Binds not removed, for one key code or for all.
	size_t GetBindCount(uint32_t keyCode) const;
	size_t GetBindCount() const;

	bool IsServerSide() const { return m_bServerSide; }
	CScripting* GetScripting() const { return m_pScripting; }
	ReflectedClass* GetKeyEventClass() const { return m_pKeyEventClass; }

private:
	template<class Predicate>
	size_t RemoveWhere(Predicate predicate, const uint32_t* pKeyCode);
	CScripting* m_pScripting;
	bool m_bServerSide;
	int m_iIterating = 0;
	bool m_bNeedsSweep = false;
	// Per key code, in registration order.
	std::unordered_map<uint32_t, std::vector<std::unique_ptr<CKeyBind>>> m_KeyBinds;
	ReflectedClass* m_pKeyEventClass = nullptr;
};

// Registers KEYSTATE_UP/DOWN/BOTH and SDL 2's scan codes and key codes as defines.
void RegisterKeyDefines(CScripting* pScripting);

} // namespace Vantor3D
