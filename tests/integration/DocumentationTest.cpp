// dumpdoc in the real server: the whole interface, every name once per scope and in the
// order the subsystems register it.
#include <tinyxml2.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "ServerTest.h"

namespace QuorrelTest
{
namespace
{

class CDocumentationTest : public CServerTest
{
};

// Names of the properties, functions, classes and namespaces of one scope, in order;
// false when a name is there twice.
bool CollectScope(const tinyxml2::XMLElement* pScope, const std::string& path, std::vector<std::string>& order,
	std::string& duplicate)
{
	std::set<std::string> seen;
	for (const tinyxml2::XMLElement* p = pScope->FirstChildElement(); p; p = p->NextSiblingElement())
	{
		const std::string name = p->Attribute("Name") ? p->Attribute("Name") : "";
		if (!seen.insert(std::string(p->Name()) + ":" + name).second)
		{
			duplicate = path + name;
			return false;
		}
		order.push_back(path + name);
		if ((strcmp(p->Name(), "Class") == 0 || strcmp(p->Name(), "Namespace") == 0)
			&& !CollectScope(p, path + name + ".", order, duplicate))
			return false;
	}
	return true;
}

TEST_F(CDocumentationTest, DumpdocListsEveryNameOnceInRegistrationOrder)
{
	StartServerWithConfig("", {"-dumpdoc"});
	ASSERT_TRUE(m_Server.WaitForLine("Documentation dumped")) << m_Server.GetOutput(true);

	tinyxml2::XMLDocument document;
	ASSERT_EQ(document.LoadFile((m_Server.GetDirectory() + "/Documentation/Documentation.xml").c_str()),
		tinyxml2::XML_SUCCESS);
	const tinyxml2::XMLElement* pGlobal = document.RootElement()->FirstChildElement("Namespace");
	ASSERT_NE(pGlobal, nullptr);
	std::vector<std::string> order;
	std::string duplicate;
	ASSERT_TRUE(CollectScope(pGlobal, "", order, duplicate)) << duplicate << " is listed twice";

	// Each scope lists properties, then functions, classes and namespaces; within each
	// kind: the manager's steps, then the server's own interface.
	const std::vector<std::vector<const char*>> expected = {
		{"toColour", "addEvent", "addCommandHandler", "setTimeout", "bindKey", "findResourceByName",
			"addNetworkHandler", "message", "getClients", "spawnPlayer"},
		{"Timer", "KeyEvent", "XmlDocument", "Resource"},
		{"reflection", "torvane", "torvane.Vehicle.fix", "torvane.hud.message"},
	};
	for (const std::vector<const char*>& sequence : expected)
	{
		auto previous = order.begin();
		for (const char* name : sequence)
		{
			auto it = std::find(order.begin(), order.end(), name);
			ASSERT_NE(it, order.end()) << name;
			EXPECT_GE(it, previous) << name << " is out of order";
			previous = it;
		}
	}
	StopServer();
}

// The example resources and the samples in tests/definitions against the definitions the
// server generates: JavaScript through TypeScript's checker, Lua through luacheck.
TEST_F(CDocumentationTest, ExampleAndSampleScriptsCheckAgainstTheGeneratedDefinitions)
{
	StartServerWithConfig("", {"-dumpdoc"});
	ASSERT_TRUE(m_Server.WaitForLine("Documentation dumped")) << m_Server.GetOutput(true);
	const std::string source = QUORREL_SOURCE_DIR;
	const std::string command = "python3 " + source + "/scripts/check-definitions.py --docs '" + m_Server.GetDirectory()
		+ "/Documentation' --resources " + QUORREL_EXAMPLES_DIR + "/resources --samples " + source
		+ "/tests/definitions --work " + QUORREL_DEFINITIONS_WORK_DIR + " 2>&1";
	FILE* pPipe = popen(command.c_str(), "r");
	ASSERT_NE(pPipe, nullptr);
	std::string output;
	char buffer[4096];
	while (size_t uRead = fread(buffer, 1, sizeof(buffer), pPipe))
		output.append(buffer, uRead);
	const int iStatus = pclose(pPipe);
	StopServer();
	const int iExit = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
	if (iExit == 77)
		GTEST_SKIP() << output;
	EXPECT_EQ(iExit, 0) << output;
}

} // namespace
} // namespace QuorrelTest
