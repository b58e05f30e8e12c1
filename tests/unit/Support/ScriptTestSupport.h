// What every binding's tests share: a hub with the built-in API, events, timers and the
// test natives (capture, record, produce, ...), the test class hierarchy, one VM of the
// language under test and one environment, plus the table of value kinds `produce`
// returns. A language fixture adds only how its scripts capture and catch.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Engine/VantorContext.h"
#include "Engine/VantorNative.h"
#include "Engine/VantorScripting.h"
#include "Engine/VantorStream.h"
#include "Scripting/EventHandlers.h"
#include "Scripting/TimerHandlers.h"
#include "Support/LogCapture.h"

namespace TestSupport
{

using namespace Vantor3D;

// Counts its destructions so that tests can see when a language lets go.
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
	// Counted by tick(); read by the ticks and testns.level properties, written by the latter.
	int m_iTicks = 0;
	CResource* m_pLastResource = nullptr;
};

// Registers in the global namespace capture, record, recall, produce, register,
// getShared, tick, makeObject, keep, getKept, drop, fail, noteResource, the read-only
// property ticks and one take<Kind> per mask letter; the classes TestObject (value, id,
// add) and testns.TestChild (twice); the namespace testns (alias tns) with the
// properties level and version and the function tick; the defines TEST_SIGNED and
// TEST_UNSIGNED.
void RegisterTestNatives(CScripting* pScripting, tTestState* pState);

// Every kind `produce(kind)` returns, one per argument kind plus "utf8" and "latin1"
// strings, a null object ("nullobject") and kinds no factory builds.
const std::vector<std::string>& ProducedKinds();

// record(text) for a test of its own: appends the text to the std::vector<std::string>
// given as user data.
inline bool FunctionRecordInto(CNativeState* pState, int, void* pLines)
{
	const char* szText = pState->CheckString(0);
	if (!szText)
		return false;
	static_cast<std::vector<std::string>*>(pLines)->push_back(szText);
	return true;
}

typedef CScriptingVM* (*VMFactory)(CScripting* pScripting);

class CScriptFixture
{
protected:
	// Builds the hub and the VM, then one environment of a fake resource; `extra` adds
	// natives of the part under test before the classes are defined.
	void SetUpHub(VMFactory newVM, const std::function<void(CScripting*)>& extra = {});
	// Destroys the environment the test left (it may have destroyed the first one).
	void TearDownHub(bool failed, CScriptEnvironment* pEnvironment);

	// Runs a script in the environment (or another one).
	bool Run(const std::string& code, const char* name, CScriptEnvironment* pEnvironment = nullptr);
	// Advances the timers frame by frame and returns what was recorded meanwhile.
	std::vector<std::string> Frames(int count, double seconds);
	CResource* ResourceA() { return reinterpret_cast<CResource*>(&m_ResourceA); }

	// Declared first so that log lines of every stage are seen.
	CLogCapture m_Log{CLogCapture::KEEP_CONSOLE};
	Context m_Context;
	tTestState m_State;
	int m_ResourceA = 0;
	std::unique_ptr<CScripting> m_pScripting;
	std::unique_ptr<EventHandlers::CEventHandlers> m_pEvents;
	std::unique_ptr<TimerHandlers::CTimerHandlers> m_pTimers;
	CScriptingVM* m_pScriptingVM = nullptr;
	CScriptEnvironment* m_pScriptEnvironment = nullptr;
};

} // namespace TestSupport
