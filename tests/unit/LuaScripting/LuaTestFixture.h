// A hub with the built-in API, the timers, a few test natives and a test class
// hierarchy, one Lua VM and one environment; scripts run through DoFile.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Engine/VantorContext.h"
#include "Engine/VantorNative.h"
#include "Engine/VantorScripting.h"
#include "Engine/VantorStream.h"
#include "LuaScripting/LuaScripting.h"
#include "Scripting/TimerHandlers.h"

namespace LuaTest
{

using namespace Vantor3D;

class CLogCapture : public ILogSink
{
public:
	CLogCapture() { Context::AddLogSink(this); }
	~CLogCapture() override { Context::RemoveLogSink(this); }
	void OnLogMessage(eLogType, const char* text) override { m_Lines.emplace_back(text); }

	size_t Count(const std::string& text) const
	{
		size_t count = 0;
		for (const std::string& line : m_Lines)
			count += line.find(text) != std::string::npos ? 1 : 0;
		return count;
	}

	std::vector<std::string> m_Lines;
};

// Counts its destructions so that tests can see when Lua lets go.
class CTestObject : public CBaseObject
{
public:
	CTestObject(ReflectedClass* pClass, int value, int* piDestroyed)
		: CBaseObject(pClass), m_iValue(value), m_piDestroyed(piDestroyed)
	{
	}
	~CTestObject() override { ++*m_piDestroyed; }

	int m_iValue;
	int* m_piDestroyed;
};

// What the test natives see and record.
struct tTestState
{
	CScripting* m_pScripting = nullptr;
	ReflectedClass* m_pObjectClass = nullptr;
	ReflectedClass* m_pChildClass = nullptr;
	std::vector<Strong<CArgument>> m_Captured;
	Strong<CFunction> m_pRegistered;
	Strong<CTestObject> m_pShared;
	int m_iDestroyed = 0;
	int m_iTicks = 0;
	CResource* m_pLastResource = nullptr;
};

// Registers capture/produce/register/... in the global namespace and the classes
// TestObject (value, id, add) and TestChild (twice) before the classes are defined.
void RegisterTestNatives(CScripting* pScripting, tTestState* pState);

class CLuaFixture : public testing::Test
{
protected:
	void SetUp() override;
	void TearDown() override;

	// Runs a chunk in the environment.
	bool Run(const std::string& code, const char* name = "test.lua");
	// The value of `capture(expression)`, or null when the script failed.
	CArgument* Eval(const std::string& expression);
	// The error text of a statement that must fail inside pcall, without the position
	// prefix "test.lua:1: " ("" if it did not fail).
	std::string ErrorOf(const std::string& statement);

	CLogCapture m_Log;
	Context m_Context;
	tTestState m_State;
	std::unique_ptr<CScripting> m_pScripting;
	std::unique_ptr<TimerHandlers::CTimerHandlers> m_pTimers;
	CLuaScripting* m_pVM = nullptr;
	CLuaScriptEnvironment* m_pEnvironment = nullptr;
};

} // namespace LuaTest
