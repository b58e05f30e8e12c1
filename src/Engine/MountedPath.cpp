// Real directories as file sources. Virtual paths are normalised lexically before they
// touch the disk, and a path whose ".." would leave the mounted directory is refused.
#include "Engine/VantorFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Engine/VantorStream.h"

namespace Vantor3D
{

bool CFileMgr::NormalizePath(const char* path, std::string& out)
{
	out.clear();
	if (path == nullptr)
		return false;

	// Offsets into `out` where each kept component starts, so ".." can drop the last one.
	std::vector<size_t> starts;
	const char* p = path;
	while (*p != '\0')
	{
		while (*p == '/')
			++p;
		const char* end = p;
		while (*end != '\0' && *end != '/')
			++end;
		size_t length = static_cast<size_t>(end - p);
		if (length == 0)
			break;
		if (length == 1 && p[0] == '.')
		{
			// the current directory adds nothing
		}
		else if (length == 2 && p[0] == '.' && p[1] == '.')
		{
			if (starts.empty())
			{
				out.clear();
				return false;
			}
			size_t start = starts.back();
			starts.pop_back();
			out.resize(start > 0 ? start - 1 : 0);
		}
		else
		{
			if (!out.empty())
				out.push_back('/');
			starts.push_back(out.size());
			out.append(p, length);
		}
		p = end;
	}
	return true;
}

Stream* CFileMgr::Create(const char* path)
{
	if (path == nullptr || *path == '\0')
		return nullptr;

	std::string file(path);
	size_t separator = file.find_last_of("/\\");
	if (separator != std::string::npos)
	{
		std::string directory = separator == 0 ? std::string("/") : file.substr(0, separator);
		// Every level may already exist; only the final open decides success.
		for (size_t i = 1; i < directory.size(); ++i)
		{
			if (directory[i] == '/')
				mkdir(directory.substr(0, i).c_str(), 0755);
		}
		mkdir(directory.c_str(), 0755);
	}

	FILE* pFile = fopen(path, "wb+");
	if (pFile == nullptr)
		return nullptr;
	return new CStandardStream(pFile);
}

CMountedPath::CMountedPath(const char* directory)
	: m_Directory(directory ? directory : "")
{
}

bool CMountedPath::GetRealPath(const char* path, std::string& out) const
{
	out.clear();
	std::string relative;
	if (!CFileMgr::NormalizePath(path, relative))
		return false;

	if (m_Directory.empty())
	{
		// No directory: the path is used as given, still without climbing above its start.
		if (path[0] == '/')
			out = "/" + relative;
		else
			out = relative.empty() ? std::string(".") : relative;
		return true;
	}

	out = m_Directory;
	if (relative.empty())
		return true;
	char last = m_Directory.back();
	if (last != '/' && last != '\\')
		out.push_back('/');
	out += relative;
	return true;
}

Stream* CMountedPath::Open(const char* path, bool writable)
{
	std::string real;
	if (!GetRealPath(path, real))
		return nullptr;

	// Opened without blocking and checked before use: a FIFO or device in the tree must
	// not stall the server, and a directory must not pass as an empty file.
	int fd = open(real.c_str(), (writable ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0)
		return nullptr;
	struct stat info;
	if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
	{
		close(fd);
		return nullptr;
	}
	int flags = fcntl(fd, F_GETFL);
	if (flags != -1)
		fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

	FILE* pFile = fdopen(fd, writable ? "r+b" : "rb");
	if (pFile == nullptr)
	{
		close(fd);
		return nullptr;
	}
	return new CStandardStream(pFile);
}

Stream* CMountedPath::Create(const char* path)
{
	std::string real;
	if (!GetRealPath(path, real))
		return nullptr;
	return CFileMgr::Create(real.c_str());
}

bool CMountedPath::Exists(const char* path, bool files, bool directories)
{
	std::string real;
	if (!GetRealPath(path, real))
		return false;
	struct stat info;
	if (stat(real.c_str(), &info) != 0)
		return false;
	return (files && S_ISREG(info.st_mode)) || (directories && S_ISDIR(info.st_mode));
}

bool CMountedPath::Enumerate(const char* path, CFileMgr::EnumerateCallback callback, void* data)
{
	std::string real;
	if (callback == nullptr || !GetRealPath(path, real))
		return false;

	DIR* pDirectory = opendir(real.c_str());
	if (pDirectory == nullptr)
		return false;

	if (real.back() != '/' && real.back() != '\\')
		real.push_back('/');
	size_t baseLength = real.size();

	bool bResult = true;
	while (struct dirent* pEntry = readdir(pDirectory))
	{
		const char* szName = pEntry->d_name;
		if (strcmp(szName, ".") == 0 || strcmp(szName, "..") == 0)
			continue;

		real.resize(baseLength);
		real += szName;
		struct stat info;
		if (stat(real.c_str(), &info) != 0)
			continue;

		CFileMgr::tDirectoryEntry entry;
		entry.m_szDirectory = path;
		entry.m_szName = szName;
		entry.m_bIsFile = S_ISREG(info.st_mode);
		entry.m_bIsDirectory = S_ISDIR(info.st_mode);
		if (!callback(entry, data))
		{
			bResult = false;
			break;
		}
	}
	closedir(pDirectory);
	return bResult;
}

} // namespace Vantor3D
