// Calling natives from Lua. Lua raises errors with longjmp, which must not cross a
// frame holding native objects with destructors: CallNative does all the native work
// and cleans up before it returns, and only then do the closures raise.
#include <typeinfo>

#include "LuaInternal.h"

namespace Vantor3D
{

namespace
{

// Argument lists and plain values kept for reuse; beyond this they are freed.
constexpr size_t MAX_FREE_ARGUMENTS = 16;
constexpr size_t MAX_FREE_VALUES = 32;

// Only values that no one else holds and that are exactly what the conversion makes
// go back to the pool.
bool IsRecyclable(const CArgument* pArgument)
{
	if (pArgument->GetRefCount() != 1 || pArgument->m_pArgumentImpl || pArgument->GetResolvingManager())
		return false;
	switch (pArgument->GetType())
	{
	case ARGUMENT_BOOLEAN:
		return typeid(*pArgument) == typeid(CArgumentBoolean);
	case ARGUMENT_INTEGER:
		return typeid(*pArgument) == typeid(CArgumentInteger);
	case ARGUMENT_LONGINTEGER:
		return typeid(*pArgument) == typeid(CArgumentLongInteger);
	case ARGUMENT_DOUBLE:
		return typeid(*pArgument) == typeid(CArgumentDouble);
	case ARGUMENT_STRING:
		return typeid(*pArgument) == typeid(CArgumentString);
	default:
		return false;
	}
}

} // namespace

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

CArgumentArray* CLuaScripting::AcquireArguments()
{
	if (m_FreeArguments.empty())
		return new CArgumentArray(8);
	CArgumentArray* pArray = m_FreeArguments.back();
	m_FreeArguments.pop_back();
	return pArray;
}

void CLuaScripting::ReleaseArguments(CArgumentArray* pArray)
{
	// A native that kept the list shares it; only an unshared one is reused.
	if (pArray->GetRefCount() == 1 && m_FreeArguments.size() < MAX_FREE_ARGUMENTS)
	{
		for (size_t i = 0; i < pArray->GetArrayCount(); ++i)
		{
			CArgument* pValue = pArray->GetAt(i);
			std::vector<CArgument*>& free = m_FreeValues[pValue->GetType()];
			if (free.size() < MAX_FREE_VALUES && IsRecyclable(pValue))
			{
				pValue->AddRef();
				free.push_back(pValue);
			}
		}
		// Unlike Clear, shrinking keeps the list's storage for the next call.
		pArray->Resize(0);
		m_FreeArguments.push_back(pArray);
		return;
	}
	pArray->Release();
}

int CLuaScripting::CallNative(lua_State* L, const ScriptFunction* pFunction, void* pUserData, CBaseObject* pThis,
	int first, int last, bool wantResult)
{
	int iCount = last >= first ? last - first + 1 : 0;
	CArgumentArray* pArguments = AcquireArguments();
	for (int i = first; i <= last; ++i)
		AddArgument(pArguments, L, i);

	CLuaScriptEnvironment* pEnvironment = GetCurrentEnvironment();
	int iResults = -1;
	{
		CNativeState State(m_pScripting, pEnvironment ? pEnvironment->m_pResource : nullptr, pArguments);
		State.SetThis(pThis);
		bool bResult = pFunction->Call(&State, iCount, pUserData);
		VASSERT(bResult != State.m_bHasError);
		if (bResult)
		{
			CArgument* pResult = wantResult ? State.m_RVal.GetReturnArgument() : nullptr;
			iResults = pResult ? PushArgument(pResult, L, pEnvironment) : 0;
		}
	}
	ReleaseArguments(pArguments);
	return iResults;
}

} // namespace Vantor3D
