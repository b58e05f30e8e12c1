// The resource manager: owns the scripting hub and the registries that scripts share,
// finds resources under /resources and keeps one CResource per case-insensitive name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Engine/VantorFileSystem.h"
#include "Engine/VantorReference.h"
#include "Scripting/KeyBindHandlers.h"
#include "Scripting/Resource.h"
#include "Scripting/XMLFunctions.h"

namespace Vantor3D
{

class CCommandHandlers;
class CDefineHandlers;
class CElementChunk;
class CFileSystem;
class CNetworkHandlers;
class ReflectedNamespace;
class CScripting;
class Context;
class ReflectedClass;
class Stream;

namespace EventHandlers
{
class CEventHandlers;
class CEventType;
} // namespace EventHandlers

namespace TimerHandlers
{
class CTimerHandlers;
} // namespace TimerHandlers

class CResourceMgr
{
public:
	// Group folders nest at most this deep, so that a directory link loop ends.
	static constexpr unsigned MAX_GROUP_DEPTH = 16;

	explicit CResourceMgr(Context* pContext);
	virtual ~CResourceMgr();
	CResourceMgr(const CResourceMgr&) = delete;
	CResourceMgr& operator=(const CResourceMgr&) = delete;

	// A new resource with one reference owned by the caller.
	virtual CResource* NewResource(const char* name);
	// Tells clients whether the resource runs; nothing at this level.
	virtual void RefreshResourceState(CResource* pResource);
	// Takes back what the resource created beyond its handlers; nothing at this level.
	virtual void RemoveThingsAssociatedWithResource(CResource* pResource);
	// Receives a server map of a starting resource.
	virtual bool LoadMap(const CElementChunk* pMap, CResource* pResource);

	// The key of a resource name: CRC-32 of the lower-cased name.
	static uint32_t GetKey(const char* name);

	// Scans /resources, drops what is gone or broken and reloads every manifest.
	void RefreshResources(bool verbose);
	// Ignoring case; a null name is the empty name.
	CResource* FindResourceByName(const char* name) const;
	// Stops every running resource and empties the table.
	void ClearAllResources();
	// The resource interface of the scripts: functions, the Resource class.
	void RegisterFunctions(CScripting* pScripting);
	// Adds a resource of that name or replaces the paths of the known one; a null
	// directory path keeps a known resource as it is.
	void EnsureLoadedResource(const char* name, const char* directoryPath, const char* archivePath, bool publish,
		bool verbose);

	// The resource information packet body: the count of running resources, then the
	// client information of each.
	bool WriteRunningResources(Stream* pStream) const;
	// The table, in its own order.
	std::vector<Strong<CResource>> GetResources() const;
	size_t GetResourceCount() const { return m_Resources.size(); }
	void CollectGarbage();
	// Loads the native extension modules that a `modules` element lists, in order; a
	// module that fails is logged and skipped.
	void LoadModules(const CElementChunk* pModules);
	size_t GetModuleCount() const { return m_Modules.size(); }

	Context* GetContext() const { return m_pContext; }
	CFileSystem* GetFileSystem() const;
	CScripting* GetScripting() const { return m_pScripting.get(); }
	EventHandlers::CEventHandlers* GetEventHandlers() const { return m_pEventHandlers.get(); }
	CCommandHandlers* GetCommandHandlers() const { return m_pCommandHandlers.get(); }
	CDefineHandlers* GetDefines() const;
	TimerHandlers::CTimerHandlers* GetTimerHandlers() const { return m_pTimerHandlers.get(); }
	CKeyBinds* GetKeyBinds() const { return m_pKeyBinds.get(); }
	ReflectedClass* GetResourceClass() const { return m_pResourceClass; }
	EventHandlers::CEventType* GetResourceStartEvent() const { return m_pOnResourceStart; }
	EventHandlers::CEventType* GetResourceStopEvent() const { return m_pOnResourceStop; }
	bool IsServerSide() const { return m_bServerSide; }

protected:
	bool m_bServerSide = false;

private:
	friend class CResource;
	struct tScan;

	struct tModule
	{
		ReflectedNamespace* m_pNamespace = nullptr;
		void* m_pLibrary = nullptr;
		void* m_pValue = nullptr;
	};
	bool LoadModule(const char* src);
	// Tells every loaded module in load order; the libraries stay open.
	void UnregisterModules();
	void CloseModules();

	// KMOD_, SEEK_ and LOGTYPE_ values.
	static void RegisterDefines(CDefineHandlers& defines);
	static bool ScanEntry(const CFileMgr::tDirectoryEntry& entry, void* pData);
	// Erases the table entry when it still holds this resource.
	void DropResource(CResource* pResource);
	void AddLiveResource(CResource* pResource) { m_LiveResources.insert(pResource); }
	void RemoveLiveResource(CResource* pResource) { m_LiveResources.erase(pResource); }

	Context* m_pContext;
	std::unique_ptr<CScripting> m_pScripting;
	std::unique_ptr<EventHandlers::CEventHandlers> m_pEventHandlers;
	std::unique_ptr<CCommandHandlers> m_pCommandHandlers;
	std::unique_ptr<TimerHandlers::CTimerHandlers> m_pTimerHandlers;
	std::unique_ptr<CKeyBinds> m_pKeyBinds;
	std::unique_ptr<CXmlInterface> m_pXmlInterface;
	ReflectedClass* m_pResourceClass = nullptr;
	EventHandlers::CEventType* m_pOnResourceStart = nullptr;
	EventHandlers::CEventType* m_pOnResourceStop = nullptr;
	std::unordered_map<uint32_t, Strong<CResource>> m_Resources;
	// Every resource object of this manager, also those only scripts still hold, so
	// that none outlives the manager believing it still has one.
	std::unordered_set<CResource*> m_LiveResources;
	std::vector<tModule> m_Modules;
};

// The manager of a networked game: maps go to the element manager and scripts get
// network event handlers.
class CNetGameResourceMgr : public CResourceMgr
{
public:
	explicit CNetGameResourceMgr(Context* pContext);
	~CNetGameResourceMgr() override;

	bool LoadMap(const CElementChunk* pMap, CResource* pResource) override;
	void RemoveThingsAssociatedWithResource(CResource* pResource) override;

	CNetworkHandlers* GetNetworkHandlers() const { return m_pNetworkHandlers.get(); }

private:
	std::unique_ptr<CNetworkHandlers> m_pNetworkHandlers;
};

} // namespace Vantor3D
