// The Lua VM: one state for every resource, opened with the dangerous parts of the
// standard libraries removed; the stack of environments currently executing; the
// protected entry points that native code uses to run Lua.
#include "LuaScripting/LuaScripting.h"

#include <cstdlib>

#include "Engine/VantorContext.h"
#include "LuaInternal.h"

namespace Vantor3D
{

namespace
{

void* LuaAllocate(void*, void* pBlock, size_t, size_t newSize)
{
	if (newSize == 0)
	{
		free(pBlock);
		return nullptr;
	}
	return realloc(pBlock, newSize);
}

int LuaPanic(lua_State* L)
{
	const char* szMessage = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "error object is not a string";
	Context::LogError("PANIC: unprotected error in call to Lua API (%s)", szMessage);
	return 0;
}

const char* const g_szRemovedGlobals[] = {"dofile", "loadfile", "load", "print"};
const char* const g_szRemovedOS[] = {"execute", "getenv", "remove", "rename", "tmpname"};
const char* const g_szRemovedIO[] = {"lines", "open", "popen", "tmpfile"};

template<size_t N>
void RemoveFields(lua_State* L, int table, const char* const (&names)[N])
{
	for (const char* szName : names)
	{
		lua_pushnil(L);
		lua_setfield(L, table, szName);
	}
}

// Opens a library as a global and leaves its table on the stack.
void OpenLibrary(lua_State* L, const char* name, lua_CFunction open)
{
	luaL_requiref(L, name, open, 1);
}

int OpenLibraries(lua_State* L)
{
	OpenLibrary(L, "_G", luaopen_base);
	RemoveFields(L, lua_gettop(L), g_szRemovedGlobals);
	lua_pop(L, 1);

	OpenLibrary(L, LUA_TABLIBNAME, luaopen_table);
	OpenLibrary(L, LUA_STRLIBNAME, luaopen_string);
	OpenLibrary(L, LUA_UTF8LIBNAME, luaopen_utf8);
	OpenLibrary(L, LUA_MATHLIBNAME, luaopen_math);
	OpenLibrary(L, LUA_COLIBNAME, luaopen_coroutine);
	OpenLibrary(L, LUA_DBLIBNAME, luaopen_debug);
	lua_pop(L, 6);

	OpenLibrary(L, LUA_OSLIBNAME, luaopen_os);
	RemoveFields(L, lua_gettop(L), g_szRemovedOS);
	lua_pop(L, 1);

	OpenLibrary(L, LUA_IOLIBNAME, luaopen_io);
	RemoveFields(L, lua_gettop(L), g_szRemovedIO);
	lua_pop(L, 1);
	return 0;
}

// The weak-valued map from an object's record to its current userdata: an entry
// disappears as soon as the userdata becomes unreachable, before its finaliser runs,
// so an object pushed again in between gets a fresh, fully alive userdata.
int CreateObjectCache(lua_State* L)
{
	int* piRef = static_cast<int*>(lua_touserdata(L, 1));
	lua_newtable(L);
	lua_createtable(L, 0, 1);
	lua_pushliteral(L, "v");
	lua_setfield(L, -2, "__mode");
	lua_setmetatable(L, -2);
	*piRef = luaL_ref(L, LUA_REGISTRYINDEX);
	return 0;
}

int ProtectedToString(lua_State* L)
{
	luaL_tolstring(L, 1, nullptr);
	return 1;
}

struct tDefineClasses
{
	CLuaScripting* m_pVM;
	ReflectedNamespace* m_pNamespace;
	bool m_bResult;
};

int ProtectedDefineClasses(lua_State* L)
{
	auto* pData = static_cast<tDefineClasses*>(lua_touserdata(L, 1));
	pData->m_bResult = pData->m_pVM->DefineClassTree(pData->m_pNamespace);
	return 0;
}

} // namespace

CScriptingVM* NewLuaScripting(CScripting* pScripting)
{
	return new CLuaScripting(pScripting);
}

CLuaScripting::CLuaScripting(CScripting* pScripting)
	: CBindingVM(pScripting, CScripting::GetVMId("Lua"))
{
	if (!Open())
	{
		Context::LogError("Unable to create the Lua state");
		if (m_pState)
		{
			lua_close(m_pState);
			m_pState = nullptr;
		}
	}
}

bool CLuaScripting::Open()
{
	m_pState = lua_newstate(LuaAllocate, nullptr);
	if (!m_pState)
		return false;
	*static_cast<CLuaScripting**>(lua_getextraspace(m_pState)) = this;
	lua_atpanic(m_pState, LuaPanic);
	if (!Protect(OpenLibraries, this) || !Protect(CreateObjectCache, &m_iObjectCacheRef))
		return false;
	lua_gc(m_pState, LUA_GCCOLLECT, 0);
	// Every engine object a script sees is a small userdata with a finaliser in front of
	// native memory the collector cannot count; at the default pace a script that makes
	// vectors in a loop outruns it and the heap grows without bound. A shorter pause and
	// a faster step keep it bounded at the price of more collector work.
	lua_gc(m_pState, LUA_GCSETPAUSE, 100);
	lua_gc(m_pState, LUA_GCSETSTEPMUL, 1000);
	// Coroutines inherit the hook from the state that creates them.
	lua_sethook(m_pState, CountHook, LUA_MASKCOUNT, HOOK_INTERVAL);
	return true;
}

void CLuaScripting::CountHook(lua_State* L, lua_Debug*)
{
	CLuaScripting* pVM = FromState(L);
	if (pVM->m_iEntries == 0)
		return;
	int iCount = lua_gethookcount(L);
	pVM->m_iInstructionsLeft -= iCount;
	if (pVM->m_iInstructionsLeft < 0)
	{
		// Spent: every further instruction fails, so that a pcall around the loop
		// cannot go on running.
		if (iCount != 1)
			lua_sethook(L, CountHook, LUA_MASKCOUNT, 1);
		luaL_error(L, "script exceeded its instruction budget");
	}
	else if (iCount != HOOK_INTERVAL)
		lua_sethook(L, CountHook, LUA_MASKCOUNT, HOOK_INTERVAL);
}

void CLuaScripting::Enter()
{
	if (m_iEntries++ == 0)
		m_iInstructionsLeft = m_iInstructionBudget;
}

CLuaScripting::~CLuaScripting()
{
	if (!m_pState)
		return;
	// The class records live in the reflection tree, which outlives this state.
	if (m_pScripting)
		ForgetClassRecords(&m_pScripting->m_Global);
	lua_close(m_pState);
	m_pState = nullptr;
	// Whatever native code still holds now refers to nothing.
	while (CLuaStrongReference* pReference = m_References.Front())
	{
		pReference->Unlink();
		pReference->m_pVM = nullptr;
		pReference->m_iRef = LUA_NOREF;
	}
}

void CLuaScripting::ForgetClassRecords(ReflectedNamespace* pNamespace)
{
	for (const std::unique_ptr<ReflectedClass>& pClass : pNamespace->m_Classes)
	{
		ReflectedUserData& userData = pClass->m_UserData;
		for (size_t i = 0; i < userData.m_UserDataCount; ++i)
		{
			ReflectedUserData::tEntry& entry = userData.m_rgUserData[i];
			if (entry.m_uId == m_uId && entry.m_pRecord && entry.m_pDestructor)
				entry.m_pDestructor(&entry.m_pRecord);
		}
	}
	for (const std::unique_ptr<ReflectedNamespace>& pChild : pNamespace->m_Namespaces)
		ForgetClassRecords(pChild.get());
}

bool CLuaScripting::DefineClasses()
{
	if (!m_pState || !m_pScripting)
		return false;
	tDefineClasses data = {this, &m_pScripting->m_Global, false};
	return Protect(ProtectedDefineClasses, &data) && data.m_bResult;
}

void CLuaScripting::CollectGarbage()
{
	// A script's __gc may raise, and a full collection passes that on.
	auto protectedCollect = [](lua_State* L) -> int
	{
		lua_gc(L, LUA_GCCOLLECT, 0);
		return 0;
	};
	Protect(protectedCollect, nullptr);
}

CScriptEnvironment* CLuaScripting::CreateEnvironment(const char*)
{
	if (!m_pState)
		return nullptr;
	auto* pEnvironment = new CLuaScriptEnvironment(this);
	if (!pEnvironment->IsValid())
	{
		pEnvironment->Release();
		return nullptr;
	}
	return pEnvironment;
}

bool CLuaScripting::Protect(lua_CFunction function, void* pData)
{
	lua_State* L = m_pState;
	if (!L || !lua_checkstack(L, 2))
		return false;
	lua_pushcfunction(L, function);
	lua_pushlightuserdata(L, pData);
	Enter();
	int iStatus = lua_pcall(L, 1, 0, 0);
	Leave();
	if (iStatus != LUA_OK)
	{
		LogScriptError(L, -1);
		lua_pop(L, 1);
		return false;
	}
	return true;
}

void CLuaScripting::LogScriptError(lua_State* L, int index)
{
	index = lua_absindex(L, index);
	if (!lua_checkstack(L, 2))
	{
		Context::LogError("SCRIPT ERROR: %s", "(stack overflow while reporting an error)");
		return;
	}
	int iType = lua_type(L, index);
	if (iType == LUA_TSTRING)
	{
		Context::LogError("SCRIPT ERROR: %s", lua_tostring(L, index));
		return;
	}
	// Converting allocates, which may run finalisers, and __tostring is script code:
	// either may fail in turn.
	lua_pushcfunction(L, ProtectedToString);
	lua_pushvalue(L, index);
	if (lua_pcall(L, 1, 1, 0) == LUA_OK && lua_type(L, -1) == LUA_TSTRING)
		Context::LogError("SCRIPT ERROR: %s", lua_tostring(L, -1));
	else
		Context::LogError("SCRIPT ERROR: (error object is a %s value)", lua_typename(L, iType));
	lua_pop(L, 1);
}

bool CLuaScripting::Call(CLuaScriptEnvironment* pEnvironment, int argumentCount, bool wantResult)
{
	lua_State* L = m_pState;
	// A call may end the last other hold on its environment.
	Strong<CLuaScriptEnvironment> pHold(pEnvironment);
	m_EnvironmentStack.push_back(pEnvironment);
	Enter();
	CScriptClock::Enter(&pEnvironment->m_Time);
	int iStatus = lua_pcall(L, argumentCount, wantResult ? 1 : 0, 0);
	CScriptClock::Leave();
	Leave();
	m_EnvironmentStack.pop_back();
	if (iStatus != LUA_OK)
	{
		LogScriptError(L, -1);
		lua_pop(L, 1);
		return false;
	}
	return true;
}

} // namespace Vantor3D
