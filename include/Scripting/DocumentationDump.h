// The `dumpdoc` command: the whole script interface written out for tooling and script
// authors: Defines.xml, EventTypes.xml, Commands.xml and Documentation.xml, and beside
// them editor type definitions generated from the same reflection tree, a TypeScript
// declaration file for JavaScript and a LuaLS annotation file for Lua.
#pragma once

#include <string>

#include "Scripting/CommandHandlers.h"

namespace Vantor3D
{

class CDefineHandlers;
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

// Writes every file into `directory` (created with mode 0755 when missing); a file that
// cannot be written is skipped.
void DumpDocumentation(const std::string& directory, CScripting* pScripting,
	const EventHandlers::CEventHandlers* pEvents, const CCommandHandlers* pCommands);

// The editor definitions of a namespace tree as text.
std::string GenerateTypeScriptDefinitions(const ReflectedNamespace& global);
std::string GenerateLuaDefinitions(const ReflectedNamespace& global);
// The defines as constants, to follow the tree's definitions in the same file.
std::string GenerateTypeScriptDefines(const CDefineHandlers& defines);
std::string GenerateLuaDefines(const CDefineHandlers& defines);

class CDumpDocumentationCommandHandler : public CCommandHandler
{
public:
	explicit CDumpDocumentationCommandHandler(CResourceMgr* pManager) : m_pManager(pManager) {}

	void Execute(const char* command, const char* parameters, CBaseObject* client) override;

private:
	CResourceMgr* m_pManager;
};

} // namespace Vantor3D
