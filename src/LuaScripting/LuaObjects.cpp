// Native objects as Lua userdata. A userdata is an 8-byte block pointing at the
// object's CScriptReference and owns one reference to the object, dropped by its
// finaliser. A weak-valued cache holds each object's current userdata, so the same
// object pushed twice is the same Lua value for as long as Lua can reach it. Weak
// values (rather than weak keys) matter: an entry disappears as soon as its userdata
// becomes unreachable, before the finaliser runs, so an object pushed again in
// between gets a fresh userdata instead of one about to be finalised.
#include <algorithm>

#include "LuaInternal.h"

namespace Vantor3D
{

namespace LuaBinding
{

void** GetObjectBlock(lua_State* L, int index)
{
	// io's file handles are full userdata too; only our class tables carry the marker,
	// and only our blocks have this size.
	if (lua_type(L, index) != LUA_TUSERDATA || lua_rawlen(L, index) != sizeof(void*))
		return nullptr;
	if (!lua_checkstack(L, 2) || !lua_getmetatable(L, index))
		return nullptr;
	lua_rawgetp(L, -1, &g_ClassMarker);
	bool bOurs = lua_type(L, -1) == LUA_TLIGHTUSERDATA;
	lua_pop(L, 2);
	return bOurs ? static_cast<void**>(lua_touserdata(L, index)) : nullptr;
}

CBaseObject* GetObject(lua_State* L, int index)
{
	void** ppBlock = GetObjectBlock(L, index);
	auto* pRecord = ppBlock ? static_cast<CScriptReference*>(*ppBlock) : nullptr;
	return pRecord ? pRecord->m_pObject : nullptr;
}

int InstanceFinaliser(lua_State* L)
{
	if (!CLuaUtil::IsA(L, 1, lua_upvalueindex(2)))
	{
		const char* szActual = luaL_getmetafield(L, 1, "__name") == LUA_TSTRING ? lua_tostring(L, -1) : luaL_typename(L, 1);
		return luaL_error(L, "%s expected, got %s", lua_tostring(L, lua_upvalueindex(1)), szActual);
	}
	void** ppBlock = GetObjectBlock(L, 1);
	auto* pRecord = ppBlock ? static_cast<CScriptReference*>(*ppBlock) : nullptr;
	// Already finalised (a script may call __gc itself) or the object is gone.
	if (!pRecord)
		return 0;
	*ppBlock = nullptr;
	pRecord->RemoveBlock(ppBlock);
	pRecord->m_pObject->Release();
	return 0;
}

} // namespace LuaBinding

// ---- the object cache ----

int CLuaScripting::AcquireObjectSlot()
{
	if (m_FreeObjectSlots.empty())
		return m_iNextObjectSlot++;
	int iSlot = m_FreeObjectSlots.back();
	m_FreeObjectSlots.pop_back();
	return iSlot;
}

void CLuaScripting::ReleaseObjectSlot(int slot)
{
	lua_State* L = m_pState;
	if (!L || slot <= 0)
		return;
	m_FreeObjectSlots.push_back(slot);
	if (!lua_checkstack(L, 3))
		return;
	lua_rawgeti(L, LUA_REGISTRYINDEX, m_iObjectCacheRef);
	// Storing nil under a missing key would create it.
	if (lua_rawgeti(L, -1, slot) != LUA_TNIL)
	{
		lua_pushnil(L);
		lua_rawseti(L, -3, slot);
	}
	lua_pop(L, 2);
}

// ---- CScriptReference ----

CScriptReference::CScriptReference(CLuaType* pLuaType, CLuaScripting* pVM, CBaseObject* pObject)
	: m_pLuaType(pLuaType), m_pVM(pVM), m_pObject(pObject)
{
}

CScriptReference::~CScriptReference()
{
	// The object was destroyed while Lua still holds userdata of it: they read as null
	// from now on. (Without userdata there is no slot, unless a push failed half-way.)
	if (m_ppBlock)
		*m_ppBlock = nullptr;
	for (void** ppBlock : m_MoreBlocks)
		*ppBlock = nullptr;
	if (m_iSlot)
		m_pVM->ReleaseObjectSlot(m_iSlot);
}

void CScriptReference::AddBlock(void** ppBlock)
{
	if (!m_ppBlock)
		m_ppBlock = ppBlock;
	else
		m_MoreBlocks.push_back(ppBlock);
}

void CScriptReference::RemoveBlock(void** ppBlock)
{
	if (m_ppBlock == ppBlock)
	{
		m_ppBlock = nullptr;
		if (!m_MoreBlocks.empty())
		{
			m_ppBlock = m_MoreBlocks.back();
			m_MoreBlocks.pop_back();
		}
	}
	else
	{
		auto it = std::find(m_MoreBlocks.begin(), m_MoreBlocks.end(), ppBlock);
		if (it != m_MoreBlocks.end())
			m_MoreBlocks.erase(it);
	}
	if (!m_ppBlock)
	{
		m_pVM->ReleaseObjectSlot(m_iSlot);
		m_iSlot = 0;
	}
}

void CScriptReference::PushObject(CBaseObject* pObject, lua_State* L)
{
	CLuaScripting* pVM = CLuaScripting::FromState(L);
	ReflectedClass* pClass = pObject ? pObject->GetReflectedClass() : nullptr;
	CLuaType* pLuaType = pVM->GetLuaType(pClass);
	if (!pLuaType || pObject->IsDestroying())
	{
		lua_pushnil(L);
		return;
	}
	luaL_checkstack(L, 4, "object");
	auto* pRecord = static_cast<CScriptReference*>(pObject->GetScriptReference());
	if (!pRecord)
	{
		pRecord = new CScriptReference(pLuaType, pVM, pObject);
		pObject->AddScriptReference(pRecord);
	}

	lua_rawgeti(L, LUA_REGISTRYINDEX, pVM->GetObjectCacheRef());
	if (pRecord->m_iSlot)
	{
		if (lua_rawgeti(L, -1, pRecord->m_iSlot) == LUA_TUSERDATA
			&& *static_cast<void**>(lua_touserdata(L, -1)) == pRecord)
		{
			lua_remove(L, -2);
			return;
		}
		lua_pop(L, 1);
	}

	// The block stays null until it is complete, so a failure half-way leaks nothing.
	auto** ppBlock = static_cast<void**>(lua_newuserdata(L, sizeof(void*)));
	*ppBlock = nullptr;
	pLuaType->PushClassTable(L);
	lua_setmetatable(L, -2);
	// Allocating may have run finalisers, among them that of an older userdata of this
	// very object, which frees the slot; nothing below runs any.
	if (!pRecord->m_iSlot)
		pRecord->m_iSlot = pVM->AcquireObjectSlot();
	lua_pushvalue(L, -1);
	lua_rawseti(L, -3, pRecord->m_iSlot);
	lua_remove(L, -2);
	pRecord->AddBlock(ppBlock);
	*ppBlock = pRecord;
	pObject->AddRef();
}

} // namespace Vantor3D
