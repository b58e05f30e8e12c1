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
	// Release comes first so that a reused reference gives up its old registry slot and leaves its
	// old VM's list before it links to the VM of L.
	Release();
	lua_pushvalue(L, index);
	// luaL_ref pops the copy pushed above, so the stack at index is unchanged; a nil value gets
	// LUA_REFNIL, which is negative, so Push later gives nil.
	m_iRef = luaL_ref(L, LUA_REGISTRYINDEX);
	Link(CLuaScripting::FromState(L));
}

// An unlinked reference does nothing. The m_iRef >= 0 test skips LUA_NOREF and LUA_REFNIL, and a
// VM without a state is still unlinked, so the reference ends up empty either way.
void CLuaStrongReference::Release()
{
	if (!m_pVM)
		return;
	if (m_iRef >= 0 && m_pVM->GetState())
		luaL_unref(m_pVM->GetState(), LUA_REGISTRYINDEX, m_iRef);
	Unlink();
	m_iRef = LUA_NOREF;
}

// Exactly one value is pushed in every case, so callers can count stack slots without checking the
// result.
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
	// Each linked reference stays on its VM's m_References list until Unlink removes it.
	pVM->m_References.PushFront(this);
}

void CLuaStrongReference::Unlink()
{
	if (m_pVM)
		m_pVM->m_References.Remove(this);
	m_pVM = nullptr;
}

// ---- CArgumentLuaRef ----

bool CArgumentLuaRef::Read(Stream*)
{
	// Reading this kind from a stream always fails.
	return false;
}

CArgument* CArgumentLuaRef::Clone() const
{
	auto* pClone = new CArgumentLuaRef();
	CLuaScripting* pVM = m_Reference.GetVM();
	// A source that is not linked to a VM gives a clone whose empty reference pushes nil.
	if (!pVM)
		return pClone;
	struct tClone
	{
		const CArgumentLuaRef* m_pSource;
		CArgumentLuaRef* m_pClone;
	} clone = {this, pClone};
	// The lambda gets the tClone as userdata in stack slot 1, pushes the source's value, and
	// stores it in the clone's reference; it pops that value and leaves the stack as it found it.
	auto protectedClone = [](lua_State* L) -> int
	{
		auto* pData = static_cast<tClone*>(lua_touserdata(L, 1));
		pData->m_pSource->Push(L);
		pData->m_pClone->m_Reference.Set(L, -1);
		lua_pop(L, 1);
		return 0;
	};
	// The result of Protect is ignored; if the copy does not complete, the clone still comes back
	// with an empty reference.
	pVM->Protect(protectedClone, &clone);
	return pClone;
}

// ---- CLuaFunction ----

CLuaFunction::CLuaFunction(CLuaScripting* pVM, CLuaScriptEnvironment* pEnvironment, lua_State* L, int index)
	: CFunction(pVM->GetScripting()), m_pEnvironment(pEnvironment), m_bHasEnvironment(pEnvironment != nullptr)
{
	// The function is pinned in the registry for as long as this object holds m_Function;
	// m_bHasEnvironment lets Call tell a lost environment apart from none at all.
	m_Function.Set(L, index);
}

namespace
{

// Carries the call's inputs and its success flag through Protect, because ProtectedCall receives
// only a lua_State.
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
	// Holds this object across the call, so script code that drops the last other reference cannot
	// destroy it mid-call.
	Strong<CLuaFunction> pHold(this);
	tFunctionCall call = {this, m_pEnvironment, &arguments, pResult, false};
	// The result is true only when Protect succeeded and the Lua call itself reported success.
	return pVM->Protect(ProtectedCall, &call) && call.m_bResult;
}

int CLuaFunction::ProtectedCall(lua_State* L)
{
	auto* pCall = static_cast<tFunctionCall*>(lua_touserdata(L, 1));
	// The userdata is popped so that the stack holds only the function followed by its arguments.
	lua_pop(L, 1);
	CLuaScripting* pVM = CLuaScripting::FromState(L);
	const CArguments& arguments = *pCall->m_pArguments;
	// The clamp keeps iCount + 2 inside int. For example, a count of 2^31 becomes INT_MAX - 8, and
	// adding 2 cannot overflow.
	int iCount = static_cast<int>(std::min<size_t>(arguments.GetArrayCount(), INT_MAX - 8));
	luaL_checkstack(L, iCount + 2, "too many arguments");
	pCall->m_pFunction->m_Function.Push(L);
	for (int i = 0; i < iCount; ++i)
		pVM->PushArgument(arguments.GetAt(static_cast<size_t>(i)), L, pCall->m_pEnvironment);
	// A return value is asked for only when the caller passed somewhere to put it.
	pCall->m_bResult = pVM->Call(pCall->m_pEnvironment, iCount, pCall->m_pResult != nullptr);
	if (pCall->m_bResult && pCall->m_pResult)
	{
		// The converted top value is appended to the caller's result and then popped.
		pVM->AddArgument(pCall->m_pResult, L, -1);
		lua_pop(L, 1);
	}
	return 0;
}

// ---- argument value → Lua ----

namespace
{

// The Lua half of the walk over an argument tree: every value becomes one value pushed
// on the stack.
class CLuaValueWriter
{
public:
	CLuaValueWriter(CLuaScripting* pVM, lua_State* L) : m_pVM(pVM), m_L(L) {}

	// Every writer method pushes exactly one value and returns true, so a parent container can
	// store each child with a single rawseti or rawset. Every kind without a Lua value turns into
	// nil.
	bool Missing() { return PushNil(); }
	bool Nil() { return PushNil(); }
	bool Undefined() { return PushNil(); }
	bool Boolean(bool value)
	{
		lua_pushboolean(m_L, value);
		return true;
	}
	bool String(const char* text, size_t length)
	{
		lua_pushlstring(m_L, text, length);
		return true;
	}
	bool Bytes(const uint8_t* pData, size_t length)
	{
		lua_pushlstring(m_L, pData ? reinterpret_cast<const char*>(pData) : "", length);
		return true;
	}
	bool Integer(int32_t value)
	{
		lua_pushinteger(m_L, value);
		return true;
	}
	bool LongInteger(int64_t value)
	{
		lua_pushinteger(m_L, value);
		return true;
	}
	bool Number(double value)
	{
		lua_pushnumber(m_L, value);
		return true;
	}
	bool Object(CBaseObject* pObject)
	{
		CScriptReference::PushObject(pObject, m_L);
		return true;
	}
	bool NullObject() { return PushNil(); }
	bool Unconstructed() { return PushNil(); }
	bool Function(CFunction* pFunction)
	{
		// The closure's third upvalue, the function's userdata, keeps the function alive.
		lua_pushlightuserdata(m_L, &m_pVM->m_CallFunction);
		lua_pushlightuserdata(m_L, pFunction);
		CScriptReference::PushObject(pFunction, m_L);
		// If the object cannot be pushed, the two light userdata and the nil are popped, and a
		// single nil stands in for the function.
		if (lua_isnil(m_L, -1))
		{
			lua_pop(m_L, 3);
			return PushNil();
		}
		lua_pushcclosure(m_L, LuaBinding::LuaCallFunction, 3);
		return true;
	}
	bool NullFunction() { return PushNil(); }
	bool Array(const CArgumentArray* pArray, CValueWalk& walk)
	{
		size_t count = pArray->GetArrayCount();
		// The array part is preallocated with the count clamped to int range, because
		// lua_createtable takes an int.
		lua_createtable(m_L, static_cast<int>(std::min<size_t>(count, INT_MAX)), 0);
		for (size_t i = 0; i < count; ++i)
		{
			// Each element needs fresh stack room, because nested containers push more values
			// while they are being built.
			luaL_checkstack(m_L, 4, "argument");
			WriteArgument(*this, pArray->GetAt(i), walk, m_pVM->GetScripting());
			// Lua arrays start at 1, so element i is stored at key i + 1. lua_rawseti pops the
			// value and bypasses metamethods.
			lua_rawseti(m_L, -2, static_cast<lua_Integer>(i + 1));
		}
		return true;
	}
	bool Map(const CArgumentMap* pMap, CValueWalk& walk)
	{
		lua_createtable(m_L, 0, static_cast<int>(std::min<size_t>(pMap->GetCount(), INT_MAX)));
		for (const auto& entry : pMap->GetMap())
		{
			luaL_checkstack(m_L, 4, "argument");
			lua_pushlstring(m_L, entry.first.data(), entry.first.size());
			WriteArgument(*this, entry.second, walk, m_pVM->GetScripting());
			// The table sits below the key and the value, and lua_rawset pops both of them.
			lua_rawset(m_L, -3);
		}
		return true;
	}
	bool Cut() { return PushNil(); }
	bool Foreign(const CArgument* pArgument)
	{
		// A reference into this VM's state; the other kinds have no Lua form.
		if (pArgument->GetType() == ARGUMENT_LUAREF)
		{
			const CLuaStrongReference& reference = static_cast<const CArgumentLuaRef*>(pArgument)->GetReference();
			// A reference held by another VM's state cannot be pushed into this one, so it becomes
			// nil below.
			if (reference.GetVM() == m_pVM)
			{
				reference.Push(m_L);
				return true;
			}
		}
		return PushNil();
	}

private:
	bool PushNil()
	{
		lua_pushnil(m_L);
		return true;
	}

	CLuaScripting* m_pVM;
	lua_State* m_L;
};

} // namespace

// Each call starts a fresh CValueWalk, so the walk's limits apply to one argument tree at a time;
// the return is always 1.
int CLuaScripting::PushArgument(const CArgument* pArgument, lua_State* L, CLuaScriptEnvironment*)
{
	luaL_checkstack(L, 4, "argument");
	CLuaValueWriter writer(this, L);
	CValueWalk walk;
	WriteArgument(writer, pArgument, walk, m_pScripting);
	return 1;
}

// ---- Lua → argument value ----

namespace
{

CArgument* NewUndefined()
{
	return CArgument::Create(ARGUMENT_UNDEFINED);
}

} // namespace

CArgument* CLuaScripting::ConvertScalar(lua_State* L, int index, int type)
{
	// A nullptr return means the type is not a scalar (table, function, userdata, thread), and
	// callers then take the container path.
	switch (type)
	{
	case LUA_TNIL:
	// LUA_TNONE, an index with no value, converts the same way as nil.
	case LUA_TNONE:
		return new CArgument();
	case LUA_TBOOLEAN:
		return m_ArgumentPool.NewValue<CArgumentBoolean>(ARGUMENT_BOOLEAN, lua_toboolean(L, index) != 0);
	case LUA_TLIGHTUSERDATA:
		return NewUndefined();
	case LUA_TNUMBER:
	{
		// Floats stay doubles even when they hold whole values: 3.0 gives a double, while 3 gives
		// an integer.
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
		// A pooled string is reused when one is available; otherwise a new one is allocated.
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
	CValueWalk walk;
	// lua_absindex is needed because Convert pushes values, which would shift a negative index
	// away from the value it meant.
	return Convert(L, lua_absindex(L, index), walk);
}

void CLuaScripting::AddArgument(CArgumentArray* pArray, lua_State* L, int index)
{
	pArray->AddAndOwn(CreateArgument(L, index));
}

// A value is updated in place only when the array is its sole owner and the kind matches.
// Otherwise Resize(position) drops this element and every one after it before the new value is
// appended; with 5 elements and position 2, the array becomes 3 long. If position is past the end,
// the value is appended at the end.
void CLuaScripting::SetArgument(CArgumentArray* pArray, size_t position, lua_State* L, int index)
{
	if (position < pArray->GetArrayCount())
	{
		// Values left here passed IsRecyclable; one that someone took since is replaced.
		CArgument* pOld = pArray->GetAt(position);
		// A reference count of 1 means only the array holds the value, so changing it in place is
		// seen nowhere else.
		if (pOld->GetRefCount() == 1)
		{
			uint8_t ucType = pOld->GetType();
			int iType = lua_type(L, index);
			if (iType == LUA_TNUMBER)
			{
				if (!lua_isinteger(L, index))
				{
					if (ucType == ARGUMENT_DOUBLE)
					{
						static_cast<CArgumentDouble*>(pOld)->SetValue(static_cast<double>(lua_tonumber(L, index)));
						return;
					}
				}
				else if (ucType == ARGUMENT_INTEGER)
				{
					// An out-of-range integer, or a float arriving where an integer was, falls
					// through and is rebuilt.
					lua_Integer value = lua_tointeger(L, index);
					// As ConvertScalar: 2147483647 itself travels as a 64-bit integer.
					if (value >= INT32_MIN && value <= INT32_MAX - 1)
					{
						static_cast<CArgumentInteger*>(pOld)->SetValue(static_cast<int32_t>(value));
						return;
					}
				}
			}
			else if (iType == LUA_TBOOLEAN && ucType == ARGUMENT_BOOLEAN)
			{
				static_cast<CArgumentBoolean*>(pOld)->SetValue(lua_toboolean(L, index) != 0);
				return;
			}
		}
		pArray->Resize(position);
	}
	AddArgument(pArray, L, index);
}

CArgument* CLuaScripting::Convert(lua_State* L, int index, CValueWalk& walk)
{
	// Once the walk's value budget is used up, each further value becomes undefined.
	if (!walk.TakeValue())
		return NewUndefined();
	int iType = lua_type(L, index);
	if (CArgument* pScalar = ConvertScalar(L, index, iType))
		return pScalar;
	switch (iType)
	{
	case LUA_TTABLE:
		return ConvertTable(L, index, walk);
	case LUA_TFUNCTION:
		return ConvertFunction(L, index);
	case LUA_TUSERDATA:
		if (void** ppBlock = LuaBinding::GetObjectBlock(L, index))
		{
			auto* pRecord = static_cast<CScriptReference*>(*ppBlock);
			// A userdata whose record or object is gone becomes a plain nil argument.
			if (!pRecord || !pRecord->m_pObject)
				return new CArgument();
			return Reflection::ToArgument(pRecord->m_pObject, m_pScripting);
		}
		// Foreign userdata and threads are kept as registry references that only this VM can push
		// back.
		return new CArgumentLuaRef(L, index);
	default:
		return new CArgumentLuaRef(L, index);
	}
}

CArgument* CLuaScripting::ConvertTable(lua_State* L, int index, CValueWalk& walk)
{
	// Undefined is returned when the walk refuses the table or the stack cannot grow. Leave below
	// is reached only after a successful Enter.
	if (!lua_checkstack(L, 4) || !walk.Enter(lua_topointer(L, index)))
		return NewUndefined();

	// Raw access throughout: converting a value runs no script code.
	CArgument* pResult;
	lua_Unsigned length = lua_rawlen(L, index);
	// Only the sequence part is converted when the length is not zero, so {1, 2, x = 3} gives a
	// two-element array with no x.
	if (length > 0)
	{
		// Preallocation is capped at the remaining budget, so a huge length does not allocate for
		// elements that will never be read.
		auto* pArray = new CArgumentArray(static_cast<size_t>(std::min<lua_Unsigned>(length, walk.GetBudget())));
		for (lua_Unsigned i = 1; i <= length && walk.GetBudget() > 0; ++i)
		{
			lua_rawgeti(L, index, static_cast<lua_Integer>(i));
			pArray->AddAndOwn(Convert(L, lua_gettop(L), walk));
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
			// Keys that are not strings or numbers, such as booleans and tables, are skipped. Once
			// the budget reaches zero, the loop keeps walking the table but stores nothing more.
			if (walk.GetBudget() > 0 && (iKeyType == LUA_TSTRING || iKeyType == LUA_TNUMBER))
			{
				// A number key is converted on a copy: lua_next needs the original.
				lua_pushvalue(L, -2);
				size_t length = 0;
				const char* szKey = lua_tolstring(L, -1, &length);
				// The value lies just below the key copy. A number key is stored as its string
				// form, so 1.5 becomes "1.5".
				pMap->Set(std::string_view(szKey, length), Convert(L, lua_gettop(L) - 1, walk));
				lua_pop(L, 1);
			}
			// Only the value is popped, which leaves the key for lua_next.
			lua_pop(L, 1);
		}
		pResult = pMap;
	}
	walk.Leave();
	return pResult;
}

CArgument* CLuaScripting::ConvertFunction(lua_State* L, int index)
{
	// One of our call-through closures stands for a function of native code or another
	// language: hand that function back itself instead of wrapping the wrapper.
	if (lua_tocfunction(L, index) == LuaBinding::LuaCallFunction && lua_getupvalue(L, index, 1))
	{
		// Comparing against this VM's own marker keeps any other C closure that uses the same
		// function, or a closure of another VM, from being taken for a call-through.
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
	// Any other function is wrapped and bound to the environment that is current now.
	auto* pFunction = new CLuaFunction(this, GetCurrentEnvironment(), L, index);
	auto* pArgument = new CArgumentFunction(pFunction);
	// The reference from construction is dropped, which leaves the function to the argument.
	pFunction->Release();
	return pArgument;
}

} // namespace Vantor3D
