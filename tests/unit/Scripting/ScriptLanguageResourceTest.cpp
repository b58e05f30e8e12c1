// What resources of every language do alike: functions they export are called from
// other resources, also across languages.
#include "Support/ScriptLanguage.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "Engine/VantorScriptClock.h"
#include "Scripting/Resource.h"
#include "Scripting/ScriptTimings.h"

namespace TestSupport
{

// The base SetUp runs first and this one returns on its fatal failure; a language not yet
// registered is created, added under its own id and has its classes defined.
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
	// The script element follows any extra manifest text, and the script file takes the language's
	// own name and language attribute.
	const tScriptLanguage& language = *GetParam();
	WriteResource(name,
		"<meta author=\"tester\">" + extraMeta + "<script src=\"" + language.m_szScriptFile
			+ "\" type=\"server\" language=\"" + language.m_szMetaLanguage + "\"/></meta>",
		{{language.m_szScriptFile, code}});
}

// lib is written in the tested language and user in Lua, so the export is called across languages,
// found by name in any case.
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
	// Two resources exist in all, lib and user.
	EXPECT_TRUE(HasLog("count 2"));
	for (const auto& [type, line] : m_Log)
		EXPECT_NE(type, LOGTYPE_ERROR) << line;
}

// Time spent inside lib's export must be charged to lib, and the nested time must not be counted
// again for user.
TEST_P(CScriptLanguageResourceTest, ScriptTimeIsChargedToTheResourceWhoseCodeRan)
{
	WriteLanguageResource("lib", GetParam()->m_szExportTwice);
	WriteScriptResource("user",
		"local twice = findResourceByName('lib'):getExport('twice')\n"
		"for i = 1, 50 do twice(i) end\n",
		"<dependency src=\"lib\"/>");
	Refresh();
	// The first Update opens a sample at uStart; the second, one full sample later, lets Get
	// return rows for it.
	CScriptTimings timings(m_pManager.get(), m_pManager->GetScripting());
	uint64_t uStart = CScriptClock::Now();
	timings.Update(uStart);
	ASSERT_TRUE(Start("user"));
	uint64_t uWall = CScriptClock::Now() - uStart;

	CScriptEnvironment* pLib = Find("lib")->GetEnvironment(CScripting::GetVMId(GetParam()->m_szVM));
	CScriptEnvironment* pUser = Find("user")->GetEnvironment(CScripting::GetVMId("Lua"));
	ASSERT_NE(pLib, nullptr);
	ASSERT_NE(pUser, nullptr);
	// Each resource has its own environment, even when both run on Lua.
	ASSERT_NE(pLib, pUser);
	// The file of each, and the fifty calls into the library.
	EXPECT_GE(pLib->m_Time.m_uEntries, 51u);
	EXPECT_GE(pUser->m_Time.m_uEntries, 1u);
	EXPECT_GT(pLib->m_Time.m_uNanoseconds, 0u);
	// Nested time is charged once: to the library, not again to its caller.
	EXPECT_LE(pLib->m_Time.m_uNanoseconds + pUser->m_Time.m_uNanoseconds, uWall);

	timings.Update(uStart + CScriptTimings::SAMPLE_NANOSECONDS);
	std::vector<tResourceTiming> rows = timings.Get();
	auto lib = std::find_if(rows.begin(), rows.end(), [](const tResourceTiming& row) { return row.m_Resource == "lib"; });
	ASSERT_NE(lib, rows.end());
	EXPECT_EQ(lib->m_Language, CScriptTimings::GetLanguageName(CScripting::GetVMId(GetParam()->m_szVM)));
	EXPECT_GE(lib->m_uTotalEntries, 51u);
	EXPECT_GT(lib->m_dAverageMs, 0.0);
}

// Each language's print and and-forms build its checks; a language without forms in the table is
// skipped.
TEST_P(CScriptLanguageResourceTest, ColourDefinesHoldTheEngineColours)
{
	// How each language logs a value and joins two conditions; a language joins the test
	// by adding its forms.
	struct tForms
	{
		const char* m_szPrint;
		const char* m_szAnd;
	};
	static const std::map<std::string, tForms> FORMS = {
		{"lua", {"print(tostring({e}))", " and "}}, {"javascript", {"console.log(String({e}))", " && "}},
		{"squirrel", {"print(({e}).tostring())", " && "}}};
	auto forms = FORMS.find(GetParam()->m_szMetaLanguage);
	if (forms == FORMS.end())
		GTEST_SKIP() << "no print form for " << GetParam()->m_szName;
	// Three groups of checks; each becomes one printed boolean, so exactly three "true" lines are
	// expected.
	const std::vector<std::vector<std::string>> CHECKS = {
		{"COLOUR_ORANGE == toColour(255, 127, 0)", "COLOUR_TRANSPARENT == 0", "COLOUR_GREEN == toColour(0, 127, 0, 255)",
			"COLOUR_SKYBLUE == toColour(0x66, 0xCC, 0xFF)", "COLOUR_SILVER == toColour(0xC3, 0xC3, 0xC3)"},
		{"COLOUR_WHITE == toColour(255, 255, 255)", "COLOUR_BLACK == toColour(0, 0, 0)", "COLOUR_RED == toColour(255, 0, 0)",
			"COLOUR_LIME == toColour(0, 255, 0)", "COLOUR_BLUE == toColour(0, 0, 255)"},
		{"COLOUR_YELLOW == toColour(255, 255, 0)", "COLOUR_AQUA == toColour(0, 255, 255)",
			"COLOUR_FUCHSIA == toColour(255, 0, 255)"},
	};
	std::string code;
	for (const std::vector<std::string>& group : CHECKS)
	{
		std::string condition;
		for (const std::string& check : group)
			condition += (condition.empty() ? "" : forms->second.m_szAnd) + check;
		std::string line = forms->second.m_szPrint;
		// The joined condition replaces the three-character {e} placeholder in the print form.
		line.replace(line.find("{e}"), 3, condition);
		code += line + "\n";
	}
	WriteLanguageResource("colours", code);
	Refresh();
	ASSERT_TRUE(Start("colours"));
	EXPECT_EQ(CountLog("true"), CHECKS.size());
	for (const auto& [type, line] : m_Log)
		EXPECT_NE(type, LOGTYPE_ERROR) << line;
}

} // namespace TestSupport
