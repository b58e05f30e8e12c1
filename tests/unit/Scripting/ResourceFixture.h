// Real resources on disk: a scratch server directory mounted as the root of the
// file system, a server resource manager with the Lua VM, and the log kept for checks.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ServerResourceMgr.h"
#include "Engine/VantorContext.h"
#include "Engine/VantorLog.h"

namespace ResourceTest
{

using namespace Vantor3D;

class CResourceFixture : public testing::Test, public ILogSink
{
protected:
	using tFiles = std::map<std::string, std::string>;

	void SetUp() override;
	void TearDown() override;
	void OnLogMessage(eLogType type, const char* text) override { m_Log.emplace_back(type, text); }

	// Writes a file below the scratch directory, making missing directories.
	void WriteFile(const std::string& relative, const std::string& content);
	bool ReadFile(const std::string& relative, std::string& content) const;
	void RemoveTree(const std::string& relative);
	// resources/<name>/meta.xml and the other files.
	void WriteResource(const std::string& name, const std::string& meta, const tFiles& files = {});
	// A resource with one server Lua script, server.lua.
	void WriteScriptResource(const std::string& name, const std::string& lua, const std::string& extraMeta = "");
	// A ustar archive holding the files.
	static std::string MakeTar(const tFiles& files);

	void Refresh(bool verbose = false) { m_pManager->RefreshResources(verbose); }
	CResource* Find(const char* name) const { return m_pManager->FindResourceByName(name); }
	// Finds and starts it; false when it is unknown.
	bool Start(const char* name);
	bool Console(const std::string& line, bool console = true);

	size_t CountLog(const std::string& text, eLogType type = LOGTYPE_NONE) const;
	bool HasLog(const std::string& text, eLogType type = LOGTYPE_NONE) const { return CountLog(text, type) > 0; }
	// Lines logged since the mark.
	size_t Mark() const { return m_Log.size(); }
	std::vector<std::string> LinesSince(size_t mark) const;

	std::string m_Root;
	Context m_Context;
	std::unique_ptr<CServerResourceMgr> m_pManager;
	std::vector<std::pair<eLogType, std::string>> m_Log;
};

} // namespace ResourceTest
