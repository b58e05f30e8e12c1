// One resource: its manifest, its files, starting and stopping, and what its scripts
// see of it.
#include "ResourceFixture.h"

#include <cstring>

#include "Engine/VantorHash.h"
#include "Engine/VantorScripting.h"
#include "Engine/VantorStream.h"
#include "Scripting/CommandHandlers.h"
#include "Scripting/EventHandlers.h"
#include "Scripting/TimerHandlers.h"

namespace ResourceTest
{
namespace
{

using CResourceTest = CResourceFixture;

// Reads in 256-byte chunks until Read returns zero, appending only the bytes each call reports.
std::string ReadAll(Stream* pStream)
{
	std::string text;
	char buffer[256];
	while (size_t count = pStream->Read(buffer, sizeof(buffer)))
		text.append(buffer, count);
	return text;
}

TEST_F(CResourceTest, ManifestFillsTheListsAndPublishesClientFilesByNameHash)
{
	// Element and type names are matched regardless of letter case, as SCRIPT and CLIENT show.
	WriteResource("race",
		"<meta author=\"me\" version=\"1.2\" description=\"laps\">"
		"<script src=\"server.lua\" type=\"server\" language=\"lua\"/>"
		"<SCRIPT src=\"client.js\" type=\"CLIENT\" language=\"JavaScript\"/>"
		"<map src=\"track.xml\" type=\"server\"/>"
		"<file src=\"Logo.png\" type=\"client\"/>"
		"<file src=\"img/logo.PNG\" type=\"client\"/>"
		"</meta>",
		{{"server.lua", "print('hi')"}, {"client.js", "let a;"}, {"track.xml", "<map/>"}, {"Logo.png", "PNGDATA"},
			{"img/logo.PNG", "other"}});
	Refresh();
	CResource* pRace = Find("race");
	ASSERT_NE(pRace, nullptr);
	EXPECT_STREQ(pRace->GetAuthor(), "me");
	EXPECT_STREQ(pRace->GetVersion(), "1.2");
	EXPECT_STREQ(pRace->GetDescription(), "laps");

	// Maps are read before scripts, whatever their place in the manifest.
	ASSERT_EQ(pRace->GetServerScripts().size(), 2u);
	EXPECT_EQ(pRace->GetServerScripts()[0].m_ucKind, RESOURCE_SCRIPT_MAP);
	EXPECT_EQ(pRace->GetServerScripts()[0].m_Path, "/resources/race/track.xml");
	EXPECT_EQ(pRace->GetServerScripts()[1].m_ucKind, RESOURCE_SCRIPT_LUA);
	ASSERT_EQ(pRace->GetClientScripts().size(), 1u);
	EXPECT_EQ(pRace->GetClientScripts()[0].m_ucKind, RESOURCE_SCRIPT_JAVASCRIPT);
	// Six is the length of the client script's content, "let a;".
	EXPECT_EQ(pRace->GetClientScripts()[0].GetSize(), 6u);

	ASSERT_EQ(pRace->GetClientFiles().size(), 2u);
	const CResource::tClientFile& logo = pRace->GetClientFiles()[0];
	EXPECT_STREQ(logo.m_szName, "Logo.png");
	// The published name is derived from the lower-cased file name, so Logo.png hashes as
	// logo.png.
	EXPECT_EQ(std::string(logo.m_szHash), PublishedFileName("logo.png"));
	// Seven bytes, the length of "PNGDATA"; the checksum below is the CRC32 of the same bytes.
	EXPECT_EQ(logo.m_uSize, 7u);
	CRC32Hash crc;
	crc.AddData("PNGDATA", 7);
	EXPECT_EQ(logo.m_uChecksum, crc.Get());
	std::string published;
	// A copy of the file is published under htdocs, named by its hash.
	ASSERT_TRUE(ReadFile("htdocs/resources/race/" + std::string(logo.m_szHash), published));
	EXPECT_EQ(published, "PNGDATA");
	// Names differing only in letter case share a hash.
	EXPECT_STREQ(pRace->GetClientFiles()[1].m_szHash, PublishedFileName("IMG/LOGO.png").c_str());
}

TEST_F(CResourceTest, LongClientFileNamesAreCutTo255Characters)
{
	// 150 a's, a slash and 149 b's make 300 characters; the stored name keeps the first 255.
	const std::string name = std::string(150, 'a') + "/" + std::string(149, 'b');
	ASSERT_EQ(name.size(), 300u);
	WriteResource("big", "<meta><file src=\"" + name + "\" type=\"client\"/></meta>", {{name, "x"}});
	Refresh();
	ASSERT_NE(Find("big"), nullptr);
	ASSERT_EQ(Find("big")->GetClientFiles().size(), 1u);
	EXPECT_EQ(std::string(Find("big")->GetClientFiles()[0].m_szName), name.substr(0, 255));
}

// One broken manifest: the suffix name, the meta.xml text, the message it must log and that
// message's log type, an error unless a case says otherwise.
struct tManifestError
{
	const char* m_pName;
	const char* m_pMeta;
	const char* m_pMessage;
	eLogType m_eType = LOGTYPE_ERROR;
};

class CManifestErrorTest : public CResourceFixture, public testing::WithParamInterface<tManifestError>
{
};

TEST_P(CManifestErrorTest, FailsTheLoadWithItsMessage)
{
	const tManifestError& test = GetParam();
	// ok.lua and ok.png exist, so each case fails only for its own manifest fault.
	WriteResource("res", test.m_pMeta, {{"ok.lua", "x = 1"}, {"ok.png", "png"}});
	Refresh();
	EXPECT_TRUE(HasLog(test.m_pMessage, test.m_eType)) << test.m_pMessage;
	EXPECT_TRUE(HasLog("Failed to load resource res!", LOGTYPE_WARN));
	EXPECT_EQ(Find("res"), nullptr);
}

// ClimbingScript names a path that leads back to the same ok.lua yet is refused because it climbs
// out with two dots; an unknown dependency is logged as a warning, not an error.
INSTANTIATE_TEST_SUITE_P(Cases, CManifestErrorTest,
	testing::Values(
		tManifestError{"UnknownDependency", "<meta><dependency src=\"ghost\"/></meta>",
			"Unable to find dependency ghost for resource res!", LOGTYPE_WARN},
		tManifestError{"MapWithoutSrc", "<meta><map type=\"server\"/></meta>",
			"src attribute missing on map element in resource res!"},
		tManifestError{"MapWithoutType", "<meta><map src=\"ok.lua\"/></meta>",
			"type attribute missing on map element in resource res!"},
		tManifestError{"MapOfBadType", "<meta><map src=\"ok.lua\" type=\"shared\"/></meta>",
			"invalid type in resource res!"},
		tManifestError{"MissingMap", "<meta><map src=\"none.xml\" type=\"server\"/></meta>",
			"unable to load map none.xml in resource res!"},
		tManifestError{"ScriptWithoutLanguage", "<meta><script src=\"ok.lua\" type=\"server\"/></meta>",
			"language attribute missing on script element in resource res!"},
		tManifestError{"ScriptWithoutType", "<meta><script src=\"ok.lua\" language=\"lua\"/></meta>",
			"type attribute missing on script element in resource res!"},
		tManifestError{"MissingScript", "<meta><script src=\"none.lua\" type=\"server\" language=\"lua\"/></meta>",
			"unable to load script none.lua in resource res!"},
		tManifestError{"ClimbingScript",
			"<meta><script src=\"../res/ok.lua\" type=\"server\" language=\"lua\"/></meta>",
			"unable to load script ../res/ok.lua in resource res!"},
		tManifestError{"FileWithoutType", "<meta><file src=\"ok.png\"/></meta>",
			"src or type attribute missing on file element in resource res!"},
		tManifestError{"ServerFile", "<meta><file src=\"ok.png\" type=\"server\"/></meta>",
			"invalid type in resource res!"},
		tManifestError{"MissingFile", "<meta><file src=\"none.png\" type=\"client\"/></meta>",
			"unable to load file none.png in resource res!"}),
	[](const testing::TestParamInfo<tManifestError>& info) { return std::string(info.param.m_pName); });

// A directory with no meta.xml is reported and left out of the table.
TEST_F(CResourceTest, ResourceWithoutManifestIsNotKept)
{
	WriteFile("resources/empty/readme.txt", "nothing");
	Refresh();
	EXPECT_TRUE(HasLog("unable to load meta.xml in resource empty!", LOGTYPE_ERROR));
	EXPECT_EQ(Find("empty"), nullptr);
}

// The block is a length-prefixed name (3, "hud"), a four-byte little-endian script count of 1, a
// kind byte, the 20-character path prefixed by one length byte, a four-byte size of 10 with the
// content, then four zero bytes.
TEST_F(CResourceTest, ClientInfoBlockOfOneTenByteScript)
{
	WriteResource("hud", "<meta><script src=\"c.lua\" type=\"client\" language=\"lua\"/></meta>", {{"c.lua", "0123456789"}});
	Refresh();
	ASSERT_NE(Find("hud"), nullptr);
	auto pStream = Strong<CUnlimitedStream>::Adopt(new CUnlimitedStream);
	ASSERT_TRUE(Find("hud")->WriteClientInfo(pStream));

	const std::string path = "/resources/hud/c.lua";
	std::string expected = "\x03hud";
	expected += std::string("\x01\x00\x00\x00", 4);
	expected += '\x01';
	// The single length byte before the path only works for paths shorter than 256 characters.
	expected += static_cast<char>(path.size()) + path;
	expected += std::string("\x0A\x00\x00\x00", 4) + "0123456789";
	expected += std::string(4, '\0');
	// Writing left the position at the end, so it is rewound before reading the block back.
	pStream->Seek(0, SEEK_SET);
	EXPECT_EQ(ReadAll(pStream), expected);
}

TEST_F(CResourceTest, FileNamesThatClimbOrWriteOutsideAreRefused)
{
	WriteResource("files", "<meta/>", {{"data.txt", "inside"}});
	WriteFile("outside.txt", "outside");
	Refresh();
	CResource* pResource = Find("files");
	ASSERT_NE(pResource, nullptr);

	EXPECT_EQ(ReadAll(pResource->OpenFile("data.txt", false)), "inside");
	// A leading slash names a path from the server root, outside the resource, and is readable.
	EXPECT_EQ(ReadAll(pResource->OpenFile("/outside.txt", false)), "outside");
	// Any name containing two dots is refused for open, create and exists, even "a..b" where the
	// dots are not a path part of their own.
	for (const char* pName : {"../files/data.txt", "sub/../../outside.txt", "a..b"})
	{
		EXPECT_TRUE(pResource->OpenFile(pName, false).IsNull()) << pName;
		EXPECT_TRUE(pResource->CreateFile(pName).IsNull()) << pName;
		EXPECT_FALSE(pResource->FileExists(pName, true, true)) << pName;
	}
	// With its second argument true, OpenFile refuses the root path that it opened for reading
	// above.
	EXPECT_TRUE(pResource->OpenFile("/outside.txt", true).IsNull());
	EXPECT_TRUE(pResource->CreateFile("/made.txt").IsNull());

	// Creating a file also makes its missing directory, which FileExists then finds under one pair
	// of flags and not the other.
	Strong<Stream> pCreated = pResource->CreateFile("new/made.txt");
	ASSERT_FALSE(pCreated.IsNull());
	EXPECT_TRUE(pResource->FileExists("new", false, true));
	EXPECT_FALSE(pResource->FileExists("new", true, false));
}

// An archive resource has no directory; its script path is the member name, writing and creating
// are refused, yet scripts still read members such as data/n.txt.
TEST_F(CResourceTest, ArchiveResourceServesItsMembersAndCreatesNothing)
{
	WriteFile("resources/packed.tar",
		MakeTar({{"meta.xml", "<meta><script src=\"s.lua\" type=\"server\" language=\"lua\"/></meta>"},
			{"s.lua", "print('packed says ' .. loadTextFile('data/n.txt'))"}, {"data/n.txt", "42"}}));
	Refresh();
	CResource* pResource = Find("packed");
	ASSERT_NE(pResource, nullptr);
	EXPECT_TRUE(pResource->GetDirectoryPath().empty());
	EXPECT_EQ(pResource->GetServerScripts()[0].m_Path, "s.lua");
	EXPECT_TRUE(pResource->CreateFile("x.txt").IsNull());
	EXPECT_TRUE(pResource->OpenFile("data/n.txt", true).IsNull());
	ASSERT_TRUE(pResource->Start());
	EXPECT_TRUE(HasLog("packed says 42"));
}

// owner registers an event handler, a timer and a command; other adds a second handler and timer,
// so after owner stops only other's remain.
TEST_F(CResourceTest, StartRunsScriptsAndTheStartEventThenStopTakesEverythingBack)
{
	WriteScriptResource("owner",
		"print('start ' .. thisResource.name .. ' ' .. tostring(thisResource.isStarting))\n"
		"addEventHandler('OnResourceStart', function(e, r) print('started ' .. r.name) end)\n"
		"addEvent('OnCustom')\n"
		"addEventHandler('OnCustom', function() end)\n"
		"setInterval(function() end, 10)\n"
		"addCommandHandler('hello', function() end)\n");
	WriteScriptResource("other", "addEventHandler('OnCustom', function() end)\nsetInterval(function() end, 10)\n");
	Refresh();
	ASSERT_TRUE(Start("owner"));
	ASSERT_TRUE(Start("other"));
	EXPECT_TRUE(HasLog("start owner true"));
	EXPECT_TRUE(HasLog("started owner"));
	EXPECT_TRUE(HasLog("START: Resource owner started."));
	EXPECT_TRUE(Find("owner")->IsRunning());
	EXPECT_FALSE(Find("owner")->IsStarting());
	// A second start fails with a warning and leaves the running resource untouched.
	EXPECT_FALSE(Start("owner"));
	EXPECT_TRUE(HasLog("START: Resource owner already running!", LOGTYPE_WARN));

	EventHandlers::CEventType* pCustom = m_pManager->GetEventHandlers()->GetEventType("OnCustom");
	ASSERT_NE(pCustom, nullptr);
	EXPECT_EQ(pCustom->GetHandlerCount(), 2u);
	EXPECT_EQ(m_pManager->GetTimerHandlers()->GetTimerCount(), 2u);

	ASSERT_TRUE(Find("owner")->Stop(false));
	EXPECT_FALSE(Find("owner")->IsRunning());
	EXPECT_EQ(pCustom->GetHandlerCount(), 1u);
	EXPECT_EQ(m_pManager->GetTimerHandlers()->GetTimerCount(), 1u);
	EXPECT_FALSE(m_pManager->GetCommandHandlers()->HasHandler("hello"));
	EXPECT_TRUE(HasLog("STOP: Resource owner stopped."));
	EXPECT_FALSE(Find("owner")->Stop(false));
	EXPECT_TRUE(HasLog("STOP: Resource owner already stopped!", LOGTYPE_WARN));
}

// An unknown language passes loading but fails the start, after which the resource is stopped
// again with its stop event, in the exact log order below.
TEST_F(CResourceTest, UnknownLanguageLoadsButFailsToStartAndIsStoppedAgain)
{
	WriteResource("odd",
		"<meta><script src=\"a.lua\" type=\"server\" language=\"lua\"/>"
		"<script src=\"b.txt\" type=\"server\" language=\"cobol\"/></meta>",
		{{"a.lua", "addEventHandler('OnResourceStop', function(e, r) print('stopping ' .. r.name) end)"},
			{"b.txt", "DISPLAY"}});
	Refresh();
	ASSERT_NE(Find("odd"), nullptr);
	size_t mark = Mark();
	EXPECT_FALSE(Start("odd"));
	EXPECT_FALSE(Find("odd")->IsRunning());
	EXPECT_FALSE(Find("odd")->IsStarting());
	EXPECT_EQ(LinesSince(mark),
		(std::vector<std::string>{"START: Starting resource odd...", "START: Resource odd failed to load!",
			"STOP: Stopping resource odd...", "stopping odd", "STOP: Resource odd stopped."}));
	// The failed start leaves no Lua environment behind.
	EXPECT_EQ(Find("odd")->GetEnvironment(CScripting::GetVMId("Lua")), nullptr);
}

// Preventing the stop event keeps the resource running and logs the failure as an error.
TEST_F(CResourceTest, PreventedStopKeepsTheResourceRunning)
{
	WriteScriptResource("sticky",
		"bindEventHandler('OnResourceStop', thisResource, function(e, r, restarting) e:preventDefault() end)");
	Refresh();
	ASSERT_TRUE(Start("sticky"));
	EXPECT_FALSE(Find("sticky")->Stop(false));
	EXPECT_TRUE(HasLog("STOP: Resource sticky failed to stop!", LOGTYPE_ERROR));
	EXPECT_TRUE(Find("sticky")->IsRunning());
}

TEST_F(CResourceTest, PreventedStartLeavesTheResourceStopped)
{
	WriteScriptResource("shy", "bindEventHandler('OnResourceStart', thisResource, function(e) e:preventDefault() end)");
	Refresh();
	EXPECT_FALSE(Start("shy"));
	EXPECT_TRUE(HasLog("START: Resource shy failed to load!", LOGTYPE_ERROR));
	EXPECT_FALSE(Find("shy")->IsRunning());
}

// a depends on "B" by a name of another case, b depends back on a, and c on a, so starting c must
// start all three despite the cycle.
TEST_F(CResourceTest, DependenciesStartFirstAndCyclesStartBoth)
{
	WriteScriptResource("a", "print('a runs')", "<dependency src=\"B\"/>");
	WriteScriptResource("b", "print('b runs')", "<dependency src=\"a\"/>");
	WriteScriptResource("c", "print('c runs')", "<dependency src=\"a\"/>");
	Refresh();
	ASSERT_TRUE(Start("c"));
	EXPECT_TRUE(Find("a")->IsRunning());
	EXPECT_TRUE(Find("b")->IsRunning());
	// c started a, a started b, b skipped a which was starting.
	std::vector<std::string> order;
	for (const auto& [type, line] : m_Log)
	{
		// Only the three print lines are exactly six characters ending in " runs", so the filter
		// keeps just them in log order.
		if (line.size() == 6 && line.ends_with(" runs"))
			order.push_back(line);
	}
	EXPECT_EQ(order, (std::vector<std::string>{"b runs", "a runs", "c runs"}));
}

TEST_F(CResourceTest, FailedDependencyFailsTheStart)
{
	// base fails when its script raises an error, so mode's start fails before mode's own script
	// runs.
	WriteScriptResource("base", "error('broken')");
	WriteScriptResource("mode", "print('mode runs')", "<dependency src=\"base\"/>");
	Refresh();
	EXPECT_FALSE(Start("mode"));
	EXPECT_TRUE(HasLog("START: Failed to start dependant resources for mode!", LOGTYPE_ERROR));
	EXPECT_FALSE(HasLog("mode runs"));
	EXPECT_FALSE(Find("mode")->IsStarting());
}

// The script saves and reloads a text file, checks existence, tries a climbing and a root name,
// and opens its own script.
TEST_F(CResourceTest, ScriptsReadAndWriteTheirOwnFiles)
{
	WriteScriptResource("notes",
		"print('saved ' .. tostring(saveTextFile('out/n.txt', 'héllo')))\n"
		"print('loaded ' .. loadTextFile('out/n.txt'))\n"
		"print('exists ' .. tostring(fileExists('out/n.txt')) .. ' ' .. tostring(fileExists('out', true, false)))\n"
		"print('climb ' .. tostring(openFile('../notes/server.lua')) .. ' ' .. tostring(createFile('/x.txt')))\n"
		"local s = openFile('server.lua')\n"
		"print('length ' .. tostring(s.length > 0))\n"
		"s:close()\n");
	Refresh();
	ASSERT_TRUE(Start("notes"));
	EXPECT_TRUE(HasLog("saved true"));
	EXPECT_TRUE(HasLog("loaded héllo"));
	EXPECT_TRUE(HasLog("exists true false"));
	EXPECT_TRUE(HasLog("climb nil nil"));
	EXPECT_TRUE(HasLog("length true"));
	std::string saved;
	ASSERT_TRUE(ReadFile("resources/notes/out/n.txt", saved));
	// The saved file starts with the UTF-8 byte order mark EF BB BF, which loadTextFile does not
	// return.
	EXPECT_EQ(saved, "\xEF\xBB\xBFhéllo");
}

// Restart runs the script again with the stop event's restarting flag true; a plain Stop passes
// false, and restarting a stopped resource fails.
TEST_F(CResourceTest, RestartRunsTheScriptsAgainWithTheRestartingFlag)
{
	WriteScriptResource("loop",
		"print('loop runs')\n"
		"bindEventHandler('OnResourceStop', thisResource, function(e, r, restarting) print('restarting ' .. "
		"tostring(restarting)) end)");
	Refresh();
	ASSERT_TRUE(Start("loop"));
	ASSERT_TRUE(Find("loop")->Restart());
	EXPECT_EQ(CountLog("loop runs"), 2u);
	EXPECT_TRUE(HasLog("restarting true"));
	EXPECT_TRUE(Find("loop")->IsRunning());
	ASSERT_TRUE(Find("loop")->Stop(false));
	EXPECT_TRUE(HasLog("restarting false"));
	EXPECT_FALSE(Find("loop")->Restart());
}

// A handler may stop its own resource mid-call: Trigger still returns true, and the stop removes
// the very handler that ran.
TEST_F(CResourceTest, AResourceMayStopItselfFromItsOwnScript)
{
	WriteScriptResource("quitter",
		"addCommandHandler('leave', function() print('leaving') thisResource:stop() print('left') end)");
	Refresh();
	ASSERT_TRUE(Start("quitter"));
	EXPECT_TRUE(m_pManager->GetCommandHandlers()->Trigger("leave", "", nullptr, false));
	EXPECT_TRUE(HasLog("leaving"));
	EXPECT_FALSE(Find("quitter")->IsRunning());
	EXPECT_FALSE(m_pManager->GetCommandHandlers()->HasHandler("leave"));
}

} // namespace
} // namespace ResourceTest
