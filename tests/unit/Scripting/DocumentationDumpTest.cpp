// The dumpdoc command in a server resource manager: the four XML files with their
// attributes, and the editor definitions generated from the same tree.
#include <tinyxml2.h>

#include <lauxlib.h>
#include <lua.h>

#include <cstring>

#include "ResourceFixture.h"
#include "Engine/VantorScripting.h"
#include "Scripting/DocumentationDump.h"
#include "Scripting/EventHandlers.h"

namespace ResourceTest
{
namespace
{

class CDocumentationDumpTest : public CResourceFixture
{
protected:
	void Dump()
	{
		// Mark and LinesSince bracket the console command, so the check sees only the lines the
		// dump writes: exactly one confirmation.
		const size_t uMark = Mark();
		ASSERT_TRUE(Console("/dumpdoc"));
		EXPECT_EQ(LinesSince(uMark), std::vector<std::string>{"Documentation dumped"});
	}

	// The first element named `name` (attribute Name = `value`) anywhere below the root.
	const tinyxml2::XMLElement* Find(const char* file, const char* element, const char* name)
	{
		// Each call reloads a file into the one shared document, which invalidates any element
		// returned by an earlier call; the tests only use the latest result.
		m_Document.Clear();
		// A file that doesn't load gives nullptr, which the callers assert against.
		if (m_Document.LoadFile((m_Root + "/Documentation/" + file).c_str()) != tinyxml2::XML_SUCCESS)
			return nullptr;
		return FindBelow(m_Document.RootElement(), element, name);
	}

	// Searches depth first, checking each element before its children. It returns the first
	// element whose tag is element and whose Name equals name; elements without a Name are skipped
	// but still searched below.
	static const tinyxml2::XMLElement* FindBelow(const tinyxml2::XMLElement* pParent, const char* element, const char* name)
	{
		for (const tinyxml2::XMLElement* p = pParent->FirstChildElement(); p; p = p->NextSiblingElement())
		{
			const char* attribute = p->Attribute("Name");
			if (strcmp(p->Name(), element) == 0 && attribute && strcmp(attribute, name) == 0)
				return p;
			if (const tinyxml2::XMLElement* pFound = FindBelow(p, element, name))
				return pFound;
		}
		return nullptr;
	}

	tinyxml2::XMLDocument m_Document;
};

TEST_F(CDocumentationDumpTest, WritesDefinesEventsCommandsAndTheInterfaceTree)
{
	// An argument count of -1 marks an event with no fixed count, which must come out with no
	// Arguments attribute at all.
	m_pManager->GetEventHandlers()->CreateEventType("OnCountless", "No count", -1, false);
	// A negative define checks that the value is written signed.
	m_pManager->GetScripting()->m_Defines.Define("NEGATIVE_ONE", -1);
	Dump();

	const tinyxml2::XMLElement* pEvent = Find("EventTypes.xml", "EventType", "OnResourceStart");
	ASSERT_NE(pEvent, nullptr);
	EXPECT_STREQ(pEvent->Attribute("Arguments"), "1");
	EXPECT_STREQ(pEvent->Attribute("CanPreventDefault"), "true");
	// The hash in the file must equal the key the event handlers compute from the same name.
	EXPECT_EQ(pEvent->UnsignedAttribute("Hash"), EventHandlers::CEventHandlers::GetKey("OnResourceStart"));
	pEvent = Find("EventTypes.xml", "EventType", "OnCountless");
	ASSERT_NE(pEvent, nullptr);
	EXPECT_EQ(pEvent->Attribute("Arguments"), nullptr);
	EXPECT_STREQ(pEvent->Attribute("CanPreventDefault"), "false");

	const tinyxml2::XMLElement* pDefine = Find("Defines.xml", "Define", "NEGATIVE_ONE");
	ASSERT_NE(pDefine, nullptr);
	EXPECT_STREQ(pDefine->Attribute("Value"), "-1");
	// This test never defines KEYSTATE_BOTH, so defines it doesn't add reach the file too.
	ASSERT_NE(Find("Defines.xml", "Define", "KEYSTATE_BOTH"), nullptr);

	const tinyxml2::XMLElement* pCommand = Find("Commands.xml", "Command", "dumpdoc");
	ASSERT_NE(pCommand, nullptr);
	EXPECT_EQ(pCommand->UnsignedAttribute("Hash"), CCommandHandlers::GetKey("dumpdoc"));

	struct tFunctionCase
	{
		const char* m_pName;
		const char* m_pMask;
		const char* m_pRequired;
	};
	// RequiredArguments counts the mask letters before '|', leaving out 't': "sc|b" needs 2,
	// "s|x*" needs 1, "ts" needs 1 and an empty mask needs 0.
	for (const tFunctionCase& function : {tFunctionCase{"addCommandHandler", "sc|b", "2"},
			 tFunctionCase{"getExport", "ts", "1"}, tFunctionCase{"triggerEvent", "s|x*", "1"},
			 tFunctionCase{"unbindAllKeys", "", "0"}})
	{
		const tinyxml2::XMLElement* pFunction = Find("Documentation.xml", "Function", function.m_pName);
		ASSERT_NE(pFunction, nullptr) << function.m_pName;
		EXPECT_STREQ(pFunction->Attribute("Mask"), function.m_pMask) << function.m_pName;
		EXPECT_STREQ(pFunction->Attribute("RequiredArguments"), function.m_pRequired) << function.m_pName;
	}
	// A property is read-only when scripts can't assign it, and the attribute is written as the
	// text "true".
	const tinyxml2::XMLElement* pProperty = Find("Documentation.xml", "Property", "thisResource");
	ASSERT_NE(pProperty, nullptr);
	EXPECT_STREQ(pProperty->Attribute("ReadOnly"), "true");
	ASSERT_NE(Find("Documentation.xml", "Class", "KeyEvent"), nullptr);
	ASSERT_NE(Find("Documentation.xml", "Namespace", "reflection"), nullptr);

	// The last Find loaded Documentation.xml, so the legend is that file's first child under the
	// root: a comment listing the mask letters, whose whitespace is compared exactly.
	const tinyxml2::XMLNode* pLegend = m_Document.RootElement()->FirstChild();
	ASSERT_NE(pLegend->ToComment(), nullptr);
	EXPECT_EQ(std::string(pLegend->Value()),
		"\n        Mask Values\n\n        b - bool\n        i - int32\n        f - float\n        s - string\n"
		"        c - function/callback\n        x - class/instance\n        z - vector2D\n        v - vector3D\n"
		"        t - thiscall\n        | - optional arguments\n        * - infinite arguments\n"
		"        . - any type\n    ");
}

TEST_F(CDocumentationDumpTest, ColourDefinesReachTheXmlAndBothEditorFiles)
{
	Dump();
	const tinyxml2::XMLElement* pDefine = Find("Defines.xml", "Define", "COLOUR_ORANGE");
	ASSERT_NE(pDefine, nullptr);
	// The XML holds the colour as a signed int, and cast back to 32 bits it is 0xFFFF7F00.
	EXPECT_EQ(static_cast<uint32_t>(pDefine->IntAttribute("Value")), 0xFFFF7F00u);
	std::string typescript, lua;
	ASSERT_TRUE(ReadFile(std::string("Documentation/") + TYPESCRIPT_DEFINITIONS_FILE, typescript));
	ASSERT_TRUE(ReadFile(std::string("Documentation/") + LUA_DEFINITIONS_FILE, lua));
	EXPECT_NE(typescript.find("declare const COLOUR_ORANGE: number;\n"), std::string::npos);
	// Defines outside the colour set, such as SEEK_END, are declared the same way.
	EXPECT_NE(typescript.find("declare const SEEK_END: number;\n"), std::string::npos);
	// The Lua definitions also write colours as signed decimals, so this value is negative.
	EXPECT_NE(lua.find("\nCOLOUR_SKYBLUE = -10040065\n"), std::string::npos);
}

TEST_F(CDocumentationDumpTest, FunctionsAndEventsCarryTheirDocumentation)
{
	Dump();
	const tinyxml2::XMLElement* pFunction = Find("Documentation.xml", "Function", "addCommandHandler");
	ASSERT_NE(pFunction, nullptr);
	EXPECT_STREQ(pFunction->Attribute("Returns"), "boolean");
	EXPECT_NE(pFunction->Attribute("Description"), nullptr);
	// Parameters are children in declaration order, so the first and last Parameter elements are
	// addCommandHandler's first and last arguments.
	const tinyxml2::XMLElement* pParameter = pFunction->FirstChildElement("Parameter");
	ASSERT_NE(pParameter, nullptr);
	EXPECT_STREQ(pParameter->Attribute("Name"), "command");
	EXPECT_STREQ(pParameter->Attribute("Type"), "string");
	pParameter = pFunction->LastChildElement("Parameter");
	EXPECT_STREQ(pParameter->Attribute("Name"), "replace");
	EXPECT_STREQ(pParameter->Attribute("Optional"), "true");

	const tinyxml2::XMLElement* pEvent = Find("EventTypes.xml", "EventType", "OnResourceStop");
	ASSERT_NE(pEvent, nullptr);
	const tinyxml2::XMLElement* pArgument = pEvent->FirstChildElement("Argument");
	ASSERT_NE(pArgument, nullptr);
	EXPECT_STREQ(pArgument->Attribute("Name"), "resource");
	EXPECT_STREQ(pArgument->Attribute("Type"), "Resource");
	// The second Argument follows the first as a sibling: OnResourceStop passes the resource, then
	// a boolean.
	EXPECT_STREQ(pArgument->NextSiblingElement("Argument")->Attribute("Type"), "boolean");
}

TEST_F(CDocumentationDumpTest, EditorDefinitionsComeFromTheDocumentationAndTheLuaOnesLoad)
{
	Dump();
	std::string typescript;
	ASSERT_TRUE(ReadFile(std::string("Documentation/") + TYPESCRIPT_DEFINITIONS_FILE, typescript));
	// Each line must appear verbatim, tabs and newlines included, so any change to the generator's
	// whitespace breaks this check.
	for (const char* line : {"declare var console: Console;\n", "declare const KEYSTATE_BOTH: number;\n",
			 "\tOnResourceStop: [event: CancellableEvent, resource: Resource, restarting: boolean];\n",
			 "declare function addEventHandler<N extends keyof ScriptEvents>(name: N, handler: (...args: ScriptEvents[N]) "
			 "=> void): boolean;\n",
			 "declare function triggerEvent(name: string, source?: object | null, ...values: any[]): boolean;\n",
			 "declare function findResourceByName(name: string): Resource | null;\n",
			 "declare class CancellableEvent extends Event {\n", "\tpreventDefault(): void;\n",
			 "declare namespace reflection {\n"})
		EXPECT_NE(typescript.find(line), std::string::npos) << line;

	std::string lua;
	ASSERT_TRUE(ReadFile(std::string("Documentation/") + LUA_DEFINITIONS_FILE, lua));
	// An optional parameter is marked with ? in its annotation, and each function stub has an
	// empty body.
	for (const char* line : {"---@param replace? boolean\n---@return boolean\nfunction addCommandHandler(command, handler, replace) end\n",
			 "---@overload fun(name: \"OnResourceStop\", handler: fun(event: CancellableEvent, resource: Resource, "
			 "restarting: boolean)): boolean\n",
			 "---@class CancellableEvent : Event\n", "function CancellableEvent:preventDefault() end\n",
			 "reflection = {}\n", "\nKEYSTATE_BOTH = "})
		EXPECT_NE(lua.find(line), std::string::npos) << line;
	// luaL_loadbuffer only compiles the text, so these checks prove both files are valid Lua
	// without running them.
	lua_State* L = luaL_newstate();
	EXPECT_EQ(luaL_loadbuffer(L, lua.data(), lua.size(), "definitions"), LUA_OK) << lua_tostring(L, -1);

	std::string luacheck;
	ASSERT_TRUE(ReadFile(std::string("Documentation/") + LUACHECK_CONFIGURATION_FILE, luacheck));
	// On failure the compile error sits on top of the stack and becomes the message.
	EXPECT_EQ(luaL_loadbuffer(L, luacheck.data(), luacheck.size(), "luacheckrc"), LUA_OK) << lua_tostring(L, -1);
	lua_close(L);
}

} // namespace
} // namespace ResourceTest
