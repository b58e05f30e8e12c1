// Calling natives from Lua. Lua raises errors with longjmp, which must not cross a
// frame holding native objects with destructors: CallNative does all the native work
// and cleans up before it returns, and only then do the closures raise.
#include "LuaInternal.h"

namespace Vantor3D
{

namespace LuaBinding
{

int RaiseLastError(lua_State* L)
{
	// As `error` does: the caller's position, then the message.
	luaL_where(L, 1);
	lua_pushstring(L, GetError());
	lua_concat(L, 2);
	return lua_error(L);
}

int LuaCallFunction(lua_State* L)
{
	auto* pFunction = static_cast<const ScriptFunction*>(lua_touserdata(L, lua_upvalueindex(1)));
	void* pUserData = lua_touserdata(L, lua_upvalueindex(2));
	int iResults = CLuaScripting::FromState(L)->CallNative(L, pFunction, pUserData, nullptr, 1, lua_gettop(L), true);
	if (iResults < 0)
		return RaiseLastError(L);
	return iResults;
}

int LuaCallMethod(lua_State* L)
{
	auto* pFunction = static_cast<const ScriptFunction*>(lua_touserdata(L, lua_upvalueindex(1)));
	void* pUserData = lua_touserdata(L, lua_upvalueindex(2));
	CBaseObject* pThis = GetObject(L, 1);
	int iResults = CLuaScripting::FromState(L)->CallNative(L, pFunction, pUserData, pThis, 2, lua_gettop(L), true);
	if (iResults < 0)
		return RaiseLastError(L);
	return iResults;
}

} // namespace LuaBinding

void CLuaScripting::RegisterLuaFunction(lua_State* L, const ScriptFunction* pFunction, bool thiscall, void* pUserData)
{
	luaL_checkstack(L, 2, "function");
	lua_pushlightuserdata(L, const_cast<ScriptFunction*>(pFunction));
	lua_pushlightuserdata(L, pUserData);
	lua_pushcclosure(L, thiscall ? LuaBinding::LuaCallMethod : LuaBinding::LuaCallFunction, 2);
}

int CLuaScripting::CallNative(lua_State* L, const ScriptFunction* pFunction, void* pUserData, CBaseObject* pThis,
	int first, int last, bool wantResult)
{
	// The list comes back from the pool with the plain values of an earlier call, which
	// numbers and booleans overwrite in place.
	CNativeCall call(m_ArgumentPool, true);
	CArgumentArray* pArguments = call.GetArguments();
	size_t uCount = last >= first ? static_cast<size_t>(last - first + 1) : 0;
	for (size_t i = 0; i < uCount; ++i)
		SetArgument(pArguments, i, L, first + static_cast<int>(i));
	if (pArguments->GetArrayCount() > uCount)
		pArguments->Resize(uCount);
	CLuaScriptEnvironment* pEnvironment = GetCurrentEnvironment();
	if (!call.Invoke(m_pScripting, pEnvironment, pThis, pFunction, last >= first ? last - first + 1 : 0, pUserData))
		return -1;
	CArgument* pResult = wantResult ? call.GetResult() : nullptr;
	return pResult ? PushArgument(pResult, L, pEnvironment) : 0;
}

} // namespace Vantor3D
