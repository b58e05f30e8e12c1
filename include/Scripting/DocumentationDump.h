// The `dumpdoc` command: the whole script interface written out for tooling and script
// authors: Defines.xml, EventTypes.xml, Commands.xml and Documentation.xml, and beside
// them editor type definitions generated from the same reflection tree, a TypeScript
// declaration file for JavaScript and a LuaLS annotation file for Lua.
#pragma once

#include <string>
#include <vector>

#include "Scripting/CommandHandlers.h"

namespace Vantor3D
{

class CResourceMgr;
class CScripting;
class ReflectedNamespace;

namespace EventHandlers
{
class CEventHandlers;
}

// Names of the files written beside the XML files.
extern const char TYPESCRIPT_DEFINITIONS_FILE[];
extern const char LUA_DEFINITIONS_FILE[];
extern const char LUACHECK_CONFIGURATION_FILE[];

// Writes every file into `directory` (created with mode 0755 when missing); a file that
// cannot be written is skipped.
void DumpDocumentation(const std::string& directory, CScripting* pScripting,
	const EventHandlers::CEventHandlers* pEvents, const CCommandHandlers* pCommands);

// The editor definitions of the hub's tree and defines and of the events (may be null)
// as text. Types the documentation names but that do not exist are added to `pProblems`.
std::string GenerateTypeScriptDefinitions(const CScripting& scripting, const EventHandlers::CEventHandlers* pEvents,
	std::vector<std::string>* pProblems = nullptr);
std::string GenerateLuaDefinitions(const CScripting& scripting, const EventHandlers::CEventHandlers* pEvents,
	std::vector<std::string>* pProblems = nullptr);
// A luacheck configuration that declares every global a Lua resource may read.
std::string GenerateLuacheckConfiguration(const CScripting& scripting);
// What keeps the definitions from being complete: functions and events without
// documentation, documentation that disagrees with a mask or an argument count, and
// types that do not exist. Empty when all is well.
std::vector<std::string> CheckDocumentation(const CScripting& scripting, const EventHandlers::CEventHandlers* pEvents);

class CDumpDocumentationCommandHandler : public CCommandHandler
{
public:
	explicit CDumpDocumentationCommandHandler(CResourceMgr* pManager) : m_pManager(pManager) {}

	void Execute(const char* command, const char* parameters, CBaseObject* client) override;

private:
	CResourceMgr* m_pManager;
};

} // namespace Vantor3D
