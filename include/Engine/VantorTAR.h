// TAR archives as read-only file sources. The archive is indexed once; members are
// served as windows onto the archive stream, never copied.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Engine/VantorFileSystem.h"
#include "Engine/VantorReference.h"
#include "Engine/VantorStream.h"

namespace Vantor3D
{

class CTARArchive : public CVirtualFileMgr
{
public:
	static constexpr size_t BLOCK_SIZE = 512;
	static constexpr size_t MAX_NAME_LENGTH = 255;

	struct tHeader
	{
		char m_szName[MAX_NAME_LENGTH + 1]; // normalised: no leading "/", no "." or ".."
		char m_cType;
		int64_t m_iOffset; // of the member's data in the archive stream
		uint64_t m_uSize;
		uint64_t m_uModifiedTime;
	};

	class CEntry
	{
	public:
		CEntry(std::string name, bool directory) : m_Name(std::move(name)), m_bDirectory(directory) {}
		virtual ~CEntry() = default;

		std::string m_Name;
		bool m_bDirectory;
		size_t m_uHeader = 0; // index into the entry table, for files
	};

	class CDirectoryEntry : public CEntry
	{
	public:
		explicit CDirectoryEntry(std::string name) : CEntry(std::move(name), true) {}

		CEntry* Find(const std::string& name) const;
		// The added node, or null when the name is taken (the first node stays).
		CEntry* Add(std::unique_ptr<CEntry> child);

		// Keyed by the CRC-32 of the name; names are compared too, so a collision costs
		// nothing but a second comparison.
		std::multimap<uint32_t, std::unique_ptr<CEntry>> m_Children;
	};

	CTARArchive();
	~CTARArchive() override;
	CTARArchive(const CTARArchive&) = delete;
	CTARArchive& operator=(const CTARArchive&) = delete;

	// Replaces any previous content; the stream must be positioned at the first header.
	// False (and nothing kept) when a header is damaged.
	bool Read(Stream* stream);

	Stream* Open(const char* path, bool writable) override;
	// Archives are read-only.
	Stream* Create(const char* path) override;
	bool Exists(const char* path, bool files, bool directories) override;
	bool Enumerate(const char* path, CFileMgr::EnumerateCallback callback, void* data) override;

	const std::vector<tHeader>& GetEntries() const { return m_Entries; }

private:
	void Clear();
	void BuildTree();
	CEntry* Walk(const char* path) const;

	Strong<Stream> m_pStream;
	std::vector<tHeader> m_Entries;
	CDirectoryEntry m_Root;
};

} // namespace Vantor3D
