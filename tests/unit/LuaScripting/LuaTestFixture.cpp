/*
 * Gives the Lua fixture its helpers over the shared script fixture. SetUp creates the hub with a
 * Lua VM and keeps typed pointers to it. Eval captures an expression's value, and ErrorOf runs a
 * statement under pcall and hands back its message.
 */
#include "LuaTestFixture.h"

namespace LuaTest
{

void CLuaFixture::SetUp()
{
	SetUpHub([](CScripting* pScripting) -> CScriptingVM* { return new CLuaScripting(pScripting); });
	ASSERT_FALSE(HasFatalFailure());
	m_pVM = static_cast<CLuaScripting*>(m_pScriptingVM);
	m_pEnvironment = static_cast<CLuaScriptEnvironment*>(m_pScriptEnvironment);
}

void CLuaFixture::TearDown()
{
	TearDownHub(HasFailure(), m_pEnvironment);
}

bool CLuaFixture::Run(const std::string& code, const char* name)
{
	return CScriptFixture::Run(code, name);
}

CArgument* CLuaFixture::Eval(const std::string& expression)
{
	m_State.m_Captured.clear();
	if (!Run("capture(" + expression + ")") || m_State.m_Captured.empty())
		return nullptr;
	return m_State.m_Captured[0];
}

std::string CLuaFixture::ErrorOf(const std::string& statement)
{
	m_State.m_Captured.clear();
	// A failure counts only when pcall returned false together with a string message. A statement
	// that succeeds, or one that raises a non-string value, gives "".
	if (!Run("local ok, message = pcall(function() " + statement + " end) capture(ok, message)")
		|| m_State.m_Captured.size() != 2 || !m_State.m_Captured[0]->IsBoolean() || m_State.m_Captured[0]->ToBoolean()
		|| !m_State.m_Captured[1]->IsString())
		return "";
	std::string message = m_State.m_Captured[1]->ToString();
	const std::string position = "test.lua:1: ";
	// The wrapper is a single line, so errors raised by the statement carry 'test.lua:1: '.
	// Stripping that prefix lets tests compare bare messages; any other message passes through
	// unchanged.
	return message.compare(0, position.size(), position) == 0 ? message.substr(position.size()) : message;
}

} // namespace LuaTest
