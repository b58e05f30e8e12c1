// The resource manager: scanning /resources, the table, and the commands that scripts
// and the console use on resources.
#include "ResourceFixture.h"

#include <algorithm>

#include "Scripting/CommandHandlers.h"

namespace ResourceTest
{
namespace
{

using CResourceMgrTest = CResourceFixture;

std::vector<std::string> Names(const CResourceMgr& manager)
{
	std::vector<std::string> names;
	for (CResource* pResource : manager.GetResources())
		names.emplace_back(pResource->GetName());
	std::sort(names.begin(), names.end());
	return names;
}

const char EMPTY_META[] = "<meta/>";

// Bracketed folders such as [modes] and [more] are walked into rather than loaded, the
// dot-prefixed entry is skipped, notes.txt is ignored, and the twin directory plus twin.tar yield
// one resource, so four names remain.
TEST_F(CResourceMgrTest, GroupFoldersArchivesAndHiddenEntries)
{
	WriteResource("[modes]/race", EMPTY_META);
	WriteResource("[modes]/[more]/dm", EMPTY_META);
	WriteResource(".hidden", EMPTY_META);
	WriteResource("twin", EMPTY_META);
	WriteFile("resources/twin.tar", MakeTar({{"meta.xml", EMPTY_META}}));
	WriteFile("resources/Pack.TAR", MakeTar({{"meta.xml", EMPTY_META}}));
	WriteFile("resources/notes.txt", "not a resource");
	Refresh(true);

	// Names are compared after a byte-order sort, which puts the capitalised "Pack" ahead of the
	// lower-case names.
	EXPECT_EQ(Names(*m_pManager), (std::vector<std::string>{"Pack", "dm", "race", "twin"}));
	// Lookup ignores letter case, so both spellings must return the same resource object.
	EXPECT_EQ(Find("PACK"), Find("pack"));
	EXPECT_EQ(Find("race")->GetDirectoryPath(), "/resources/[modes]/race");
	EXPECT_EQ(Find("dm")->GetDirectoryPath(), "/resources/[modes]/[more]/dm");
	// The archive extension is matched whatever its case, since Pack.TAR is loaded and keeps its
	// path as written.
	EXPECT_EQ(Find("Pack")->GetArchivePath(), "/resources/Pack.TAR");
	EXPECT_TRUE(HasLog("Found new resource race"));
	// Only a verbose refresh names each new resource; the closing count of the resource cache is
	// logged either way.
	EXPECT_TRUE(HasLog("4 resources in the resource cache"));
}

// Three manifests are written but only two load, and the closing count and the table both reflect
// that.
TEST_F(CResourceMgrTest, CacheCountIsOfLoadedManifestsAndBrokenOnesAreDropped)
{
	WriteResource("good", EMPTY_META);
	WriteResource("fine", EMPTY_META);
	// The manifest names none.lua, which is never written, so loading this resource fails.
	WriteResource("bad", "<meta><script src=\"none.lua\" type=\"server\" language=\"lua\"/></meta>");
	size_t mark = Mark();
	Refresh();
	std::vector<std::string> lines = LinesSince(mark);
	// The scan's first and last log lines bracket everything logged by the refresh.
	EXPECT_EQ(lines.front(), "Scanning resources...");
	EXPECT_EQ(lines.back(), "2 resources in the resource cache");
	EXPECT_TRUE(HasLog("Failed to load resource bad!", LOGTYPE_WARN));
	// Quiet scans name no found resources.
	EXPECT_FALSE(HasLog("Found new resource good"));
	EXPECT_EQ(Names(*m_pManager), (std::vector<std::string>{"fine", "good"}));
}

TEST_F(CResourceMgrTest, RefreshDropsAndStopsAResourceWhoseDirectoryIsGone)
{
	// The stop handler prints, which proves the resource is stopped with its stop event when the
	// refresh drops it.
	WriteScriptResource("gone", "addEventHandler('OnResourceStop', function(e, r) print('bye ' .. r.name) end)");
	Refresh();
	// The strong reference keeps the resource object alive after the manager drops it, so
	// IsRunning can still be asked.
	Strong<CResource> pGone = Find("gone");
	ASSERT_TRUE(pGone->Start());
	RemoveTree("resources/gone");
	ASSERT_TRUE(Console("/refresh"));
	EXPECT_TRUE(HasLog("Removing resource gone"));
	EXPECT_TRUE(HasLog("bye gone"));
	EXPECT_FALSE(pGone->IsRunning());
	EXPECT_EQ(Find("gone"), nullptr);
}

TEST_F(CResourceMgrTest, RefreshKeepsRunningResourcesRunningWithTheNewManifest)
{
	WriteScriptResource("live", "print('live runs')");
	Refresh();
	ASSERT_TRUE(Start("live"));
	// Only meta.xml is rewritten with a new version; server.lua from the earlier write stays in
	// place.
	WriteResource("live", "<meta version=\"2\"><script src=\"server.lua\" type=\"server\" language=\"lua\"/></meta>");
	Refresh();
	EXPECT_TRUE(Find("live")->IsRunning());
	EXPECT_STREQ(Find("live")->GetVersion(), "2");
}

// One parameterised console case: a name used as the test suffix, the lines fed to the console in
// order, and replies that must each appear somewhere in the log.
struct tConsoleCase
{
	const char* m_pName;
	std::vector<std::string> m_Lines;
	std::vector<std::string> m_Replies;
};

class CResourceCommandTest : public CResourceFixture, public testing::WithParamInterface<tConsoleCase>
{
};

// The broken resource raises an error only when its script runs, so it still loads on refresh but
// fails to start.
TEST_P(CResourceCommandTest, RepliesAsDocumented)
{
	WriteScriptResource("race", "");
	WriteScriptResource("dm", "");
	WriteScriptResource("broken", "error('no')");
	Refresh();
	for (const std::string& line : GetParam().m_Lines)
		Console(line);
	for (const std::string& reply : GetParam().m_Replies)
		EXPECT_TRUE(HasLog(reply)) << reply;
}

// "/start Race" shows lookup ignoring case while the reply echoes the name as typed; "nope\r\n"
// shows trailing line ends stripped; Refresh counts 3 because broken loads fine.
INSTANTIATE_TEST_SUITE_P(Cases, CResourceCommandTest,
	testing::Values(tConsoleCase{"StartAndStop", {"/start Race", "/stop race"}, {"Started resource Race", "Stopped resource race"}},
		tConsoleCase{"StartTwice", {"/start race", "/start race"}, {"Failed to start resource race"}},
		tConsoleCase{"StartBroken", {"/start broken"}, {"Failed to start resource broken"}},
		tConsoleCase{"StopStopped", {"/stop race"}, {"Failed to stop resource race"}},
		tConsoleCase{"RestartRunning", {"/start race", "/restart race"}, {"Restarted resource race"}},
		tConsoleCase{"RestartStopped", {"/restart race"}, {"Failed to restart resource race"}},
		tConsoleCase{"NoName", {"/start", "/stop ", "/restart"}, {"No resource specified!"}},
		tConsoleCase{"UnknownName", {"/start nope\r\n"}, {"Unable to find the resource nope!"}},
		tConsoleCase{"StopAll", {"/start race", "/start dm", "/stopall"}, {"Stopped 2 resources"}},
		tConsoleCase{"Refresh", {"/refresh"}, {"Scanning resources...", "3 resources in the resource cache"}}),
	[](const testing::TestParamInfo<tConsoleCase>& info) { return std::string(info.param.m_pName); });

// The script is rewritten after the refresh, so only a start that reads the manifest and files
// again prints "second".
TEST_F(CResourceMgrTest, ConsoleStartReadsTheManifestAgain)
{
	WriteScriptResource("edit", "print('first')");
	Refresh();
	WriteScriptResource("edit", "print('second')");
	ASSERT_TRUE(Console("/start edit"));
	EXPECT_TRUE(HasLog("second"));
	EXPECT_FALSE(HasLog("first"));
}

// The fourth Trigger argument matches Console's console flag: with false the built-in stop is
// refused without any log line, and with true it runs even with the name in upper case.
TEST_F(CResourceMgrTest, ResourceCommandsAreConsoleOnly)
{
	WriteScriptResource("race", "");
	Refresh();
	ASSERT_TRUE(Start("race"));
	CCommandHandlers* pCommands = m_pManager->GetCommandHandlers();
	EXPECT_FALSE(pCommands->Trigger("stop", "race", nullptr, false));
	EXPECT_TRUE(Find("race")->IsRunning());
	EXPECT_FALSE(HasLog("Failed to stop resource race"));
	EXPECT_TRUE(pCommands->Trigger("STOP", "race", nullptr, true));
	EXPECT_FALSE(Find("race")->IsRunning());
}

// cmds may not take the built-in start, gets Hello, is refused a second add without the third
// argument, replaces it with that argument true, and rival can neither take over nor remove a
// handler cmds owns.
TEST_F(CResourceMgrTest, ScriptCommandHandlers)
{
	WriteScriptResource("cmds",
		"print('builtin ' .. tostring(addCommandHandler('start', function() end, true)))\n"
		"print('first ' .. tostring(addCommandHandler('Hello', function(c, p, client) print('one', c, p, client) end)))\n"
		"print('again ' .. tostring(addCommandHandler('hello', function() end)))\n"
		"print('replace ' .. tostring(addCommandHandler('HELLO', function(c, p) print('two', c, p) end, true)))\n"
		"print('has ' .. tostring(hasCommandHandler('hello')) .. ' ' .. tostring(hasCommandHandler('say')))\n");
	WriteScriptResource("rival",
		"print('steal ' .. tostring(addCommandHandler('hello', function() end, true)))\n"
		"print('remove ' .. tostring(removeCommandHandler('hello')))\n");
	Refresh();
	ASSERT_TRUE(Start("cmds"));
	ASSERT_TRUE(Start("rival"));
	for (const char* pLine : {"builtin false", "first true", "again false", "replace true", "has true false", "steal false",
			 "remove false"})
		EXPECT_TRUE(HasLog(pLine)) << pLine;

	// Script handlers are open to clients; trailing line ends are stripped.
	EXPECT_TRUE(m_pManager->GetCommandHandlers()->Trigger("hELLo", "a b\r\n", nullptr, false));
	// print joins its arguments with tabs; the command name arrives as typed and the parameters
	// without their line end.
	EXPECT_TRUE(HasLog("two\thELLo\ta b"));
	// The first, replaced handler must not run.
	EXPECT_FALSE(HasLog("one\thELLo\ta b\tnil"));
}

TEST_F(CResourceMgrTest, ScriptHandlersReceiveNullParametersAndTheClientSlot)
{
	WriteScriptResource("cmds", "addCommandHandler('ping', function(c, p, client) print('ping', p, client) end)");
	Refresh();
	ASSERT_TRUE(Start("cmds"));
	// Null parameters and a null client both reach the script as nil.
	ASSERT_TRUE(m_pManager->GetCommandHandlers()->Trigger("ping", nullptr, nullptr, false));
	EXPECT_TRUE(HasLog("ping\tnil\tnil"));
}

TEST_F(CResourceMgrTest, ConsoleCommandActsAsTheConsoleOnlyForPrivilegedResources)
{
	const char* pScript = "print(thisResource.name .. ' stop ' .. tostring(consoleCommand('/stop target')))";
	WriteScriptResource("target", "");
	WriteScriptResource("plain", pScript);
	WriteScriptResource("admin", pScript);
	Refresh();
	// Privilege is set before admin starts, because its script calls consoleCommand during the
	// start.
	Find("admin")->SetPrivileged(true);
	ASSERT_TRUE(Start("target"));

	// The unprivileged script's consoleCommand returns false and leaves the target running.
	ASSERT_TRUE(Start("plain"));
	EXPECT_TRUE(HasLog("plain stop false"));
	EXPECT_TRUE(Find("target")->IsRunning());

	ASSERT_TRUE(Start("admin"));
	EXPECT_TRUE(HasLog("admin stop true"));
	EXPECT_FALSE(Find("target")->IsRunning());
	EXPECT_TRUE(HasLog("Stopped resource target"));
}

// Clearing empties the table and stops each running resource exactly once, with its stop event.
TEST_F(CResourceMgrTest, ClearingStopsEveryRunningResource)
{
	WriteScriptResource("one", "addEventHandler('OnResourceStop', function(e, r) print('stop ' .. r.name) end)");
	WriteScriptResource("two", "");
	Refresh();
	ASSERT_TRUE(Start("one"));
	ASSERT_TRUE(Start("two"));
	// Held strongly so its state can be checked after the manager lets go of it.
	Strong<CResource> pKept = Find("two");
	m_pManager->ClearAllResources();
	EXPECT_EQ(m_pManager->GetResourceCount(), 0u);
	EXPECT_FALSE(pKept->IsRunning());
	EXPECT_TRUE(HasLog("stop one"));
	EXPECT_EQ(CountLog("STOP: Resource two stopped."), 1u);
}

// No expectations: the test passes when destroying the manager completes while keeper's script
// still holds resource objects in a table and a closure.
TEST_F(CResourceMgrTest, ResourcesHeldByScriptsOutliveTheManagerHarmlessly)
{
	WriteScriptResource("keeper",
		"kept = getResources()\n"
		"exportFunction('self', function() return thisResource end)\n");
	WriteScriptResource("other", "");
	Refresh();
	ASSERT_TRUE(Start("keeper"));
	m_pManager.reset();
}

} // namespace
} // namespace ResourceTest
