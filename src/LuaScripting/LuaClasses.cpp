// Reflected classes as Lua class tables. A class table is the metatable of its
// instances: it carries the methods, the finaliser, `is_a`, property access through
// `__index`/`__newindex`, and, through its own metatable, the constructor as `__call`.
// Inheritance copies the parent's entries, so parents are defined first.
#include <cstring>

#include "LuaInternal.h"

namespace Vantor3D
{

namespace LuaBinding
{
// Only its address matters: every class table stores its ReflectedClass under this address as a
// light-userdata key, and GetObjectBlock checks for that key to tell engine userdata from other
// userdata.
const char g_ClassMarker = 0;
}

namespace
{

// A script may point `_base` in a circle; the walk gives up instead of spinning.
constexpr int MAX_BASE_CHAIN = 64;

// Deleting the CLuaType drops its registry reference to the class table. The slot is then cleared,
// so ForgetClassRecords, which skips null records, will not delete it a second time.
void DestroyLuaType(void** ppRecord)
{
	delete static_cast<CLuaType*>(*ppRecord);
	*ppRecord = nullptr;
}

// This class's properties, then each ancestor's, without touching the last error
// (method look-ups miss here all the time).
ReflectedProperty* FindProperty(const ReflectedClass* pClass, const char* szKey, size_t length)
{
	for (; pClass; pClass = pClass->GetParent())
	{
		for (const std::unique_ptr<ReflectedProperty>& pProperty : pClass->m_Properties)
		{
			// The length is compared first, so the memcmp is exact: a key "pos" does not match a
			// property "position", and keys with embedded zeros are compared in full.
			if (pProperty->m_Name.size() == length && memcmp(pProperty->m_Name.data(), szKey, length) == 0)
				return pProperty.get();
		}
	}
	return nullptr;
}

// Upvalues of the instance accessors: the class table and the ReflectedClass.
int InstanceIndex(lua_State* L)
{
	auto* pClass = static_cast<ReflectedClass*>(lua_touserdata(L, lua_upvalueindex(2)));
	size_t length = 0;
	const char* szKey = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &length) : nullptr;
	ReflectedProperty* pProperty = szKey ? FindProperty(pClass, szKey, length) : nullptr;
	if (!pProperty)
	{
		// Drops any extra arguments so the key is on top for lua_rawget. The key is then looked up
		// in the class table without metamethods, which is how methods, `is_a` and inherited
		// entries are found.
		lua_settop(L, 2);
		lua_rawget(L, lua_upvalueindex(1));
		return 1;
	}
	CBaseObject* pThis = LuaBinding::GetObject(L, 1);
	// The range 1 to 0 holds no arguments, so the getter receives only `this`, and its result
	// count is returned unchanged.
	int iResults = CLuaScripting::FromState(L)->CallNative(L, &pProperty->m_Getter, pProperty->m_pUserData, pThis, 1, 0, true);
	if (iResults < 0)
		return LuaBinding::RaiseLastError(L);
	return iResults;
}

int InstanceNewIndex(lua_State* L)
{
	auto* pClass = static_cast<ReflectedClass*>(lua_touserdata(L, lua_upvalueindex(2)));
	// Fixes the value at index 3 so the setter gets exactly one argument, the range 3 to 3.
	lua_settop(L, 3);
	size_t length = 0;
	const char* szKey = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &length) : nullptr;
	ReflectedProperty* pProperty = szKey ? FindProperty(pClass, szKey, length) : nullptr;
	if (!pProperty)
	{
		if (!szKey)
			return luaL_error(L, "property '%s' not found", luaL_typename(L, 2));
		return luaL_error(L, "property '%s' not found", szKey);
	}
	if (pProperty->IsReadOnly())
		return luaL_error(L, "property '%s' readonly", szKey);
	CBaseObject* pThis = LuaBinding::GetObject(L, 1);
	if (CLuaScripting::FromState(L)->CallNative(L, &pProperty->m_Setter, pProperty->m_pUserData, pThis, 3, 3, false) < 0)
		return LuaBinding::RaiseLastError(L);
	return 0;
}

// obj:is_a(Class)
int InstanceIsA(lua_State* L)
{
	// The type check keeps a non-table second argument away from IsA. For example,
	// `obj:is_a(Base)` is true when obj is an instance of Base or of any class whose `_base` chain
	// reaches Base.
	lua_pushboolean(L, lua_type(L, 2) == LUA_TTABLE && CLuaUtil::IsA(L, 1, 2));
	return 1;
}

void SetClosure(lua_State* L, int table, const char* name, lua_CFunction function, int upvalues)
{
	lua_pushcclosure(L, function, upvalues);
	lua_setfield(L, table, name);
}

} // namespace

// ---- CLuaType ----

CLuaType::CLuaType(CLuaScripting* pVM, int iClassRef, ReflectedClass* pClass)
	: m_pVM(pVM), m_iClassRef(iClassRef), m_pClass(pClass)
{
	// strncpy writes no terminator when the source has MAX_NAME - 1 characters or more, hence the
	// explicit one. Longer names are cut short.
	strncpy(m_szName, pClass ? pClass->GetName() : "", MAX_NAME - 1);
	m_szName[MAX_NAME - 1] = '\0';
}

CLuaType::~CLuaType()
{
	if (m_pVM && m_pVM->GetState() && m_iClassRef >= 0)
		luaL_unref(m_pVM->GetState(), LUA_REGISTRYINDEX, m_iClassRef);
}

void CLuaType::PushClassTable(lua_State* L) const
{
	lua_rawgeti(L, LUA_REGISTRYINDEX, m_iClassRef);
}

// ---- CLuaUtil ----

void CLuaUtil::DefineClass(lua_State* L, const char* name, int parentIndex, int constructorIndex)
{
	luaL_checkstack(L, 4, "class");
	// Negative indices are made absolute now, because the pushes below would shift them. An index
	// of 0 keeps meaning absent.
	parentIndex = parentIndex ? lua_absindex(L, parentIndex) : 0;
	constructorIndex = constructorIndex ? lua_absindex(L, constructorIndex) : 0;
	lua_newtable(L);
	int iClass = lua_gettop(L);
	if (parentIndex)
	{
		lua_pushnil(L);
		// Each pass turns key k and value v into k, k, v, then rawsets class[k] = v and leaves k
		// for lua_next. The parent's methods, metamethods and marker all land in the child, where
		// anything the child sets afterwards overrides them.
		while (lua_next(L, parentIndex))
		{
			lua_pushvalue(L, -2);
			lua_insert(L, -2);
			lua_rawset(L, iClass);
		}
		lua_pushvalue(L, parentIndex);
		lua_setfield(L, iClass, "_base");
	}
	lua_pushstring(L, name);
	lua_setfield(L, iClass, "__name");
	lua_pushvalue(L, iClass);
	lua_setfield(L, iClass, "__index");
	if (constructorIndex)
	{
		lua_createtable(L, 0, 1);
		lua_pushvalue(L, constructorIndex);
		lua_setfield(L, -2, "__call");
		// The constructor sits in the class table's own metatable. Calling the class table
		// therefore runs it, with the class table as its first argument.
		lua_setmetatable(L, iClass);
	}
}

bool CLuaUtil::IsA(lua_State* L, int objectIndex, int classIndex)
{
	if (!lua_checkstack(L, 2))
		return false;
	classIndex = lua_absindex(L, classIndex);
	if (!lua_getmetatable(L, objectIndex))
		return false;
	for (int i = 0; i < MAX_BASE_CHAIN && lua_type(L, -1) == LUA_TTABLE; ++i)
	{
		if (lua_rawequal(L, -1, classIndex))
		{
			lua_pop(L, 1);
			return true;
		}
		// Steps to the parent through a raw `_base` read. The root class has none, so nil ends the
		// loop; a cycle is cut off after MAX_BASE_CHAIN steps.
		lua_pushliteral(L, "_base");
		lua_rawget(L, -2);
		lua_remove(L, -2);
	}
	lua_pop(L, 1);
	return false;
}

// ---- CLuaScripting: classes ----

bool CLuaScripting::DefineClassRecord(ReflectedClass* pClass, void* pParentRecord)
{
	lua_State* L = m_pState;
	luaL_checkstack(L, 8, "class");
	int iTop = lua_gettop(L);

	int iParent = 0;
	if (pParentRecord)
	{
		static_cast<CLuaType*>(pParentRecord)->PushClassTable(L);
		iParent = lua_gettop(L);
	}
	int iConstructor = 0;
	if (pClass->HasConstructor())
	{
		// Registered as a method, so argument 1 (the class table that `__call` passes) is taken as
		// `this`. GetObject yields null for a table, and the native sees only the arguments after
		// it.
		RegisterLuaFunction(L, &pClass->m_Constructor.m_Function, true, pClass->m_Constructor.m_pUserData);
		iConstructor = lua_gettop(L);
	}
	CLuaUtil::DefineClass(L, pClass->GetName(), iParent, iConstructor);
	int iClass = lua_gettop(L);

	void** ppRecord = pClass->m_UserData.AddUserData(m_uId, DestroyLuaType);
	if (!ppRecord)
	{
		lua_settop(L, iTop);
		return false;
	}
	// luaL_ref pops this copy and keeps the class table alive in the registry for as long as the
	// CLuaType exists.
	lua_pushvalue(L, iClass);
	*ppRecord = new CLuaType(this, luaL_ref(L, LUA_REGISTRYINDEX), pClass);

	lua_pushlightuserdata(L, const_cast<char*>(&LuaBinding::g_ClassMarker));
	lua_pushlightuserdata(L, pClass);
	lua_rawset(L, iClass);

	lua_pushstring(L, pClass->GetName());
	lua_pushvalue(L, iClass);
	// The upvalues, the class name and then the class table, are what InstanceFinaliser uses for
	// its type check and its error text.
	SetClosure(L, iClass, "__gc", LuaBinding::InstanceFinaliser, 2);
	lua_pushstring(L, pClass->GetName());
	lua_pushvalue(L, iClass);
	SetClosure(L, iClass, "is_a", InstanceIsA, 2);
	lua_pushvalue(L, iClass);
	lua_pushlightuserdata(L, pClass);
	// These replace the `__gc`, `is_a`, `__index` and `__newindex` copied from the parent, so each
	// class's closures see its own ReflectedClass. Reflected methods set below still override them
	// when the names match.
	SetClosure(L, iClass, "__index", InstanceIndex, 2);
	lua_pushvalue(L, iClass);
	lua_pushlightuserdata(L, pClass);
	SetClosure(L, iClass, "__newindex", InstanceNewIndex, 2);
	if (pClass->m_ToString.m_Function.CanCall())
	{
		RegisterLuaFunction(L, &pClass->m_ToString.m_Function, true, pClass->m_ToString.m_pUserData);
		lua_setfield(L, iClass, "__tostring");
	}
	for (const std::unique_ptr<ReflectedFunction>& pMethod : pClass->m_Functions)
	{
		const char* szName = pMethod->m_Function.GetName();
		if (!szName)
			continue;
		RegisterLuaFunction(L, &pMethod->m_Function, true, pMethod->m_pUserData);
		lua_setfield(L, iClass, szName);
	}
	// Drops the parent, the constructor and the class table together. The class stays reachable
	// through its registry reference.
	lua_settop(L, iTop);
	return true;
}

CBaseObject* CLuaScripting::TestUserData(ReflectedClass* pClass, lua_State* L, int index)
{
	CBaseObject* pObject = LuaBinding::GetObject(L, index);
	if (!pObject)
		return nullptr;
	ReflectedClass* pObjectClass = pObject->GetReflectedClass();
	// Objects of any subclass pass. Values that are not engine userdata, or whose object is gone,
	// give null.
	return pObjectClass && pObjectClass->IsA(pClass) ? pObject : nullptr;
}

} // namespace Vantor3D
