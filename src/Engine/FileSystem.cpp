// The one virtual tree. A path is normalised once here and then offered to the sources
// mounted under its first component, then to the root mounts in mount order.
#include "Engine/VantorFileSystem.h"

#include <set>

#include <zlib.h>

namespace Vantor3D
{

namespace
{

// Named mounts are looked up by the CRC-32 of their component. Different names can share a key, so
// every lookup compares m_Component before using an entry.
uint32_t ComponentKey(const std::string& component)
{
	return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(component.data()), static_cast<uInt>(component.size())));
}

// A normalised path split for dispatch.
struct tRoute
{
	std::string m_Full;      // "/" + normalised path, handed to root mounts
	std::string m_Component; // first component, may be empty
	std::string m_Rest;      // "/" + the components after the first
};

// Example: a normalised "data/maps/a.hbf" gives m_Full "/data/maps/a.hbf", m_Component "data" and
// m_Rest "/maps/a.hbf". A bare "data" gives m_Rest "/". An empty path leaves the component empty,
// so only root mounts are tried.
bool MakeRoute(const char* path, tRoute& route)
{
	std::string normalised;
	if (!CFileMgr::NormalizePath(path, normalised))
		return false;
	route.m_Full = "/" + normalised;
	size_t slash = normalised.find('/');
	if (slash == std::string::npos)
	{
		route.m_Component = normalised;
		route.m_Rest = "/";
	}
	else
	{
		route.m_Component = normalised.substr(0, slash);
		route.m_Rest = normalised.substr(slash);
	}
	return true;
}

// One context is shared by every source that one Enumerate call visits, so names are deduplicated
// across named and root mounts.
struct tEnumerateContext
{
	const char* m_szDirectory;
	CFileMgr::EnumerateCallback m_pCallback;
	void* m_pData;
	std::set<std::string> m_Reported;
	bool m_bStopped = false;
};

bool EnumerateMerged(const CFileMgr::tDirectoryEntry& entry, void* data)
{
	auto* pContext = static_cast<tEnumerateContext*>(data);
	// A name already reported by an earlier source is skipped, and enumeration of this source
	// continues.
	if (pContext->m_Reported.count(entry.m_szName) != 0)
		return true;

	CFileMgr::tDirectoryEntry virtualEntry = entry;
	// Each entry reports the directory exactly as the caller passed it, not the source-relative
	// path. m_szDirectory points at the caller's string and is valid only during the call.
	virtualEntry.m_szDirectory = pContext->m_szDirectory;
	if (!pContext->m_pCallback(virtualEntry, pContext->m_pData))
	{
		// Recording the stop lets Enumerate skip later sources. A source's return value alone does
		// not show whether the callback ended the walk or nothing was found.
		pContext->m_bStopped = true;
		return false;
	}
	pContext->m_Reported.insert(entry.m_szName);
	return true;
}

} // namespace

// The file system owns every source it has accepted, both root and named, and deletes them here.
CFileSystem::~CFileSystem()
{
	for (CVirtualFileMgr* pSource : m_RootMounts)
		delete pSource;
	for (auto& mount : m_NamedMounts)
		delete mount.second.m_pSource;
}

void CFileSystem::Mount(CVirtualFileMgr* source)
{
	// Root mounts are tried in the order they were mounted. A null source is ignored.
	if (source != nullptr)
		m_RootMounts.push_back(source);
}

void CFileSystem::Mount(const char* component, CVirtualFileMgr* source, bool exclusive)
{
	if (source == nullptr)
		return;
	std::string name;
	// The name must normalise to exactly one non-empty path component. Otherwise no route could
	// ever produce it as m_Component.
	if (!CFileMgr::NormalizePath(component, name) || name.empty() || name.find('/') != std::string::npos)
	{
		// Not a single component, so no path could ever reach it; ownership still passed.
		delete source;
		return;
	}
	// Several sources may be mounted under the same name. Each lookup tries all of them.
	m_NamedMounts.emplace(ComponentKey(name), tNamedMount { source, exclusive, name });
}

Stream* CFileSystem::Open(const char* path, bool writable)
{
	tRoute route;
	if (!MakeRoute(path, route))
		return nullptr;

	if (!route.m_Component.empty())
	{
		auto range = m_NamedMounts.equal_range(ComponentKey(route.m_Component));
		for (auto it = range.first; it != range.second; ++it)
		{
			if (it->second.m_Component != route.m_Component)
				continue;
			Stream* pStream = it->second.m_pSource->Open(route.m_Rest.c_str(), writable);
			// An exclusive mount's answer is final, even a null one, so the path never reaches
			// later same-name mounts or the root mounts. A miss in a non-exclusive mount moves on
			// to the next source.
			if (pStream != nullptr || it->second.m_bExclusive)
				return pStream;
		}
	}

	for (CVirtualFileMgr* pSource : m_RootMounts)
	{
		// Root mounts receive the full path, including the first component.
		if (Stream* pStream = pSource->Open(route.m_Full.c_str(), writable))
			return pStream;
	}
	return nullptr;
}

Stream* CFileSystem::Create(const char* path)
{
	tRoute route;
	if (!MakeRoute(path, route))
		return nullptr;

	if (!route.m_Component.empty())
	{
		auto range = m_NamedMounts.equal_range(ComponentKey(route.m_Component));
		for (auto it = range.first; it != range.second; ++it)
		{
			if (it->second.m_Component != route.m_Component)
				continue;
			Stream* pStream = it->second.m_pSource->Create(route.m_Rest.c_str());
			// Same dispatch as Open: an exclusive named mount decides alone, even when it fails to
			// create the file.
			if (pStream != nullptr || it->second.m_bExclusive)
				return pStream;
		}
	}

	for (CVirtualFileMgr* pSource : m_RootMounts)
	{
		if (Stream* pStream = pSource->Create(route.m_Full.c_str()))
			return pStream;
	}
	return nullptr;
}

bool CFileSystem::Exists(const char* path, bool files, bool directories)
{
	tRoute route;
	if (!MakeRoute(path, route))
		return false;

	if (!route.m_Component.empty())
	{
		auto range = m_NamedMounts.equal_range(ComponentKey(route.m_Component));
		for (auto it = range.first; it != range.second; ++it)
		{
			if (it->second.m_Component != route.m_Component)
				continue;
			bool bFound = it->second.m_pSource->Exists(route.m_Rest.c_str(), files, directories);
			// A miss in an exclusive mount returns false without consulting root mounts.
			if (bFound || it->second.m_bExclusive)
				return bFound;
		}
	}

	for (CVirtualFileMgr* pSource : m_RootMounts)
	{
		if (pSource->Exists(route.m_Full.c_str(), files, directories))
			return true;
	}
	return false;
}

bool CFileSystem::Enumerate(const char* path, CFileMgr::EnumerateCallback callback, void* data)
{
	tRoute route;
	if (callback == nullptr || !MakeRoute(path, route))
		return false;

	tEnumerateContext context;
	// The caller's path as given is stored, not the normalised one; EnumerateMerged puts this text
	// into every reported entry.
	context.m_szDirectory = path;
	context.m_pCallback = callback;
	context.m_pData = data;

	if (!route.m_Component.empty())
	{
		auto range = m_NamedMounts.equal_range(ComponentKey(route.m_Component));
		for (auto it = range.first; it != range.second; ++it)
		{
			if (it->second.m_Component != route.m_Component)
				continue;
			bool bListed = it->second.m_pSource->Enumerate(route.m_Rest.c_str(), EnumerateMerged, &context);
			// When the callback asked to stop, the result is false even though some entries were
			// already delivered.
			if (context.m_bStopped)
				return false;
			if (bListed || it->second.m_bExclusive)
				return bListed;
		}
	}

	// Root mounts are merged: a name present in several sources is listed once, from the
	// first source that has it.
	bool bListed = false;
	for (CVirtualFileMgr* pSource : m_RootMounts)
	{
		// Every root mount is walked so that their listings merge; the call succeeds if at least
		// one source could list the directory.
		if (pSource->Enumerate(route.m_Full.c_str(), EnumerateMerged, &context))
			bListed = true;
		if (context.m_bStopped)
			return false;
	}
	return bListed;
}

bool CFileSystem::ResolvePath(const char* path, std::string& out)
{
	out.clear();
	tRoute route;
	if (!MakeRoute(path, route))
		return false;
	for (CVirtualFileMgr* pSource : m_RootMounts)
	{
		// Only root mounts that are CMountedPath can map to a real path. Named mounts are never
		// consulted, and the first mount that resolves the path wins.
		auto* pMounted = dynamic_cast<CMountedPath*>(pSource);
		if (pMounted != nullptr && pMounted->GetRealPath(route.m_Full.c_str(), out))
			return true;
	}
	return false;
}

} // namespace Vantor3D
