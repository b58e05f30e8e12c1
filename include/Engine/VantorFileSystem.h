// The virtual file system: one tree of slash-separated paths over mounted real
// directories and archives. Every file the server touches is reached through it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Vantor3D
{

class Stream;

class CFileMgr
{
public:
	struct tDirectoryEntry
	{
		const char* m_szDirectory; // the directory being enumerated, as the caller named it
		const char* m_szName;
		bool m_bIsFile;
		bool m_bIsDirectory;
	};

	// Returns false to stop the enumeration.
	using EnumerateCallback = bool (*)(const tDirectoryEntry& entry, void* data);

	// Creates or truncates a real file for writing and reading, making missing directories first.
	static Stream* Create(const char* path);

	// Resolves "." and ".." and repeated slashes lexically into components joined by "/",
	// without leading or trailing slash. False for a null path or one whose ".." would
	// climb above its start, so nothing reached through a normalised path leaves its root.
	static bool NormalizePath(const char* path, std::string& out);
};

class CVirtualFileMgr
{
public:
	virtual ~CVirtualFileMgr() = default;

	// Opens an existing file; a new reference or null.
	virtual Stream* Open(const char* path, bool writable) = 0;
	// Creates or truncates a file; a new reference or null.
	virtual Stream* Create(const char* path) = 0;
	virtual bool Exists(const char* path, bool files, bool directories) = 0;
	// False when the directory could not be read or the callback stopped the walk.
	virtual bool Enumerate(const char* path, CFileMgr::EnumerateCallback callback, void* data) = 0;
};

// A real directory. Virtual paths that would climb above it with ".." are refused.
class CMountedPath : public CVirtualFileMgr
{
public:
	explicit CMountedPath(const char* directory);

	Stream* Open(const char* path, bool writable) override;
	Stream* Create(const char* path) override;
	bool Exists(const char* path, bool files, bool directories) override;
	bool Enumerate(const char* path, CFileMgr::EnumerateCallback callback, void* data) override;

	const std::string& GetDirectory() const { return m_Directory; }
	// The real path behind a virtual path; false when the path escapes the directory.
	bool GetRealPath(const char* path, std::string& out) const;

private:
	std::string m_Directory;
};

class CFileSystem : public CVirtualFileMgr
{
public:
	CFileSystem() = default;
	~CFileSystem() override;
	CFileSystem(const CFileSystem&) = delete;
	CFileSystem& operator=(const CFileSystem&) = delete;

	Stream* Open(const char* path, bool writable) override;
	Stream* Create(const char* path) override;
	bool Exists(const char* path, bool files, bool directories) override;
	bool Enumerate(const char* path, CFileMgr::EnumerateCallback callback, void* data) override;

	// Appends a root mount; the file system owns the source from now on.
	void Mount(CVirtualFileMgr* source);
	// Mounts a source under a first path component; the file system owns it.
	void Mount(const char* component, CVirtualFileMgr* source, bool exclusive);
	// The real directory behind the tree's root.
	bool ResolvePath(const char* path, std::string& out);

private:
	struct tNamedMount
	{
		CVirtualFileMgr* m_pSource;
		bool m_bExclusive;
		std::string m_Component; // compared as well, so a key collision cannot misroute a path
	};

	std::vector<CVirtualFileMgr*> m_RootMounts;
	std::multimap<uint32_t, tNamedMount> m_NamedMounts;
};

} // namespace Vantor3D
