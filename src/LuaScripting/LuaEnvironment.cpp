// A resource's sandbox: a fresh global table holding copies of the safe parts of the
// standard libraries, the defines, the reflected global namespace and the thread
// helpers; plus the binding's own `load` and `print`.
#include <cstring>
#include <string>

#include "Engine/VantorContext.h"
#include "LuaInternal.h"

namespace Vantor3D
{

namespace
{

// These names are copied from the real global table into each sandbox. A name missing there is
// copied as nil and so creates no field.
const char* const g_szGlobals[] = {"assert", "collectgarbage", "error", "getmetatable", "ipairs", "next", "pairs",
	"pcall", "rawequal", "rawlen", "rawget", "rawset", "select", "setmetatable", "tonumber", "tostring", "xpcall",
	"type", "_VERSION"};

// Each list is copied field by field into a fresh table per environment. A script that changes its
// `string` or `math` table changes only its own copy.
const char* const g_szString[] = {"byte", "char", "dump", "find", "format", "gmatch", "gsub", "len", "lower", "match",
	"rep", "reverse", "sub", "upper", "pack", "packsize", "unpack"};
const char* const g_szTable[] = {"concat", "insert", "pack", "unpack", "remove", "move", "sort"};
const char* const g_szMath[] = {"abs", "acos", "asin", "atan", "ceil", "cos", "deg", "exp", "tointeger", "floor",
	"fmod", "ult", "log", "max", "min", "modf", "random", "randomseed", "rad", "sin", "sqrt", "tan", "type", "pi",
	"huge", "maxinteger", "mininteger"};
const char* const g_szOS[] = {"clock", "date", "difftime", "exit", "setlocale", "time"};
const char* const g_szDebug[] = {"debug", "getuservalue", "gethook", "getinfo", "getlocal", "getregistry",
	"getmetatable", "getupvalue", "upvaluejoin", "upvalueid", "setuservalue", "sethook", "setlocal", "setmetatable",
	"setupvalue", "traceback"};
const char* const g_szUTF8[] = {"char", "charpattern", "codepoint", "codes", "len", "offset"};
const char* const g_szCoroutine[] = {"create", "resume", "running", "status", "wrap", "yield", "isyieldable"};
const char* const g_szIO[] = {"close", "flush", "input", "output", "read", "type", "write", "stdin", "stdout", "stderr"};

// One entry of g_Libraries: the global library name, plus the names and count of the fields to
// copy from it.
struct tLibrary
{
	const char* m_szName;
	const char* const* m_pszFunctions;
	size_t m_Count;
};

// Taking the array by reference makes N its true length, so the count cannot drift from the list.
template<size_t N>
constexpr tLibrary Library(const char* name, const char* const (&functions)[N])
{
	return tLibrary{name, functions, N};
}

const tLibrary g_Libraries[] = {
	Library("string", g_szString),
	Library("table", g_szTable),
	Library("math", g_szMath),
	Library("os", g_szOS),
	Library("debug", g_szDebug),
	Library("utf8", g_szUTF8),
	Library("coroutine", g_szCoroutine),
	Library("io", g_szIO),
};

// `thread.create(f)` runs f as a coroutine; `thread.wait(ms)` yields the delay, and the
// coroutine is resumed from a timer once it has passed.
const char g_szThreadPrelude[] = R"(local resume, status, create, yield, error = coroutine.resume, coroutine.status, coroutine.create, coroutine.yield, error
local function Resume(Coroutine, ErrorLevel)
	local Success, Value = resume(Coroutine)
	if not Success then
		error(Value, ErrorLevel and (ErrorLevel + 1) or 2)
	end
	if status(Coroutine) == "suspended" then
		setTimeout(Resume, Value, Coroutine)
	end
end
thread = {}
thread.create = function (Function) Resume(create(Function), 2) end
thread.wait = yield
)";

// The raw read keeps the source's metamethods from running. A nil result stores nothing in the
// fresh destination table.
void CopyField(lua_State* L, int from, int to, const char* name)
{
	lua_pushstring(L, name);
	lua_rawget(L, from);
	lua_setfield(L, to, name);
}

// ---- load and print ----

constexpr int LOAD_RESERVED_SLOT = 5;

// Reads chunk text for lua_load by asking the function at argument 1 for the next piece on each
// call. The piece is moved into the reserved slot, which keeps the string referenced while the
// parser reads its bytes and releases the previous piece. A nil ends the chunk. An error raised
// here occurs inside lua_load's protected parse, so it comes back as a failed status.
const char* LoadReader(lua_State* L, void*, size_t* pSize)
{
	luaL_checkstack(L, 2, "too many nested functions");
	lua_pushvalue(L, 1);
	lua_call(L, 0, 1);
	if (lua_isnil(L, -1))
	{
		lua_pop(L, 1);
		*pSize = 0;
		return nullptr;
	}
	if (!lua_isstring(L, -1))
		luaL_error(L, "reader function must return a string");
	lua_replace(L, LOAD_RESERVED_SLOT);
	return lua_tolstring(L, LOAD_RESERVED_SLOT, pSize);
}

// load(chunk [, chunkname [, mode [, env]]]): text chunks only, whatever the mode says;
// the default environment is the calling environment's table (upvalue 1).
int LuaLoad(lua_State* L)
{
	int iTop = lua_gettop(L);
	size_t length = 0;
	// Only a real string counts as chunk text. A number at argument 1 falls to the function branch
	// and fails its type check there.
	const char* szChunk = lua_type(L, 1) == LUA_TSTRING ? lua_tolstring(L, 1, &length) : nullptr;
	int iStatus;
	if (szChunk)
	{
		// When no name is given, the chunk text itself becomes the name shown in Lua's messages.
		const char* szName = luaL_optstring(L, 2, szChunk);
		// Mode "t" is passed on both paths, so a precompiled binary chunk fails to load whatever
		// argument 3 says.
		iStatus = luaL_loadbufferx(L, szChunk, length, szName, "t");
	}
	else
	{
		const char* szName = luaL_optstring(L, 2, "=(load)");
		luaL_checktype(L, 1, LUA_TFUNCTION);
		// Slots 1 to 4 keep the arguments, even when they are absent or nil, and slot 5 becomes
		// the reader's holder for pieces. The loaded function lands above it.
		lua_settop(L, LOAD_RESERVED_SLOT);
		iStatus = lua_load(L, LoadReader, nullptr, szName, "t");
	}
	if (iStatus != LUA_OK)
	{
		// On failure, returns nil followed by the message lua_load left on top.
		lua_pushnil(L);
		lua_insert(L, -2);
		return 2;
	}
	// An env argument that is present counts even when it is nil, and then the chunk gets no
	// environment. Otherwise the chunk gets the environment that created this load.
	if (iTop >= 4)
		lua_pushvalue(L, 4);
	else
		lua_pushvalue(L, lua_upvalueindex(1));
	// Upvalue 1 of a loaded main chunk is its _ENV. If the chunk has no such upvalue, the pushed
	// table is simply dropped.
	if (!lua_setupvalue(L, -2, 1))
		lua_pop(L, 1);
	return 1;
}

// print(...): the real tostring of every argument, joined by tabs, to the server log.
int LuaPrint(lua_State* L)
{
	int iCount = lua_gettop(L);
	// tostring comes from the real global table, so a sandbox that redefines its own tostring does
	// not change what print writes.
	lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
	lua_getfield(L, -1, "tostring");
	lua_remove(L, -2);
	int iToString = lua_gettop(L);
	luaL_Buffer buffer;
	luaL_buffinit(L, &buffer);
	for (int i = 1; i <= iCount; ++i)
	{
		if (i > 1)
			luaL_addchar(&buffer, '\t');
		lua_pushvalue(L, iToString);
		lua_pushvalue(L, i);
		lua_call(L, 1, 1);
		// Each result must be a string before it joins the buffer. For example, print(1, nil,
		// true) logs 1, nil and true separated by two tab characters.
		if (lua_type(L, -1) != LUA_TSTRING)
			return luaL_error(L, "'tostring' must return a string to 'print'");
		luaL_addvalue(&buffer);
	}
	luaL_pushresult(&buffer);
	// The text is passed through "%s", so percent signs in script output are logged literally.
	Context::Log("%s", lua_tostring(L, -1));
	return 0;
}

// ---- namespace properties ----

ReflectedProperty* FindProperty(ReflectedNamespace* pNamespace, const char* szKey, size_t length)
{
	// Searches this namespace alone, with no parent chain, using the same length-then-bytes match.
	for (const std::unique_ptr<ReflectedProperty>& pProperty : pNamespace->m_Properties)
	{
		if (pProperty->m_Name.size() == length && memcmp(pProperty->m_Name.data(), szKey, length) == 0)
			return pProperty.get();
	}
	return nullptr;
}

int NamespaceIndex(lua_State* L)
{
	auto* pNamespace = static_cast<ReflectedNamespace*>(lua_touserdata(L, lua_upvalueindex(1)));
	size_t length = 0;
	const char* szKey = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &length) : nullptr;
	ReflectedProperty* pProperty = szKey ? FindProperty(pNamespace, szKey, length) : nullptr;
	if (!pProperty)
	{
		// A missing name reads as nil and only records an error text, without raising. A
		// non-string key gives nil without recording anything.
		if (szKey)
			SetError("Property %s not found.", szKey);
		lua_pushnil(L);
		return 1;
	}
	// Namespace properties have no object, so the getter runs with a null `this` and no script
	// arguments.
	int iResults = CLuaScripting::FromState(L)->CallNative(L, &pProperty->m_Getter, pProperty->m_pUserData, nullptr, 1, 0, true);
	if (iResults < 0)
		return LuaBinding::RaiseLastError(L);
	return iResults;
}

// Pushes a printable form of a key without running script code.
const char* KeyText(lua_State* L, int index)
{
	int iType = lua_type(L, index);
	if (iType == LUA_TSTRING || iType == LUA_TNUMBER)
	{
		// Converts a copy, because lua_tostring turns a number into a string in place and would
		// change the caller's key. Other types show their type name, so no __tostring runs.
		lua_pushvalue(L, index);
		return lua_tostring(L, -1);
	}
	return lua_pushstring(L, luaL_typename(L, index));
}

int NamespaceNewIndex(lua_State* L)
{
	auto* pNamespace = static_cast<ReflectedNamespace*>(lua_touserdata(L, lua_upvalueindex(1)));
	// Scripts can reach this through getmetatable and call it with anything.
	luaL_checktype(L, 1, LUA_TTABLE);
	// Fixes the table, key and value at 1, 2 and 3, which rawset and the setter's range of 3 to 3
	// both rely on.
	lua_settop(L, 3);
	size_t length = 0;
	const char* szKey = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &length) : nullptr;
	ReflectedProperty* pProperty = szKey ? FindProperty(pNamespace, szKey, length) : nullptr;
	if (!pProperty)
	{
		CLuaScripting* pVM = CLuaScripting::FromState(L);
		// Ordinary global variables live in the environment table itself.
		if (pVM->GetScripting() && pNamespace == &pVM->GetScripting()->m_Global)
		{
			// rawset bypasses this same __newindex, so `x = 1` in a script stores x in the
			// environment table. Later reads of x find it there and never reach NamespaceIndex.
			lua_rawset(L, 1);
			return 0;
		}
		// Any other namespace table refuses names it does not declare, so an assignment to an
		// undeclared field of a child namespace fails here.
		return luaL_error(L, "property '%s' not found", KeyText(L, 2));
	}
	if (pProperty->IsReadOnly())
		return luaL_error(L, "property '%s' readonly", szKey);
	if (CLuaScripting::FromState(L)->CallNative(L, &pProperty->m_Setter, pProperty->m_pUserData, nullptr, 3, 3, false) < 0)
		return LuaBinding::RaiseLastError(L);
	return 0;
}

// ---- trampolines for the protected entry points ----

struct tDoFile
{
	CLuaScriptEnvironment* m_pEnvironment;
	Stream* m_pStream;
	const char* m_szChunkName;
	bool m_bResult;
	// Each reader call reads one block of the stream into this buffer, and the parser consumes it
	// before the next call reuses it.
	char m_Buffer[512];
};

const char* ReadBlock(lua_State*, void* pData, size_t* pSize)
{
	auto* pDoFile = static_cast<tDoFile*>(pData);
	size_t count = pDoFile->m_pStream->Read(pDoFile->m_Buffer, sizeof(pDoFile->m_Buffer));
	*pSize = count;
	// A read of zero bytes ends the chunk for lua_load.
	return count > 0 ? pDoFile->m_Buffer : nullptr;
}

} // namespace

// ---- RegisterNamespace ----

namespace
{

// The Lua half of the walk over a namespace: fills the table at m_iTable.
class CLuaNamespaceBuilder
{
public:
	static constexpr bool CLASSES_FIRST = false;

	// The builder fills whatever table is on top when it is constructed. Each method leaves the
	// stack as it found it, so that index stays valid throughout.
	CLuaNamespaceBuilder(CLuaScripting* pVM, lua_State* L) : m_pVM(pVM), m_L(L), m_iTable(lua_gettop(L))
	{
		luaL_checkstack(L, 6, "namespace too deep");
	}

	bool Function(ReflectedFunction* pFunction)
	{
		lua_pushstring(m_L, pFunction->m_Function.GetName());
		// Registered without `this`, so the native receives every argument, the first one
		// included.
		m_pVM->RegisterLuaFunction(m_L, &pFunction->m_Function, false, pFunction->m_pUserData);
		lua_rawset(m_L, m_iTable);
		return true;
	}
	bool Class(ReflectedClass* pClass)
	{
		// Relies on class records having been defined before namespaces are registered. A missing
		// record trips the assertion and the class is left out.
		CLuaType* pLuaType = m_pVM->GetLuaType(pClass);
		VASSERT(pLuaType);
		if (!pLuaType)
			return true;
		lua_pushstring(m_L, pClass->GetName());
		pLuaType->PushClassTable(m_L);
		lua_rawset(m_L, m_iTable);
		return true;
	}
	// Namespace properties are served by the table's metatable.
	bool Properties(ReflectedNamespace* pNamespace)
	{
		lua_createtable(m_L, 0, 2);
		lua_pushlightuserdata(m_L, pNamespace);
		lua_pushcclosure(m_L, NamespaceIndex, 1);
		lua_setfield(m_L, -2, "__index");
		lua_pushlightuserdata(m_L, pNamespace);
		lua_pushcclosure(m_L, NamespaceNewIndex, 1);
		lua_setfield(m_L, -2, "__newindex");
		// Replaces any metatable the table already had with one whose two closures carry this
		// namespace as a light userdata.
		lua_setmetatable(m_L, m_iTable);
		return true;
	}
	bool Child(ReflectedNamespace* pChild)
	{
		// The child table is filled first, then stored under its alias if there is one (that copy
		// is consumed). The name is then slipped below the table, so the final rawset stores
		// table[name] = child, and both keys refer to the same table.
		lua_newtable(m_L);
		m_pVM->RegisterNamespace(m_L, pChild);
		if (const char* szAlias = pChild->GetAlias())
		{
			lua_pushstring(m_L, szAlias);
			lua_pushvalue(m_L, -2);
			lua_rawset(m_L, m_iTable);
		}
		lua_pushstring(m_L, pChild->GetName());
		lua_insert(m_L, -2);
		lua_rawset(m_L, m_iTable);
		return true;
	}

private:
	CLuaScripting* m_pVM;
	lua_State* m_L;
	int m_iTable;
};

} // namespace

void CLuaScripting::RegisterNamespace(lua_State* L, ReflectedNamespace* pNamespace)
{
	CLuaNamespaceBuilder builder(this, L);
	// The table to fill must be on top of the stack, and it is left there.
	BuildNamespace(builder, pNamespace);
}

// ---- CLuaScriptEnvironment ----

CLuaScriptEnvironment::CLuaScriptEnvironment(CLuaScripting* pVM)
	: m_pVM(pVM)
{
	struct tBuild
	{
		CLuaScriptEnvironment* m_pEnvironment;
		bool m_bResult;
	} build = {this, false};
	// Build runs inside Protect, so an allocation error or a raise from a library call unwinds to
	// pcall rather than into native frames. The result travels back through the light-userdata
	// argument.
	auto protectedBuild = [](lua_State* L) -> int
	{
		auto* pBuild = static_cast<tBuild*>(lua_touserdata(L, 1));
		pBuild->m_bResult = pBuild->m_pEnvironment->Build(L);
		return 0;
	};
	if (!pVM->Protect(protectedBuild, &build) || !build.m_bResult)
		m_Table.Release();
}

CLuaScriptEnvironment::~CLuaScriptEnvironment() = default;

bool CLuaScriptEnvironment::Build(lua_State* L)
{
	luaL_checkstack(L, 8, "environment");
	lua_newtable(L);
	int iEnvironment = lua_gettop(L);
	lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
	int iGlobals = lua_gettop(L);

	for (const char* szName : g_szGlobals)
		CopyField(L, iGlobals, iEnvironment, szName);
	lua_pushvalue(L, iEnvironment);
	lua_pushcclosure(L, LuaLoad, 1);
	lua_setfield(L, iEnvironment, "load");
	lua_pushcfunction(L, LuaPrint);
	lua_setfield(L, iEnvironment, "print");
	lua_pushvalue(L, iEnvironment);
	// `_G` inside the sandbox refers to the sandbox itself, not to the real globals.
	lua_setfield(L, iEnvironment, "_G");

	for (const tLibrary& library : g_Libraries)
	{
		// A library that is missing from the globals still yields an empty table under its name.
		lua_createtable(L, 0, static_cast<int>(library.m_Count));
		lua_getfield(L, iGlobals, library.m_szName);
		if (lua_type(L, -1) == LUA_TTABLE)
		{
			for (size_t i = 0; i < library.m_Count; ++i)
				CopyField(L, lua_gettop(L), lua_gettop(L) - 1, library.m_pszFunctions[i]);
		}
		lua_pop(L, 1);
		lua_setfield(L, iEnvironment, library.m_szName);
	}
	// Drops the real globals, which puts the environment back on top.
	lua_pop(L, 1);

	m_Table.Set(L, iEnvironment);

	if (CScripting* pScripting = m_pVM->GetScripting())
	{
		for (const CDefineHandlers::IntDefine& define : pScripting->m_Defines.GetDefines())
		{
			// Signed defines are read as 32-bit values, so a stored 0xFFFFFFFF becomes -1, while
			// an unsigned define keeps 4294967295.
			lua_Integer value = define.m_ucUnsigned ? static_cast<lua_Integer>(define.m_uValue)
													: static_cast<lua_Integer>(static_cast<int32_t>(define.m_uValue));
			lua_pushinteger(L, value);
			lua_setfield(L, iEnvironment, define.m_Name.c_str());
		}
		// The environment is the table on top, so the global namespace is registered directly into
		// it.
		m_pVM->RegisterNamespace(L, &pScripting->m_Global);
	}
	// Drops the environment pushed at the start, which m_Table now holds.
	lua_pop(L, 1);

	// Runs after the libraries and namespace are in place. Its first line reads `coroutine` and
	// `error` from this environment, and Resume later calls `setTimeout` from it.
	RunThreadPrelude(L);
	return true;
}

void CLuaScriptEnvironment::RunThreadPrelude(lua_State* L)
{
	// sizeof - 1 keeps the array's terminating zero out of the chunk.
	if (luaL_loadbufferx(L, g_szThreadPrelude, sizeof(g_szThreadPrelude) - 1, "=thread", "t") != LUA_OK)
	{
		m_pVM->LogScriptError(L, -1);
		lua_pop(L, 1);
		return;
	}
	PushTable(L);
	// Binding _ENV to this environment makes `thread` a global of this environment alone.
	if (!lua_setupvalue(L, -2, 1))
		lua_pop(L, 1);
	Call(0, false);
}

void CLuaScriptEnvironment::Destroy()
{
	Release();
}

bool CLuaScriptEnvironment::DoFile(Stream* pSource, const char* name)
{
	if (!pSource || !IsValid())
		return false;
	// Chunk names starting with '@' are file names in Lua's messages.
	std::string chunkName = name ? name : "?";
	// For example, "main.lua" becomes "@main.lua", a null name becomes "@?" and an empty name
	// becomes "@". Names already starting with '@' or '=' are kept as they are.
	if (chunkName.empty() || (chunkName[0] != '@' && chunkName[0] != '='))
		chunkName.insert(0, 1, '@');
	tDoFile doFile;
	doFile.m_pEnvironment = this;
	doFile.m_pStream = pSource;
	doFile.m_szChunkName = chunkName.c_str();
	doFile.m_bResult = false;
	auto protectedDoFile = [](lua_State* L) -> int
	{
		auto* pDoFile = static_cast<tDoFile*>(lua_touserdata(L, 1));
		CLuaScriptEnvironment* pEnvironment = pDoFile->m_pEnvironment;
		// A syntax error is logged here and reported as false through m_bResult, while Protect
		// itself still succeeds.
		if (lua_load(L, ReadBlock, pDoFile, pDoFile->m_szChunkName, "t") != LUA_OK)
		{
			pEnvironment->m_pVM->LogScriptError(L, -1);
			lua_pop(L, 1);
			return 0;
		}
		pEnvironment->PushTable(L);
		if (!lua_setupvalue(L, -2, 1))
			lua_pop(L, 1);
		pDoFile->m_bResult = pEnvironment->Call(0, false);
		return 0;
	};
	// True only when both the protected run and the chunk's own call succeeded.
	return m_pVM->Protect(protectedDoFile, &doFile) && doFile.m_bResult;
}

bool CLuaScriptEnvironment::Call(int argumentCount, bool wantResult)
{
	// Nothing runs once the environment's table has been released, for example after a failed
	// build.
	if (!m_Table.IsAlive())
		return false;
	return m_pVM->Call(this, argumentCount, wantResult);
}

} // namespace Vantor3D
