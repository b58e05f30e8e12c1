// The shared script fixture with one JavaScript VM and one environment; scripts run
// through DoFile.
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
#include "JSScripting/JSBinding.h"
#include "Scripting/EventHandlers.h"
#include "Scripting/TimerHandlers.h"
#include "Support/ScriptTestSupport.h"

namespace JSTest
{

using namespace Vantor3D;

// The shared test support; the fixture captures the console itself.
using CLogCapture = TestSupport::CLogLines;
using TestSupport::CTestObject;
using TestSupport::RegisterTestNatives;
using TestSupport::tTestState;

class CJSFixture : public testing::Test, protected TestSupport::CScriptFixture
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

	CJSScripting* m_pVM = nullptr;
	CJSScriptEnvironment* m_pEnvironment = nullptr;
};

} // namespace JSTest
