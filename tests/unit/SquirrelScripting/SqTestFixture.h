// The shared script fixture with one Squirrel VM and one environment; scripts run
// through DoFile.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "SquirrelScripting/SqBinding.h"
#include "Support/ScriptTestSupport.h"

namespace SqTest
{

using namespace Vantor3D;
using TestSupport::CTestObject;

class CSqFixture : public testing::Test, protected TestSupport::CScriptFixture
{
protected:
	void SetUp() override;
	void TearDown() override;

	bool Run(const std::string& code, const char* name = "test.nut", CScriptEnvironment* pEnvironment = nullptr)
	{
		return CScriptFixture::Run(code, name, pEnvironment);
	}
	// The value of `capture(expression)`, or null when the script failed.
	CArgument* Eval(const std::string& expression);
	// True when the expression evaluates to true.
	bool Check(const std::string& expression);
	// The error a statement throws ("" when it throws none or a non-string).
	std::string ErrorOf(const std::string& statement);

	CSqScripting* m_pVM = nullptr;
};

} // namespace SqTest
