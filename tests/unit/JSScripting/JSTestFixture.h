// A hub with the built-in API, events, timers, a few test natives and a test class
// hierarchy, one JavaScript VM and one environment; scripts run through DoFile.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Engine/VantorContext.h"
#include "Engine/VantorNative.h"
#include "Engine/VantorScripting.h"
#include "Engine/VantorStream.h"
#include "JSScripting/JSScripting.h"
#include "Scripting/EventHandlers.h"
#include "Scripting/TimerHandlers.h"

namespace JSTest
{

using namespace Vantor3D;

class CLogCapture : public ILogSink
{
public:
	CLogCapture() { Context::AddLogSink(this); }
	~CLogCapture() override { Context::RemoveLogSink(this); }
	void OnLogMessage(eLogType type, const char* text) override { m_Lines.emplace_back(type, text); }

	// Lines containing the text (at the given level when one is given).
	size_t Count(const std::string& text, int type = -1) const
	{
		size_t count = 0;
		for (const auto& line : m_Lines)
			count += line.second.find(text) != std::string::npos && (type < 0 || line.first == type) ? 1 : 0;
		return count;
	}
	size_t Errors() const
	{
		size_t count = 0;
		for (const auto& line : m_Lines)
			count += line.first == LOGTYPE_ERROR ? 1 : 0;
		return count;
	}

	std::vector<std::pair<eLogType, std::string>> m_Lines;
};

// Counts its destructions so that tests can see when JavaScript lets go.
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
	std::vector<std::string> m_Recorded;
	Strong<CFunction> m_pRegistered;
	Strong<CBaseObject> m_pKept;
	Strong<CTestObject> m_pShared;
	int m_iDestroyed = 0;
	int m_iLevel = 0;
	CResource* m_pLastResource = nullptr;
};

// Registers capture/record/produce/recall/register/keep/... in the global namespace,
// the classes TestObject (value, id, add) and testns.TestChild (twice), the namespace
// testns (alias tns) with the properties level and version, and two defines.
void RegisterTestNatives(CScripting* pScripting, tTestState* pState);

class CJSFixture : public testing::Test
{
protected:
	void SetUp() override;
	void TearDown() override;

	// Runs a script in the environment (or another one).
	bool Run(const std::string& code, const char* name = "test.js", CScriptEnvironment* pEnvironment = nullptr);
	// The value of `capture(expression)`, or null when the script failed.
	CArgument* Eval(const std::string& expression);
	// True when the expression evaluates to true.
	bool Check(const std::string& expression);
	// The message of the error a statement throws ("" when it throws none).
	std::string ErrorOf(const std::string& statement);
	// Advances the timers frame by frame and returns what was recorded meanwhile.
	std::vector<std::string> Frames(int count, double seconds);

	// Declared first so that log lines of every stage are seen.
	CLogCapture m_Log;
	Context m_Context;
	tTestState m_State;
	int m_ResourceA = 0;
	std::unique_ptr<CScripting> m_pScripting;
	std::unique_ptr<EventHandlers::CEventHandlers> m_pEvents;
	std::unique_ptr<TimerHandlers::CTimerHandlers> m_pTimers;
	CJSScripting* m_pVM = nullptr;
	CJSScriptEnvironment* m_pEnvironment = nullptr;
};

} // namespace JSTest
