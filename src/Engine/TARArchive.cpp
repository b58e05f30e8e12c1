// POSIX ustar reader. Each 512-byte header block is followed by the member's data,
// padded to the next block:
//   name 0 (100)  mode 100  uid 108  gid 116  size 124 (12, octal)  mtime 136 (12)
//   chksum 148 (8)  typeflag 156  linkname 157  magic 257 ("ustar")  prefix 345 (155)
// Headers are checked before anything is trusted: a bad checksum rejects the archive,
// and a size is compared with what the stream really holds before it moves the reader.
#include "Engine/VantorTAR.h"

#include <algorithm>
#include <cstring>

#include <zlib.h>

#include "Engine/VantorLog.h"

namespace Vantor3D
{

namespace
{

constexpr size_t NAME_OFFSET = 0;
constexpr size_t NAME_SIZE = 100;
constexpr size_t SIZE_OFFSET = 124;
constexpr size_t MTIME_OFFSET = 136;
constexpr size_t NUMBER_SIZE = 12;
constexpr size_t CHKSUM_OFFSET = 148;
constexpr size_t CHKSUM_SIZE = 8;
constexpr size_t TYPE_OFFSET = 156;
constexpr size_t MAGIC_OFFSET = 257;
constexpr size_t PREFIX_OFFSET = 345;
constexpr size_t PREFIX_SIZE = 155;

uint32_t NameKey(const std::string& name)
{
	return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(name.data()), static_cast<uInt>(name.size())));
}

// Octal digits, optionally led by spaces and ended by a space or NUL. Anything else
// (including the base-256 form used for members beyond 8 GiB) is not a number we accept.
bool ParseOctal(const uint8_t* field, size_t size, uint64_t& out)
{
	out = 0;
	size_t i = 0;
	while (i < size && field[i] == ' ')
		++i;
	for (; i < size; ++i)
	{
		uint8_t c = field[i];
		if (c == ' ' || c == '\0')
			break;
		if (c < '0' || c > '7')
			return false;
		// At most 12 digits, so 36 bits: no overflow.
		out = out * 8 + (c - '0');
	}
	return true;
}

bool IsZeroBlock(const uint8_t* block)
{
	return std::all_of(block, block + CTARArchive::BLOCK_SIZE, [](uint8_t b) { return b == 0; });
}

bool ChecksumMatches(const uint8_t* block)
{
	uint64_t uStored;
	if (!ParseOctal(block + CHKSUM_OFFSET, CHKSUM_SIZE, uStored))
		return false;
	// Some writers summed signed chars; either sum is accepted.
	int64_t iUnsigned = 0;
	int64_t iSigned = 0;
	for (size_t i = 0; i < CTARArchive::BLOCK_SIZE; ++i)
	{
		uint8_t b = (i >= CHKSUM_OFFSET && i < CHKSUM_OFFSET + CHKSUM_SIZE) ? ' ' : block[i];
		iUnsigned += b;
		iSigned += static_cast<int8_t>(b);
	}
	int64_t iStored = static_cast<int64_t>(uStored);
	return iStored == iUnsigned || iStored == iSigned;
}

std::string FieldText(const uint8_t* field, size_t size)
{
	const char* text = reinterpret_cast<const char*>(field);
	return std::string(text, strnlen(text, size));
}

} // namespace

CTARArchive::CEntry* CTARArchive::CDirectoryEntry::Find(const std::string& name) const
{
	auto range = m_Children.equal_range(NameKey(name));
	for (auto it = range.first; it != range.second; ++it)
	{
		if (it->second->m_Name == name)
			return it->second.get();
	}
	return nullptr;
}

CTARArchive::CEntry* CTARArchive::CDirectoryEntry::Add(std::unique_ptr<CEntry> child)
{
	uint32_t uKey = NameKey(child->m_Name);
	auto range = m_Children.equal_range(uKey);
	auto it = std::find_if(range.first, range.second, [&](const auto& pair) { return pair.second->m_Name == child->m_Name; });
	if (it == range.second)
		it = m_Children.end();
	if (it != m_Children.end())
	{
		VASSERT(0 && it != m_Children.end());
		return nullptr;
	}
	return m_Children.emplace(uKey, std::move(child))->second.get();
}

CTARArchive::CTARArchive()
	: m_Root(std::string())
{
}

CTARArchive::~CTARArchive() = default;

void CTARArchive::Clear()
{
	m_Entries.clear();
	m_Root.m_Children.clear();
	m_pStream = nullptr;
}

bool CTARArchive::Read(Stream* stream)
{
	Clear();
	if (stream == nullptr)
		return false;

	int64_t iStart = stream->Tell();
	if (iStart < 0)
		return false;
	uint64_t uLength = stream->GetLength();
	m_pStream = stream;

	uint8_t block[BLOCK_SIZE];
	uint64_t uPosition = static_cast<uint64_t>(iStart);
	while (uPosition <= uLength && uLength - uPosition >= BLOCK_SIZE)
	{
		if (!stream->Seek(static_cast<long>(uPosition), SEEK_SET) || stream->Read(block, BLOCK_SIZE) != BLOCK_SIZE)
			break;
		if (IsZeroBlock(block))
			break;

		uint64_t uSize;
		if (!ChecksumMatches(block) || !ParseOctal(block + SIZE_OFFSET, NUMBER_SIZE, uSize))
		{
			Clear();
			return false;
		}

		uint64_t uData = uPosition + BLOCK_SIZE;
		// A member cut short by the end of the stream is dropped rather than served in
		// part; nothing can follow it.
		if (uSize > uLength - uData)
			break;
		uint64_t uPadding = (BLOCK_SIZE - uSize % BLOCK_SIZE) % BLOCK_SIZE;
		uPosition = uData + uSize + uPadding;

		char cType = static_cast<char>(block[TYPE_OFFSET]);
		if (cType == '\0')
			cType = '0';
		if (cType != '0' && cType != '5')
			continue;

		std::string name = FieldText(block + NAME_OFFSET, NAME_SIZE);
		std::string prefix = FieldText(block + PREFIX_OFFSET, PREFIX_SIZE);
		if (memcmp(block + MAGIC_OFFSET, "ustar", 5) == 0 && !prefix.empty())
			name = prefix + "/" + name;
		if (name.size() > MAX_NAME_LENGTH)
			name.resize(MAX_NAME_LENGTH);

		// Leading "/" and inner "." or ".." are resolved; a name that climbs above the
		// archive's root has no place in the tree and is skipped.
		std::string normalised;
		if (!CFileMgr::NormalizePath(name.c_str(), normalised) || normalised.empty())
			continue;

		tHeader header {};
		memcpy(header.m_szName, normalised.c_str(), normalised.size() + 1);
		header.m_cType = cType;
		header.m_iOffset = static_cast<int64_t>(uData);
		header.m_uSize = uSize;
		if (!ParseOctal(block + MTIME_OFFSET, NUMBER_SIZE, header.m_uModifiedTime))
			header.m_uModifiedTime = 0;
		m_Entries.push_back(header);
	}

	BuildTree();
	return true;
}

void CTARArchive::BuildTree()
{
	for (size_t i = 0; i < m_Entries.size(); ++i)
	{
		const tHeader& header = m_Entries[i];
		if (header.m_cType != '0')
			continue;

		CDirectoryEntry* pDirectory = &m_Root;
		const char* szComponent = header.m_szName;
		bool bSkip = false;
		while (const char* szSlash = strchr(szComponent, '/'))
		{
			std::string component(szComponent, szSlash);
			CEntry* pEntry = pDirectory->Find(component);
			if (pEntry == nullptr)
				pEntry = pDirectory->Add(std::make_unique<CDirectoryEntry>(component));
			VASSERT(pEntry->m_bDirectory);
			if (!pEntry->m_bDirectory)
			{
				bSkip = true;
				break;
			}
			pDirectory = static_cast<CDirectoryEntry*>(pEntry);
			szComponent = szSlash + 1;
		}
		if (bSkip)
			continue;

		auto pFile = std::make_unique<CEntry>(std::string(szComponent), false);
		pFile->m_uHeader = i;
		pDirectory->Add(std::move(pFile));
	}
}

CTARArchive::CEntry* CTARArchive::Walk(const char* path) const
{
	std::string normalised;
	if (!CFileMgr::NormalizePath(path, normalised))
		return nullptr;

	const CEntry* pEntry = &m_Root;
	size_t uBegin = 0;
	while (uBegin < normalised.size())
	{
		if (!pEntry->m_bDirectory)
			return nullptr;
		size_t uEnd = normalised.find('/', uBegin);
		if (uEnd == std::string::npos)
			uEnd = normalised.size();
		pEntry = static_cast<const CDirectoryEntry*>(pEntry)->Find(normalised.substr(uBegin, uEnd - uBegin));
		if (pEntry == nullptr)
			return nullptr;
		uBegin = uEnd + 1;
	}
	return const_cast<CEntry*>(pEntry);
}

Stream* CTARArchive::Open(const char* path, bool writable)
{
	if (writable || m_pStream.IsNull())
		return nullptr;
	CEntry* pEntry = Walk(path);
	if (pEntry == nullptr || pEntry->m_bDirectory)
		return nullptr;
	const tHeader& header = m_Entries[pEntry->m_uHeader];
	return new CStreamRangeStream(m_pStream, header.m_iOffset, header.m_uSize);
}

Stream* CTARArchive::Create(const char*)
{
	return nullptr;
}

bool CTARArchive::Exists(const char* path, bool files, bool directories)
{
	CEntry* pEntry = Walk(path);
	if (pEntry == nullptr)
		return false;
	return pEntry->m_bDirectory ? directories : files;
}

bool CTARArchive::Enumerate(const char* path, CFileMgr::EnumerateCallback callback, void* data)
{
	CEntry* pEntry = Walk(path);
	if (callback == nullptr || pEntry == nullptr || !pEntry->m_bDirectory)
		return false;

	for (const auto& child : static_cast<CDirectoryEntry*>(pEntry)->m_Children)
	{
		CFileMgr::tDirectoryEntry entry;
		entry.m_szDirectory = path;
		entry.m_szName = child.second->m_Name.c_str();
		entry.m_bIsFile = !child.second->m_bDirectory;
		entry.m_bIsDirectory = child.second->m_bDirectory;
		if (!callback(entry, data))
			return false;
	}
	return true;
}

} // namespace Vantor3D
