// Helpers for calling natives from C++ through the reflection tree, with a recording
// C++ function standing in for a script function.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "Engine/VantorArguments.h"
#include "Engine/VantorContext.h"
#include "Engine/VantorLog.h"
#include "Engine/VantorNative.h"
#include "Engine/VantorScripting.h"
#include "Support/LogCapture.h"

namespace ScriptingTest
{

using namespace Vantor3D;

// Records every call in a journal that outlives it and can run an action
// re-entrantly; bookkeeping after the action catches a function destroyed mid-call.
class CRecordingFunction : public CFunction
{
public:
	// One journal entry: the function's name plus strong references to the arguments, so they stay
	// readable after the caller's CArguments is gone.
	struct tCall
	{
		std::string m_Name;
		std::vector<Strong<CArgument>> m_Arguments;
	};
	using tJournal = std::vector<tCall>;

	CRecordingFunction(CScripting* pScripting, const char* name, tJournal* pJournal,
		std::function<void(const CArguments&)> action = {})
		: CFunction(pScripting), m_Name(name), m_pJournal(pJournal), m_Action(std::move(action))
	{
	}

	// Arguments are captured before the action runs, but the entry is pushed after it. A call made
	// from inside the action is therefore journaled ahead of the outer one. The function always
	// reports success and sets no return value.
	bool Call(const CArguments& arguments, CReturnValue*) override
	{
		tCall call;
		call.m_Name = m_Name;
		for (size_t i = 0; i < arguments.GetArrayCount(); ++i)
			call.m_Arguments.emplace_back(arguments.GetAt(i));
		if (m_Action)
			m_Action(arguments);
		m_pJournal->push_back(std::move(call));
		return true;
	}

	// Adopt takes the reference made by new, so the caller holds the only one.
	static Strong<CRecordingFunction> New(CScripting* pScripting, const char* name, tJournal* pJournal,
		std::function<void(const CArguments&)> action = {})
	{
		return Strong<CRecordingFunction>::Adopt(new CRecordingFunction(pScripting, name, pJournal, std::move(action)));
	}

private:
	std::string m_Name;
	tJournal* m_pJournal;
	std::function<void(const CArguments&)> m_Action;
};

// Names come in journal order, which is the order the calls finished.
inline std::vector<std::string> Names(const CRecordingFunction::tJournal& journal)
{
	std::vector<std::string> names;
	for (const auto& call : journal)
		names.push_back(call.m_Name);
	return names;
}

// Each overload picks the argument type from the C++ type: a string literal becomes a string, an
// int a number, nullptr a null, and a function is wrapped in an argument the list owns.
inline void AddValue(CArguments& arguments, const char* text) { arguments.AddString(text); }
inline void AddValue(CArguments& arguments, int value) { arguments.AddNumber(value); }
inline void AddValue(CArguments& arguments, std::nullptr_t) { arguments.AddNull(); }
inline void AddValue(CArguments& arguments, CBaseObject* pObject) { arguments.AddObject(pObject); }
inline void AddValue(CArguments& arguments, CFunction* pFunction) { arguments.AddAndOwn(new CArgumentFunction(pFunction)); }

struct tNativeResult
{
	bool m_bSucceeded = false;
	Strong<CArgument> m_pValue;
	std::string m_Error;

	// Both are false when there is no value or the value is not a boolean, so IsFalse is not the
	// negation of IsTrue.
	bool IsTrue() const { return m_pValue && m_pValue->IsBoolean() && m_pValue->ToBoolean(); }
	bool IsFalse() const { return m_pValue && m_pValue->IsBoolean() && !m_pValue->ToBoolean(); }
	CBaseObject* GetObject() const { return m_pValue && m_pValue->IsObject() ? m_pValue->ToObject() : nullptr; }
};

// Calls one entry as a binding does, checking the native's contract on the way.
inline tNativeResult CallEntry(CScripting* pScripting, CResource* pResource, const ScriptFunction& function,
	void* pUserData, const CArguments& arguments, CBaseObject* pThis)
{
	tNativeResult result;
	CNativeState state(pScripting, pResource, &arguments);
	state.SetThis(pThis);
	// The whole argument list is counted. Success and the state's error flag must disagree: a
	// failing native must set an error, and a succeeding one must not.
	result.m_bSucceeded = function.Call(&state, static_cast<int>(arguments.GetArrayCount()), pUserData);
	EXPECT_NE(result.m_bSucceeded, state.m_bHasError);
	if (result.m_bSucceeded)
		result.m_pValue = state.m_RVal.GetReturnArgument();
	else
		result.m_Error = GetError();
	return result;
}

// Calls a function of the global namespace (or a method when `pThis` is given).
inline tNativeResult CallReflected(CScripting* pScripting, CResource* pResource, const ReflectedFunction* pFunction,
	const CArguments& arguments, CBaseObject* pThis = nullptr)
{
	if (!pFunction)
	{
		// The default result reports no success and an empty error.
		ADD_FAILURE() << "function not registered";
		return tNativeResult();
	}
	return CallEntry(pScripting, pResource, pFunction->m_Function, pFunction->m_pUserData, arguments, pThis);
}

template<class... T>
tNativeResult CallGlobal(CScripting* pScripting, CResource* pResource, const char* name, T... values)
{
	CArguments arguments;
	(AddValue(arguments, values), ...);
	return CallReflected(pScripting, pResource, pScripting->m_Global.GetFunction(name), arguments);
}

using TestSupport::CLogCapture;

// Distinct resource identities; never dereferenced.
struct tFakeResources
{
	// Each resource is the address of its own int, so A() and B() differ and stay stable for the
	// fixture's lifetime.
	int m_A = 0;
	int m_B = 0;
	CResource* A() { return reinterpret_cast<CResource*>(&m_A); }
	CResource* B() { return reinterpret_cast<CResource*>(&m_B); }
};

} // namespace ScriptingTest
