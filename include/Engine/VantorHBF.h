// Chunk trees: typed chunks with a name, a payload and children, read from the
// binary HBF format or (element trees) from XML text through one loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Engine/VantorArguments.h"
#include "Engine/VantorBase.h"
#include "Engine/VantorReference.h"

namespace Vantor3D
{

class Stream;

enum eChunkType : uint32_t
{
	CHUNK_ROOT = 0,
	CHUNK_DATA = 1,
	CHUNK_IMAGEDATA = 5,
	CHUNK_HISTORY = 21,
	CHUNK_TEXTURE = 72,
	CHUNK_ELEMENT = 93,
};

// Format versions a file may carry; new chunks start with the newest.
constexpr uint32_t HBF_MIN_VERSION = 6;
constexpr uint32_t HBF_VERSION = 8;
// Chunk trees nested deeper than this are refused on reading.
constexpr unsigned CHUNK_MAX_DEPTH = 256;
// Largest body a compressed file may announce.
constexpr uint32_t HBF_MAX_UNCOMPRESSED_SIZE = 256u * 1024u * 1024u;

class CChunk : public CBase
{
public:
	explicit CChunk(uint32_t type = CHUNK_ROOT);
	virtual ~CChunk();
	CChunk(const CChunk&) = delete;
	CChunk& operator=(const CChunk&) = delete;

	// The payload; the stream is a window of exactly the payload's bytes.
	virtual bool ReadData(Stream* pStream);
	virtual bool WriteData(Stream* pStream) const;
	// Runs after the chunk and its subtree were read.
	virtual void Process();

	// Reads one chunk record (its type number has been read already) and its subtree.
	bool Read(Stream* pStream);
	// Writes this chunk's record and subtree in the current format (without its own type number).
	bool Write(Stream* pStream) const;
	// Writes an HBF file whose root holds this chunk as its document.
	bool SaveHBF(Stream* pStream, bool bCompressed, uint32_t version = HBF_VERSION) const;

	uint32_t GetType() const { return m_uType; }
	const char* GetName() const { return m_Name.c_str(); }
	size_t GetNameLength() const { return m_Name.size(); }
	void SetName(const char* name) { m_Name = name ? name : ""; }
	void SetName(const char* name, size_t length) { m_Name.assign(name ? name : "", name ? length : 0); }
	uint32_t GetVersion() const { return m_uVersion; }
	void SetVersion(uint32_t version) { m_uVersion = version; }

	CChunk* GetParent() const { return m_pParent; }
	size_t GetIndex() const { return m_uIndex; }
	size_t GetChildCount() const { return m_Children.size(); }
	CChunk* GetChild(size_t index) const { return index < m_Children.size() ? m_Children[index].get() : nullptr; }
	// Appends a chunk, taking ownership (it leaves its previous parent first).
	void AddChild(CChunk* pChild);
	// Deletes every child.
	void ClearChildren();
	// Detaches this chunk from its parent; the caller then owns it.
	void Orphan();
	// First child at or after `start` of that type whose name matches ignoring letter case.
	CChunk* FindChunk(uint32_t type, size_t start, const char* name) const;

protected:
	bool ReadRecord(Stream* pStream, unsigned depth);

	uint32_t m_uType;
	std::string m_Name;
	uint32_t m_uVersion = HBF_VERSION;
	size_t m_uIndex = 0;
	CChunk* m_pParent = nullptr;
	std::vector<std::unique_ptr<CChunk>> m_Children;

private:
	void ReindexChildren(size_t from);
};

// Type number to chunk class. Unregistered types give a plain CChunk that keeps
// its name and children and skips its payload.
class CChunkTypes
{
public:
	using tFactory = CChunk* (*)(uint32_t type);

	static void Register(uint32_t type, tFactory factory);
	static bool IsRegistered(uint32_t type);
	static CChunk* Create(uint32_t type);

private:
	static constexpr uint32_t DIRECT_TYPES = 100;

	struct tRegistry
	{
		tRegistry();
		tFactory m_rgDirect[DIRECT_TYPES] = {};
		std::unordered_map<uint32_t, tFactory> m_Others;
	};
	static tRegistry& GetRegistry();
};

// The container read from a file; its first child is the document.
class CRootChunk : public CChunk
{
public:
	explicit CRootChunk(uint32_t type = CHUNK_ROOT) : CChunk(type) {}
};

// The whole payload as raw bytes.
class CDataChunk : public CChunk
{
public:
	explicit CDataChunk(uint32_t type = CHUNK_DATA) : CChunk(type) {}

	bool ReadData(Stream* pStream) override;
	bool WriteData(Stream* pStream) const override;

	const uint8_t* GetData() const { return m_Data.data(); }
	size_t GetSize() const { return m_Data.size(); }
	void SetData(const uint8_t* data, size_t size) { m_Data.assign(data, data + (data ? size : 0)); }

private:
	std::vector<uint8_t> m_Data;
};

// Image data (PNG bytes) of one texture level.
class CImageDataChunk : public CDataChunk
{
public:
	CImageDataChunk() : CDataChunk(CHUNK_IMAGEDATA) {}
};

// The payload as text.
class CHistoryChunk : public CChunk
{
public:
	CHistoryChunk() : CChunk(CHUNK_HISTORY) {}

	bool ReadData(Stream* pStream) override;
	bool WriteData(Stream* pStream) const override;

	const char* GetText() const { return m_Text.c_str(); }
	size_t GetLength() const { return m_Text.size(); }
	void SetText(const char* text, size_t length) { m_Text.assign(text ? text : "", text ? length : 0); }

private:
	std::string m_Text;
};

// An XML element: name, text and attributes, with element children.
class CElementChunk : public CChunk
{
public:
	CElementChunk();
	~CElementChunk() override;

	// An element tree from HBF or XML text; owned by the caller, null on any failure.
	static CElementChunk* Load(Stream* pStream);

	bool ReadData(Stream* pStream) override;
	bool WriteData(Stream* pStream) const override;

	const char* GetText(size_t* length = nullptr) const;
	void SetText(const char* text, size_t length);
	void SetText(const char* text);

	// The attribute's value when it is a string (name matched exactly), else null.
	const char* Attribute(const char* name, size_t* length = nullptr) const;
	void SetAttribute(const char* name, const char* value);
	CArgumentMap* GetAttributes() const { return m_pAttributes; }

	// A child element by name ignoring letter case, at or after `start`.
	CElementChunk* FindElement(const char* name, size_t start = 0) const;

private:
	std::string m_Text;
	Strong<CArgumentMap> m_pAttributes;
};

} // namespace Vantor3D
