/*
 * Builds a throwaway resource tree on disk for resource-manager tests. SetUp creates a unique temp
 * directory with a resources folder, mounts it into the context's file system, installs the
 * context globally and this fixture as a log sink, then builds a server resource manager with
 * commands and a Lua VM. The helpers write meta.xml and files under resources/<name>, pack tar
 * archives in memory, start resources, run console commands and query the log lines collected in
 * m_Log. TearDown undoes this in reverse order and prints the captured stdout only when the test
 * failed.
 */
#include "ResourceFixture.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "Engine/VantorFileSystem.h"
#include "Engine/VantorScripting.h"
#include "LuaScripting/LuaScripting.h"
#include "Scripting/CommandHandlers.h"

namespace ResourceTest
{

namespace fs = std::filesystem;

void CResourceFixture::SetUp()
{
	// The console copy of the log is noise unless the test fails.
	testing::internal::CaptureStdout();
	// mkdtemp replaces the trailing six X's in place, hence the writable pattern.data(). A null
	// result means no directory was created.
	std::string pattern = testing::TempDir() + "resXXXXXX";
	ASSERT_NE(mkdtemp(pattern.data()), nullptr);
	m_Root = pattern;
	fs::create_directories(m_Root + "/resources");
	m_Context.GetFileSystem()->Mount(new CMountedPath((m_Root + "/").c_str()));
	VGlobal.m_pContext = &m_Context;
	Context::AddLogSink(this);

	m_pManager = std::make_unique<CServerResourceMgr>(nullptr, &m_Context);
	m_pManager->RegisterCommands();
	CScripting* pScripting = m_pManager->GetScripting();
	CScriptingVM* pLua = NewLuaScripting(pScripting);
	ASSERT_TRUE(pScripting->AddVM(pLua->GetId(), pLua));
	ASSERT_TRUE(pScripting->DefineAllClasses());
}

void CResourceFixture::TearDown()
{
	// The manager goes first, so anything it logs while shutting down still reaches this sink and
	// the context.
	m_pManager.reset();
	Context::RemoveLogSink(this);
	// The global is cleared only if it still points at this fixture's context.
	if (VGlobal.m_pContext == &m_Context)
		VGlobal.m_pContext = nullptr;
	std::error_code error;
	// The error_code overload keeps a failed removal from throwing during teardown.
	fs::remove_all(m_Root, error);
	// Captured output must always be collected to end the capture, even when it is then discarded.
	std::string output = testing::internal::GetCapturedStdout();
	if (HasFailure())
		std::cout << output;
}

void CResourceFixture::WriteFile(const std::string& relative, const std::string& content)
{
	fs::path path = fs::path(m_Root) / relative;
	// Parent folders are created so nested paths work. The trunc flag replaces any existing file.
	fs::create_directories(path.parent_path());
	std::ofstream file(path, std::ios::binary | std::ios::trunc);
	file.write(content.data(), static_cast<std::streamsize>(content.size()));
	ASSERT_TRUE(file.good()) << relative;
}

bool CResourceFixture::ReadFile(const std::string& relative, std::string& content) const
{
	std::ifstream file(fs::path(m_Root) / relative, std::ios::binary);
	// A missing file returns false and leaves `content` untouched.
	if (!file)
		return false;
	std::ostringstream text;
	text << file.rdbuf();
	content = text.str();
	return true;
}

void CResourceFixture::RemoveTree(const std::string& relative)
{
	std::error_code error;
	fs::remove_all(fs::path(m_Root) / relative, error);
}

void CResourceFixture::WriteResource(const std::string& name, const std::string& meta, const tFiles& files)
{
	WriteFile("resources/" + name + "/meta.xml", meta);
	for (const auto& [file, content] : files)
		WriteFile("resources/" + name + "/" + file, content);
}

void CResourceFixture::WriteScriptResource(const std::string& name, const std::string& lua, const std::string& extraMeta)
{
	// `extraMeta` is inserted before the single server-side Lua script, server.lua.
	WriteResource(name,
		"<meta author=\"tester\">" + extraMeta
			+ "<script src=\"server.lua\" type=\"server\" language=\"lua\"/></meta>",
		{{"server.lua", lua}});
}

// Writes ustar entries: a 512-byte header per file, with the name cut to 99 characters, octal
// mode, uid, gid, size and mtime, and typeflag '0' for a regular file.
std::string CResourceFixture::MakeTar(const tFiles& files)
{
	std::string archive;
	for (const auto& [name, content] : files)
	{
		char header[512] = {};
		strncpy(header, name.c_str(), 99);
		memcpy(header + 100, "0000644", 7);
		memcpy(header + 108, "0000000", 7);
		memcpy(header + 116, "0000000", 7);
		snprintf(header + 124, 12, "%011o", static_cast<unsigned>(content.size()));
		memcpy(header + 136, "00000000000", 11);
		header[156] = '0';
		memcpy(header + 257, "ustar", 6);
		memcpy(header + 263, "00", 2);
		// The checksum is summed over the header with its own field set to spaces, then written as
		// six octal digits and a NUL, leaving the eighth byte a space.
		memset(header + 148, ' ', 8);
		unsigned uSum = 0;
		for (unsigned char c : header)
			uSum += c;
		snprintf(header + 148, 8, "%06o", uSum);
		archive.append(header, sizeof(header));
		archive += content;
		// Content is padded to a 512-byte boundary. For example, 700 bytes gives 700 % 512 = 188,
		// then 512 − 188 = 324 zero bytes; an exact multiple gets none.
		archive.append((512 - content.size() % 512) % 512, '\0');
	}
	// Two zero blocks end the archive.
	archive.append(1024, '\0');
	return archive;
}

bool CResourceFixture::Start(const char* name)
{
	CResource* pResource = Find(name);
	// Returns false when no resource has that name.
	return pResource && pResource->Start();
}

bool CResourceFixture::Console(const std::string& line, bool console)
{
	return m_pManager->GetCommandHandlers()->ConsoleCommand(line.c_str(), nullptr, console);
}

size_t CResourceFixture::CountLog(const std::string& text, eLogType type) const
{
	size_t count = 0;
	for (const auto& [lineType, line] : m_Log)
	{
		// Lines must match exactly. LOGTYPE_NONE accepts any type.
		if (line == text && (type == LOGTYPE_NONE || type == lineType))
			++count;
	}
	return count;
}

std::vector<std::string> CResourceFixture::LinesSince(size_t mark) const
{
	std::vector<std::string> lines;
	// `mark` is an earlier m_Log.size(). A mark at or past the end yields an empty list.
	for (size_t i = mark; i < m_Log.size(); ++i)
		lines.push_back(m_Log[i].second);
	return lines;
}

} // namespace ResourceTest
