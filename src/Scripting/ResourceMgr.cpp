/*
 * Keeps the table of resources, keyed by a hash of the name, along with the scripting hub and the
 * handler registries that all resources share. The constructor builds the hub, registers the
 * functions of each registry and the defines, and creates the resource start and stop events; the
 * destructor tears these down in a set order. RefreshResources walks /resources through ScanEntry,
 * which adds resources or gives them new paths from directories and .tar archives and descends
 * into bracketed group directories. It then drops resources that were not found and loads each
 * meta.xml, dropping those that fail. CNetGameResourceMgr adds network handlers and removes a
 * resource's handlers along with its other things.
 */
#include "Scripting/ResourceMgr.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "Engine/VantorColour.h"
#include "Engine/VantorContext.h"
#include "Engine/VantorHash.h"
#include "Engine/VantorScripting.h"
#include "Engine/VantorStream.h"
#include "Multiplayer/NetworkHandlers.h"
#include "Scripting/CommandHandlers.h"
#include "Scripting/EventHandlers.h"
#include "Scripting/TimerHandlers.h"

namespace Vantor3D
{

namespace
{

const char RESOURCES_PATH[] = "/resources";

} // namespace

// State passed through Enumerate's void pointer: the manager, the file system used to recurse into
// groups, the current group depth, and the key of every resource seen, so that unseen ones can be
// dropped afterwards.
struct CResourceMgr::tScan
{
	CResourceMgr* m_pManager = nullptr;
	CFileSystem* m_pFileSystem = nullptr;
	bool m_bVerbose = false;
	unsigned m_uDepth = 0;
	std::unordered_set<uint32_t> m_Found;
};

CResourceMgr::CResourceMgr(Context* pContext) : m_pContext(pContext)
{
	// The hub must exist before any registry, since each registry is given it.
	m_pScripting = std::make_unique<CScripting>(pContext);
	m_pScripting->RegisterFunctions();
	m_pScripting->RegisterSDLFunctions();

	m_pEventHandlers = std::make_unique<EventHandlers::CEventHandlers>(m_pScripting.get());
	m_pEventHandlers->RegisterFunctions();
	m_pCommandHandlers = std::make_unique<CCommandHandlers>(false);
	m_pCommandHandlers->RegisterFunctions(m_pScripting.get());
	// The defines are the hub's own (m_Defines); nothing to create here.
	m_pTimerHandlers = std::make_unique<TimerHandlers::CTimerHandlers>(m_pScripting.get());
	m_pTimerHandlers->RegisterFunctions();
	m_pKeyBinds = std::make_unique<CKeyBinds>(m_pScripting.get());
	m_pKeyBinds->RegisterFunctions();
	m_pXmlInterface = std::make_unique<CXmlInterface>(m_pScripting.get());
	m_pXmlInterface->RegisterFunctions();
	// Defines go into the hub's own table once the registries have registered their functions.
	RegisterDefines(m_pScripting->m_Defines);

	RegisterFunctions(m_pScripting.get());

	// The argument lists name the resource first, and SetSourceArgument(0) below makes that
	// argument the event's source for both events.
	m_pOnResourceStart = m_pEventHandlers->CreateEventType("OnResourceStart", "Called when a resource starts", 1, true,
		"Resource resource");
	m_pOnResourceStop = m_pEventHandlers->CreateEventType("OnResourceStop", "Called when a resource stops", 2, true,
		"Resource resource, boolean restarting");
	for (EventHandlers::CEventType* pType : {m_pOnResourceStart, m_pOnResourceStop})
	{
		pType->SetCanPreventDefault(true);
		pType->SetSourceArgument(0);
	}
}

void CResourceMgr::RegisterDefines(CDefineHandlers& defines)
{
	// The combined modifier values are ORs of their left and right flags, e.g. KMOD_CTRL 192 = 64
	// | 128 and KMOD_ALT 768 = 256 | 512.
	static const std::pair<const char*, int> DEFINES[] = {
		{"KMOD_NONE", 0}, {"KMOD_LSHIFT", 1}, {"KMOD_RSHIFT", 2}, {"KMOD_LCTRL", 64}, {"KMOD_RCTRL", 128},
		{"KMOD_LALT", 256}, {"KMOD_RALT", 512}, {"KMOD_LGUI", 1024}, {"KMOD_RGUI", 2048}, {"KMOD_NUM", 4096},
		{"KMOD_CAPS", 8192}, {"KMOD_MODE", 16384}, {"KMOD_RESERVED", 32768}, {"KMOD_CTRL", 192},
		{"KMOD_SHIFT", 3}, {"KMOD_ALT", 768}, {"KMOD_GUI", 3072}, {"SEEK_SET", 0}, {"SEEK_CUR", 1},
		{"SEEK_END", 2}, {"LOGTYPE_NONE", LOGTYPE_NONE}, {"LOGTYPE_VERBOSE", LOGTYPE_VERBOSE},
		{"LOGTYPE_DEBUG", LOGTYPE_DEBUG}, {"LOGTYPE_INFO", LOGTYPE_INFO}, {"LOGTYPE_WARN", LOGTYPE_WARN},
		{"LOGTYPE_ERROR", LOGTYPE_ERROR}, {"LOGTYPE_CRITICAL", LOGTYPE_CRITICAL},
	};
	for (const auto& define : DEFINES)
		defines.Define(define.first, define.second);

	static const std::pair<const char*, uint32_t> COLOURS[] = {
		{"COLOUR_TRANSPARENT", CARGB::Transparent}, {"COLOUR_WHITE", CARGB::White}, {"COLOUR_BLACK", CARGB::Black},
		{"COLOUR_RED", CARGB::Red}, {"COLOUR_LIME", CARGB::Lime}, {"COLOUR_BLUE", CARGB::Blue},
		{"COLOUR_YELLOW", CARGB::Yellow}, {"COLOUR_AQUA", CARGB::Aqua}, {"COLOUR_FUCHSIA", CARGB::Fuchsia},
		{"COLOUR_SKYBLUE", CARGB::SkyBlue}, {"COLOUR_SILVER", CARGB::Silver}, {"COLOUR_GREEN", CARGB::Green},
		{"COLOUR_ORANGE", CARGB::Orange},
	};
	// Signed, as toColour returns them, so that a define equals the toColour value and
	// passes every integer argument check.
	for (const auto& colour : COLOURS)
		defines.Define(colour.first, static_cast<int>(colour.second));
}

CResourceMgr::~CResourceMgr()
{
	// Every resource is stopped and released first, while the handlers their scripts use still
	// exist.
	ClearAllResources();
	// Resources that only scripts still hold are let go of the manager now: they are
	// released when the VMs close, after everything here is gone.
	std::vector<Strong<CResource>> live(m_LiveResources.begin(), m_LiveResources.end());
	// Iterates a copy of strong references, so each resource stays alive while it detaches.
	for (CResource* pResource : live)
		pResource->DetachFromManager();
	live.clear();

	// Modules are unregistered before the registries and the hub go.
	UnregisterModules();
	m_pOnResourceStart = nullptr;
	m_pOnResourceStop = nullptr;
	m_pEventHandlers.reset();
	m_pCommandHandlers.reset();
	if (m_pTimerHandlers)
		m_pTimerHandlers->RemoveTimers();
	m_pTimerHandlers.reset();
	m_pKeyBinds.reset();
	m_pXmlInterface.reset();
	m_pScripting.reset();
	// Closed only after the VMs: objects they free may still call a module's destruction callback.
	CloseModules();
}

uint32_t CResourceMgr::GetKey(const char* name)
{
	// A null name is hashed like an empty one, so lookups never dereference null; two names with
	// the same hash share one table slot.
	return HashName(name ? name : "", true);
}

CFileSystem* CResourceMgr::GetFileSystem() const
{
	return m_pContext ? m_pContext->GetFileSystem() : nullptr;
}

CDefineHandlers* CResourceMgr::GetDefines() const
{
	return m_pScripting ? &m_pScripting->m_Defines : nullptr;
}

// Factory hook; callers adopt the reference that the new object starts with.
CResource* CResourceMgr::NewResource(const char* name)
{
	return new CResource(this, name);
}

// Does nothing in the base manager.
void CResourceMgr::RefreshResourceState(CResource*)
{
}

// Empty in the base manager; CNetGameResourceMgr overrides it.
void CResourceMgr::RemoveThingsAssociatedWithResource(CResource*)
{
}

// Accepts every map in the base manager; CNetGameResourceMgr overrides it.
bool CResourceMgr::LoadMap(const CElementChunk*, CResource*)
{
	return true;
}

CResource* CResourceMgr::FindResourceByName(const char* name) const
{
	auto it = m_Resources.find(GetKey(name));
	// The table keeps ownership; the caller gets a plain pointer.
	return it == m_Resources.end() ? nullptr : it->second.GetPointer();
}

std::vector<Strong<CResource>> CResourceMgr::GetResources() const
{
	std::vector<Strong<CResource>> resources;
	resources.reserve(m_Resources.size());
	for (const auto& entry : m_Resources)
		resources.push_back(entry.second);
	return resources;
}

void CResourceMgr::CollectGarbage()
{
	if (m_pScripting)
		m_pScripting->CollectGarbage();
}

void CResourceMgr::DropResource(CResource* pResource)
{
	// Erases only when the slot holds this very resource, so a different resource whose name
	// hashes to the same key is left in place.
	auto it = m_Resources.find(GetKey(pResource->GetName()));
	if (it != m_Resources.end() && it->second.GetPointer() == pResource)
		m_Resources.erase(it);
}

// The fourth argument is not used. An existing resource gets new paths only when directoryPath is
// non-null; ScanEntry always passes a non-null one, so a rescan always re-points resources it
// finds.
void CResourceMgr::EnsureLoadedResource(const char* name, const char* directoryPath, const char* archivePath, bool,
	bool verbose)
{
	if (!name)
		return;
	auto it = m_Resources.find(GetKey(name));
	if (it != m_Resources.end())
	{
		if (!directoryPath)
			return;
		it->second->SetDirectoryPath(directoryPath);
		it->second->SetArchivePath(archivePath);
		return;
	}
	// Adopt takes over the reference that NewResource created.
	Strong<CResource> pResource = Strong<CResource>::Adopt(NewResource(name));
	if (pResource.IsNull())
		return;
	pResource->SetDirectoryPath(directoryPath);
	pResource->SetArchivePath(archivePath);
	m_Resources.emplace(GetKey(name), pResource);
	if (verbose)
		Context::Log("Found new resource %s", name);
}

bool CResourceMgr::ScanEntry(const CFileMgr::tDirectoryEntry& entry, void* pData)
{
	auto* pScan = static_cast<tScan*>(pData);
	const char* name = entry.m_szName;
	// Names starting with a dot are skipped; returning true keeps the enumeration going.
	if (!name || name[0] == '\0' || name[0] == '.')
		return true;
	std::string path = CResource::JoinPath(entry.m_szDirectory ? entry.m_szDirectory : "", name);
	size_t uLength = strlen(name);

	if (entry.m_bIsDirectory)
	{
		// A directory named like "[group]" holds more resources rather than being one itself.
		// Recursion stops at MAX_GROUP_DEPTH levels, and deeper groups are skipped without any
		// message.
		if (name[0] == '[' && name[uLength - 1] == ']')
		{
			if (pScan->m_uDepth < MAX_GROUP_DEPTH)
			{
				++pScan->m_uDepth;
				pScan->m_pFileSystem->Enumerate(path.c_str(), ScanEntry, pScan);
				--pScan->m_uDepth;
			}
			return true;
		}
		// Any other directory is a resource named after it, with the directory as its path and no
		// archive.
		pScan->m_Found.insert(GetKey(name));
		pScan->m_pManager->EnsureLoadedResource(name, path.c_str(), "", pScan->m_pManager->m_bServerSide,
			pScan->m_bVerbose);
		return true;
	}

	if (entry.m_bIsFile)
	{
		// A file counts only when its last extension is tar in any case: "maps.tar" gives the
		// resource "maps" with the archive path and no directory, and "a.b.tar" gives "a.b".
		const char* pDot = strrchr(name, '.');
		if (!pDot || strcasecmp(pDot + 1, "tar") != 0)
			return true;
		std::string resourceName(name, static_cast<size_t>(pDot - name));
		pScan->m_Found.insert(GetKey(resourceName.c_str()));
		pScan->m_pManager->EnsureLoadedResource(resourceName.c_str(), "", path.c_str(),
			pScan->m_pManager->m_bServerSide, pScan->m_bVerbose);
	}
	return true;
}

void CResourceMgr::RefreshResources(bool verbose)
{
	Context::Log("Scanning resources...");
	// Every resource first loses its paths and open archive; the scan sets them again for those
	// still present.
	for (const auto& entry : m_Resources)
	{
		entry.second->SetDirectoryPath("");
		entry.second->SetArchivePath("");
		entry.second->CloseArchive();
	}

	CFileSystem* pFileSystem = GetFileSystem();
	tScan scan;
	scan.m_pManager = this;
	scan.m_pFileSystem = pFileSystem;
	scan.m_bVerbose = verbose;
	// When there is no file system or the enumeration fails, m_Found says nothing, so no resource
	// is dropped for being unseen.
	bool bEnumerated = pFileSystem && pFileSystem->Enumerate(RESOURCES_PATH, ScanEntry, &scan);

	// Stopping runs scripts, which may change the table: work on snapshots.
	if (bEnumerated)
	{
		// GetResources returns strong references, so dropping a resource from the table inside the
		// loop is allowed and it stays alive until the loop moves past it.
		for (CResource* pResource : GetResources())
		{
			if (scan.m_Found.count(GetKey(pResource->GetName())))
				continue;
			if (verbose)
				Context::Log("Removing resource %s", pResource->GetName());
			if (pResource->IsRunning())
				pResource->Stop(false);
			DropResource(pResource);
		}
	}

	Context::Log("Loading resources...");
	for (CResource* pResource : GetResources())
	{
		// Client files are published only on the server side.
		if (pResource->LoadMeta(m_bServerSide))
			continue;
		Context::LogWarn("Failed to load resource %s!", pResource->GetName());
		if (pResource->IsRunning())
			pResource->Stop(false);
		DropResource(pResource);
	}

	Context::Log("%d resources in the resource cache", static_cast<int>(m_Resources.size()));
	CollectGarbage();
}

void CResourceMgr::ClearAllResources()
{
	// Every running resource is stopped before any resource is released.
	for (CResource* pResource : GetResources())
	{
		if (pResource->IsRunning())
			pResource->Stop(false);
	}
	// Released outside the table, so that a resource going away cannot find a table
	// that is half emptied.
	std::unordered_map<uint32_t, Strong<CResource>> resources;
	resources.swap(m_Resources);
	resources.clear();
	CollectGarbage();
}

bool CResourceMgr::WriteRunningResources(Stream* pStream) const
{
	std::vector<Strong<CResource>> running;
	for (const auto& entry : m_Resources)
	{
		if (entry.second->IsRunning())
			running.push_back(entry.second);
	}
	// Writes the count of running resources and then each one's client info; writing goes on after
	// a failure, and the result is false if any write failed.
	bool bOk = CBinaryWriter(pStream).WriteUInt32(static_cast<uint32_t>(running.size()));
	for (CResource* pResource : running)
		bOk = pResource->WriteClientInfo(pStream) && bOk;
	return bOk;
}

// ---- CNetGameResourceMgr ----

CNetGameResourceMgr::CNetGameResourceMgr(Context* pContext)
	: CResourceMgr(pContext), m_pNetworkHandlers(std::make_unique<CNetworkHandlers>(this))
{
	// Network functions go on the hub that the base constructor has already set up.
	m_pNetworkHandlers->RegisterFunctions(GetScripting());
}

// The derived destructor runs before the base one, so resources stop while m_pNetworkHandlers
// still exists; the base destructor's own ClearAllResources then finds an empty table.
CNetGameResourceMgr::~CNetGameResourceMgr()
{
	// Resources stop while their handlers can still be removed.
	ClearAllResources();
}

bool CNetGameResourceMgr::LoadMap(const CElementChunk*, CResource*)
{
	// The element manager's map hook accepts maps without creating anything.
	return true;
}

void CNetGameResourceMgr::RemoveThingsAssociatedWithResource(CResource* pResource)
{
	// The network handlers go first, then the base cleanup runs.
	m_pNetworkHandlers->RemoveHandlers(pResource);
	CResourceMgr::RemoveThingsAssociatedWithResource(pResource);
}

} // namespace Vantor3D
