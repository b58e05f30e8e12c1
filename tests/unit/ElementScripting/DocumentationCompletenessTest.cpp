// The whole interface of the game server documents itself: every function and method has
// its parameters, result and description, every event its arguments, each agreeing with
// the mask or argument count the scripts are checked against, in types that exist.
#include <regex>
#include <set>
#include <sstream>

#include "ElementScripting/ElementScriptFixture.h"
#include "Engine/VantorScripting.h"
#include "Scripting/DocumentationDump.h"

namespace ElementScriptTest
{
namespace
{

class DocumentationCompleteness : public CElementScriptFixture
{
};

TEST_F(DocumentationCompleteness, EveryFunctionAndEventIsDocumentedInTypesThatExist)
{
	std::vector<std::string> problems = CheckDocumentation(*m_pServer->GetScripting(), m_pServer->GetEventHandlers());
	// The fixture's own recording function is not part of the server.
	std::erase(problems, "capture: no documentation");
	std::string text;
	for (const std::string& problem : problems)
		text += problem + "\n";
	EXPECT_TRUE(problems.empty()) << text;
}

TEST_F(DocumentationCompleteness, EveryDefineIsDeclaredInBothLanguages)
{
	CScripting& scripting = *m_pServer->GetScripting();
	const std::string typescript = GenerateTypeScriptDefinitions(scripting, m_pServer->GetEventHandlers());
	const std::string lua = GenerateLuaDefinitions(scripting, m_pServer->GetEventHandlers());
	const std::string luacheck = GenerateLuacheckConfiguration(scripting);
	ASSERT_FALSE(scripting.m_Defines.GetDefines().empty());
	for (const CDefineHandlers::IntDefine& define : scripting.m_Defines.GetDefines())
	{
		EXPECT_NE(typescript.find("declare const " + define.m_Name + ": number;\n"), std::string::npos) << define.m_Name;
		EXPECT_NE(lua.find("\n" + define.m_Name + " = "), std::string::npos) << define.m_Name;
		EXPECT_NE(luacheck.find("\t" + define.m_Name + " = {},\n"), std::string::npos) << define.m_Name;
	}
	EXPECT_NE(lua.find("\nELEMENT_PLAYER = 30\n"), std::string::npos);
	EXPECT_NE(lua.find("\nINVALID_NETWORK_ID = -1\n"), std::string::npos);
}

// Top-level names of a definitions file, each line matched against the pattern.
std::set<std::string> GlobalNames(const std::string& text, const std::regex& pattern)
{
	std::set<std::string> names;
	std::istringstream lines(text);
	std::smatch match;
	for (std::string line; std::getline(lines, line);)
	{
		if (std::regex_match(line, match, pattern))
			names.insert(match[1]);
	}
	return names;
}

TEST_F(DocumentationCompleteness, TheTypeScriptAndLuaFilesDeclareTheSameGlobals)
{
	CScripting& scripting = *m_pServer->GetScripting();
	const std::set<std::string> typescript
		= GlobalNames(GenerateTypeScriptDefinitions(scripting, m_pServer->GetEventHandlers()),
			std::regex(R"((?:declare (?:const|let|var|function|class|namespace)|import) ([A-Za-z_]\w*).*)"));
	std::set<std::string> lua = GlobalNames(GenerateLuaDefinitions(scripting, m_pServer->GetEventHandlers()),
		std::regex(R"((?:function )?([A-Za-z_]\w*)(?: = |\().*)"));
	// What only JavaScript's environment has.
	for (const char* name : {"console", "global", "collectGarbage"})
		lua.insert(name);
	EXPECT_EQ(typescript, lua);
	EXPECT_TRUE(typescript.count("platform") && typescript.count("sdl") && typescript.count("thread"));
}

} // namespace
} // namespace ElementScriptTest
