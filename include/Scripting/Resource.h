// A resource: a directory or TAR archive under /resources with a meta.xml manifest,
// its scripts, maps and client files. It starts with its dependencies and one script
// environment per language, and stops by taking back everything its scripts created.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Engine/VantorArguments.h"
#include "Engine/VantorBase.h"
#include "Engine/VantorReference.h"

namespace Vantor3D
{

class CElementChunk;
class CResourceMgr;
class CScriptEnvironment;
class CTARArchive;
class Stream;

enum eResourceScriptKind : uint8_t
{
	RESOURCE_SCRIPT_UNKNOWN = 0,
	RESOURCE_SCRIPT_LUA = 1,
	RESOURCE_SCRIPT_SQUIRREL = 2,
	RESOURCE_SCRIPT_JAVASCRIPT = 3,
	RESOURCE_SCRIPT_MAP = 4,
};

class CResource : public CBaseObject
{
public:
	static constexpr size_t MAX_CLIENT_FILE_NAME = 255;
	static constexpr size_t HASH_LENGTH = 64;
	// Reads, checksums and copies of client files go in blocks of this size.
	static constexpr size_t FILE_BLOCK_SIZE = 1024 * 1024;

	struct tScript
	{
		uint8_t m_ucKind = RESOURCE_SCRIPT_UNKNOWN;
		std::string m_Path;
		// Shared, so that a start keeps running the lists it began with even when a
		// script reloads the manifest meanwhile.
		std::shared_ptr<const std::vector<uint8_t>> m_pData;

		size_t GetSize() const { return m_pData ? m_pData->size() : 0; }
	};

	struct tClientFile
	{
		char m_szName[MAX_CLIENT_FILE_NAME + 1] = {};
		char m_szHash[HASH_LENGTH + 1] = {};
		uint64_t m_uSize = 0;
		uint32_t m_uChecksum = 0;
	};

	CResource(CResourceMgr* pManager, const char* name);
	~CResource() override;

	// Reads meta.xml; `publish` also sizes, checksums and publishes the client files.
	bool LoadMeta(bool publish);
	// Dependencies first, then the environments, the scripts and the start event.
	virtual bool Start();
	bool Stop(bool restarting);
	bool Restart();

	// Opens the archive of an archive resource; true when the files are reachable.
	bool LoadFileSystem();
	// Null when the name is refused or the file cannot be opened.
	Strong<Stream> OpenFile(const char* name, bool writable);
	// Creates or truncates a file in the resource's directory.
	Strong<Stream> CreateFile(const char* name);
	bool FileExists(const char* name, bool files, bool directories);
	void ClearScripts();
	bool WriteClientInfo(Stream* pStream) const;

	// Running means holding an environment for each of the Lua and JavaScript VMs that
	// the hub has. A hub without a JavaScript VM runs resources on Lua alone; Squirrel
	// never counts.
	bool IsRunning() const;
	bool IsStarting() const { return m_bStarting; }

	CResourceMgr* GetManager() const { return m_pManager; }
	const char* GetName() const { return m_Name.c_str(); }
	const char* GetAuthor() const { return m_Author.c_str(); }
	const char* GetVersion() const { return m_Version.c_str(); }
	const char* GetDescription() const { return m_Description.c_str(); }
	const std::string& GetDirectoryPath() const { return m_DirectoryPath; }
	const std::string& GetArchivePath() const { return m_ArchivePath; }
	void SetDirectoryPath(const char* path) { m_DirectoryPath = path ? path : ""; }
	void SetArchivePath(const char* path) { m_ArchivePath = path ? path : ""; }
	// Closes the archive; it is opened again on the next use.
	void CloseArchive();

	bool IsPrivileged() const { return m_bPrivileged; }
	void SetPrivileged(bool privileged) { m_bPrivileged = privileged; }
	void SetReloadManifest(bool reload) { m_bReloadManifest = reload; }

	// The environment in the VM of that id (CScripting::GetVMId), or null.
	CScriptEnvironment* GetEnvironment(uint32_t vmId) const;

	// Dependencies dropped from the manager meanwhile read as null.
	const std::vector<Weak<CResource>>& GetDependencies() const { return m_Dependencies; }
	const std::vector<tScript>& GetServerScripts() const { return m_ServerScripts; }
	const std::vector<tScript>& GetClientScripts() const { return m_ClientScripts; }
	const std::vector<tClientFile>& GetClientFiles() const { return m_ClientFiles; }
	CArgumentMap* GetExports() const { return m_pExports; }

	// Called by the manager when it goes away before a resource that scripts still hold.
	void DetachFromManager();

	// Path joining for resource paths: a "/" goes between two non-empty parts unless
	// the left one already ends in a separator.
	static std::string JoinPath(const std::string& left, const std::string& right);

private:
	bool LoadMetaElements(const CElementChunk* pRoot, bool publish, std::vector<std::string>& fileSources);
	bool ReadScript(const char* src, const char* element, uint8_t kind, bool server);
	bool AddClientFile(const char* src, Stream* pStream, bool publish);
	void PublishClientFiles(const std::vector<std::string>& fileSources);
	bool CreateEnvironments();
	void RemoveEnvironment(uint32_t vmId);
	void DestroyEnvironments();
	bool RunScripts();
	void FailStart();
	// Takes back what the resource's scripts created and destroys its environments.
	void TearDown();
	bool HasAnyEnvironment() const;

	CResourceMgr* m_pManager;
	std::string m_Name;
	std::string m_Author;
	std::string m_Version;
	std::string m_Description;
	struct tEnvironment
	{
		uint32_t m_uVM;
		CScriptEnvironment* m_pEnvironment;
	};
	// One per VM the resource runs scripts in, in the order they were created.
	std::vector<tEnvironment> m_Environments;
	std::vector<Weak<CResource>> m_Dependencies;
	std::vector<tScript> m_ServerScripts;
	std::vector<tScript> m_ClientScripts;
	std::vector<tClientFile> m_ClientFiles;
	bool m_bStarting = false;
	bool m_bStopping = false;
	bool m_bReloadManifest = false;
	bool m_bPrivileged = false;
	std::string m_DirectoryPath;
	std::string m_ArchivePath;
	std::unique_ptr<CTARArchive> m_pArchive;
	Strong<CArgumentMap> m_pExports;
};

} // namespace Vantor3D
