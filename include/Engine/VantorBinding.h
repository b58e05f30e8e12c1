// The language-neutral half of every script binding. A binding supplies only what
// differs between languages: how a value is pushed or read, how a class or a namespace
// looks in the language, and how an error is raised. What is the same everywhere lives
// here, once:
//   - the walk over the reflection tree that defines every class for one VM, parents
//     first, and the walk over a namespace that fills one environment;
//   - the native call: an argument list from the VM's pool, the call state with the
//     calling environment's resource and `this`, the call, its result or its error;
//   - the walk over an argument tree into script values, with the one policy for
//     nested values (depth, cycles, size) that the walks out of script values use too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "Engine/VantorArgumentPool.h"
#include "Engine/VantorArguments.h"
#include "Engine/VantorLog.h"
#include "Engine/VantorNative.h"
#include "Engine/VantorScripting.h"

namespace Vantor3D
{

// ---- nested values ----

// One policy for every walk over nested values, in either direction: at most MAX_DEPTH
// containers deep, no container inside itself, at most MAX_VALUES values out of one
// value. What stands in for a value the walk leaves out is the language's choice.
class CValueWalk
{
public:
	static constexpr int MAX_DEPTH = 128;
	static constexpr size_t MAX_VALUES = size_t(1) << 20;

	// Counts one value; false once the budget is spent.
	bool TakeValue()
	{
		if (m_Budget == 0)
			return false;
		--m_Budget;
		return true;
	}
	size_t GetBudget() const { return m_Budget; }
	// Enters a container; false when it would be too deep or is being walked already.
	bool Enter(const void* pContainer)
	{
		if (m_iDepth >= MAX_DEPTH)
			return false;
		for (int i = 0; i < m_iDepth; ++i)
		{
			if (m_rgPath[i] == pContainer)
				return false;
		}
		m_rgPath[m_iDepth++] = pContainer;
		return true;
	}
	void Leave() { --m_iDepth; }

private:
	size_t m_Budget = MAX_VALUES;
	int m_iDepth = 0;
	// The containers being walked, outermost first.
	const void* m_rgPath[MAX_DEPTH];
};

// Walks an argument value into a script value through the language's writer. The
// vector and matrix kinds become new boxes of the hub's classes; containers follow the
// walk's policy (a container left out is written with Cut). The writer supplies, each
// returning false only when the language failed (out of memory):
//   Missing() for a null argument, Nil(), Undefined(), Boolean(bool),
//   String(text, length), Bytes(data, length), Integer(int32_t), LongInteger(int64_t),
//   Number(double) for floats and doubles, Object(object) for an object or a box,
//   NullObject(), Unconstructed() for a box the hub cannot make, Function(function),
//   NullFunction(), Array(array, walk) and Map(map, walk), which write their entries
//   with WriteArgument, Cut(), and Foreign(argument) for the kinds of one language and
//   the kinds without a script form.
template<class Writer>
bool WriteArgument(Writer& writer, const CArgument* pArgument, CValueWalk& walk, CScripting* pScripting)
{
	if (!walk.TakeValue())
		return writer.Cut();
	if (!pArgument)
		return writer.Missing();
	switch (pArgument->GetType())
	{
	case ARGUMENT_NIL:
		return writer.Nil();
	case ARGUMENT_UNDEFINED:
		return writer.Undefined();
	case ARGUMENT_BOOLEAN:
		return writer.Boolean(pArgument->ToBoolean());
	case ARGUMENT_STRING:
	{
		size_t length = 0;
		const char* szText = pArgument->ToString(&length);
		return writer.String(szText ? szText : "", szText ? length : 0);
	}
	case ARGUMENT_BYTES:
	{
		size_t length = 0;
		const uint8_t* pData = pArgument->ToBytes(length);
		return writer.Bytes(pData, pData ? length : 0);
	}
	case ARGUMENT_INTEGER:
	{
		int32_t value = 0;
		pArgument->ToNumber(value);
		return writer.Integer(value);
	}
	case ARGUMENT_LONGINTEGER:
	{
		int64_t value = 0;
		pArgument->ToNumber(value);
		return writer.LongInteger(value);
	}
	case ARGUMENT_FLOAT:
	case ARGUMENT_DOUBLE:
	{
		double value = 0.0;
		pArgument->ToNumber(value);
		return writer.Number(value);
	}
	case ARGUMENT_OBJECT:
	case ARGUMENT_NETOBJECT:
	{
		CBaseObject* pObject = pArgument->ToObject();
		return pObject ? writer.Object(pObject) : writer.NullObject();
	}
	case ARGUMENT_VECTOR2D:
	case ARGUMENT_VECTOR3D:
	case ARGUMENT_MATRIX4X4:
	{
		const ReflectedNamespace& global = pScripting->m_Global;
		Strong<CBaseObject> pBox;
		if (pArgument->GetType() == ARGUMENT_MATRIX4X4)
		{
			ReflectedClass* pMatrix4x4Class = global.m_pMatrixClass;
			VASSERT(pMatrix4x4Class);
			pBox = Strong<CBaseObject>::Adopt(
				NewValueBox(pMatrix4x4Class, static_cast<const CArgumentMatrix4x4*>(pArgument)->GetValue()));
		}
		else if (pArgument->GetType() == ARGUMENT_VECTOR3D)
		{
			ReflectedClass* pVectorClass = global.m_pVector3DClass;
			VASSERT(pVectorClass);
			pBox = Strong<CBaseObject>::Adopt(
				NewValueBox(pVectorClass, static_cast<const CArgumentVector3D*>(pArgument)->GetValue()));
		}
		else
		{
			ReflectedClass* pVectorClass = global.m_pVector2DClass;
			VASSERT(pVectorClass);
			pBox = Strong<CBaseObject>::Adopt(
				NewValueBox(pVectorClass, static_cast<const CArgumentVector2D*>(pArgument)->GetValue()));
		}
		return pBox.IsNull() ? writer.Unconstructed() : writer.Object(pBox);
	}
	case ARGUMENT_ARRAY:
	case ARGUMENT_MAP:
	{
		if (!walk.Enter(pArgument))
			return writer.Cut();
		bool bResult = pArgument->GetType() == ARGUMENT_ARRAY
			? writer.Array(static_cast<const CArgumentArray*>(pArgument), walk)
			: writer.Map(static_cast<const CArgumentMap*>(pArgument), walk);
		walk.Leave();
		return bResult;
	}
	case ARGUMENT_FUNCTION:
	{
		CFunction* pFunction = pArgument->ToFunction();
		return pFunction ? writer.Function(pFunction) : writer.NullFunction();
	}
	default:
		return writer.Foreign(pArgument);
	}
}

// ---- native calls ----

// One call of a native from a script, top to bottom: the language fills the argument
// list (taken from the VM's pool), Invoke makes the call state with the calling
// environment's resource and `this` and calls, and the language converts the result
// or raises the error. The state and the list live until the call object goes, so that
// the result can be converted first; the language raises its error only afterwards.
class CNativeCall
{
public:
	// `keepValues`: the list goes back to the pool still holding its plain values, for
	// a language that overwrites them in place on the next call.
	CNativeCall(CArgumentPool& pool, bool keepValues)
		: m_Pool(pool), m_pArguments(pool.Acquire()), m_bKeepValues(keepValues)
	{
		// A caller that appends needs an empty list, whatever the last user left in it.
		if (!keepValues)
			m_pArguments->Resize(0);
	}
	~CNativeCall()
	{
		m_State.reset();
		m_Pool.Release(m_pArguments, m_bKeepValues);
	}
	CNativeCall(const CNativeCall&) = delete;
	CNativeCall& operator=(const CNativeCall&) = delete;

	CArgumentArray* GetArguments() const { return m_pArguments; }

	// True when the native succeeded; false with its error as the engine's last error.
	bool Invoke(CScripting* pScripting, const CScriptEnvironment* pEnvironment, CBaseObject* pThis,
		const ScriptFunction* pFunction, int argumentCount, void* pUserData)
	{
		m_State.emplace(pScripting, pEnvironment ? pEnvironment->m_pResource : nullptr, m_pArguments);
		m_State->SetThis(pThis);
		bool bResult = pFunction->Call(&*m_State, argumentCount, pUserData);
		VASSERT(bResult != m_State->m_bHasError);
		return bResult;
	}
	// The first value the native returned, or null.
	CArgument* GetResult() const { return m_State->m_RVal.GetReturnArgument(); }
	// `this` as the native left it: null when it destroyed the object meanwhile.
	CBaseObject* GetThis() const { return m_State->GetThisObject(); }

private:
	CArgumentPool& m_Pool;
	CArgumentArray* m_pArguments;
	bool m_bKeepValues;
	std::optional<CNativeState> m_State;
};

// ---- the reflection tree in one VM ----

// The base of every language VM: its class records and its pool of argument lists.
class CBindingVM : public CScriptingVM
{
public:
	using CScriptingVM::CScriptingVM;

	// The VM's record of the class, or null before DefineClasses has reached it.
	void* GetClassRecord(const ReflectedClass* pClass) const
	{
		return pClass ? pClass->m_UserData.GetUserData(m_uId) : nullptr;
	}
	// Defines every class of the tree that has no record yet, each parent before its
	// children wherever in the tree the parent is registered.
	bool DefineClassTree(ReflectedNamespace* pNamespace);

protected:
	bool DefineClassAndParents(ReflectedClass* pClass);
	// The language's half: makes its record of the class, whose parent (if any) has a
	// record already, and adds it to the class's user data under the VM id.
	virtual bool DefineClassRecord(ReflectedClass* pClass, void* pParentRecord) = 0;

	CArgumentPool m_ArgumentPool;
};

// Fills one environment's view of a namespace through the language's builder:
// Function(function) for every named function, Class(class) for every class,
// Properties(namespace) once for the namespace's properties, and Child(namespace) for
// every child, which builds the child's view (calling BuildNamespace again) and puts it
// under the child's name and alias. Each returns false when the language failed.
// Scripts can see the order in which names were defined (by enumerating them), so a
// builder keeps its language's order: functions first, or with CLASSES_FIRST classes.
template<class Builder>
bool BuildNamespace(Builder& builder, ReflectedNamespace* pNamespace)
{
	auto functions = [&]
	{
		for (const std::unique_ptr<ReflectedFunction>& pFunction : pNamespace->m_Functions)
		{
			if (pFunction->m_Function.GetName() && !builder.Function(pFunction.get()))
				return false;
		}
		return true;
	};
	auto classes = [&]
	{
		for (const std::unique_ptr<ReflectedClass>& pClass : pNamespace->m_Classes)
		{
			if (!builder.Class(pClass.get()))
				return false;
		}
		return true;
	};
	if (!(Builder::CLASSES_FIRST ? classes() && functions() : functions() && classes()))
		return false;
	if (!builder.Properties(pNamespace))
		return false;
	for (const std::unique_ptr<ReflectedNamespace>& pChild : pNamespace->m_Namespaces)
	{
		if (!builder.Child(pChild.get()))
			return false;
	}
	return true;
}

} // namespace Vantor3D
