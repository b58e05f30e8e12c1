/*
 * Implements the Squirrel fixture on top of the shared script hub. SetUp builds the hub with the
 * Squirrel VM. Eval, Check and ErrorOf each wrap their text in a small script that hands either a
 * value or a caught error to capture(), and then read m_Captured.
 */
#include "SqTestFixture.h"

namespace SqTest
{

void CSqFixture::SetUp()
{
	SetUpHub(NewSqScripting);
	ASSERT_FALSE(HasFatalFailure());
	m_pVM = static_cast<CSqScripting*>(m_pScriptingVM);
}

void CSqFixture::TearDown()
{
	TearDownHub(HasFailure(), m_pScriptEnvironment);
}

CArgument* CSqFixture::Eval(const std::string& expression)
{
	m_State.m_Captured.clear();
	if (!Run("capture(" + expression + ");") || m_State.m_Captured.empty())
		return nullptr;
	return m_State.m_Captured[0];
}

bool CSqFixture::Check(const std::string& expression)
{
	CArgument* pResult = Eval(expression);
	// Only a captured boolean true counts, so a truthy number or string still gives false.
	return pResult && pResult->IsBoolean() && pResult->ToBoolean();
}

std::string CSqFixture::ErrorOf(const std::string& statement)
{
	m_State.m_Captured.clear();
	// A statement that throws nothing captures null, which fails the string test and gives "", as
	// does a script that fails to run at all.
	if (!Run("try { " + statement + "; capture(null); } catch (e) { capture(e); }") || m_State.m_Captured.size() != 1
		|| !m_State.m_Captured[0]->IsString())
		return "";
	return m_State.m_Captured[0]->ToString();
}

} // namespace SqTest
