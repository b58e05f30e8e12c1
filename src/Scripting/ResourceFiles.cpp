// A resource's files: its directory under /resources or its TAR archive, with the
// virtual file system behind both.
#include "Scripting/Resource.h"

#include <cstring>

#include "Engine/VantorFileSystem.h"
#include "Engine/VantorStream.h"
#include "Engine/VantorTAR.h"
#include "Scripting/ResourceMgr.h"

namespace Vantor3D
{

namespace
{

// Rejects any name containing "..", including ones like "my..file".
bool ClimbsUp(const char* name)
{
	return strstr(name, "..") != nullptr;
}

} // namespace

void CResource::CloseArchive()
{
	m_pArchive.reset();
}

// Directory resources need nothing loaded. An archive resource reads its TAR once and keeps it
// until CloseArchive. A failed open or read leaves no archive, so the next call tries again. A
// resource with neither path fails.
bool CResource::LoadFileSystem()
{
	if (m_pArchive)
		return true;
	if (!m_DirectoryPath.empty())
		return true;
	if (m_ArchivePath.empty())
		return false;
	CFileSystem* pFileSystem = m_pManager ? m_pManager->GetFileSystem() : nullptr;
	if (!pFileSystem)
		return false;
	Strong<Stream> pStream = Strong<Stream>::Adopt(pFileSystem->Open(m_ArchivePath.c_str(), false));
	if (pStream.IsNull())
		return false;
	auto pArchive = std::make_unique<CTARArchive>();
	if (!pArchive->Read(pStream))
		return false;
	m_pArchive = std::move(pArchive);
	return true;
}

Strong<Stream> CResource::OpenFile(const char* name, bool writable)
{
	if (!name || !LoadFileSystem() || ClimbsUp(name))
		return nullptr;
	CFileSystem* pFileSystem = m_pManager ? m_pManager->GetFileSystem() : nullptr;
	if (!pFileSystem)
		return nullptr;
	// Names starting with '/' address the whole virtual file system and can only be opened for
	// reading.
	if (name[0] == '/')
	{
		if (writable)
			return nullptr;
		return Strong<Stream>::Adopt(pFileSystem->Open(name, false));
	}
	// For reading, a member of the archive wins over a file of the same name under the directory.
	if (!writable && m_pArchive)
	{
		Strong<Stream> pMember = Strong<Stream>::Adopt(m_pArchive->Open(name, false));
		if (!pMember.IsNull())
			return pMember;
	}
	// Without a directory a relative name would reach the root of the whole tree,
	// which is no place for a resource to write.
	if (writable && m_DirectoryPath.empty())
		return nullptr;
	std::string path = JoinPath(m_DirectoryPath, name);
	return Strong<Stream>::Adopt(pFileSystem->Open(path.c_str(), writable));
}

Strong<Stream> CResource::CreateFile(const char* name)
{
	// Only directory resources can create files. Absolute names are refused outright.
	if (!name || m_DirectoryPath.empty() || name[0] == '/' || ClimbsUp(name))
		return nullptr;
	CFileSystem* pFileSystem = m_pManager ? m_pManager->GetFileSystem() : nullptr;
	if (!pFileSystem)
		return nullptr;
	std::string path = JoinPath(m_DirectoryPath, name);
	return Strong<Stream>::Adopt(pFileSystem->Create(path.c_str()));
}

bool CResource::FileExists(const char* name, bool files, bool directories)
{
	if (!name || !LoadFileSystem() || ClimbsUp(name))
		return false;
	CFileSystem* pFileSystem = m_pManager ? m_pManager->GetFileSystem() : nullptr;
	if (!pFileSystem)
		return false;
	// Absolute names are checked against the whole file system. Relative names are checked first
	// in the archive, then under the directory.
	if (name[0] == '/')
		return pFileSystem->Exists(name, files, directories);
	if (m_pArchive && m_pArchive->Exists(name, files, directories))
		return true;
	std::string path = JoinPath(m_DirectoryPath, name);
	return pFileSystem->Exists(path.c_str(), files, directories);
}

} // namespace Vantor3D
