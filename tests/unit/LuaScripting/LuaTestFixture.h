// The shared script fixture with one Lua VM and one environment; scripts run through
// DoFile.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Engine/VantorContext.h"
#include "Engine/VantorNative.h"
#include "Engine/VantorScripting.h"
#include "Engine/VantorStream.h"
#include "LuaScripting/LuaBinding.h"
#include "Scripting/TimerHandlers.h"
#include "Support/ScriptTestSupport.h"

namespace LuaTest
{

using namespace Vantor3D;

// The shared test support; the fixture captures the console itself.
using CLogCapture = TestSupport::CLogLines;
using TestSupport::CTestObject;
using TestSupport::RegisterTestNatives;
using TestSupport::tTestState;

class CLuaFixture : public testing::Test, protected TestSupport::CScriptFixture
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

	CLuaScripting* m_pVM = nullptr;
	CLuaScriptEnvironment* m_pEnvironment = nullptr;
};

} // namespace LuaTest
