// Values between Lua and argument values, registry references, and Lua functions
// held by native code.
#include <algorithm>
#include <climits>

#include "LuaInternal.h"

namespace Vantor3D
{

// ---- CLuaStrongReference ----

void CLuaStrongReference::Set(lua_State* L, int index)
{
	Release();
	lua_pushvalue(L, index);
	m_iRef = luaL_ref(L, LUA_REGISTRYINDEX);
	Link(CLuaScripting::FromState(L));
}

void CLuaStrongReference::Release()
{
	if (!m_pVM)
		return;
	if (m_iRef >= 0 && m_pVM->GetState())
		luaL_unref(m_pVM->GetState(), LUA_REGISTRYINDEX, m_iRef);
	Unlink();
	m_iRef = LUA_NOREF;
}

void CLuaStrongReference::Push(lua_State* L) const
{
	if (m_pVM && m_iRef >= 0)
		lua_rawgeti(L, LUA_REGISTRYINDEX, m_iRef);
	else
		lua_pushnil(L);
}

void CLuaStrongReference::Link(CLuaScripting* pVM)
{
	m_pVM = pVM;
	m_pPrev = nullptr;
	m_pNext = pVM->m_pReferences;
	if (m_pNext)
		m_pNext->m_pPrev = this;
	pVM->m_pReferences = this;
}

void CLuaStrongReference::Unlink()
{
	if (m_pPrev)
		m_pPrev->m_pNext = m_pNext;
	else if (m_pVM)
		m_pVM->m_pReferences = m_pNext;
	if (m_pNext)
		m_pNext->m_pPrev = m_pPrev;
	m_pPrev = nullptr;
	m_pNext = nullptr;
	m_pVM = nullptr;
}

// ---- CArgumentLuaRef ----

bool CArgumentLuaRef::Read(Stream*)
{
	return false;
}

CArgument* CArgumentLuaRef::Clone() const
{
	auto* pClone = new CArgumentLuaRef();
	CLuaScripting* pVM = m_Reference.GetVM();
	if (!pVM)
		return pClone;
	struct tClone
	{
		const CArgumentLuaRef* m_pSource;
		CArgumentLuaRef* m_pClone;
	} clone = {this, pClone};
	auto protectedClone = [](lua_State* L) -> int
	{
		auto* pData = static_cast<tClone*>(lua_touserdata(L, 1));
		pData->m_pSource->Push(L);
		pData->m_pClone->m_Reference.Set(L, -1);
		lua_pop(L, 1);
		return 0;
	};
	pVM->Protect(protectedClone, &clone);
	return pClone;
}

// ---- CLuaFunction ----

CLuaFunction::CLuaFunction(CLuaScripting* pVM, CLuaScriptEnvironment* pEnvironment, lua_State* L, int index)
	: CFunction(pVM->GetScripting()), m_pEnvironment(pEnvironment), m_bHasEnvironment(pEnvironment != nullptr)
{
	m_Function.Set(L, index);
}

namespace
{

struct tFunctionCall
{
	CLuaFunction* m_pFunction;
	CLuaScriptEnvironment* m_pEnvironment;
	const CArguments* m_pArguments;
	CReturnValue* m_pResult;
	bool m_bResult;
};

} // namespace

bool CLuaFunction::Call(const CArguments& arguments, CReturnValue* pResult)
{
	CLuaScripting* pVM = m_Function.GetVM();
	if (!pVM)
		return false;
	// A function outliving its resource's environment is not run any more.
	if (m_bHasEnvironment && m_pEnvironment.IsNull())
		return false;
	Strong<CLuaFunction> pHold(this);
	tFunctionCall call = {this, m_pEnvironment, &arguments, pResult, false};
	return pVM->Protect(ProtectedCall, &call) && call.m_bResult;
}

int CLuaFunction::ProtectedCall(lua_State* L)
{
	auto* pCall = static_cast<tFunctionCall*>(lua_touserdata(L, 1));
	lua_pop(L, 1);
	CLuaScripting* pVM = CLuaScripting::FromState(L);
	const CArguments& arguments = *pCall->m_pArguments;
	int iCount = static_cast<int>(std::min<size_t>(arguments.GetArrayCount(), INT_MAX - 8));
	luaL_checkstack(L, iCount + 2, "too many arguments");
	pCall->m_pFunction->m_Function.Push(L);
	for (int i = 0; i < iCount; ++i)
		pVM->PushArgument(arguments.GetAt(static_cast<size_t>(i)), L, pCall->m_pEnvironment);
	pCall->m_bResult = pVM->Call(pCall->m_pEnvironment, iCount, pCall->m_pResult != nullptr);
	if (pCall->m_bResult && pCall->m_pResult)
	{
		pVM->AddArgument(pCall->m_pResult, L, -1);
		lua_pop(L, 1);
	}
	return 0;
}

// ---- argument value → Lua ----

int CLuaScripting::PushArgument(const CArgument* pArgument, lua_State* L, CLuaScriptEnvironment* pEnvironment)
{
	PushValue(pArgument, L, pEnvironment, 0);
	return 1;
}

void CLuaScripting::PushValue(const CArgument* pArgument, lua_State* L, CLuaScriptEnvironment* pEnvironment, int depth)
{
	luaL_checkstack(L, 4, "argument");
	if (!pArgument)
	{
		lua_pushnil(L);
		return;
	}
	switch (pArgument->GetType())
	{
	case ARGUMENT_BOOLEAN:
		lua_pushboolean(L, pArgument->ToBoolean());
		return;
	case ARGUMENT_STRING:
	{
		size_t length = 0;
		const char* szText = pArgument->ToString(&length);
		lua_pushlstring(L, szText ? szText : "", szText ? length : 0);
		return;
	}
	case ARGUMENT_BYTES:
	{
		size_t length = 0;
		const uint8_t* pData = pArgument->ToBytes(length);
		lua_pushlstring(L, pData ? reinterpret_cast<const char*>(pData) : "", pData ? length : 0);
		return;
	}
	case ARGUMENT_INTEGER:
	case ARGUMENT_LONGINTEGER:
	{
		int64_t value = 0;
		pArgument->ToNumber(value);
		lua_pushinteger(L, value);
		return;
	}
	case ARGUMENT_FLOAT:
	case ARGUMENT_DOUBLE:
	{
		double value = 0.0;
		pArgument->ToNumber(value);
		lua_pushnumber(L, value);
		return;
	}
	case ARGUMENT_OBJECT:
	case ARGUMENT_NETOBJECT:
		CScriptReference::PushObject(pArgument->ToObject(), L);
		return;
	case ARGUMENT_VECTOR2D:
	case ARGUMENT_VECTOR3D:
	case ARGUMENT_MATRIX4X4:
	{
		const ReflectedNamespace& global = m_pScripting->m_Global;
		CBaseObject* pObject = nullptr;
		switch (pArgument->GetType())
		{
		case ARGUMENT_VECTOR2D:
			pObject = NewValueBox(global.m_pVector2DClass,
				static_cast<const CArgumentVector2D*>(pArgument)->GetValue());
			break;
		case ARGUMENT_VECTOR3D:
			pObject = NewValueBox(global.m_pVector3DClass,
				static_cast<const CArgumentVector3D*>(pArgument)->GetValue());
			break;
		default:
			pObject = NewValueBox(global.m_pMatrixClass,
				static_cast<const CArgumentMatrix4x4*>(pArgument)->GetValue());
			break;
		}
		if (pObject)
		{
			CScriptReference::PushObject(pObject, L);
			pObject->Release();
		}
		else
			lua_pushnil(L);
		return;
	}
	case ARGUMENT_LUAREF:
	{
		const CLuaStrongReference& reference = static_cast<const CArgumentLuaRef*>(pArgument)->GetReference();
		if (reference.GetVM() == this)
			reference.Push(L);
		else
			lua_pushnil(L);
		return;
	}
	case ARGUMENT_ARRAY:
	{
		if (depth >= MAX_CONVERSION_DEPTH)
		{
			lua_pushnil(L);
			return;
		}
		auto* pArray = static_cast<const CArgumentArray*>(pArgument);
		size_t count = pArray->GetArrayCount();
		lua_createtable(L, static_cast<int>(std::min<size_t>(count, INT_MAX)), 0);
		for (size_t i = 0; i < count; ++i)
		{
			PushValue(pArray->GetAt(i), L, pEnvironment, depth + 1);
			lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
		}
		return;
	}
	case ARGUMENT_MAP:
	{
		if (depth >= MAX_CONVERSION_DEPTH)
		{
			lua_pushnil(L);
			return;
		}
		auto* pMap = static_cast<const CArgumentMap*>(pArgument);
		lua_createtable(L, 0, static_cast<int>(std::min<size_t>(pMap->GetCount(), INT_MAX)));
		for (const auto& entry : pMap->GetMap())
		{
			lua_pushlstring(L, entry.first.data(), entry.first.size());
			PushValue(entry.second, L, pEnvironment, depth + 1);
			lua_rawset(L, -3);
		}
		return;
	}
	case ARGUMENT_FUNCTION:
	{
		CFunction* pFunction = pArgument->ToFunction();
		if (!pFunction)
		{
			lua_pushnil(L);
			return;
		}
		// The closure's third upvalue, the function's userdata, keeps the function alive.
		lua_pushlightuserdata(L, &m_CallFunction);
		lua_pushlightuserdata(L, pFunction);
		CScriptReference::PushObject(pFunction, L);
		if (lua_isnil(L, -1))
		{
			lua_pop(L, 3);
			lua_pushnil(L);
			return;
		}
		lua_pushcclosure(L, LuaBinding::LuaCallFunction, 3);
		return;
	}
	default:
		lua_pushnil(L);
		return;
	}
}

// ---- Lua → argument value ----

struct CLuaScripting::tConversion
{
	size_t m_Budget = MAX_CONVERSION_VALUES;
	int m_iDepth = 0;
	// The tables being converted, outermost first: meeting one again is a cycle.
	const void* m_rgPath[MAX_CONVERSION_DEPTH];
};

namespace
{

CArgument* NewUndefined()
{
	return CArgument::Create(ARGUMENT_UNDEFINED);
}

} // namespace

CArgument* CLuaScripting::ConvertScalar(lua_State* L, int index, int type)
{
	switch (type)
	{
	case LUA_TNIL:
	case LUA_TNONE:
		return new CArgument();
	case LUA_TBOOLEAN:
		return m_ArgumentPool.NewValue<CArgumentBoolean>(ARGUMENT_BOOLEAN, lua_toboolean(L, index) != 0);
	case LUA_TLIGHTUSERDATA:
		return NewUndefined();
	case LUA_TNUMBER:
	{
		if (!lua_isinteger(L, index))
			return m_ArgumentPool.NewValue<CArgumentDouble>(ARGUMENT_DOUBLE, static_cast<double>(lua_tonumber(L, index)));
		lua_Integer value = lua_tointeger(L, index);
		// 2147483647 itself travels as a 64-bit integer.
		if (value >= INT32_MIN && value <= INT32_MAX - 1)
			return m_ArgumentPool.NewValue<CArgumentInteger>(ARGUMENT_INTEGER, static_cast<int32_t>(value));
		return m_ArgumentPool.NewValue<CArgumentLongInteger>(ARGUMENT_LONGINTEGER, static_cast<int64_t>(value));
	}
	case LUA_TSTRING:
	{
		size_t length = 0;
		const char* szText = lua_tolstring(L, index, &length);
		if (auto* pString = m_ArgumentPool.Recycle<CArgumentString>(ARGUMENT_STRING))
		{
			pString->SetString(szText, length);
			return pString;
		}
		return new CArgumentString(szText, length);
	}
	default:
		return nullptr;
	}
}

CArgument* CLuaScripting::CreateArgument(lua_State* L, int index)
{
	// Plain values need neither stack space nor the container bookkeeping.
	if (CArgument* pScalar = ConvertScalar(L, index, lua_type(L, index)))
		return pScalar;
	if (!lua_checkstack(L, 4))
		return NewUndefined();
	tConversion conversion;
	return Convert(L, lua_absindex(L, index), conversion);
}

void CLuaScripting::AddArgument(CArgumentArray* pArray, lua_State* L, int index)
{
	pArray->AddAndOwn(CreateArgument(L, index));
}

CArgument* CLuaScripting::Convert(lua_State* L, int index, tConversion& conversion)
{
	if (conversion.m_Budget == 0)
		return NewUndefined();
	--conversion.m_Budget;
	int iType = lua_type(L, index);
	if (CArgument* pScalar = ConvertScalar(L, index, iType))
		return pScalar;
	switch (iType)
	{
	case LUA_TTABLE:
		return ConvertTable(L, index, conversion);
	case LUA_TFUNCTION:
		return ConvertFunction(L, index);
	case LUA_TUSERDATA:
		if (void** ppBlock = LuaBinding::GetObjectBlock(L, index))
		{
			auto* pRecord = static_cast<CScriptReference*>(*ppBlock);
			if (!pRecord || !pRecord->m_pObject)
				return new CArgument();
			return Reflection::ToArgument(pRecord->m_pObject, m_pScripting);
		}
		return new CArgumentLuaRef(L, index);
	default:
		return new CArgumentLuaRef(L, index);
	}
}

CArgument* CLuaScripting::ConvertTable(lua_State* L, int index, tConversion& conversion)
{
	if (conversion.m_iDepth >= MAX_CONVERSION_DEPTH || !lua_checkstack(L, 4))
		return NewUndefined();
	const void* pTable = lua_topointer(L, index);
	for (int i = 0; i < conversion.m_iDepth; ++i)
	{
		if (conversion.m_rgPath[i] == pTable)
			return NewUndefined();
	}
	conversion.m_rgPath[conversion.m_iDepth++] = pTable;

	// Raw access throughout: converting a value runs no script code.
	CArgument* pResult;
	lua_Unsigned length = lua_rawlen(L, index);
	if (length > 0)
	{
		auto* pArray = new CArgumentArray(static_cast<size_t>(std::min<lua_Unsigned>(length, conversion.m_Budget)));
		for (lua_Unsigned i = 1; i <= length && conversion.m_Budget > 0; ++i)
		{
			lua_rawgeti(L, index, static_cast<lua_Integer>(i));
			pArray->AddAndOwn(Convert(L, lua_gettop(L), conversion));
			lua_pop(L, 1);
		}
		pResult = pArray;
	}
	else
	{
		auto* pMap = new CArgumentMap();
		lua_pushnil(L);
		while (lua_next(L, index))
		{
			int iKeyType = lua_type(L, -2);
			if (conversion.m_Budget > 0 && (iKeyType == LUA_TSTRING || iKeyType == LUA_TNUMBER))
			{
				// A number key is converted on a copy: lua_next needs the original.
				lua_pushvalue(L, -2);
				size_t length = 0;
				const char* szKey = lua_tolstring(L, -1, &length);
				pMap->Set(std::string_view(szKey, length), Convert(L, lua_gettop(L) - 1, conversion));
				lua_pop(L, 1);
			}
			lua_pop(L, 1);
		}
		pResult = pMap;
	}
	--conversion.m_iDepth;
	return pResult;
}

CArgument* CLuaScripting::ConvertFunction(lua_State* L, int index)
{
	// One of our call-through closures stands for a function of native code or another
	// language: hand that function back itself instead of wrapping the wrapper.
	if (lua_tocfunction(L, index) == LuaBinding::LuaCallFunction && lua_getupvalue(L, index, 1))
	{
		bool bCallThrough = lua_touserdata(L, -1) == &m_CallFunction;
		lua_pop(L, 1);
		if (bCallThrough && lua_getupvalue(L, index, 2))
		{
			auto* pFunction = static_cast<CFunction*>(lua_touserdata(L, -1));
			lua_pop(L, 1);
			if (pFunction)
				return new CArgumentFunction(pFunction);
		}
	}
	auto* pFunction = new CLuaFunction(this, GetCurrentEnvironment(), L, index);
	auto* pArgument = new CArgumentFunction(pFunction);
	pFunction->Release();
	return pArgument;
}

} // namespace Vantor3D
