/*
 * Implements the JavaScript fixture's helpers on top of the shared script fixture. SetUp builds
 * the hub with a JavaScript VM and keeps typed pointers to that VM and its environment. Eval,
 * Check and ErrorOf each wrap a snippet in a call to capture, so its result lands in
 * m_State.m_Captured, and they read it back from there.
 */
#include "JSTestFixture.h"

namespace JSTest
{

void CJSFixture::SetUp()
{
	SetUpHub([](CScripting* pScripting) -> CScriptingVM* { return new CJSScripting(pScripting); });
	// SetUpHub reports its problems through fatal assertions, so stop here before casting pointers
	// it may not have set.
	ASSERT_FALSE(HasFatalFailure());
	m_pVM = static_cast<CJSScripting*>(m_pScriptingVM);
	m_pEnvironment = static_cast<CJSScriptEnvironment*>(m_pScriptEnvironment);
}

void CJSFixture::TearDown()
{
	TearDownHub(HasFailure(), m_pEnvironment);
}

bool CJSFixture::Run(const std::string& code, const char* name, CScriptEnvironment* pEnvironment)
{
	return CScriptFixture::Run(code, name, pEnvironment);
}

// Clearing first makes index 0 this call's first captured value. The returned pointer is owned by
// m_State.m_Captured, so the next Eval, Check, ErrorOf or clear can release it.
CArgument* CJSFixture::Eval(const std::string& expression)
{
	m_State.m_Captured.clear();
	if (!Run("capture(" + expression + ");") || m_State.m_Captured.empty())
		return nullptr;
	return m_State.m_Captured[0];
}

bool CJSFixture::Check(const std::string& expression)
{
	CArgument* pResult = Eval(expression);
	return pResult && pResult->IsBoolean() && pResult->ToBoolean();
}

std::string CJSFixture::ErrorOf(const std::string& statement)
{
	m_State.m_Captured.clear();
	if (!Run("try { " + statement + "; capture(null); } catch (e) { capture(String(e && e.message)); }")
		|| m_State.m_Captured.size() != 1 || !m_State.m_Captured[0]->IsString())
		return "";
	return m_State.m_Captured[0]->ToString();
}

} // namespace JSTest
