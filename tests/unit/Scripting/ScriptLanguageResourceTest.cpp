// What resources of every language do alike: functions they export are called from
// other resources, also across languages.
#include "Support/ScriptLanguage.h"

namespace TestSupport
{

void CScriptLanguageResourceTest::SetUp()
{
	CResourceFixture::SetUp();
	ASSERT_FALSE(HasFatalFailure());
	// The fixture's hub has Lua already.
	CScripting* pScripting = m_pManager->GetScripting();
	if (pScripting->GetVM(GetParam()->m_szVM))
		return;
	CScriptingVM* pVM = GetParam()->m_pNewVM(pScripting);
	ASSERT_TRUE(pScripting->AddVM(pVM->GetId(), pVM));
	ASSERT_TRUE(pVM->DefineClasses());
}

void CScriptLanguageResourceTest::WriteLanguageResource(const std::string& name, const std::string& code,
	const std::string& extraMeta)
{
	const tScriptLanguage& language = *GetParam();
	WriteResource(name,
		"<meta author=\"tester\">" + extraMeta + "<script src=\"" + language.m_szScriptFile
			+ "\" type=\"server\" language=\"" + language.m_szMetaLanguage + "\"/></meta>",
		{{language.m_szScriptFile, code}});
}

TEST_P(CScriptLanguageResourceTest, ExportedFunctionsAreCalledFromAnotherResource)
{
	WriteLanguageResource("lib", GetParam()->m_szExportTwice);
	WriteScriptResource("user",
		"local lib = findResourceByName('LIB')\n"
		"local twice = lib:getExport('twice')\n"
		"print('twice ' .. twice(21))\n"
		"print('missing ' .. tostring(lib:getExport('none')))\n"
		"print('count ' .. #getResources())\n",
		"<dependency src=\"lib\"/>");
	Refresh();
	ASSERT_TRUE(Start("user"));
	EXPECT_TRUE(HasLog("twice 42"));
	EXPECT_TRUE(HasLog("missing nil"));
	EXPECT_TRUE(HasLog("count 2"));
	for (const auto& [type, line] : m_Log)
		EXPECT_NE(type, LOGTYPE_ERROR) << line;
}

} // namespace TestSupport
